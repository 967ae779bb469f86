"""A tester's bug-report bundle: each report run's own dated folder with the table, the JSON and
JUnit files, the marked pictures, the desktop's facts and each run's standard error, so that
nothing of one run overwrites another's and the folder can be attached to a bug as it is."""

import os
import platform
import re
import subprocess
import tempfile
import time

# The platform plugin the program gets on a running desktop of each window system.
PLATFORMS = {"x11": "xcb", "wayland": "wayland", "kwin": "wayland"}
# Besides QT_*: what decides which window system and which scale a Qt program gets.
ENVIRONMENT = ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "GDK_SCALE")


def make(parent):
    """A fresh folder under parent, named by the date and time, with pictures/ and stderr/."""
    os.makedirs(parent, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=time.strftime("%Y-%m-%d-%H%M%S-"), dir=parent)
    for sub in ("pictures", "stderr"):
        os.mkdir(os.path.join(folder, sub))
    return folder


def environment(env=None):
    """The variables that steer Qt's platform and scaling, as NAME=VALUE lines."""
    env = os.environ if env is None else env
    return [f"{k}={env[k]}" for k in sorted(env) if k.startswith("QT_") or k in ENVIRONMENT]


def qt_facts(tree, system, timeout=20.0):
    """What the tree's Qt makes of the running desktop (tools/qtfacts): its lines, or one line
    saying why there are none."""
    facts = tree.facts
    if not facts or not os.access(facts, os.X_OK):
        return [f"no qt-facts in {tree.path} (a tree built before it, or a Windows tree)"]
    env = dict(os.environ)
    if system in PLATFORMS:
        env["QT_QPA_PLATFORM"] = PLATFORMS[system]
    try:
        done = subprocess.run([facts], capture_output=True, text=True, timeout=timeout, env=env,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return [f"qt-facts timed out after {timeout:g}s"]
    except OSError as e:
        return [f"qt-facts did not start: {e.strerror or e}"]
    lines = done.stdout.splitlines()
    if done.returncode != 0:
        why = done.stderr.strip().splitlines()
        lines.append(f"qt-facts exit status {done.returncode}" + (f": {why[-1]}" if why else ""))
    return lines


def write_desktop(folder, desktop, trees, system=""):
    """desktop.txt: the machine, the desktop (the tester's own, or the harness's window systems),
    each tree's Qt and, on a running desktop, what that Qt sees of it; the environment."""
    lines = [f"written {time.strftime('%Y-%m-%d %H:%M:%S %z')}", f"machine {platform.node()} {platform.platform()}"]
    if desktop:
        lines.append(f"desktop {desktop.summary()}")
        if desktop.version:
            lines.append(f"window system version {desktop.version}")
    else:
        lines.append("desktop the harness's own window systems, one per run: each row's screens are in report.json")
    for tree in trees:
        lines.append(f"tree {tree.path}: Qt {tree.qt}, window systems {' '.join(tree.systems)}")
        if desktop:
            lines += ["    " + line for line in qt_facts(tree, system or desktop.system)]
    lines += ["environment"] + ["    " + line for line in environment()]
    with open(os.path.join(folder, "desktop.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def stderr_name(n, system, qt, slug):
    return f"{n:03d}-{system}-qt{qt}-{re.sub(r'[^A-Za-z0-9.-]+', '-', slug)}.txt"


def write_stderr(folder, n, system, scenario, run):
    """The program's standard error of row n as the driver read it, then the driver's account."""
    path = os.path.join(folder, "stderr", stderr_name(n, system, run.qt, scenario.slug))
    with open(path, "w") as f:
        f.write("\n".join(run.stderr) + ("\n" if run.stderr else ""))
        account = [line for line in run.lines() if not line.startswith("stderr ")]
        f.write("--- the driver's account:\n" + "\n".join(account) + "\n")
    return path
