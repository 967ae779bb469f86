#!/usr/bin/env python3
"""The Windows ZIP as a tester gets it (cpack writes it into the build tree).

Its contents: one folder holding the program, the DLLs that it and its platform plugin import
(directly or through each other), platforms/qwindows.dll for Qt 5, the checker
(KelvarostimbrelCheck.exe, which imports none of those DLLs), and nothing else.

Then the program from it: unpacked onto the C: drive of a fresh Wine prefix whose Z: drive (the
Unix root) is taken away, so that no Qt and no MinGW runtime can be reached, started from its
folder with no WINEPATH, no plugin path and no Qt settings at all (not even those that make Qt
write debug output to standard error). Its window must come up titled "Kelvarostimbrel", a real
click open the menu, the three records come out on its console, and closing the window through
the window manager end it with 0. Nothing else may be on the console but a line that
tests/BLACKLIST lists as a known message of Wine and this Qt (message = how it starts), such as
one of Wine's own processes writes when it faults: the run is judged on the rest, and says so.

usage: bundle.py --objdump OBJDUMP BUILD_DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from harness import judge, wine  # noqa: E402
from harness.driver import Options, drive  # noqa: E402
from harness.layout import Layout  # noqa: E402
from harness.report import read_blacklist  # noqa: E402
from harness.toolkit import Tree  # noqa: E402

BLACKLIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "BLACKLIST")


def package_name(build):
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        m = re.search(r'set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)', f.read())
    if not m:
        raise SystemExit("bundle.py: no CPACK_PACKAGE_FILE_NAME in CPackConfig.cmake")
    return m.group(1)


def imports(objdump, path):
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True, timeout=60).stdout
    return [m.lower() for m in re.findall(r"^\s*DLL Name: (\S+)", out, re.M)]


def check_contents(objdump, folder, qt, fail):
    """What the folder holds against what the program needs."""
    files = []
    for root, dirs, names in os.walk(folder):
        files += [os.path.relpath(os.path.join(root, n), folder).replace(os.sep, "/") for n in names]
    print("files:", " ".join(sorted(files)))
    if "Kelvarostimbrel.exe" not in files:
        fail("no Kelvarostimbrel.exe")
        return
    plugin = "platforms/qwindows.dll"
    start = ["Kelvarostimbrel.exe"]
    checker = "KelvarostimbrelCheck.exe"
    if checker not in files:
        fail(f"no {checker}")
    else:
        start.append(checker)
        # Linked statically: it runs with Windows' own DLLs alone, none of the folder's.
        own = [n for n in imports(objdump, os.path.join(folder, checker)) if n in {f.lower() for f in files}]
        if own:
            fail(f"{checker} imports the ZIP's {' '.join(own)}")
    if not qt.startswith("4."):
        if plugin in files:
            start.append(plugin)
        else:
            fail(f"no {plugin}: Qt {qt} cannot start without it")
    dlls = {f.lower(): f for f in files if "/" not in f and f.lower().endswith(".dll")}
    needed, todo = set(), list(start)
    while todo:
        for name in imports(objdump, os.path.join(folder, todo.pop())):
            if name in dlls and name not in needed:
                needed.add(name)
                todo.append(dlls[name])
    print("needed:", " ".join(sorted(dlls[n] for n in needed)))
    for f in files:
        if f not in start and f.lower() not in needed:
            fail(f"{f} is in the ZIP, but neither the program nor its DLLs need it")
    for required in ("libwinpthread-1.dll",):
        if required not in needed:
            fail(f"{required} is not among the DLLs needed")


def console_problems(reading, qt, known):
    """The reading's problems less those of the lines that a known message of Wine's writes
    (tests/BLACKLIST), and those lines with their entry. Such a line comes from another process
    and may fall between two records; any other foreign line is still a problem."""
    met = [(line, m) for line in reading.others for m in known
           if isinstance(m, judge.KnownMessage) and m.covers(line, "wine", qt)]
    return reading.problems_besides([line for line, _ in met]), met


def main():
    p = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[-1][7:])
    p.add_argument("--objdump", required=True)
    p.add_argument("build")
    a = p.parse_args()
    tree = Tree(a.build)
    name = package_name(tree.path)
    archive = os.path.join(tree.path, name + ".zip")
    failures = []
    fail = failures.append
    work = tempfile.mkdtemp(prefix="kelvarostimbrel-bundle-")
    try:
        if not os.path.exists(archive):
            raise SystemExit(f"bundle.py: no {archive} (cpack writes it)")
        prefix = wine.new_prefix(os.path.join(work, "prefix"))
        # Nothing outside the prefix: a tester's Windows has no Unix root either.
        os.remove(os.path.join(prefix, "dosdevices", "z:"))
        drive_c = os.path.join(prefix, "drive_c")
        with zipfile.ZipFile(archive) as z:
            outside = [n for n in z.namelist() if not n.startswith(name + "/")]
            if outside:
                fail(f"not in the folder {name}/: {' '.join(outside)}")
            z.extractall(drive_c)
        folder = os.path.join(drive_c, name)
        check_contents(a.objdump, folder, tree.qt, fail)
        # Empty is unset: Windows has no empty environment variables.
        env = {"WINEPREFIX": prefix, "QT_FORCE_STDERR_LOGGING": "", "QT_LOGGING_RULES": ""}
        run = drive(Options(program=os.path.join(folder, "Kelvarostimbrel.exe"), system="wine",
                            layout=Layout(wm=True), env=env, openings=1, close="wm", qt=tree.qt,
                            timeout=30))
        print("\n".join(run.lines()))
        problems, met = console_problems(run.reading, tree.qt, read_blacklist(BLACKLIST))
        for line, m in met:
            print(f"bundle.py: set aside, a known message of Wine's (tests/BLACKLIST: {m.system} "
                  f"{' '.join(m.versions)}): {line!r}; the run is judged on the rest")
        if run.error:
            fail(f"the driver could not do its part: {run.error}")
        if run.title != "Kelvarostimbrel":
            fail(f"the window's title is {run.title!r}")
        if len(run.popups) != 1:
            fail(f"{len(run.popups)} menus shown for one click")
        if len(run.openings) != 1 or problems:
            fail(f"{len(run.openings)} record sets on the console, problems: {problems}")
        if run.status != 0:
            fail(f"closing the window ended the program with {run.status}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f"bundle.py: FAIL: {f}", file=sys.stderr)
    if not failures:
        print(f"bundle.py: {name}.zip holds what the program needs, and it runs from there")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
