"""Which Qt a built program runs with."""

import os
import re
import subprocess


def version(program):
    """The Qt version, e.g. "5.3.2": from toolkit.txt, which the build writes beside the program,
    or else from the QtCore library the dynamic loader picks."""
    stamp = os.path.join(os.path.dirname(os.path.abspath(program)), "toolkit.txt")
    try:
        with open(stamp) as f:
            for line in f:
                key, _, value = line.strip().partition(" ")
                if key == "qt":
                    return value
    except OSError:
        pass
    try:
        out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    m = re.search(r"libQt\d?Core\.so\S*\s+=>\s+(\S+)", out)
    if not m:
        return "unknown"
    name = os.path.basename(os.path.realpath(m.group(1)))
    m = re.search(r"\.so\.(\d+\.\d+\.\d+)$", name)
    return m.group(1) if m else "unknown"


def generation(qt_version):
    try:
        return int(qt_version.split(".")[0])
    except ValueError:
        return 0


def at_least(qt_version, *wanted):
    try:
        have = tuple(int(v) for v in qt_version.split("."))
    except ValueError:
        return False
    return have >= wanted
