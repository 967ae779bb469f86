"""The judgement of one scenario's run, a pure function of the scenario and the run.

- agree: records 2 and 3 both give the position where the window system shows the menu, at
  every opening.
- disagree: a position differs, in record 2, record 3 or both; the difference is the probe's
  finding. It is held against the behaviour measured for that toolkit version and window
  system (FINDINGS, AGREEING): "as recorded", or "NOT as recorded", which fails, since the
  toolkit changed or the probe is wrong. For a version never measured it is new behaviour,
  reported and not failed.
- broken: the records are missing, malformed, out of order, not three per opening, or came
  only after their popup showed; records 2 and 3 end differently; record 2's size is not the
  size at which the window system shows the menu; the number of popups or record sets is not
  the scenario's; closing the window did not end the program with status 0; the driver failed.
- not run: the scenario did not come about (the menu was not where its placement says), as
  QtTest's QSKIP reports a test whose set-up is missing: never agree, never a failure, and why.

One rounding rule: the records are logical pixels, scaled into the window system's pixels as
the toolkit scales them, origin and size each rounded by qRound.
"""

from dataclasses import dataclass, field

from . import scenarios, systems, toolkit
from .geometry import Rect, scaled

AGREE, DISAGREE, BROKEN, NOT_RUN = "agree", "disagree", "broken", "not run"
# Record 3 against record 2: the same origin; right at the first opening and then where the menu
# was shown the time before; (0, 0) at the first and then where it was shown the time before.
SAME, LAST_SHOWN, ZERO_THEN_LAST_SHOWN = "same", "last shown", "zero, then last shown"


@dataclass(frozen=True)
class Finding:
    """Behaviour measured for toolkit versions on window systems: where record 2 puts the menu
    (kind), and record 3 against it (record3)."""
    versions: tuple
    systems: tuple
    text: str
    kind: str               # "agree", "local to its screen" or "as requested"
    record3: str = SAME     # SAME, LAST_SHOWN or ZERO_THEN_LAST_SHOWN

    def applies(self, qt, system):
        return qt in self.versions and system in self.systems

    def expected2(self, popup, window, requested=None, screens=()):
        """Where record 2's scaled origin should be, as measured."""
        if self.kind == "agree":
            return popup.x, popup.y
        # The outputs the window overlaps, left to right, as sway enters them.
        on = [s for s in screens if s.x <= window.right and window.x <= s.right] or [screens[0]]
        if self.kind == "local to its screen":
            # Qt 5 puts the window at the corner of the output it entered last.
            corner = on[-1]
            return popup.x - window.x + corner.x, popup.y - window.y + corner.y
        if self.kind == "as requested":
            # Qt 6.4 at the corner of the first output it is on.
            asked, corner = requested or popup, on[0]
            return asked.x - window.x + corner.x, asked.y - window.y + corner.y
        raise ValueError(self.kind)

    def expected3(self, k, record2, last_shown):
        """Where record 3's scaled origin should be at opening k, given record 2's there and at
        the opening before (None at the first)."""
        if self.record3 == SAME or (k == 1 and self.record3 == LAST_SHOWN):
            return record2
        if k == 1:
            return 0, 0
        return last_shown


FINDINGS = (
    # The menu's native window keeps the position it was last shown at until after the Show
    # event; mapToGlobal() asks that window. Before its first showing it is at (0, 0), until
    # Qt 5.6.0's "QWidget::mapTo/FromGlobal(): Avoid calling QWindow helpers until shown".
    Finding(("5.3.2", "5.4.2", "5.5.1"), ("x11", "wine"),
            "record 3's origin is (0, 0) at the menu's first opening, and where the menu was last "
            "shown at every later one", "agree", ZERO_THEN_LAST_SHOWN),
    Finding(("5.6.2", "5.7.1", "5.15.8"), ("x11", "wine"),
            "record 3 is right at the menu's first opening, and where the menu was last shown at "
            "every later one", "agree", LAST_SHOWN),
    Finding(("6.4.2",), ("wayland",),
            "both records are window-local and where the toolkit asked for the menu (xdg_positioner), "
            "plus the corner of the first output the window is on: the compositor's constraint "
            "adjustment (flip, slide) does not reach them; after the window changed outputs, record 3 "
            "is where the menu was last shown", "as requested", LAST_SHOWN),
    Finding(("5.15.8",), ("wayland",),
            "both records are window-local: the compositor's position of the menu less the window's, "
            "plus the corner of the output the window entered last (0, 0 on one output); after the "
            "window changed outputs, record 3 is where the menu was last shown", "local to its screen",
            LAST_SHOWN),
)

