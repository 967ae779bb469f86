"""One opening marked on its screenshot, for a tester to read at a glance: where the window
system shows the menu, record 2's rectangle and record 3's origin, each in its own colour, with a
legend. A stale record 3 then points at the menu's old place.

Coordinates are the window system's, as its geometry and the judgement (records scaled as the
toolkit scales them) give them; the legend says them so. `pixels` maps them onto the picture:
the point at its top-left pixel and pixels per unit (Windows' coordinates start at the primary
screen's corner; a Wayland output of scale 2 has two pixels a unit).

Drawn with Pillow (Debian's python3-pil).
"""

from . import debian

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    debian.on_path()
    try:
        from PIL import Image, ImageDraw, ImageFont
    except ImportError as e:
        raise ImportError("harness.picture needs Pillow: Debian's python3-pil (scripts/install-deps.sh)") from e

SHOWN = (0, 190, 0)         # green: where the window system shows the menu
RECORD2 = (230, 0, 230)     # magenta: record 2's rectangle
RECORD3 = (255, 90, 0)      # orange: record 3's origin
CLICK = (0, 120, 255)       # blue: where a real click that opened no menu went
INK = (0, 0, 0)
PAPER = (255, 255, 255)

LINE = 2        # thickness of the rectangles' outlines
ARM = 10        # half the length of record 3's cross
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def _box(rect):
    """(x, y, width, height) from a geometry.Rect or a 4-tuple."""
    if rect is None:
        return None
    if hasattr(rect, "width"):
        return rect.x, rect.y, rect.width, rect.height
    x, y, w, h = rect
    return x, y, w, h


def _frame(draw, box, colour, outside):
    """An outline LINE pixels thick, just outside the rectangle's pixels or just inside them, so
    that two rectangles that agree both show."""
    x, y, w, h = box
    for i in range(LINE):
        if outside:
            draw.rectangle((x - 1 - i, y - 1 - i, x + w + i, y + h + i), outline=colour)
        else:
            draw.rectangle((x + i, y + i, x + w - 1 - i, y + h - 1 - i), outline=colour)


def _cross(draw, point, colour):
    x, y = point
    draw.rectangle((x - ARM, y - 1, x + ARM, y + 1), fill=colour)
    draw.rectangle((x - 1, y - ARM, x + 1, y + ARM), fill=colour)


def _ring(draw, point, colour):
    x, y = point
    for i in range(LINE):
        draw.ellipse((x - ARM + i, y - ARM + i, x + ARM - i, y + ARM - i), outline=colour)


def _font():
    try:
        return ImageFont.truetype(FONT, 13)
    except OSError:
        return ImageFont.load_default()


def _text_size(draw, text, font):
    left, top, right, bottom = draw.textbbox((0, 0), text, font=font)
    return right - left, bottom - top


def _inside(point, size):
    return 0 <= point[0] < size[0] and 0 <= point[1] < size[1]


def _on_picture(pixels, box=None, point=None):
    x0, y0, scale = pixels
    if point is not None:
        return round((point[0] - x0) * scale), round((point[1] - y0) * scale)
    if box is not None:
        x, y = _on_picture(pixels, point=box[:2])
        return x, y, round(box[2] * scale), round(box[3] * scale)
    return None


def mark(screenshot_path, out_path, shown_rect, record2_rect, record3_point, note="", pixels=(0, 0, 1),
         region=None, click=None):
    """Writes the screenshot with the opening marked to out_path (PNG by its name): shown_rect
    (where the window system shows the menu) drawn just outside its edges, record2_rect just
    inside its own, record3_point as a cross; each may be None (not known, no records); pixels
    as the module says; region: the part of the screen to keep (None: all of it), moved onto the
    picture where it overhangs; click: where a real click went that opened no menu, as a ring.
    Returns the legend's box (left, top, right, bottom) in the picture."""
    image = Image.open(screenshot_path).convert("RGB")
    shown, second = _box(shown_rect), _box(record2_rect)
    shown_px, second_px = _on_picture(pixels, box=shown), _on_picture(pixels, box=second)
    third_px = None if record3_point is None else _on_picture(pixels, point=record3_point)
    click_px = None if click is None else _on_picture(pixels, point=click)
    if region is not None:
        # Where the region overhangs the picture, it moves in, as far as the picture allows.
        x, y, w, h = _on_picture(pixels, box=_box(region))
        w, h = min(w, image.width), min(h, image.height)
        left, top = min(max(0, x), image.width - w), min(max(0, y), image.height - h)
        image = image.crop((left, top, left + w, top + h))
        shift = lambda v: v and (v[0] - left, v[1] - top) + tuple(v[2:])  # noqa: E731
        shown_px, second_px, third_px, click_px = shift(shown_px), shift(second_px), shift(third_px), shift(click_px)
    draw = ImageDraw.Draw(image)
    font = _font()
    if shown_px:
        _frame(draw, shown_px, SHOWN, outside=True)
    if second_px:
        _frame(draw, second_px, RECORD2, outside=False)
    if third_px is not None:
        _cross(draw, third_px, RECORD3)
    if click_px is not None:
        _ring(draw, click_px, CLICK)

    def where(box):
        return f"{box[0]}, {box[1]}  {box[2]}\u00d7{box[3]}" if box else "none"
    lines = [(SHOWN, f"shown by the window system: {where(shown)}"),
             (RECORD2, f"record 2: {where(second)}")]
    if record3_point is None:
        lines.append((RECORD3, "record 3: none"))
    else:
        off = "" if _inside(third_px, image.size) else " (off the picture)"
        lines.append((RECORD3, f"record 3: {record3_point[0]}, {record3_point[1]}{off}"))
    if click is not None:
        lines.append((CLICK, f"a real click, no menu: {click[0]}, {click[1]}"))
    lines += [(None, text) for text in note.splitlines() if text]

    # The legend goes into a band under the screenshot, so that it covers nothing of it: not the
    # marks, not the window they are about.
    pad, swatch, gap = 6, 12, 4
    sizes = [_text_size(draw, text, font) for _, text in lines]
    row = max([swatch] + [h for _, h in sizes]) + gap
    width = pad * 2 + swatch + gap + max(w for w, _ in sizes)
    height = pad * 2 + row * len(lines) - gap
    W, H = image.size
    whole = Image.new("RGB", (max(W, width), H + height), PAPER)
    whole.paste(image, (0, 0))
    image, draw = whole, ImageDraw.Draw(whole)
    left, top = 0, H
    box = (left, top, image.width - 1, image.height - 1)
    draw.rectangle(box, fill=PAPER, outline=INK)
    y = top + pad
    for (colour, text), (_, h) in zip(lines, sizes):
        x = left + pad
        if colour:
            middle = y + (row - gap - swatch) // 2
            draw.rectangle((x, middle, x + swatch - 1, middle + swatch - 1), fill=colour)
        draw.text((x + swatch + gap, y), text, fill=INK, font=font)
        y += row
    image.save(out_path)
    return box
