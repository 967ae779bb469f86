"""The records' reader: strict and lenient, Qt 4's trailing blank, negative numbers, order,
truncation, foreign lines, and records 2 and 3 that end differently."""

import unittest

from harness import records

MENU = "QMenu(0x5644f6110630)"


def edges(label, left, top, right, bottom):
    return f"widget_{label}:  {left} / {top}  -  {right} / {bottom}"


def opening(second=(270, 133, 402, 198), third=None, obj=MENU, trail=""):
    """The three lines of one opening as the program writes them."""
    third = third or second
    return [obj + trail, edges(1, *second) + trail, edges(2, *third) + trail]


# name, lines, generation, strict,
#   the openings read (record 2's edges, record 3's origin and edges, record 1),
#   what the problems say (one substring each, in order), the lines kept as others
CASES = [
    ("one opening, Qt 6", opening(), 6, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)], [], []),
    ("two openings, Qt 5", opening() + opening((280, 136, 429, 210), (0, 0, 429, 210)), 5, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU), (280, 136, 429, 210, 0, 0, 429, 210, MENU)], [], []),
    ("Qt 4's trailing blank", opening(trail=" "), 4, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)], [], []),
    ("Qt 4 without its trailing blank", opening(), 4, True,
     [], ["line 1 is a malformed record", "line 2 is a malformed record", "line 3 is a malformed record"], []),
    ("Qt 5 with a trailing blank", opening(trail=" "), 5, True,
     [], ["line 1 is a malformed record", "line 2", "line 3"], []),
    ("Qt 4 with two trailing blanks", opening(trail="  "), 4, True,
     [], ["line 1 is a malformed record", "line 2", "line 3"], []),
    ("negative origins, left of and above the screen", opening((-300, -200, -151, -121)), 6, True,
     [(-300, -200, -151, -121, -300, -200, -151, -121, MENU)], [], []),
    ("negative origin in record 3 only", opening((5, 6, 200, 100), (-640, -1, 200, 100)), 6, True,
     [(5, 6, 200, 100, -640, -1, 200, 100, MENU)], [], []),
    ("negative origins, Qt 4", opening((-10, -20, 100, 40), trail=" "), 4, True,
     [(-10, -20, 100, 40, -10, -20, 100, 40, MENU)], [], []),
    ("an object with a name and a namespace", opening(obj='My::Menu(0xabc, name = "the menu")'), 6, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, 'My::Menu(0xabc, name = "the menu")')], [], []),
    ("record 3 before record 2", [MENU, edges(2, 1, 2, 3, 4), edges(1, 1, 2, 3, 4)], 6, True,
     [], ["line 2 is record 3 where record 2 belongs", "line 3 is record 2 where record 1 belongs"], []),
    ("record 1 twice", [MENU, MENU] + opening()[1:], 6, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)], ["line 2 is record 1 where record 2 belongs"], []),
    ("record 2 without record 1", opening()[1:] + opening(), 6, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)],
     ["line 1 is record 2 where record 1 belongs", "line 2 is record 3 where record 1 belongs"], []),
    ("the last opening truncated after record 2", opening() + opening()[:2], 6, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)], ["the last opening has 2 of its 3 records"], []),
    ("only record 1", [MENU], 6, True, [], ["the last opening has 1 of its 3 records"], []),
    ("records 2 and 3 end differently on the right", opening((1, 2, 30, 40), (1, 2, 31, 40)), 6, True,
     [(1, 2, 30, 40, 1, 2, 31, 40, MENU)], ["opening 1: records 2 and 3 end differently: 30 / 40 against 31 / 40"], []),
    ("records 2 and 3 end differently at the bottom", opening((1, 2, 30, 40), (1, 2, 30, 41)), 6, True,
     [(1, 2, 30, 40, 1, 2, 30, 41, MENU)], ["opening 1: records 2 and 3 end differently: 30 / 40 against 30 / 41"], []),
    ("text after a record", [MENU, edges(1, 1, 2, 3, 4) + " x", edges(2, 1, 2, 3, 4)], 6, True,
     [], ["line 2 is a malformed record", "line 3 is record 3 where record 1 belongs"], []),
    ("text after the object", ["QMenu(0x1) and more"] + opening()[1:], 6, True,
     [], ["line 1 is a malformed record", "line 2 is record 2 where record 1 belongs",
          "line 3 is record 3 where record 1 belongs"], []),
    ("one blank between the numbers", [MENU, "widget_1: 1 / 2 - 3 / 4", edges(2, 1, 2, 3, 4)], 6, True,
     [], ["line 2 is a malformed record", "line 3 is record 3 where record 1 belongs"], []),
    ("a number that is no number", [MENU, "widget_1:  1 / 2  -  3 / 4e", edges(2, 1, 2, 3, 4)], 6, True,
     [], ["line 2 is a malformed record", "line 3"], []),
    ("a foreign line, strict", ["qt.qpa.xcb: a warning"] + opening(), 6, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)], ["line 1 is no record"], ["qt.qpa.xcb: a warning"]),
    ("a foreign line between openings, lenient", opening() + ["qt.qpa.xcb: a warning"] + opening(), 6, False,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)] * 2, [], ["qt.qpa.xcb: a warning"]),
    ("foreign lines before and after, lenient", ["first", ""] + opening() + ["last"], 5, False,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)], [], ["first", "", "last"]),
    ("a foreign line inside an opening, lenient", opening()[:2] + ["a warning"] + opening(), 6, False,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)],
     ["line 3 breaks into the records of opening 1", "line 4 is record 1 where record 3 belongs"], ["a warning"]),
    # The opening goes on after the line: set aside, it leaves the opening whole.
    ("a foreign line inside an opening, strict", opening()[:2] + ["a warning"] + opening()[2:], 6, True,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)],
     ["line 3 is no record", "line 3 breaks into the records of opening 1"], ["a warning"]),
    ("a malformed record, lenient", [MENU, "widget_1: garbage"] + opening(), 6, False,
     [(270, 133, 402, 198, 270, 133, 402, 198, MENU)], ["line 2 is a malformed record"], []),
    ("nothing at all", [], 6, True, [], [], []),
]


