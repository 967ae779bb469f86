"""The judgement's rule for one opening as the checker reads it on Windows (judge.windows_factor,
judge.placement_verdict), against the table the checker's own rule is tested on too."""

import unittest

from harness import placement


class TestPlacementTable(unittest.TestCase):
    def test_every_row(self):
        rows = placement.cases()
        # A table that lost its rows would pass every one.
        self.assertGreaterEqual(len(rows), 15)
        for case in rows:
            with self.subTest(case.name):
                self.assertEqual(case.judged(), case.verdict)

    def test_bad_rows(self):
        good = "n\twindows\tunaware\t4\tno\t96\t0 0 1 1\t96\t0 0 1 1\t0 0 0 0\t0 0\tagree"
        self.assertEqual(placement.parse(good).shown.width, 1)
        for name, line in (("a cell short", good.rsplit("\t", 1)[0]),
                           ("unknown awareness", good.replace("unaware", "aware")),
                           ("unknown host", good.replace("windows", "macos")),
                           ("three numbers for a rectangle", good.replace("0 0 1 1\t96\t0", "0 0 1\t96\t0", 1))):
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    placement.parse(line)


if __name__ == "__main__":
    unittest.main()