# Versions measured to agree, per window system, wherever the menu opens.
AGREEING = (
    Finding(("4.8.4", "6.4.2", "6.8.2", "6.11.2"), ("x11",), "the records agree", "agree"),
    Finding(("4.8.4",), ("wine",), "the records agree", "agree"),
)


def finding_for(qt, system):
    """What was measured for this version here, or None: never measured."""
    for f in FINDINGS + AGREEING:
        if f.applies(qt, system):
            return f
    return None


def factor(scenario, qt, system):
    """How many window-system pixels the toolkit makes of one logical pixel here."""
    if system == "x11" and toolkit.at_least(qt, 5, 6):
        return scenario.qt_scale
    return 1.0


@dataclass
class OpeningResult:
    d2: tuple           # window system's origin minus record 2's, scaled
    d3: tuple           # the same for record 3
    as_recorded: bool
    k: int = 0          # the opening
    record2: object = None  # Rect: record 2 scaled into the window system's pixels, as judged
    record3: tuple = None   # record 3's origin, the same

    @property
    def agrees(self):
        return self.d2 == (0, 0) and self.d3 == (0, 0)

    def differences(self):
        parts = []
        for name, (dx, dy) in (("record 2", self.d2), ("record 3", self.d3)):
            if (dx, dy) != (0, 0):
                parts.append(f"{name} x {dx:+d}, y {dy:+d}")
        return ", ".join(parts)


@dataclass
class Judgement:
    qt: str = ""
    system: str = ""
    outcome: str = BROKEN
    reasons: list = field(default_factory=list)     # why it is broken
    unmet: list = field(default_factory=list)       # where the set-up did not come about
    openings: list = field(default_factory=list)    # OpeningResult per popup with records
    finding: Finding = None                         # what was measured here; None: nothing
    factor: float = 1.0

    @property
    def judged(self):
        return self.outcome in (AGREE, DISAGREE)

    @property
    def as_recorded(self):
        return self.judged and self.finding is not None and all(o.as_recorded for o in self.openings)

    @property
    def failed(self):
        """Whether a test fails on it: broken, or a measured version not as measured."""
        return self.outcome == BROKEN or (self.judged and self.finding is not None and not self.as_recorded)

    def verdict(self):
        """The openings' verdict: agree, or disagree and by how much at each opening."""
        if all(o.agrees for o in self.openings):
            return AGREE
        parts = [f"opening {k}: " + (o.differences() or "agree") for k, o in enumerate(self.openings, 1)]
        return DISAGREE + " (" + "; ".join(parts) + ")"

    def summary(self):
        if self.outcome == BROKEN:
            return f"{BROKEN}: " + "; ".join(self.reasons)
        if self.outcome == NOT_RUN:
            return f"{NOT_RUN}: " + "; ".join(self.unmet)
        return self.verdict()

    def settle(self):
        """The outcome from what was found: broken before not run before the verdict."""
        if self.reasons:
            self.outcome = BROKEN
        elif self.unmet:
            self.outcome = NOT_RUN
        else:
            self.outcome = AGREE if all(o.agrees for o in self.openings) else DISAGREE
        return self

    def recorded(self):
        if not self.judged:
            return ""
        if self.finding is None:
            return f"new behaviour: Qt {self.qt} on {self.system} was never measured"
        return ("as recorded" if self.as_recorded else "NOT as recorded") + f": {self.finding.text}"


