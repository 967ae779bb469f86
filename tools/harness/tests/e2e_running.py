#!/usr/bin/env python3
"""drive.py and report.py on a desktop that runs already (--running): the test starts a window
system with the back-ends' own pieces (Xvfb with two RandR monitors under openbox, or Xvfb alone)
and hands it over as the tester's, through $DISPLAY only; the tools then take the live path.
Afterwards the window manager and the server still run, the monitors are as they were, and the
pointer is where the tester left it.

usage: e2e_running.py --list | e2e_running.py BUILD_DIR [NAME...]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import e2e
from harness.kwin import KWin
from harness.layout import Layout
from harness.process import Children
from harness.runningkwin import outputs as kwin_outputs
from harness.sway import Sway
from harness.virtualinput import Input, find_virtual_input
from harness.x11 import XServer

REPORT_PY = os.path.join(e2e.TOOLS, "report.py")
LEFT_AT = (33, 44)      # where the tester left the pointer
TIMEOUT = 300           # a whole tool's run, seconds
JUDGED = object()       # a row judged, and as measured for its Qt


class TestersKWin(KWin):
    """A KWin as a tester's session has it: no window rule of the harness's."""
    rules = ""


class UntrustingKWin(TestersKWin):
    """A KWin with its permission checks, as a session starts it, but for the screenshots."""
    trust = {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"}


class TestersSway(Sway):
    """A sway as a tester's configuration has it: no window rule of the harness's, so the
    program's window is tiled first, at the output's size."""

    def config(self):
        return "".join(line + "\n" for line in super().config().splitlines() if not line.startswith("for_window "))


class Running(e2e.DrivenTest):
    scratch_prefix = "e2e_running-"

    def desktop(self, layout):
        """A window system started as the driver starts its own, to be handed over as running;
        ended by the test, not by the tools."""
        children = Children()
        self.addCleanup(children.close)
        work = tempfile.mkdtemp(dir=self.scratch)
        x = XServer(children, work, layout, 20.0)
        x.start()
        x.tool("xdotool", "mousemove", *map(str, LEFT_AT))
        return children, x

    @staticmethod
    def x_env(x):
        env = dict(os.environ, DISPLAY=x.display)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def tool(self, x, argv):
        return subprocess.run([sys.executable] + argv, env=self.x_env(x), capture_output=True, text=True, timeout=TIMEOUT)

    def report(self, rows, env, system=()):
        """report.py --running --check on the tree, the rows' scenarios only: with the known toolkit
        faults (tests/BLACKLIST, the report's default), so QtWayland's hang at exit on the running
        sway or KWin is judged on the rest, as in the scenario entries."""
        argv = [REPORT_PY, "--running", *system, "--check", "--no-pictures", "--out", self.scratch]
        for slug, _ in rows:
            argv += ["--scenario", slug]
        return subprocess.run([sys.executable] + argv + [self.tree.path], env=env, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def assertRows(self, table, rows):
        """Each scenario's row: judged and as recorded (JUDGED), or not run as the row says."""
        cells = {c[0]: c for c in (line[2:-2].split(" | ") for line in table.splitlines()
                                   if line.startswith("| ") and not line.startswith("| scenario |"))}
        for slug, result in rows:
            name = next(n for n in cells if re.sub(r"[^0-9a-z.]+", "-", n.lower()).strip("-") == slug)
            got, measured = cells[name][7], cells[name][8]
            if result is JUDGED:
                self.assertRegex(got, r"^(agree|disagree)\b", f"{slug}: {got}")
                self.assertTrue(measured.startswith("as recorded"), f"{slug}: {measured}")
            else:
                self.assertTrue(got.startswith(result), f"{slug}: {got}")

    def assertLeftAlone(self, children, x, monitors, wm, done):
        """Whatever the test started still runs, the monitors are the same and the pointer is back."""
        self.assertEqual([c.poll() for c in children.started], [None] * len(children.started), done.stderr)
        self.assertEqual(x.tool("xrandr", "--listmonitors"), monitors)
        self.assertEqual("window id #" in x.tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False), wm)
        where = x.tool("xdotool", "getmouselocation", "--shell")
        self.assertEqual(re.findall(r"^[XY]=(-?\d+)$", where, re.M), [str(v) for v in LEFT_AT], done.stdout)

    def test_x11_report(self):
        # (desktop, scenario, the row's result as it starts; JUDGED: agree or disagree, as recorded
        # for the tree's Qt)
        table = [
            ("openbox, two monitors", Layout(second="1280x1024"), [
                ("default-screen", JUDGED),
                ("dragged-onto-the-second-screen-and-back", JUDGED),
                ("small-screen-640x170-menu-opens-upwards",
                 "not run: this desktop has 1280x1024 as its first monitor, not 640x170"),
                ("no-window-manager", "not run: this desktop has a window manager (Openbox)"),
                ("default-screen-under-mutter", "not run: this desktop has Openbox, not mutter"),
            ], "X11 display {}; window manager Openbox; monitors 1280x1024+0+0, 1280x1024+1280+0"),
            ("no window manager, one monitor", Layout(wm=""), [
                ("no-window-manager", JUDGED),
                ("default-screen", "not run: this desktop has no window manager"),
            ], "X11 display {}; no window manager; monitor 1280x1024+0+0"),
        ]
        for name, layout, rows, summary in table:
            with self.subTest(name):
                children, x = self.desktop(layout)
                monitors = x.tool("xrandr", "--listmonitors")
                done = self.report(rows, self.x_env(x))
                self.assertIn(done.returncode, (0, 77), done.stdout + done.stderr)
                # Warned before anything moved: the first thing the report says on standard error.
                self.assertTrue(done.stderr.startswith("report.py: the program's window and the pointer will move on "
                                                       + summary.format(x.display)), done.stderr)
                self.assertIn(f"Desktop: {summary.format(x.display)}\n", done.stdout)
                self.assertRows(done.stdout, rows)
                self.assertLeftAlone(children, x, monitors, bool(layout.wm), done)

    def test_x11_drive(self):
        children, x = self.desktop(Layout(second="1280x1024"))
        monitors = x.tool("xrandr", "--listmonitors")
        done = self.tool(x, [e2e.DRIVE_PY, "--running", "--open", "2", "--move", "2:100,100", self.tree.program])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertIn("desktop running", lines)
        self.assertIn(f"display {x.display}", lines)
        self.assertIn("wm Openbox", lines)
        # The drag went to the desktop's second monitor: the frame's corner at 1280 + 100, 100.
        frame = next(line for line in lines if line.startswith("moved-frame 2 "))
        self.assertEqual(frame.split()[2:4], ["1380", "100"], done.stdout)
        self.assertTrue(done.stderr.startswith("drive.py: the program's window and the pointer will move on "),
                        done.stderr)
        self.assertLeftAlone(children, x, monitors, True, done)

    def test_wayland_report(self):
        if "wayland" not in self.tree.systems:
            self.skipTest("the tree offers no Wayland")
        # (desktop, its sway, its outputs, scenario, the row's result as it starts, the outputs' summary)
        table = [
            ("the harness's sway, two outputs", Sway, Layout(second="1280x1024"), [
                ("default-screen", JUDGED), ("dragged-onto-the-second-screen-and-back", JUDGED),
                ("output-scale-2", "not run: this desktop has scale 1 on its first output, not 2"),
            ], "monitors 1280x1024+0+0, 1280x1024+1280+0"),
            # The window tiled at the first output's size first: floated at that size, it would
            # reach over the second output, and sway would centre it off the second's edges.
            ("a tester's sway, outputs of scales 1 and 2", TestersSway, Layout(second="1280x1024", output_scales=(1, 2)), [
                ("default-screen", JUDGED), ("output-scales-1-and-2-dragged-onto-the-second-output-and-back", JUDGED),
                ("output-scale-2", "not run: this desktop has scale 1 on its first output, not 2"),
            ], "monitors 1280x1024+0+0, 640x512+1280+0 (scale 2)"),
        ]
        for name, kind, layout, rows, monitors in table:
            with self.subTest(name):
                children = Children()
                self.addCleanup(children.close)
                # Not inside the scratch folder: sway's user (not root's) must reach its own.
                work = tempfile.mkdtemp(prefix=self.scratch_prefix)
                self.addCleanup(shutil.rmtree, work, True)
                sway = kind(children, work, 20.0, layout)
                sway.start()
                outputs = sway.msg("get_outputs")
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK")}
                env.update(WAYLAND_DISPLAY=sway.socket, SWAYSOCK=sway.swaysock)
                done = self.report(rows, env, ("--system", "wayland"))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                version = sway.msg("get_version")["human_readable"]
                summary = f"Wayland, sway {version} at {sway.socket}; {monitors}"
                self.assertTrue(done.stderr.startswith(f"report.py: the program's window and the pointer will move on {summary}"),
                                done.stderr)
                # Judged against what was measured on a headless sway of the harness's own.
                self.assertRows(done.stdout, rows)
                self.assertEqual([c.poll() for c in children.started], [None] * len(children.started))
                self.assertEqual(sway.msg("get_outputs"), outputs)
                # Nothing of the program's is left on the tester's sway.
                self.assertEqual(sway.nodes(), [])
                children.close()

    def kwin(self, kind=TestersKWin):
        """A KWin started as the KWin back-end starts its own, the pointer left at LEFT_AT; its
        environment for the tools: only its Wayland socket and its session bus."""
        children = Children()
        self.addCleanup(children.close)
        work = tempfile.mkdtemp(dir=self.scratch)
        kwin = kind(children, work, 20.0, Layout(second="1280x1024"))
        kwin.start()
        if kind.trust.get("KWIN_WAYLAND_NO_PERMISSION_CHECKS"):
            with open(os.path.join(work, "pointer.log"), "wb") as log:
                pointer = Input(children, find_virtual_input([self.tree.program], "fake-input"), kwin.tool_env(), log,
                                20.0, tool="fake-input")
                pointer.send(f"at {LEFT_AT[0]} {LEFT_AT[1]}")
                pointer.close()
                children.end(pointer.child)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK")}
        env.update(WAYLAND_DISPLAY=kwin.socket, DBUS_SESSION_BUS_ADDRESS=kwin.bus_address)
        return children, kwin, env

    def kwin_state(self, kwin):
        """What the tester would find changed: the outputs, the program's windows, scripts left
        loaded, the pointer, a rules file."""
        info = str(kwin.call("/KWin", "org.kde.KWin", "supportInformation"))
        # A loaded script is KWin 5's /N or KWin 6's /Scripting/ScriptN.
        nodes = [(path, name) for path in ("/", "/Scripting") for name in re.findall(
            r'<node name="([^"]+)"', str(kwin.call(path, "org.freedesktop.DBus.Introspectable", "Introspect")))]
        rules = os.path.join(kwin.folder, "home", "config", "kwinrulesrc")
        return dict(outputs=kwin_outputs(info), windows=[c for c in kwin.clients() if c.resource_class == "Kelvarostimbrel"],
                    scripts=[name for path, name in nodes if name.isdigit() or path == "/Scripting"],
                    pointer=kwin.script("say(workspace.cursorPos.x + ',' + workspace.cursorPos.y);"),
                    rules=os.path.exists(rules))

    def test_kwin_report(self):
        if "kwin" not in self.tree.systems:
            self.skipTest("the tree offers no KWin")
        children, kwin, env = self.kwin()
        before = self.kwin_state(kwin)
        self.assertEqual(before["pointer"], [f"{LEFT_AT[0]},{LEFT_AT[1]}"])
        rows = [("default-screen", JUDGED), ("dragged-onto-the-second-screen-and-back", JUDGED),
                ("output-scale-2", "not run: this desktop has scale 1 on its first output, not 2"),
                ("small-screen-640x170-menu-opens-upwards",
                 "not run: this desktop has 1280x1024 as its first monitor, not 640x170")]
        done = self.report(rows, env, ("--system", "kwin"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        version = re.search(r"^KWin version: (\S+)$", str(kwin.call("/KWin", "org.kde.KWin", "supportInformation")),
                            re.M).group(1)
        summary = f"Wayland, KWin {version} at {kwin.socket}; monitors 1280x1024+0+0, 1280x1024+1280+0"
        self.assertTrue(done.stderr.startswith(f"report.py: the program's window and the pointer will move on {summary}; "
                                               "the pointer goes back where it was after each run"), done.stderr)
        self.assertIn(f"Desktop: {summary}\n", done.stdout)
        # Judged against what was measured on a headless KWin of the harness's own.
        self.assertRows(done.stdout, rows)
        self.assertEqual([kwin.kwin.poll(), kwin.bus_daemon.poll()], [None, None], done.stderr)
        self.assertEqual(self.kwin_state(kwin), before)

    def test_kwin_without_fake_input(self):
        if "kwin" not in self.tree.systems:
            self.skipTest("the tree offers no KWin")
        children, kwin, env = self.kwin(UntrustingKWin)
        before = self.kwin_state(kwin)
        done = subprocess.run([sys.executable, e2e.DRIVE_PY, "--running", "--system", "kwin", self.tree.program],
                              env=env, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        errors = [line for line in done.stdout.splitlines() if line.startswith("error ")]
        self.assertEqual(len(errors), 1, done.stdout)
        self.assertIn("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", errors[0])
        self.assertEqual([kwin.kwin.poll(), kwin.bus_daemon.poll()], [None, None], done.stderr)
        self.assertEqual(self.kwin_state(kwin), before)

    def test_bad_setups(self):
        """Each bad set-up is one error naming what to change, status 2, before any row runs."""
        def bare(**named):
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS")}
            env.update(named)
            return env
        children, x = self.desktop(Layout())
        windows = os.path.join(self.scratch, "windows-tree")
        os.makedirs(windows, exist_ok=True)
        with open(os.path.join(windows, "toolkit.txt"), "w") as f:
            f.write(f"qt 5.15.8\nprogram {self.tree.program}\nsystems wine\n")
        table = [("an X display nobody serves", [], bare(DISPLAY=":987"), self.tree.path,
                  "the X display :987 does not answer"),
                 ("a Windows tree on X11", [], bare(DISPLAY=x.display), windows,
                  "offers wine, not this desktop's x11: a Windows tree: on Windows run its KelvarostimbrelCheck.exe")]
        if "wayland" in self.tree.systems:
            work = tempfile.mkdtemp(prefix=self.scratch_prefix)
            self.addCleanup(shutil.rmtree, work, True)
            sway = Sway(children, work, 20.0, Layout())
            sway.start()
            table += [("sway with a Wayland socket nobody serves", ["--system", "wayland"],
                       bare(WAYLAND_DISPLAY=os.path.join(work, "wayland-none"), SWAYSOCK=sway.swaysock), self.tree.path,
                       "nothing answers at the Wayland socket")]
        if "kwin" in self.tree.systems:
            _, trusting, kwin_env = self.kwin()
            _, untrusting, untrusting_env = self.kwin(UntrustingKWin)
            table += [("KWin without fake input", ["--system", "kwin"], untrusting_env, self.tree.path,
                       "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1")]
            if "wayland" in self.tree.systems:
                table += [("KWin's bus with sway's socket", ["--system", "kwin"],
                           bare(WAYLAND_DISPLAY=sway.socket, DBUS_SESSION_BUS_ADDRESS=trusting.bus_address),
                           self.tree.path, "$WAYLAND_DISPLAY and $DBUS_SESSION_BUS_ADDRESS must name one session's")]
        for name, options, env, tree, error in table:
            with self.subTest(name):
                done = subprocess.run([sys.executable, REPORT_PY, "--running", *options, "--no-pictures",
                                       "--out", self.scratch, tree], env=env, capture_output=True, text=True,
                                      timeout=TIMEOUT)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                errors = [line for line in done.stderr.splitlines() if "error: " in line]
                self.assertEqual(len(errors), 1, done.stderr)
                self.assertIn(error, errors[0])
                # No row: the error ends the report where it is found.
                self.assertEqual(done.stderr.splitlines()[-1], errors[0])
                self.assertEqual([line for line in done.stdout.splitlines() if line.startswith("| ")
                                  and not line.startswith(("| scenario |", "|---"))], [], done.stdout)

    def test_x11_options_that_name_another_layout(self):
        children, x = self.desktop(Layout())
        table = [(["--second", "640x480"], "not --second"), (["--wm", "mutter"], "not --wm"),
                 (["--system", "wine"], "only on x11, wayland, kwin, not wine")]
        for options, error in table:
            with self.subTest(" ".join(options)):
                done = self.tool(x, [e2e.DRIVE_PY, "--running"] + options + [self.tree.program])
                self.assertEqual(done.returncode, 125, done.stdout)
                self.assertIn(error, done.stdout)
                # Nothing ran, nothing moved.
                self.assertEqual([line for line in done.stdout.splitlines() if line.startswith("window ")], [])


if __name__ == "__main__":
    sys.exit(e2e.main(Running))
