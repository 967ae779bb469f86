"""The report's check: what fails a scenario entry, what skips it, known toolkit faults from the
tests' BLACKLIST, and a check that ran nothing."""

import contextlib
import io
import os
import tempfile
import unittest
from unittest import mock

from harness import judge, report
from harness.backend import Layout
from harness.scenarios import ABOVE

from .fakes import POPUP, records_at, run, scenario

BLACKLIST = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tests", "BLACKLIST")
HANG = "timed out after 20s waiting for the program to end"
LOCAL = records_at(POPUP, second=(170, 33))     # Qt 6.4.2 on Wayland: as asked, window-local


def wayland(sets=(LOCAL, LOCAL), qt="6.4.2", **kwargs):
    return run(list(sets), [POPUP, POPUP], qt=qt, system="wayland", requested=[POPUP, POPUP], **kwargs)


class BlacklistTest(unittest.TestCase):
    def test_the_tests_blacklist(self):
        faults = report.read_blacklist(BLACKLIST)
        self.assertTrue(faults)
        for f in faults:
            self.assertIn(f.system, ("x11", "wine", "wayland"))
            self.assertTrue(f.versions and f.error and f.why and f.seen)

    def test_excused(self):
        hang = report.KnownFault("wayland", ("6.4.2", "5.15.8"), "waiting for the program to end", "hangs", "often")
        s = scenario(systems=("wayland",))
        # name, scenario, run, system -> outcome after the known fault, whether it is excused, failed
        for name, sc, r, system, outcome, excused, failed in [
            ("only the hang", s, wayland(error=HANG, status=143), "wayland", judge.DISAGREE, True, False),
            ("the hang and records not as measured", s,
             wayland(sets=(LOCAL, records_at(POPUP)), error=HANG, status=143), "wayland",
             judge.DISAGREE, True, True),
            ("the hang and a late record", s, wayland(error=HANG, status=143, seen=[0, 1]), "wayland",
             judge.BROKEN, False, True),
            ("the hang where the set-up did not come about",
             scenario(layout=Layout(screen="640x170"), placement=ABOVE, systems=("wayland",)),
             wayland(error=HANG, status=143), "wayland", judge.NOT_RUN, True, False),
            ("another error", s, wayland(error="timed out after 20s waiting for popup 1", status=143),
             "wayland", judge.BROKEN, False, True),
            ("another Qt", s, wayland(qt="6.5.0", error=HANG, status=143), "wayland", judge.BROKEN, False, True),
            ("another window system", scenario(), run([records_at(POPUP)] * 2, [POPUP, POPUP], error=HANG),
             "x11", judge.BROKEN, False, True),
        ]:
            with self.subTest(name):
                j, fault = report.excused(judge.judge(sc, r, system), r, [hang])
                self.assertEqual(j.outcome, outcome, j.summary())
                self.assertEqual(fault is hang, excused)
                self.assertEqual(j.failed, failed)
                line = report.row(sc, system, r, j, fault)
                self.assertEqual("known toolkit fault (BLACKLIST)" in line, excused)


class CheckTest(unittest.TestCase):
    """report.py --check on a fake tree, with each scenario's run made up."""

    def check(self, runs, *options):
        with tempfile.TemporaryDirectory() as tree:
            with open(os.path.join(tree, "toolkit.txt"), "w") as f:
                f.write(f"qt 6.4.2\nprogram {tree}/Kelvarostimbrel\nsystems x11 wayland\n")

            def run_one(s, system, t, out):
                r = runs[s.slug]
                return r, judge.judge(s, r, system)
            out, err = io.StringIO(), io.StringIO()
            with mock.patch.object(report, "run_one", run_one), \
                    contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = report.main(["--check", "--out", tree, "--blacklist", BLACKLIST] + list(options) + [tree])
            return status, out.getvalue(), err.getvalue()

    def test_status(self):
        good = run([records_at(POPUP)] * 2, [POPUP, POPUP])
        for name, options, runs, status, says in [
            ("agree", ["--system", "x11", "--scenario", "default-screen"], {"default-screen": good}, 0, "| agree |"),
            ("broken", ["--system", "x11", "--scenario", "default-screen"],
             {"default-screen": run([records_at(POPUP)], [POPUP, POPUP], seen=[1, 1])}, 1, "broken: "),
            ("not as measured for a measured Qt", ["--system", "x11", "--scenario", "default-screen"],
             {"default-screen": run([records_at(POPUP, third=(0, 0))] * 2, [POPUP, POPUP])}, 1, "NOT as recorded"),
            ("not run", ["--system", "x11", "--scenario", "small-screen-640x170-menu-opens-upwards"],
             {"small-screen-640x170-menu-opens-upwards": good}, report.NOT_RUN, "not run: "),
            ("not run, and another that ran", ["--system", "x11", "--scenario", "default-screen",
                                               "--scenario", "small-screen-640x170-menu-opens-upwards"],
             {"default-screen": good, "small-screen-640x170-menu-opens-upwards": good}, 0, "not run: "),
            ("a known toolkit fault alone", ["--system", "wayland", "--scenario", "default-screen"],
             {"default-screen": wayland(error=HANG, status=143)}, 0, "known toolkit fault"),
            ("no scenario for this window system", ["--system", "wine"], {}, 1, "no scenario ran"),
            ("no such scenario here", ["--system", "x11", "--scenario", "144-dpi"], {}, 1, "no scenario ran"),
        ]:
            with self.subTest(name):
                got, out, err = self.check(runs, *options)
                self.assertEqual(got, status, out + err)
                self.assertIn(says, out + err)


if __name__ == "__main__":
    unittest.main()
