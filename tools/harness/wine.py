"""Wine: the Windows program under Wine 8 in an X server of its own (X11's Xvfb, optionally
under openbox). Wine's windows and popups are X windows, so the X server's geometry is the
truth, as on X11, given in Windows' coordinates: X root coordinates less the primary screen's
corner (the same for one screen at 0,0).

The program runs in a private Wine prefix, a copy of a template made once per user (creating a
prefix takes 7-9 s, copying it well under a second), and inside a pseudo-terminal (`script`), so
that it has a console, as when started from a Windows console window: Qt 5 writes the records
to standard error only then. Wine's console draws its text with VT sequences, one character at a
time; record_lines() reads the text back.

Wine keeps the Unix QT_* variables from Windows programs (they are the host's Qt's) and hands
WINEQT_* on without the WINE; the program's own QT_* settings go across that way.
"""

import fcntl
import os
import re
import shlex
import shutil
import tempfile
import time

from . import toolkit
from .geometry import Rect
from .process import ToolError, bound, run_tool
from .x11 import X11, _watched

WINE = os.environ.get("KELVAROSTIMBREL_WINE") or (
    "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else shutil.which("wine64") or "wine64")
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")
if not os.path.exists(WINESERVER):
    WINESERVER = shutil.which("wineserver") or "wineserver"

# No offers to install Mono or Gecko into a new prefix; none of Wine's own diagnostics on the
# program's console.
QUIET = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}

# Qt 6 warns in these categories of Wine's missing per-monitor DPI and monitor-device calls.
WINE_GAPS = "qt.qpa.window.warning=false;qt.qpa.screen.warning=false"

# QT_* names that describe this machine's own Qt (its platform, plugins, display), never the
# Windows program's.
HOST_QT = ("QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_PLUGIN_PATH", "QT_XCB_", "QT_WAYLAND_")

# The console's width: wider than any line, so that it never wraps one (a wrapped line and two
# lines look the same on the terminal).
CONSOLE = "stty cols 4000 rows 500 2>/dev/null\n"


def windows_environment(env):
    """env with the program's QT_* settings as WINEQT_*, the host's left out; an empty one is
    unset (Windows has no empty variables)."""
    out = {}
    for name, value in env.items():
        if name.startswith("QT_"):
            if value and not name.startswith(HOST_QT):
                out["WINE" + name] = value
        else:
            out[name] = value
    return out


def windows_path(path):
    """A Unix path as the Windows program sees it, through Wine's Z: drive (the Unix root)."""
    return "Z:" + os.path.abspath(path)


_CSI = re.compile(r"\x1b\[([0-9;?]*)([@-~])")
_OSC = re.compile(r"\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?")


def console_text(line):
    """One line of what Wine's console wrote, as text: a blank is drawn as "erase, cursor one
    right" (ESC[K ESC[1C), a tab as ESC[nC; every character comes between cursor hide and show
    (ESC[?25l ... ESC[?25h); lines end in CR CR LF."""
    def blank_or_nothing(m):
        if m.group(2) == "C":
            return " " * (int(m.group(1)) if m.group(1).isdigit() else 1)
        return ""
    return _CSI.sub(blank_or_nothing, _OSC.sub("", line)).replace("\r", "")


# The template prefix, made once per user and Wine.
def _cache_dir():
    return os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "kelvarostimbrel")


def _stamp():
    try:
        version = run_tool([WINE, "--version"], bound(30)).strip()
    except ToolError as e:
        raise ToolError("wine64", f"cannot run Wine: {e}")
    return f"{version} {os.stat(os.path.realpath(WINE)).st_mtime_ns}\n"


