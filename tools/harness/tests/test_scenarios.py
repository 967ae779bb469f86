"""The scenario table: each dragged scenario's moves do what its name tells a tester."""

import re
import unittest

from harness import scenarios


class DragTest(unittest.TestCase):
    def test_moves_as_named(self):
        # The window opens on the primary screen; "onto the ... screen and back" leaves it and
        # returns, "within one screen" never leaves it.
        for s in scenarios.SCENARIOS:
            if not s.moves:
                continue
            with self.subTest(s.name):
                start, visited = s.layout.primary, [m.screen for m in s.moves]
                if "within one screen" in s.name:
                    self.assertEqual(set(visited), {start})
                elif re.search(r"onto the .*(screen|output).* and back", s.name):
                    self.assertNotEqual(visited[0], start)
                    self.assertEqual(visited[-1], start)
                    self.assertTrue(all(n < len(s.layout.sizes()) for n in visited))
                else:
                    self.fail("a dragged scenario's name says where the drags go")

    def test_names_are_unique(self):
        slugs = [s.slug for s in scenarios.SCENARIOS]
        self.assertEqual(len(slugs), len(set(slugs)))


if __name__ == "__main__":
    unittest.main()
