"""What the end-to-end tests share. They drive the built program through the harness in window
systems of their own, and each test method is one CTest entry:

    e2e_NAME.py --list                      the entries' names
    e2e_NAME.py [OPTIONS] BUILD_DIR [NAME]  run them (all without a NAME)
"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, TOOLS)

from harness.toolkit import Tree  # noqa: E402

DRIVE_PY = os.path.join(TOOLS, "drive.py")


def account(*runs):
    """The driver's whole account of each run, for a failure message."""
    return "\n".join(line for run in runs for line in ["--- the driver's account:"] + run.lines())


class DrivenTest(unittest.TestCase):
    """A test of the built program; tree is the build tree under test, scratch a folder of the
    test class's own (its name starts with scratch_prefix), gone after its tests."""

    tree = None
    maxDiff = None
    scratch_prefix = "e2e-"

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix=cls.scratch_prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def assertDriven(self, run):
        """The driver did its part and the records are as the program writes them."""
        self.assertFalse(run.error or run.reading.problems, account(run))


def _names(case):
    return [name[len("test_"):].replace("_", "-") for name in unittest.TestLoader().getTestCaseNames(case)]


def main(case, options=()):
    """Runs the test class's methods on the build tree named on the command line. options:
    (flag, help) pairs of further options, each set on the class by its name."""
    p = argparse.ArgumentParser(usage="%(prog)s --list | %(prog)s [OPTIONS] BUILD_DIR [NAME...]")
    p.add_argument("--list", action="store_true", help="print the tests' names and exit")
    for flag, text in options:
        p.add_argument(flag, help=text)
    p.add_argument("build", nargs="?")
    p.add_argument("names", nargs="*")
    a = p.parse_args()
    names = _names(case)
    if a.list:
        print("\n".join(names))
        return 0
    if not a.build:
        p.error("name the build tree")
    unknown = set(a.names) - set(names)
    if unknown:
        p.error(f"no such test: {' '.join(sorted(unknown))}")
    case.tree = Tree(a.build)
    for flag, _ in options:
        attribute = flag.lstrip("-").replace("-", "_")
        setattr(case, attribute, getattr(a, attribute))
    suite = unittest.TestSuite(case("test_" + name.replace("-", "_")) for name in a.names or names)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1