def _wine_env(prefix, display=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WINEPATH")}
    env.update(QUIET, WINEPREFIX=prefix)
    if display:
        env["DISPLAY"] = display
    return env


def end_wineserver(prefix, timeout=None):
    """Ends every Wine process of the prefix, and its server; removes the server's socket folder
    (one per prefix: server-DEVICE-INODE, in /tmp/.wine-UID or, with Debian's Wine, in the
    /tmp/wine-XXXXXX named in the prefix's file "wineserver")."""
    if not os.path.isdir(prefix):
        return
    timeout = timeout or bound(30)
    run_tool([WINESERVER, "-k"], timeout, env=_wine_env(prefix), check=False)
    run_tool([WINESERVER, "-w"], timeout, env=_wine_env(prefix), check=False)
    st = os.stat(prefix)
    bases = [f".wine-{os.getuid()}"]
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            bases.append(f.read().strip())
    except OSError:
        pass
    for tmp in {os.environ.get("TMPDIR") or "/tmp", "/tmp"}:
        for base in bases:
            if base and "/" not in base:
                shutil.rmtree(os.path.join(tmp, base, f"server-{st.st_dev:x}-{st.st_ino:x}"), ignore_errors=True)


def template(timeout=None):
    """The template prefix, made first if there is none for this Wine."""
    timeout = timeout or bound(180)
    cache = _cache_dir()
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "wine-prefix")
    stamp = _stamp()
    with open(os.path.join(cache, "wine-prefix.lock"), "w") as lock:
        # Whoever waited here finds the template made.
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(os.path.join(path, ".kelvarostimbrel-stamp")) as f:
                if f.read() == stamp:
                    return path
        except OSError:
            pass
        work = tempfile.mkdtemp(prefix=".wine-prefix-", dir=cache)
        try:
            new = os.path.join(work, "prefix")
            # No display: nothing to show, and no dialog to wait for.
            run_tool([WINE, "wineboot", "--init"], timeout, env=_wine_env(new))
            run_tool([WINESERVER, "-w"], timeout, env=_wine_env(new))
            with open(os.path.join(new, ".kelvarostimbrel-stamp"), "w") as f:
                f.write(stamp)
            shutil.rmtree(path, ignore_errors=True)
            os.rename(new, path)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return path


def new_prefix(path):
    """A private prefix at path, copied from the template. Wine only reads the system folder's
    DLLs (nine tenths of the prefix): those are hard links; the rest (registry, users, links to
    drives) is copied, since Wine writes there."""
    source = template()
    system = os.path.join(source, "drive_c", "windows", "system32")

    def copy(src, dst):
        if os.path.dirname(src) == system:
            try:
                os.link(src, dst)
                return dst
            except OSError:
                pass
        return shutil.copy2(src, dst)

    shutil.copytree(source, path, symlinks=True, copy_function=copy)
    os.remove(os.path.join(path, ".kelvarostimbrel-stamp"))
    return path


def settings(layout):
    """The user's registry values a layout needs, {key under HKCU: {name: value}} (an int is a
    DWORD): Windows' display scaling, LogPixels (96 is 100 %); for two screens, Wine's Xinerama
    path, which sees the two monitors (its XRandR path sees the X server's one output), and
    PrimaryMonitor, the Xinerama head whose corner is Windows' (0, 0)."""
    out = {}
    if layout.dpi:
        out[r"Control Panel\Desktop"] = {"LogPixels": layout.dpi}
    if layout.second:
        out[r"Software\Wine\X11 Driver"] = {"UseXRandR": "N", "PrimaryMonitor": str(layout.primary)}
    return out


def write_registry(prefix, values):
    """Sets settings() in the user's registry of a prefix no Wine server has open: a section per
    key at the end of user.reg, which Wine merges with the key's earlier one as it loads the
    file. A `wine reg` call costs a second or two, and the X11 driver's settings then a restart
    of the prefix's services."""
    lines = []
    for key, named in values.items():
        lines += ["", f"[{key.replace(chr(92), chr(92) * 2)}] {int(time.time())}"]
        lines += [f'"{name}"=dword:{value:08x}' if isinstance(value, int) else f'"{name}"="{value}"'
                  for name, value in named.items()]
    with open(os.path.join(prefix, "user.reg"), "a") as f:
        f.write("\n".join(lines) + "\n")


def set_registry(prefix, values, display=None, timeout=None):
    """Sets settings() in a prefix that may be in use, through Wine; the prefix's services start
    again to read them."""
    timeout = timeout or bound(60)
    for key, named in values.items():
        for name, value in named.items():
            kind, data = ("REG_DWORD", value) if isinstance(value, int) else ("REG_SZ", value)
            run_tool([WINE, "reg", "add", "HKCU\\" + key, "/v", name, "/t", kind, "/d", str(data), "/f"],
                     timeout, env=_wine_env(prefix, display))
    end_wineserver(prefix, timeout)


def console_command(work, argv, cwd=None):
    """The `script` command that runs argv (wine64 PROGRAM ARGS...) with a console, in cwd if
    given. The words go through a file, not script's command string: no length limit of its own."""
    path = tempfile.mkstemp(prefix="launch-", suffix=".sh", dir=work)[1]
    words = b" ".join(shlex.quote(w).encode("utf-8", "surrogateescape") for w in argv)
    with open(path, "wb") as f:
        f.write(CONSOLE.encode())
        if cwd:
            f.write(b"cd " + shlex.quote(cwd).encode("utf-8", "surrogateescape") + b" || exit 127\n")
        f.write(b"exec " + words + b"\n")
    return ["script", "--quiet", "--flush", "--return", "--command", "sh " + shlex.quote(path), "/dev/null"]


