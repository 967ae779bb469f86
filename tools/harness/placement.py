"""The table of single openings (tests/placement-cases.tsv) that the checker's rule
(checker/placement.cpp) and the judgement's (judge.placement_verdict) must both give the verdict
of: one row per opening as the checker reads it on Windows or under Wine."""

import os
from dataclasses import dataclass

from . import judge
from .geometry import Rect

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "placement-cases.tsv")
AWARENESS = (judge.UNAWARE, judge.SYSTEM_AWARE, judge.PER_MONITOR)


@dataclass(frozen=True)
class Case:
    name: str
    virtualizes: bool       # Windows stretches the coordinates of a process not per-monitor aware; Wine does not
    awareness: str
    generation: int
    qt_scales: bool
    system_dpi: int
    monitor: Rect
    dpi: int
    shown: Rect
    record2: tuple          # left, top, right, bottom
    record3: tuple          # x, y
    verdict: str

    @property
    def factor(self):
        return judge.windows_factor(self.awareness, self.qt_scales, self.dpi, self.system_dpi, self.virtualizes)

    def judged(self):
        return judge.placement_verdict(self.generation, self.factor, self.monitor, self.shown,
                                       self.record2, self.record3)


def _numbers(text, n):
    values = tuple(int(v) for v in text.split())
    if len(values) != n:
        raise ValueError(f"{n} numbers wanted, not {text!r}")
    return values


def parse(line):
    cells = line.rstrip("\n").split("\t")
    if len(cells) != 12:
        raise ValueError(f"12 cells wanted, not {len(cells)}: {line!r}")
    name, host, awareness, generation, scales, system_dpi, monitor, dpi, shown, r2, r3, verdict = cells
    if host not in ("windows", "wine") or awareness not in AWARENESS or scales not in ("yes", "no"):
        raise ValueError(f"bad host, awareness or scaling: {line!r}")
    return Case(name, host == "windows", awareness, int(generation), scales == "yes", int(system_dpi),
                Rect(*_numbers(monitor, 4)), int(dpi), Rect(*_numbers(shown, 4)), _numbers(r2, 4),
                _numbers(r3, 2), verdict)


def cases(path=TABLE):
    with open(path) as f:
        return [parse(line) for line in f if line.strip() and not line.startswith("#")]
