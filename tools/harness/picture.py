"""One opening marked on its screenshot, for a tester to read at a glance: where the window
system shows the menu, record 2's rectangle and record 3's origin, each in its own colour, with a
legend. A stale record 3 then points at the menu's old place.

Coordinates are the screenshot's pixels: the caller maps records to them (a toolkit's logical
pixels times its scale, Windows' coordinates plus the primary screen's corner).

Drawn with Pillow (Debian's python3-pil).
"""

import os
import sys

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    # A Python of its own (pyenv, a virtual environment) does not see Debian's packages.
    DEBIAN = "/usr/lib/python3/dist-packages"
    if os.path.isdir(DEBIAN) and DEBIAN not in sys.path:
        sys.path.append(DEBIAN)
    try:
        from PIL import Image, ImageDraw, ImageFont
    except ImportError as e:
        raise ImportError("harness.picture needs Pillow: Debian's python3-pil (scripts/install-deps.sh)") from e

SHOWN = (0, 190, 0)         # green: where the window system shows the menu
RECORD2 = (230, 0, 230)     # magenta: record 2's rectangle
RECORD3 = (255, 90, 0)      # orange: record 3's origin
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


def mark(screenshot_path, out_path, shown_rect, record2_rect, record3_point, note=""):
    """Writes the screenshot with the opening marked to out_path (PNG by its name): shown_rect
    (where the window system shows the menu) drawn just outside its edges, record2_rect just
    inside its own, record3_point as a cross; each may be None (not known, no records). Returns
    the legend's box (left, top, right, bottom) in the picture."""
    image = Image.open(screenshot_path).convert("RGB")
    draw = ImageDraw.Draw(image)
    font = _font()
    shown, second = _box(shown_rect), _box(record2_rect)
    if shown:
        _frame(draw, shown, SHOWN, outside=True)
    if second:
        _frame(draw, second, RECORD2, outside=False)
    if record3_point is not None:
        _cross(draw, record3_point, RECORD3)

    def where(box):
        return f"{box[0]}, {box[1]}  {box[2]}\u00d7{box[3]}" if box else "none"
    lines = [(SHOWN, f"shown by the window system: {where(shown)}"),
             (RECORD2, f"record 2: {where(second)}")]
    if record3_point is None:
        lines.append((RECORD3, "record 3: none"))
    else:
        off = "" if _inside(record3_point, image.size) else " (off the picture)"
        lines.append((RECORD3, f"record 3: {record3_point[0]}, {record3_point[1]}{off}"))
    lines += [(None, text) for text in note.splitlines() if text]

    # The legend goes into the first corner where it covers none of the marks.
    pad, swatch, gap = 6, 12, 4
    sizes = [_text_size(draw, text, font) for _, text in lines]
    row = max([swatch] + [h for _, h in sizes]) + gap
    width = pad * 2 + swatch + gap + max(w for w, _ in sizes)
    height = pad * 2 + row * len(lines) - gap
    marks = [(b[0] - LINE - 1, b[1] - LINE - 1, b[0] + b[2] + LINE, b[1] + b[3] + LINE) for b in (shown, second) if b]
    if record3_point is not None:
        x, y = record3_point
        marks.append((x - ARM, y - ARM, x + ARM, y + ARM))
    W, H = image.size
    corners = [(0, 0), (W - width, 0), (0, H - height), (W - width, H - height)]

    def clear(left, top):
        return all(left + width <= m[0] or m[2] < left or top + height <= m[1] or m[3] < top for m in marks)
    left, top = next((c for c in corners if clear(*c)), corners[0])
    box = (left, top, left + width - 1, top + height - 1)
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
