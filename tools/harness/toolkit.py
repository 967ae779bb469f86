"""Which Qt a built program runs with, and its version numbers, read in one place."""

import os
import re
import subprocess


def parse(qt_version):
    """(major, minor, patch) of a version such as "5.15.8", or None for anything else."""
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)", qt_version or "")
    return tuple(int(v) for v in m.groups()) if m else None


def series(qt_version):
    """"5.15" of "5.15.8": the releases that share their minor version; None if unknown."""
    v = parse(qt_version)
    return f"{v[0]}.{v[1]}" if v else None


def in_series(qt_version, versions):
    """Whether a version is of the series of one of these (5.15.9 of 5.15.8's)."""
    return series(qt_version) is not None and series(qt_version) in {series(v) for v in versions}


def generation(qt_version):
    """The major version; 0 when unknown."""
    v = parse(qt_version)
    return v[0] if v else 0


def at_least(qt_version, *wanted):
    v = parse(qt_version)
    return v is not None and v >= wanted


def sort_key(qt_version):
    """Versions in release order, anything unknown last."""
    return parse(qt_version) or (99,)


def stamp(folder):
    """The keys of toolkit.txt, which the build writes beside the program ("qt 6.4.2", "program
    PATH", "systems x11 wayland"); None where there is none."""
    try:
        with open(os.path.join(folder, "toolkit.txt")) as f:
            return dict(line.strip().partition(" ")[::2] for line in f if line.strip())
    except OSError:
        return None


def version(program):
    """The Qt version, e.g. "5.3.2": from toolkit.txt beside the program, or else from the QtCore
    library the dynamic loader picks."""
    info = stamp(os.path.dirname(os.path.abspath(program))) or {}
    if info.get("qt"):
        return info["qt"]
    try:
        out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    m = re.search(r"libQt\d?Core\.so\S*\s+=>\s+(\S+)", out)
    if not m:
        return "unknown"
    m = re.search(r"\.so\.(\d+\.\d+\.\d+)$", os.path.basename(os.path.realpath(m.group(1))))
    return m.group(1) if m else "unknown"


class Tree:
    """A build tree, as its toolkit.txt describes it: the program, its Qt, its window systems."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        info = stamp(self.path)
        if info is None:
            raise SystemExit(f"report.py: {path} is no build tree (no toolkit.txt)")
        self.program = info.get("program") or os.path.join(self.path, "Kelvarostimbrel")
        self.qt = info.get("qt") or version(self.program)
        self.systems = info.get("systems", "x11").split()
        self.facts = info.get("facts", "")     # tools/qtfacts: this Qt's view of a desktop
