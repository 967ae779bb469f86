"""Which screen a rectangle is on: the one under its middle, not its corner; off every screen,
the nearest."""

import unittest

from harness.geometry import Rect, screen_of
from harness.layout import Layout

SIDE_BY_SIDE = Layout(second="1280x1024").screens()
STACKED = Layout(second="1280x1024", second_below=True).screens()
# Wine's coordinates with the primary on the right: the left screen's x is negative.
LEFT_OF_PRIMARY = [Rect(-1280, 0, 1280, 1024), Rect(0, 0, 1280, 1024)]
# A tall screen and a short one right of it.
RAGGED = Layout(screen="1280x1024", second="640x480").screens()


class ScreenOfTest(unittest.TestCase):
    def test_screens(self):
        for name, screens, rect, want in [
            ("wholly on the first", SIDE_BY_SIDE, Rect(100, 100, 291, 44), 0),
            ("wholly on the second", SIDE_BY_SIDE, Rect(1380, 100, 291, 44), 1),
            # The corner on screen 0, the middle (1345) on screen 1.
            ("corner on the first, middle on the second", SIDE_BY_SIDE, Rect(1200, 100, 291, 44), 1),
            ("corner and middle on the first, the rest across", SIDE_BY_SIDE, Rect(1000, 100, 291, 44), 0),
            ("middle on the last column of the first", SIDE_BY_SIDE, Rect(1179, 0, 200, 10), 0),
            ("middle on the first column of the second", SIDE_BY_SIDE, Rect(1180, 0, 200, 10), 1),
            ("corner above, middle below", STACKED, Rect(100, 1000, 291, 66), 1),
            ("negative coordinates, middle on the primary", LEFT_OF_PRIMARY, Rect(-100, 100, 291, 44), 1),
            ("negative coordinates, wholly left", LEFT_OF_PRIMARY, Rect(-1180, 100, 291, 44), 0),
            ("right of every screen", SIDE_BY_SIDE, Rect(3000, 100, 50, 50), 1),
            ("left of every screen", SIDE_BY_SIDE, Rect(-500, 100, 50, 50), 0),
            ("below every screen", STACKED, Rect(100, 2500, 50, 50), 1),
            # Under the short screen's columns, but nearer the tall one: 166 pixels right of it,
            # 243 below the short one.
            ("off both, nearest by distance", RAGGED, Rect(1300, 700, 291, 44), 0),
            ("off both, under the short one", RAGGED, Rect(1500, 500, 40, 40), 1),
        ]:
            with self.subTest(name):
                self.assertEqual(screen_of(rect, screens), want)


if __name__ == "__main__":
    unittest.main()