def program_pid(pid):
    """The process that runs the Windows program under the console launcher `pid` (script, then
    the shell that turns into Wine's loader), or None."""
    todo = [pid]
    while todo:
        current = todo.pop(0)
        try:
            with open(f"/proc/{current}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if current != pid and argv0.lower().endswith(b".exe"):
            return current
        try:
            with open(f"/proc/{current}/task/{current}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return None


class Wine(X11):
    system = "wine"
    window_title = "Kelvarostimbrel"

    def start(self):
        super().start()
        self.prefixes = []
        self.window_class = None
        # Windows' coordinates start at the primary screen's corner; the screens stand side by
        # side, or one below the other, from X's 0,0.
        primary = self.layout.screens()[self.layout.primary]
        self.origin = (primary.x, primary.y)

    def to_windows(self, rect):
        """An X root rectangle in Windows' coordinates (frame() is made from geometry())."""
        return rect and Rect(rect.x - self.origin[0], rect.y - self.origin[1], rect.width, rect.height)

    def geometry(self, window):
        return self.to_windows(super().geometry(window))

    def popup_geometry(self, popup):
        return self.to_windows(super().popup_geometry(popup))

    def screenshot_pixels(self):
        # The X root's corner, in Windows' coordinates.
        return -self.origin[0], -self.origin[1], 1

    def screens(self):
        return [self.to_windows(s) for s in self.layout.screens()]

    def desktop(self):
        return self.to_windows(super().desktop())

    def root_point(self, x, y):
        # move_window() takes Windows' coordinates, as geometry() gives them.
        return x + self.origin[0], y + self.origin[1]

    def stop(self):
        for prefix in self.prefixes:
            end_wineserver(prefix, self.timeout)

    def prefix_for(self, env):
        """The prefix the program runs in: the caller's (WINEPREFIX in the program's environment,
        set up by the caller), else a new one of the run's own."""
        values = settings(self.layout)
        if env.get("WINEPREFIX"):
            prefix = env["WINEPREFIX"]
            if values:
                set_registry(prefix, values, self.x.display, self.timeout)
        else:
            prefix = new_prefix(os.path.join(self.work, f"prefix-{len(self.prefixes) + 1}"))
            write_registry(prefix, values)
        self.prefixes.append(prefix)
        return prefix

    def environment(self, extra):
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "WINEPATH")}
        env.update(extra)
        # The caller's rules after these, so that they may turn them on again. Qt 6's only: Qt 5.5
        # reads the variable as one rule, and warns that the whole of it is malformed.
        gaps = WINE_GAPS if toolkit.generation(self.qt) >= 6 else ""
        env["QT_LOGGING_RULES"] = ";".join(r for r in (gaps, env.get("QT_LOGGING_RULES")) if r)
        env = windows_environment(env)
        for name, value in QUIET.items():
            # The caller may want some of Wine's diagnostics (WINEDEBUG=err+environ).
            env[name] = extra.get(name, value)
        env.update(self.x.env())
        return env

    def launch(self, program, args, env, out, err):
        full = self.environment(env)
        full["WINEPREFIX"] = self.prefix_for(full)
        # Wine names the window class after the executable.
        self.window_class = "^" + re.escape(os.path.basename(program).lower()) + "$"
        # Started in its own folder, as from Explorer.
        program = os.path.abspath(program)
        command = console_command(self.work, [WINE, program] + list(args), cwd=os.path.dirname(program))
        # The console carries the program's standard output and error alike; what script says
        # itself (when it is ended) is not the program's.
        self.launcher_log = os.path.join(self.work, f"script-{len(self.prefixes)}.log")
        with open(self.launcher_log, "wb") as log:
            return self.children.start(command, env=full, stdout=err, stderr=log)

    def debug_lines(self):
        lines = super().debug_lines()
        try:
            with open(self.launcher_log, errors="replace") as f:
                lines += ["script " + line for line in f.read().split("\n") if line.strip()]
        except (AttributeError, OSError):
            pass
        return lines

    def record_lines(self, lines):
        return [console_text(line) for line in lines]

    def find_window(self):
        # Wine names the class after the executable, so the title tells the main window from
        # others of the program (without a console, Qt's message box for a fatal error has the
        # program's name too).
        for window in self.program_windows():
            if re.fullmatch(self.window_title, self.title(window)):
                return _watched(self, window)
        return None

    def program_windows(self):
        out = self.x.tool("xdotool", "search", "--onlyvisible", "--classname", self.window_class, check=False)
        return out.split()

    def popups_now(self):
        self.ignored.update(self.program_windows())

    def find_popup(self):
        # Any new window of the program: Wine maps a menu as an override-redirect window as a
        # rule, but as a managed one (reparented by the window manager) on some screens, e.g.
        # 640x170 and 640x240 under openbox.
        for window in self.program_windows():
            if window not in self.ignored:
                return _watched(self, window)
        return None

