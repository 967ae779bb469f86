"""The Windows program's environment under Wine: the logging rules that quiet Qt's complaints about
calls Wine lacks come first, so that the caller's own rules still decide."""

import unittest
from unittest import mock

from harness.layout import Layout
from harness.wine import WINE_GAPS, Wine


class FakeX:
    def env(self):
        return {"DISPLAY": ":99"}


class EnvironmentTest(unittest.TestCase):
    def environment(self, extra, host, qt="6.8.2"):
        wine = Wine(None, None, 1, Layout())
        wine.x = FakeX()
        wine.qt = qt
        with mock.patch.dict("os.environ", host, clear=True):
            return wine.environment(extra)

    def test_rules(self):
        cases = [
            # (the caller's, the host's QT_LOGGING_RULES or None, the program's; Qt 6.8.2's)
            ("the driver's", "default.debug=true", None, WINE_GAPS + ";default.debug=true"),
            ("none at all", None, None, WINE_GAPS),
            ("empty is none", "", None, WINE_GAPS),
            ("the host's when the caller names none", None, "qt.*=true", WINE_GAPS + ";qt.*=true"),
            ("the caller's over the host's", "a.b=true", "qt.*=true", WINE_GAPS + ";a.b=true"),
            ("the caller's may turn one on again", "qt.qpa.window.warning=true", None,
             WINE_GAPS + ";qt.qpa.window.warning=true"),
        ]
        for name, caller, host, expected in cases:
            with self.subTest(name):
                extra = {} if caller is None else {"QT_LOGGING_RULES": caller}
                env = self.environment(extra, {} if host is None else {"QT_LOGGING_RULES": host})
                self.assertEqual(env.get("WINEQT_LOGGING_RULES"), expected)
                # Wine keeps the Unix name from Windows programs: it must not carry the rules.
                self.assertNotIn("QT_LOGGING_RULES", env)

    def test_rules_of_qt5(self):
        # Qt 5.5.1 takes the variable as one rule and warns that it is malformed: only the caller's.
        for qt in ("4.8.4", "5.5.1", "5.15.8"):
            with self.subTest(qt):
                env = self.environment({"QT_LOGGING_RULES": "default.debug=true"}, {}, qt)
                self.assertEqual(env.get("WINEQT_LOGGING_RULES"), "default.debug=true")

    def test_rules_are_narrow(self):
        # Warnings of named categories only: the default category would take every uncategorized
        # warning of the toolkit with it (the command-line table's messages).
        for rule in WINE_GAPS.split(";"):
            with self.subTest(rule):
                self.assertTrue(rule.endswith(".warning=false"), rule)
                self.assertFalse(rule.startswith(("default.", "*")), rule)


if __name__ == "__main__":
    unittest.main()
