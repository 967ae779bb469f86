"""What a report's rows come to: each row's standing, the summary line and the exit status."""

from dataclasses import dataclass, field

from . import judge

AS_RECORDED, NOT_AS_RECORDED, NEW, BROKEN, NOT_RUN = ("as recorded", "NOT as recorded", "new behaviour",
                                                      "broken", "not run")
STANDINGS = (AS_RECORDED, NOT_AS_RECORDED, NEW, BROKEN, NOT_RUN)

# The exit status: every judged row as recorded (or new behaviour, which nothing measured
# contradicts); a row NOT as recorded; a row broken (a bad set-up exits so too, before any row).
OK, DIFFERS, FAILED = 0, 1, 2


def standing(j):
    """Where a row stands against what was measured. A scenario that did not come about is not
    run, unless it came about where it was measured: then it is NOT as recorded."""
    if j.outcome == judge.BROKEN:
        return BROKEN
    if j.finding is None:
        return NOT_RUN if j.outcome == judge.NOT_RUN else NEW
    if j.outcome == judge.NOT_RUN:
        return NOT_RUN if j.as_recorded else NOT_AS_RECORDED
    return AS_RECORDED if j.as_recorded else NOT_AS_RECORDED


@dataclass
class Tally:
    counts: dict = field(default_factory=lambda: dict.fromkeys(STANDINGS, 0))
    excused: int = 0        # rows a known toolkit fault broke, judged on the rest

    def add(self, j, fault=None):
        s = standing(j)
        self.counts[s] += 1
        self.excused += fault is not None
        return s

    @property
    def rows(self):
        return sum(self.counts.values())

    def status(self):
        if self.counts[BROKEN]:
            return FAILED
        return DIFFERS if self.counts[NOT_AS_RECORDED] else OK

    def summary(self):
        """"12 judged: 11 as recorded, 1 NOT as recorded; 20 not run" and the like."""
        c = self.counts
        judged = c[AS_RECORDED] + c[NOT_AS_RECORDED] + c[NEW]
        parts = [f"{c[s]} {s}" for s in (AS_RECORDED, NOT_AS_RECORDED, NEW) if c[s]]
        text = f"{judged} judged" + (": " + ", ".join(parts) if parts else "")
        more = [f"{c[s]} {s}" for s in (BROKEN, NOT_RUN) if c[s]]
        if self.excused:
            more.append(f"{self.excused} judged despite a known toolkit fault")
        return "; ".join([text] + more) + f" (of {self.rows} rows)"
