"""A run's own Wine prefix: the registry values each layout needs, written into the prefix's
user.reg before any Wine server has it open (the Wine scenarios' entries show that Wine reads
them: their rows change without them)."""

import os
import tempfile
import unittest
from unittest import mock

from harness import wine
from harness.layout import Layout

DESKTOP, X11 = r"Control Panel\Desktop", r"Software\Wine\X11 Driver"


class SettingsTest(unittest.TestCase):
    def test_layouts(self):
        for name, layout, want in [
            ("one screen", Layout(), {}),
            ("144 dpi", Layout(dpi=144), {DESKTOP: {"LogPixels": 144}}),
            ("two screens, the left one primary", Layout(second="640x600"),
             {X11: {"UseXRandR": "N", "PrimaryMonitor": "0"}}),
            ("the lower of two primary", Layout(second="1280x1024", second_below=True, primary=1),
             {X11: {"UseXRandR": "N", "PrimaryMonitor": "1"}}),
            ("both", Layout(second="640x600", primary=1, dpi=120),
             {DESKTOP: {"LogPixels": 120}, X11: {"UseXRandR": "N", "PrimaryMonitor": "1"}}),
        ]:
            with self.subTest(name):
                self.assertEqual(wine.settings(layout), want)

    def test_written(self):
        with tempfile.TemporaryDirectory() as prefix:
            path = os.path.join(prefix, "user.reg")
            with open(path, "w") as f:
                f.write("WINE REGISTRY Version 2\n\n[Control Panel\\\\Desktop] 1\n\"FontSmoothing\"=\"2\"\n")
            with mock.patch("time.time", return_value=1798069161.5):
                wine.write_registry(prefix, wine.settings(Layout(second="640x600", primary=1, dpi=144)))
            with open(path) as f:
                text = f.read()
        # The earlier section stays; Wine merges the new ones into their keys as it loads them.
        self.assertEqual(text, "WINE REGISTRY Version 2\n\n[Control Panel\\\\Desktop] 1\n\"FontSmoothing\"=\"2\"\n"
                               "\n[Control Panel\\\\Desktop] 1798069161\n\"LogPixels\"=dword:00000090\n"
                               "\n[Software\\\\Wine\\\\X11 Driver] 1798069161\n\"UseXRandR\"=\"N\"\n"
                               "\"PrimaryMonitor\"=\"1\"\n")


if __name__ == "__main__":
    unittest.main()