def fields(o):
    return (o.left, o.top, o.right, o.bottom, o.x, o.y, o.right3, o.bottom3, o.object)


class ReadTest(unittest.TestCase):
    def test_table(self):
        for name, lines, generation, strict, want, problems, others in CASES:
            with self.subTest(name):
                reading = records.read(lines, generation, strict)
                self.assertEqual([fields(o) for o in reading.openings], want)
                self.assertEqual(len(reading.problems), len(problems), reading.problems)
                for text, expected in zip(reading.problems, problems):
                    self.assertIn(expected, text)
                self.assertEqual(reading.others, others)

    def test_complete_as_they_come(self):
        # The driver counts complete openings as standard error grows: an opening counts at its
        # third line, not when the reading finishes.
        for name, lines, counts in [
            ("two openings", opening() + opening(), [0, 0, 1, 1, 1, 2]),
            ("a warning between them", opening() + ["a warning"] + opening(), [0, 0, 1, 1, 1, 1, 2]),
            ("a warning inside one", opening()[:2] + ["a warning"] + opening()[2:], [0, 0, 0, 1]),
            ("truncated", opening()[:2], [0, 0]),
        ]:
            with self.subTest(name):
                reader = records.Reader(6, strict=False)
                seen = []
                for line in lines:
                    reader.feed(line)
                    seen.append(len(reader.reading.openings))
                self.assertEqual(seen, counts)

    def test_problems_besides(self):
        # Only the problems a set-aside line caused go; those of another line, or of the records
        # themselves, stay.
        lines = ["known"] + opening()[:2] + ["known", "other"] + opening()[2:] + [MENU]
        reading = records.read(lines, 6)
        self.assertEqual(len(reading.openings), 1)
        self.assertEqual([p.split(":")[0] for p in reading.problems_besides(["known"])],
                         ["line 5 is no record", "line 5 breaks into the records of opening 1",
                          "the last opening has 1 of its 3 records"])
        self.assertEqual(reading.problems_besides(["known", "other"]), ["the last opening has 1 of its 3 records"])

    def test_size_and_line(self):
        o = records.read(opening((-300, -200, -151, -121), (-299, -198, -151, -121)), 6).openings[0]
        self.assertEqual((o.width, o.height), (150, 80))
        self.assertEqual(o.line(), f"-300 -200 -151 -121 -299 -198 -151 -121 {MENU}")


if __name__ == "__main__":
    unittest.main()
