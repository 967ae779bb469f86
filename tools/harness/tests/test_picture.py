"""The marked screenshot: each mark in its colour at its place, both rectangles visible where
they agree, nothing drawn where nothing was asked for, and a legend that covers no mark."""

import os
import shutil
import tempfile
import unittest

from harness import picture
from harness.geometry import Rect
from harness.picture import Image, ImageDraw, RECORD2, RECORD3, SHOWN

GREY = (128, 128, 128)
SIZE = (400, 300)


class MarkTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvarostimbrel-test-picture-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.shot = os.path.join(self.work, "shot.png")
        Image.new("RGB", SIZE, GREY).save(self.shot)

    def marked(self, shown, second, third, note=""):
        out = os.path.join(self.work, "marked.png")
        legend = picture.mark(self.shot, out, shown, second, third, note)
        return Image.open(out).convert("RGB"), legend

    CASES = [
        # name, shown, record 2, record 3, {pixel: colour}
        ("stale record 3", Rect(200, 120, 60, 40), Rect(200, 120, 60, 40), (40, 250), {
            # The window system's rectangle just outside its edges, two pixels thick...
            (199, 140): SHOWN, (198, 140): SHOWN, (197, 140): GREY, (230, 119): SHOWN, (260, 140): SHOWN,
            (230, 160): SHOWN, (261, 140): SHOWN, (262, 140): GREY,
            # ... record 2's just inside, so both show where they agree.
            (200, 140): RECORD2, (201, 140): RECORD2, (202, 140): GREY, (259, 140): RECORD2,
            (230, 120): RECORD2, (230, 159): RECORD2, (230, 140): GREY,
            # Record 3's cross, centred on its point.
            (40, 250): RECORD3, (30, 250): RECORD3, (50, 250): RECORD3, (40, 240): RECORD3,
            (40, 260): RECORD3, (51, 250): GREY, (40, 261): GREY, (45, 245): GREY}),
        ("record 2 off", Rect(100, 100, 50, 30), Rect(130, 110, 50, 30), (130, 110), {
            (99, 115): SHOWN, (100, 115): GREY, (179, 125): RECORD2, (180, 125): GREY,
            (130, 110): RECORD3, (120, 110): RECORD3}),
        ("no records", Rect(100, 100, 50, 30), None, None, {
            (99, 115): SHOWN, (100, 115): GREY, (101, 101): GREY}),
        ("record 3 off the picture", Rect(100, 100, 50, 30), None, (-500, 40), {
            (99, 115): SHOWN, (0, 40): GREY}),
    ]

    def test_click(self):
        """A real click that opened no menu: a ring where it went, nothing else marked."""
        out = os.path.join(self.work, "marked.png")
        legend = picture.mark(self.shot, out, None, None, None, pixels=(-640, 0, 1), click=(-440, 150))
        image = Image.open(out).convert("RGB")
        # A ring of ARM pixels' radius about X's 200,150: on it, and not at its middle.
        for (x, y), colour in {(200 - picture.ARM, 150): picture.CLICK, (200, 150 + picture.ARM): picture.CLICK,
                               (200, 150): GREY}.items():
            self.assertEqual(image.getpixel((x, y)), colour, f"pixel {x}, {y}")
        rest = image.copy()
        ImageDraw.Draw(rest).rectangle(legend, fill=GREY)
        self.assertEqual({colour for _, colour in rest.getcolors()}, {GREY, picture.CLICK})

    def test_marks(self):
        for name, shown, second, third, pixels in self.CASES:
            with self.subTest(name):
                image, legend = self.marked(shown, second, third, note="Qt 5.15.8, X11\nopening 2")
                for (x, y), colour in pixels.items():
                    self.assertEqual(image.getpixel((x, y)), colour, f"pixel {x}, {y}")
                # Outside the legend, a colour only where a mark was asked for.
                rest = image.copy()
                ImageDraw.Draw(rest).rectangle(legend, fill=GREY)
                seen = {colour for _, colour in rest.getcolors()}
                wanted = {GREY, SHOWN} | ({RECORD2} if second else set()) | \
                    ({RECORD3} if third and third[0] >= 0 else set())
                self.assertEqual(seen, wanted)
                # The legend has a swatch of each colour.
                left, top, right, bottom = legend
                inside = {colour for _, colour in image.crop((left, top, right + 1, bottom + 1)).getcolors(4096)}
                self.assertLessEqual({SHOWN, RECORD2, RECORD3}, inside)

    def test_window_system_coordinates(self):
        """Geometry in the window system's coordinates lands on the picture through `pixels`."""
        # name, pixels, region, shown, record 3, the picture's size, {pixel: colour}
        for name, pixels, region, shown, third, size, at in [
            # Windows' origin at X's 640,0: a menu at -426 is 214 pixels into the picture.
            ("left of Windows' origin", (-640, 0, 1), None, Rect(-426, 120, 60, 40), (-626, 30), SIZE, {
                (213, 140): SHOWN, (214, 140): GREY, (14, 30): RECORD3, (15, 30): RECORD3}),
            # A Wayland output of scale 2: two pixels a unit, the rectangle twice as large.
            ("scale 2", (0, 0, 2), None, Rect(60, 40, 30, 20), (20, 120), SIZE, {
                (119, 100): SHOWN, (120, 100): GREY, (180, 100): SHOWN, (179, 100): GREY,
                (150, 79): SHOWN, (150, 120): SHOWN, (40, 240): RECORD3}),
            # Only a region of the screen kept: the marks move with it.
            ("a region", (0, 0, 1), Rect(100, 50, 250, 200), Rect(150, 100, 30, 20), (120, 60), (250, 200), {
                (49, 60): SHOWN, (50, 60): GREY, (20, 10): RECORD3}),
            # A region past the picture's edges moves onto it; Windows' coordinates again.
            ("a region over the edges", (-640, 0, 1), Rect(-690, 100, 300, 250), Rect(-600, 250, 30, 20), None,
             (300, 250), {(39, 260 - 50): SHOWN, (40, 210): GREY}),
            ("a region larger than the picture", (-640, 0, 1), Rect(-690, 100, 500, 300), Rect(-300, 250, 30, 20),
             None, SIZE, {(339, 260): SHOWN, (340, 260): GREY}),
        ]:
            with self.subTest(name):
                out = os.path.join(self.work, "marked.png")
                legend = picture.mark(self.shot, out, shown, None, third, pixels=pixels, region=region)
                image = Image.open(out).convert("RGB")
                # The part of the screen kept, the legend in a band under it.
                self.assertEqual(legend[1], size[1])
                self.assertGreaterEqual(image.width, size[0])
                for (x, y), colour in at.items():
                    self.assertEqual(image.getpixel((x, y)), colour, f"pixel {x}, {y}")

    def test_legend_covers_nothing(self):
        """The legend is a band under the screenshot: every mark and the window under it stay."""
        for name, shown, third in (("top left taken", Rect(5, 5, 80, 40), None),
                                   ("top corners taken", Rect(5, 5, 80, 40), (390, 10)),
                                   ("bottom corners taken", Rect(5, 255, 390, 40), (200, 150))):
            with self.subTest(name):
                image, (left, top, right, bottom) = self.marked(shown, shown, third)
                self.assertEqual((left, top, right, bottom), (0, SIZE[1], image.width - 1, image.height - 1))
                for x, y in ((shown.x - 1, shown.y + 10), (shown.x, shown.y + 10)) + ((third,) if third else ()):
                    self.assertFalse(left <= x <= right and top <= y <= bottom, f"the legend covers {x}, {y}")
                self.assertEqual(image.getpixel((shown.x - 1, shown.y + 10)), SHOWN)
                # The screenshot's last row is still the screenshot's.
                self.assertEqual(image.getpixel((SIZE[0] // 2, SIZE[1] - 1)), GREY)

if __name__ == "__main__":
    unittest.main()
