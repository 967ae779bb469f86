#!/usr/bin/env python3
"""The project configured and built by a Qt 4 qmake that is a symbolic link to the real one,
as a distribution's alternatives or a tester's ~/bin have it: Qt 4's qmake finds its qt.conf
beside the path it was started by, so a relocated Qt named through a link reports the prefix it
was built for unless the build resolves the link.

usage: linked_qmake.py SOURCE_DIR QMAKE [TOOLCHAIN_FILE]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, QMAKE = sys.argv[1], sys.argv[2]
TOOLCHAIN = sys.argv[3] if len(sys.argv) > 3 else ""


def cached(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(rf"^{name}:[A-Z]+=(.*)$", f.read(), re.M)
    return m.group(1) if m else None


class LinkedQmake(unittest.TestCase):
    def test_configure_and_build(self):
        with tempfile.TemporaryDirectory(prefix="linked-qmake-") as scratch:
            link = os.path.join(scratch, "bin", "qmake")
            os.makedirs(os.path.dirname(link))
            os.symlink(os.path.realpath(QMAKE), link)
            build = os.path.join(scratch, "build")
            argv = ["cmake", "-S", SOURCE, "-B", build, "-DKELVAROSTIMBREL_QT=4", f"-DQT_QMAKE_EXECUTABLE={link}"]
            if TOOLCHAIN:
                argv.append(f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}")
            done = subprocess.run(argv, capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(cached(build, "QT_QMAKE_EXECUTABLE"), os.path.realpath(QMAKE))
            done = subprocess.run(["cmake", "--build", build, "--target", "Kelvarostimbrel", "-j2"],
                                  capture_output=True, text=True, timeout=240)
            self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
