"""A screenshot's pixels, read with Pillow: whether the picture shows the menu's one-colour frame
exactly on a rectangle, for the back-ends whose geometry comes from anything but the pixels."""


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])


def read_image(path):
    """A screenshot (PPM or PNG), as RGB."""
    from .picture import Image as Pillow   # Pillow, found where picture.py finds it
    with Pillow.open(path) as shot:
        rgb = shot.convert("RGB")
    return Image(rgb.width, rgb.height, rgb.tobytes())


def _frame_corners(rect, scale):
    """The first and last pixel of the rectangle's frame, at scale."""
    return (rect.x * scale, rect.y * scale,
            (rect.x + rect.width) * scale - 1, (rect.y + rect.height) * scale - 1)


def off_picture(image, rect, scale=1):
    """Why the picture cannot show whether the menu is at rect, or "": frame_problems() needs
    the whole frame and the pixels round it."""
    x0, y0, x1, y1 = _frame_corners(rect, scale)
    if x0 < 0 or y0 < 0 or x1 >= image.width or y1 >= image.height:
        return "is not wholly on"
    if x0 < 1 or y0 < 1 or x1 + 1 >= image.width or y1 + 1 >= image.height:
        return "has no pixels outside its frame on"
    return ""


def frame_problems(image, rect, scale=1):
    """Whether the picture shows the menu exactly at rect (logical pixels): the menu's frame, one
    colour and `scale` pixels thick, lies on the rectangle's edges; the pixels just outside and
    just inside the frame are not of that colour. A rectangle one pixel off either way fails.
    Returns what does not hold (empty when it is there)."""
    x0, y0, x1, y1 = _frame_corners(rect, scale)
    if off_picture(image, rect, scale):
        return [f"the rectangle {rect} (x{scale}) does not lie inside the {image.width}x{image.height} picture"]

    def ring(d):
        """The pixels of the rectangle grown by d (shrunk, when negative), edge by edge."""
        a, b, c, e = x0 - d, y0 - d, x1 + d, y1 + d
        return {"top": [(x, b) for x in range(a, c + 1)], "bottom": [(x, e) for x in range(a, c + 1)],
                "left": [(a, y) for y in range(b, e + 1)], "right": [(c, y) for y in range(b, e + 1)]}

    frame = [image.pixel(*p) for edge in ring(0).values() for p in edge]
    colour = max(set(frame), key=frame.count)
    problems = []
    for d in range(0, scale):
        for name, pixels in ring(-d).items():
            share = sum(image.pixel(*p) == colour for p in pixels) / len(pixels)
            if share < 0.95:
                problems.append(f"the {name} edge{f' (-{d})' if d else ''} is {share:.0%} of the frame's colour {colour}")
    for d, where in ((1, "outside"), (-scale, "inside")):
        for name, pixels in ring(d).items():
            share = sum(image.pixel(*p) == colour for p in pixels) / len(pixels)
            if share > 0.5:
                problems.append(f"{share:.0%} of the pixels just {where} the {name} edge are the frame's colour")
    return problems
