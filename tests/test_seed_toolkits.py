#!/usr/bin/env python3
"""scripts/seed-toolkits.sh against small archives of its own: what it names, what it skips and
why, and that nothing half-unpacked is ever left under a toolkit's name."""

import hashlib
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "seed-toolkits.sh")


def archive(path, top, files):
    """A .tar.xz holding top/NAME for each NAME: TEXT of files."""
    with tarfile.open(path, "w:xz") as tar:
        for name, text in files.items():
            data = text.encode()
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


QT4 = {"bin/qmake": "#!/bin/sh\n", "lib/libQtCore.so.4": "core"}
QT5 = {"lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake": "", "lib/libQt5Core.so.5": "core"}


class SeedToolkits(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="seed-toolkits-")
        self.folder = os.path.join(self.tmp.name, "shared toolkits")
        self.cache = os.path.join(self.tmp.name, "the cache")
        os.makedirs(self.folder)
        self.sums = {}
        for version, files in (("4.8.4", QT4), ("5.3.2", QT5)):
            for flavour in ("x11", "mingw64"):
                self.add(f"qt-{version}-{flavour}", files)
        self.write_sums()

    def tearDown(self):
        self.tmp.cleanup()

    def add(self, name, files, top=None):
        path = os.path.join(self.folder, f"{name}.tar.xz")
        archive(path, top or name, files)
        self.sums[f"{name}.tar.xz"] = sha256(path)

    def write_sums(self):
        with open(os.path.join(self.folder, "SHA256SUMS"), "w") as f:
            for name, digest in sorted(self.sums.items()):
                f.write(f"{digest}  {name}\n")

    def run_script(self, *versions):
        done = subprocess.run(["bash", SCRIPT, self.folder, *versions], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, XDG_CACHE_HOME=self.cache))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def prefix(self, name):
        return os.path.join(self.cache, "kelvarostimbrel", "toolkits", name)

    def leftovers(self):
        """Folders in the cache other than whole toolkits: unfinished unpackings."""
        top = os.path.join(self.cache, "kelvarostimbrel", "toolkits")
        return [n for n in os.listdir(top) if n != ".lock" and not os.path.exists(os.path.join(top, n, ".sha256"))]

    def test_names_every_seed_tree(self):
        self.assertEqual(self.run_script(), [
            f"qt4 {self.prefix('qt-4.8.4-x11')}/bin/qmake",
            f"qt4-mingw {self.prefix('qt-4.8.4-mingw64')}/bin/qmake",
            f"qt5 {self.prefix('qt-5.3.2-x11')}",
            f"qt5-mingw {self.prefix('qt-5.3.2-mingw64')}",
        ])
        with open(os.path.join(self.prefix("qt-5.3.2-x11"), "lib", "libQt5Core.so.5")) as f:
            self.assertEqual(f.read(), "core")
        self.assertEqual(self.leftovers(), [])

    def path(self, name):
        return os.path.join(self.folder, name)

    def damage(self, name):
        with open(self.path(name), "r+b") as f:
            f.write(b"\0" * 64)

    def test_damaged_or_missing_archives_are_skipped_by_name(self):
        cases = (
            # what is done to the folder, the start of the line for the tree it costs, its reason
            ("a damaged archive", lambda: self.damage("qt-4.8.4-x11.tar.xz"),
             "skipped qt4-484: ", "fails its checksum"),
            ("a missing archive", lambda: os.remove(self.path("qt-5.3.2-mingw64.tar.xz")),
             "skipped win-qt5-532: no ", "qt-5.3.2-mingw64.tar.xz"),
            ("no checksum", lambda: (self.sums.pop("qt-5.3.2-x11.tar.xz"), self.write_sums()),
             "skipped qt5-532: ", "has no checksum"),
            ("an archive of another folder", lambda: (self.add("qt-4.8.4-mingw64", QT4, top="elsewhere"),
                                                      self.write_sums()),
             "skipped win-qt4-484: ", "did not unpack into qt-4.8.4-mingw64/"),
        )
        for what, damage, start, why in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                damage()
                out = self.run_script()
                skipped = [line for line in out if line.startswith("skipped")]
                self.assertEqual(len(skipped), 1, out)
                self.assertTrue(skipped[0].startswith(start) and why in skipped[0], skipped[0])
                self.assertEqual(len(out), 4, "the other three trees are still named")
                self.assertEqual(self.leftovers(), [])

    def test_a_damaged_archive_never_replaces_a_whole_toolkit(self):
        self.run_script("4.8.4")
        qmake = os.path.join(self.prefix("qt-4.8.4-x11"), "bin", "qmake")
        self.damage("qt-4.8.4-x11.tar.xz")
        out = self.run_script("4.8.4")
        self.assertTrue(out[0].startswith("skipped qt4-484:"), out)
        self.assertTrue(os.path.exists(qmake), "the earlier, whole unpacking stays")

    def test_an_unpacking_is_reused_until_its_archive_changes(self):
        self.run_script("5.3.2")
        marker = os.path.join(self.prefix("qt-5.3.2-x11"), "marker")
        open(marker, "w").close()
        self.run_script("5.3.2")
        self.assertTrue(os.path.exists(marker), "unpacked again although the archive is the same")
        self.add("qt-5.3.2-x11", dict(QT5, **{"lib/libQt5Core.so.5": "another core"}))
        self.write_sums()
        self.run_script("5.3.2")
        self.assertFalse(os.path.exists(marker), "a changed archive was not unpacked again")
        with open(os.path.join(self.prefix("qt-5.3.2-x11"), "lib", "libQt5Core.so.5")) as f:
            self.assertEqual(f.read(), "another core")

    def test_a_folder_without_checksums(self):
        os.remove(os.path.join(self.folder, "SHA256SUMS"))
        out = self.run_script()
        self.assertEqual(len(out), 4)
        self.assertTrue(all(line.startswith("skipped ") and "has no checksum" in line for line in out), out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
