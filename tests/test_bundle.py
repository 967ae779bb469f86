#!/usr/bin/env python3
"""bundle.py's reading of the console: the records, less a line that tests/BLACKLIST lists as a
known message of Wine's; any other foreign line still a problem."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bundle  # noqa: E402
from harness import records  # noqa: E402
from harness.report import KnownFault, read_blacklist  # noqa: E402

# One opening as Qt 4 writes it (a blank after each line's last item).
RECORDS = ["QMenu(0x5644f6110630) ", "widget_1:  270 / 133  -  402 / 198 ", "widget_2:  270 / 133  -  402 / 198 "]
FAULT = ("wine: Unhandled page fault on read access to 0000000000000008 at address 000000031CAA2391 "
         "(thread 007c), starting debugger...")
ELSEWHERE = FAULT.replace("000000031CAA2391", "00000002F6431A2C")  # the same read in QtGui4.dll
HANG = KnownFault("wine", ("4.8.4",), "waiting for the program to end", "hangs", "once")


class ConsoleReading(unittest.TestCase):
    def test_lines(self):
        listed = read_blacklist(bundle.BLACKLIST)
        # name, console lines, Qt, faults -> record sets, problems?, lines stepped over
        for name, lines, qt, faults, sets, problems, met in [
            ("the records", RECORDS, "4.8.4", listed, 1, False, 0),
            ("the listed line after them", RECORDS + [FAULT], "4.8.4", listed, 1, False, 1),
            ("the listed line between two records", RECORDS[:1] + [FAULT] + RECORDS[1:], "4.8.4", listed,
             1, False, 1),
            ("the read at another address", RECORDS + [ELSEWHERE], "4.8.4", listed, 1, True, 0),
            ("a Qt it was not listed for", [r.rstrip() for r in RECORDS] + [FAULT], "5.5.1", listed, 1, True, 0),
            ("another foreign line too", RECORDS + [FAULT, "err:module:import_dll failed"], "4.8.4", listed,
             1, True, 1),
            ("a fault listed by its error only", RECORDS + [FAULT], "4.8.4", [HANG], 1, True, 0),
            ("no records", [FAULT], "4.8.4", listed, 0, False, 1),
        ]:
            with self.subTest(name):
                reading = records.read(lines, int(qt[0]))
                left, stepped = bundle.console_problems(reading, qt, faults)
                self.assertEqual(len(reading.openings), sets)
                self.assertEqual(bool(left), problems, left)
                self.assertEqual([line for line, _ in stepped], [FAULT] * met)


if __name__ == "__main__":
    unittest.main()
