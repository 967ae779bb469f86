#!/usr/bin/env python3
"""checker.py's reading of the checker's console: its own lines, a line of Wine's that
tests/BLACKLIST lists as a known message set aside, any other line kept for failing; a line
written in pieces found; an error line excused only by a known fault of Wine's for that Qt."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import checker  # noqa: E402
from harness import judge  # noqa: E402
from harness.report import KnownFault, read_blacklist  # noqa: E402

OWN = [checker.NOTICE + " and clicks", "checker: asked to be system DPI aware, is per-monitor, under Wine; Qt 4",
       "  monitor 1: 0 / 0 - 1279 / 1023 at 96 dpi, primary",
       "opening 1: monitor 1 (96 dpi), menu shown at 256 / 157 - 385 / 228; record 2 256 / 157 - 385 / 228, "
       "record 3 256 / 157: agree",
       "reclicked 2: the first real click at 465,154 met the probe's window \"Kelvarostimbrel\"",
       "summary: 2 openings, 2 agree; agree: records and menu agree at every opening"]
FAULT = ("wine: Unhandled page fault on read access to 0000000000000008 at address 000000031CAA2391 "
         "(thread 007c), starting debugger...")
NO_MENU = KnownFault("wine", ("4.8.4",), "and the probe wrote no records", "lost", "once")
DPI = judge.KnownMessage("wine", ("6.8.2",), "EnableNonClientDpiScaling() failed for HWND", "no call", "always")


def drawn(lines):
    """The raw console as Wine's draws lines written whole: each between cursor hide and show."""
    return "".join(f"\x1b[?25l{line}\r\r\n\x1b[?25h" for line in lines)


def drawn_in_pieces(line):
    """As it drew the C runtime's writes, a character at a time (a blank as erase, one right)."""
    return "".join("\x1b[?25l" + ("\x1b[K\x1b[1C" if c == " " else c) + "\x1b[?25h" for c in line) + "\r\r\n"


class Console(unittest.TestCase):
    def test_lines(self):
        listed = read_blacklist(checker.BLACKLIST)
        # name, lines, Qt, entries -> own lines, set aside, foreign
        for name, lines, qt, known, own, aside, foreign in [
            ("the checker's alone", OWN, "4.8.4", listed, 6, 0, 0),
            ("a listed line of Wine's among them", OWN[:2] + [FAULT] + OWN[2:], "4.8.4", listed, 6, 1, 0),
            ("that line for a Qt it is not listed for", OWN + [FAULT], "5.5.1", listed, 6, 0, 1),
            ("Qt 6.8's DPI warning of Wine's gap", OWN + [DPI.start + " 0x10050"], "6.8.2", [DPI], 6, 1, 0),
            ("the same for Qt 6.4", OWN + [DPI.start + " 0x10050"], "6.4.2", [DPI], 6, 0, 1),
            ("a line of Wine's nothing lists", OWN + ["err:module:import_dll failed"], "4.8.4", listed, 6, 0, 1),
            ("a listed error is no message", OWN + [FAULT], "4.8.4", [NO_MENU], 6, 0, 1),
            ("the probe's record on the console", OWN + ["widget_1:  270 / 133  -  402 / 198 "], "4.8.4", listed,
             6, 0, 1),
        ]:
            with self.subTest(name):
                got = checker.console(lines, qt, known)
                self.assertEqual([len(part) for part in got], [own, aside, foreign], got)

    def test_whole_lines(self):
        # name, raw console -> lines not written whole
        for name, raw, split in [
            ("every line in one write", drawn(OWN), []),
            ("the first in pieces", drawn_in_pieces(OWN[0]) + drawn(OWN[1:]), [OWN[0]]),
            ("a short one in pieces", drawn(OWN[:5]) + drawn_in_pieces(OWN[5]), [OWN[5]]),
            ("a line never drawn", drawn(OWN[1:]), [OWN[0]]),
        ]:
            with self.subTest(name):
                self.assertEqual(checker.split_lines(OWN, raw), split)

    def test_known_fault(self):
        error = ("no menu: two real clicks at opening 3 opened none: the first at 465,-870 met the probe's window "
                 "\"Kelvarostimbrel\", and the probe wrote no records")
        # name, error line, Qt, entries -> excused?
        for name, line, qt, known, excused in [
            ("its error, its Qt", error, "4.8.4", [NO_MENU], True),
            ("another release of its series", error, "4.8.7", [NO_MENU], True),
            ("another Qt", error, "5.3.2", [NO_MENU], False),
            ("another error", "no window: the program showed none within 30 s", "4.8.4", [NO_MENU], False),
            ("the same words for another window system",
             error, "4.8.4", [KnownFault("x11", ("4.8.4",), NO_MENU.error, "", "")], False),
            ("a message entry never excuses", error, "4.8.4", [DPI], False),
            ("the tests' list as it is", error, "5.15.8", read_blacklist(checker.BLACKLIST), False),
        ]:
            with self.subTest(name):
                self.assertEqual(checker.known_fault(line, qt, known) is not None, excused)


if __name__ == "__main__":
    unittest.main()
