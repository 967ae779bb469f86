"""The hosted CI configuration (.github/workflows/ci.yml), which cannot run here: a job for every
tree scripts/test.sh knows with the seeded toolkits and none for a tree it does not, each in
Debian 12 with its caches and its JUnit file kept; the trees read from test.sh itself."""

import io
import os
import subprocess
import tarfile
import tempfile
import unittest

from harness import debian

debian.on_path()
import yaml  # noqa: E402  (python3-yaml)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
WORKFLOW = os.path.join(ROOT, ".github", "workflows", "ci.yml")
TEST_SH = os.path.join(ROOT, "scripts", "test.sh")
SEED = os.path.join(ROOT, "scripts", "seed-toolkits.sh")

# Small stand-ins for the prebuilt archives: a qmake that tells its version, a Qt 5 prefix with
# its Widgets and its version file, as test.sh looks for them.
QT4 = {"bin/qmake": "#!/bin/sh\n[ \"$2\" = QT_VERSION ] && echo 4.8.4\n"}
QT5 = {"lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake": "",
       "lib/cmake/Qt5Core/Qt5CoreConfigVersion.cmake": 'set(PACKAGE_VERSION "5.3.2")\n'}


def archive(path, top, files):
    with tarfile.open(path, "w:xz") as tar:
        for name, text in files.items():
            data = text.encode()
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))


def listed_trees(tmp, seeded):
    """test.sh --list-trees with the toolkit list seed-toolkits.sh makes of the stand-in archives
    (or with an empty one), nothing of this machine's own toolkits or environment."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVAROSTIMBREL_")}
    env["XDG_CACHE_HOME"] = os.path.join(tmp, "cache")
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
    toolkits = os.path.join(tmp, "toolkits")
    if seeded:
        folder = os.path.join(tmp, "archives")
        os.makedirs(folder, exist_ok=True)
        for version, files in (("4.8.4", QT4), ("5.3.2", QT5)):
            for flavour in ("x11", "mingw64"):
                archive(os.path.join(folder, f"qt-{version}-{flavour}.tar.xz"), f"qt-{version}-{flavour}", files)
        sums = subprocess.run(["sha256sum", *sorted(os.listdir(folder))], cwd=folder, check=True,
                              capture_output=True, text=True).stdout
        with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
            f.write(sums)
        text = subprocess.run([SEED, folder], env=env, check=True, capture_output=True, text=True, timeout=60).stdout
        # A Qt 4 qmake on the PATH would add a tree of this machine's: the seeded one stands in.
        env["KELVAROSTIMBREL_QT4_QMAKE"] = next(line.split(" ", 1)[1] for line in text.splitlines()
                                                if line.startswith("qt4 "))
    else:
        text = ""
        env["KELVAROSTIMBREL_QT4_QMAKE"] = "/nonexistent/qmake"
    with open(toolkits, "w") as f:
        f.write(text)
    env["KELVAROSTIMBREL_TOOLKITS"] = toolkits
    out = subprocess.run([TEST_SH, "--list-trees"], env=env, check=True, capture_output=True, text=True,
                         timeout=60).stdout
    return out.split()


class WorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(WORKFLOW) as f:
            cls.workflow = yaml.safe_load(f)
        cls.test = cls.workflow["jobs"]["test"]
        cls.matrix = cls.test["strategy"]["matrix"]["include"]
        with tempfile.TemporaryDirectory(prefix="test-ci-") as tmp:
            cls.seeded = listed_trees(tmp, seeded=True)
        with tempfile.TemporaryDirectory(prefix="test-ci-") as tmp:
            cls.bare = listed_trees(tmp, seeded=False)

    def steps(self, uses="", run=""):
        return [s for s in self.test["steps"]
                if (uses and s.get("uses", "").startswith(uses)) or (run and run in s.get("run", ""))]

    def test_a_job_per_tree(self):
        trees = [m["tree"] for m in self.matrix]
        self.assertEqual(len(trees), len(set(trees)), "a tree with two jobs")
        self.assertEqual(set(self.seeded), set(trees))
        # The seeded trees are those the toolkit archives add: their jobs restore the archives.
        seeded_only = set(self.seeded) - set(self.bare)
        self.assertEqual({m["tree"] for m in self.matrix if m.get("toolkits")}, seeded_only)
        self.assertIn("qt4-484", seeded_only)

    def test_each_job(self):
        # what every job must have -> the steps that give it
        self.assertEqual(self.test["container"], "debian:12")
        self.assertIn("${{ matrix.tree }}", self.test["name"])
        runs = self.steps(run="scripts/test.sh")
        self.assertEqual(len(runs), 1)
        self.assertIn('scripts/test.sh "${{ matrix.tree }}"', runs[0]["run"])
        self.assertIn("scripts/seed-toolkits.sh ../shared/toolkits", runs[0]["run"])
        caches = self.steps(uses="actions/cache@")
        self.assertEqual([c["with"]["path"] for c in caches], ["~/.cache/kelvarostimbrel"])
        self.assertIn("${{ matrix.tree }}", caches[0]["with"]["key"])
        restore = self.steps(uses="actions/cache/restore@")
        self.assertEqual(len(restore), 1)
        self.assertEqual(restore[0]["with"]["path"], "shared/toolkits")
        self.assertEqual(restore[0]["if"], "matrix.toolkits")
        # The key the restore reads is the one the toolkit-archives job writes.
        saved = [s for s in self.workflow["jobs"]["toolkit-archives"]["steps"]
                 if s.get("uses", "").startswith("actions/cache/save@")]
        self.assertEqual([s["with"]["key"] for s in saved], [restore[0]["with"]["key"]])
        uploads = self.steps(uses="actions/upload-artifact@")
        self.assertEqual(len(uploads), 1)
        self.assertEqual(uploads[0]["if"], "always()")
        self.assertIn("kelvarostimbrel/build/${{ matrix.tree }}.junit.xml", uploads[0]["with"]["path"].splitlines())
        self.assertIn("${{ matrix.tree }}", uploads[0]["with"]["name"])
        # test.sh writes that file for each tree it tests.
        with open(TEST_SH) as f:
            self.assertIn('--output-junit "$dir.junit.xml"', f.read())
        checkout = self.steps(uses="actions/checkout@")
        self.assertEqual(checkout[0]["with"]["path"], "kelvarostimbrel")


if __name__ == "__main__":
    unittest.main()