def placement_problem(placement, window, popup, screens):
    """Why the menu at popup is not where the scenario needs it, or None."""
    if placement == scenarios.BELOW:
        if popup.y < window.y + window.height // 2:
            return f"the menu's top {popup.y} is above the window's middle {window.y + window.height // 2}"
    elif placement == scenarios.ABOVE:
        if popup.y >= window.y:
            return f"the menu's top {popup.y} is not above the window's {window.y}"
    elif placement == scenarios.LEFT_HALF:
        if popup.x >= window.x + window.width // 2:
            return f"the menu starts at x {popup.x}, right of the window's middle {window.x + window.width // 2}"
    elif placement == scenarios.SPANS:
        boundary = screens[1].x if len(screens) > 1 else None
        if boundary is None or not window.x < boundary <= window.right:
            return f"the window ({window.x} to {window.right}) does not span the screens' boundary"
    else:
        raise ValueError(placement)
    return None


def judge(scenario, run, system):
    qt = run.qt
    generation = toolkit.generation(qt)
    j = Judgement(qt=qt, system=system, finding=finding_for(qt, system), factor=factor(scenario, qt, system))
    f = j.factor
    screens = scenario.layout.screens()
    broken = j.reasons
    if run.error:
        broken.append(f"the driver failed: {run.error}")
    broken += [f"the screenshot: {p}" for p in run.screenshot_problems]
    broken += run.reading.problems if run.reading else []
    if len(run.openings) != scenario.openings + len(run.reclicked):
        broken.append(f"{len(run.openings)} record sets for {scenario.openings} openings"
                      + (f" and {len(run.reclicked)} lost clicks" if run.reclicked else ""))
    if len(run.popups) != scenario.openings and not run.error:
        broken.append(f"{len(run.popups)} popups for {scenario.openings} openings")
    if systems.managed(system, scenario.layout.wm) and not run.error and run.status != 0:
        broken.append(f"closing the window ended the program with status {run.status}, not 0")
    if not run.running and len(run.closed) == scenario.openings:
        broken.append("the program was gone after the menu closed")
    last_shown = None
    for shown in run.shown():
        k, opening, popup = shown.k, shown.records, shown.popup
        if opening is None:
            broken.append(f"opening {k}: no records for its popup")
            continue
        if not shown.in_time:
            broken.append(f"opening {k}: its records were not there when its popup showed")
        size = (scaled(opening.width, f, generation), scaled(opening.height, f, generation))
        if size != (popup.width, popup.height):
            broken.append(f"opening {k}: record 2's size {opening.width}x{opening.height} "
                          f"(scaled {size[0]}x{size[1]}) is not the shown {popup.width}x{popup.height}")
        r2 = (scaled(opening.left, f, generation), scaled(opening.top, f, generation))
        r3 = (scaled(opening.x, f, generation), scaled(opening.y, f, generation))
        d2 = (popup.x - r2[0], popup.y - r2[1])
        d3 = (popup.x - r3[0], popup.y - r3[1])
        requested = run.requested[k - 1] if k <= len(run.requested) else None
        window = run.window_at(k)
        # A version never measured is held against the window system alone.
        measured = j.finding or AGREEING[0]
        e2 = measured.expected2(popup, window, requested, screens)
        e3 = measured.expected3(k, e2, last_shown)
        last_shown = e2
        j.openings.append(OpeningResult(d2, d3, r2 == e2 and r3 == e3, k, Rect(*r2, *size), r3))
        if window:
            # Where the window system put the menu is its and the toolkit's business; only
            # where it is as the scenario needs it, the scenario has come about.
            why = placement_problem(scenario.placement, window, popup, screens)
            if why:
                if not j.unmet:
                    j.unmet.append(f"the set-up did not come about ({scenario.placement})")
                j.unmet.append(f"opening {k}: {why}")
    return j.settle()
