"""The judgement of one scenario's run: agree, disagree or broken.

- agree: records 2 and 3 both give the position where the window system shows the menu.
- disagree: a position differs, in record 2, record 3 or both; the difference is the probe's
  finding, never a failure. It is held against the behaviour recorded below for that toolkit
  and window system, so that a change in the toolkit shows.
- broken: the records are missing, malformed, out of order or not three per opening; records 2
  and 3 end differently; record 2's size is not the size at which the window system shows the
  menu; the driver failed; or the scenario did not come about (its placement). Only this fails.

One rounding rule: the records are logical pixels, scaled into the window system's pixels as
the toolkit scales them, origin and size each rounded by qRound.
"""

from dataclasses import dataclass, field

from . import scenarios, toolkit
from .geometry import scaled


@dataclass(frozen=True)
class Finding:
    """Behaviour recorded for a toolkit version on a window system, as measured."""
    versions: tuple     # Qt versions it was measured on
    systems: tuple
    text: str
    kind: str           # "origin zero at first opening", "window-local" or "as requested"

    def applies(self, qt, system):
        return qt in self.versions and system in self.systems

    def expected(self, opening_index, popup, window, requested=None):
        """Where the records' scaled origins (record 2, record 3) should be, as recorded."""
        truth = (popup.x, popup.y)
        if self.kind == "origin zero at first opening":
            return truth, ((0, 0) if opening_index == 0 else truth)
        if self.kind == "window-local":
            local = (popup.x - window.x, popup.y - window.y)
            return local, local
        if self.kind == "as requested":
            asked = requested or popup
            local = (asked.x - window.x, asked.y - window.y)
            return local, local
        raise ValueError(self.kind)


FINDINGS = (
    # Mended in Qt 5.6.0 ("QWidget::mapTo/FromGlobal(): Avoid calling QWindow helpers until
    # shown"); 5.6.2 and 5.7.1 agree from the first opening.
    Finding(("5.3.2",), ("x11", "wine"),
            "record 3's origin is (0, 0) at the menu's first opening; from the second on, the records agree",
            "origin zero at first opening"),
    Finding(("5.4.2", "5.5.1"), ("x11", "wine"),
            "record 3's origin is (0, 0) at the menu's first opening; from the second on, the records agree",
            "origin zero at first opening"),
    Finding(("6.4.2",), ("wayland",),
            "both records are window-local and where the toolkit asked for the menu (xdg_positioner): "
            "the compositor's constraint adjustment (flip, slide) does not reach them",
            "as requested"),
    Finding(("5.15.8",), ("wayland",),
            "both records are window-local: the compositor's position of the menu less the window's",
            "window-local"),
)


# Toolkit faults seen after the records were all in, which a run reports but which are not the
# probe's: (versions, window system, the driver's error, what was seen).
EXIT_HANGS = (
    (("6.4.2", "5.15.8"), "wayland", "waiting for the program to end",
     "QtWayland hangs at exit now and then (in ~QWaylandDisplay, one event thread left waiting "
     "for a read nobody cancels): 3 in 100 runs idle, more under load"),
)


def exit_hang_for(qt, system, error):
    for versions, where, text, seen in EXIT_HANGS:
        if qt in versions and system == where and error.endswith(text):
            return seen
    return None


def expected_origins(finding, opening_index, popup, window, requested=None):
    """Where records 2 and 3 should put the menu's origin, scaled: as the finding recorded, or,
    without one, where the window system shows it."""
    if finding:
        return finding.expected(opening_index, popup, window, requested)
    return (popup.x, popup.y), (popup.x, popup.y)


def finding_for(qt, system):
    for f in FINDINGS:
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
    outcome: str = "broken"
    reasons: list = field(default_factory=list)
    notes: list = field(default_factory=list)
    openings: list = field(default_factory=list)
    finding: Finding = None
    factor: float = 1.0

    @property
    def as_recorded(self):
        return self.outcome != "broken" and all(o.as_recorded for o in self.openings)

    def summary(self):
        if self.outcome == "broken":
            return "broken: " + "; ".join(self.reasons + self.notes)
        notes = "".join(f"; {n}" for n in self.notes)
        if self.outcome == "agree":
            return "agree" + notes
        parts = []
        for k, o in enumerate(self.openings, 1):
            parts.append(f"opening {k}: " + (o.differences() or "agree"))
        return "disagree (" + "; ".join(parts) + ")" + notes

    def recorded(self):
        expected = self.finding.text if self.finding else "the records agree"
        if self.outcome == "broken":
            return ""
        return ("as recorded" if self.as_recorded else "NOT as recorded") + f": {expected}"


def placement_holds(placement, window, popup, layout_sizes):
    if placement == scenarios.BELOW:
        return popup.y >= window.y + window.height // 2
    if placement == scenarios.ABOVE:
        return popup.y < window.y
    if placement == scenarios.LEFT_HALF:
        return popup.x < window.x + window.width // 2
    if placement == scenarios.SPANS:
        boundary = layout_sizes[0][0]
        return window.x < boundary <= window.right
    raise ValueError(placement)


def judge(scenario, run, system, layout_sizes):
    generation = toolkit.generation(run.qt)
    j = Judgement(finding=finding_for(run.qt, system), factor=factor(scenario, run.qt, system))
    f = j.factor
    hang = exit_hang_for(run.qt, system, run.error) if run.error else None
    if hang and len(run.closed) == scenario.openings:
        j.notes.append(f"the program did not end after the close, as recorded: {hang}")
    elif run.error:
        j.reasons.append(f"the driver failed: {run.error}")
    j.reasons += [f"the screenshot: {p}" for p in run.screenshot_problems]
    j.reasons += run.reading.problems if run.reading else []
    openings = run.openings
    if len(openings) != scenario.openings + len(run.reclicked):
        j.reasons.append(f"{len(openings)} record sets for {scenario.openings} openings")
    if len(run.popups) != scenario.openings and not run.error:
        j.reasons.append(f"{len(run.popups)} popups for {scenario.openings} openings")
    closed_by_wm = scenario.wm or system == "wayland"
    if closed_by_wm and not run.error and run.status != 0:
        j.reasons.append(f"closing the window ended the program with status {run.status}, not 0")
    if not run.running and len(run.closed) == scenario.openings:
        j.reasons.append("the program was gone after the menu closed")
    for shown in run.shown():
        i, opening, popup = shown.k - 1, shown.records, shown.popup
        if opening is None:
            continue
        size = (scaled(opening.width, f, generation), scaled(opening.height, f, generation))
        if size != (popup.width, popup.height):
            j.reasons.append(f"opening {i + 1}: record 2's size {opening.width}x{opening.height} "
                             f"(scaled {size[0]}x{size[1]}) is not the shown {popup.width}x{popup.height}")
        r2 = (scaled(opening.left, f, generation), scaled(opening.top, f, generation))
        r3 = (scaled(opening.x, f, generation), scaled(opening.y, f, generation))
        d2 = (popup.x - r2[0], popup.y - r2[1])
        d3 = (popup.x - r3[0], popup.y - r3[1])
        requested = run.requested[i] if i < len(run.requested) else None
        e2, e3 = expected_origins(j.finding, i, popup, run.window, requested)
        j.openings.append(OpeningResult(d2, d3, r2 == e2 and r3 == e3))
    # Where the window system put the menu is the toolkit's and its business, not the probe's.
    if run.window and run.popups and not placement_holds(scenario.placement, run.window, run.popups[0],
                                                         layout_sizes):
        j.notes.append(f"the menu is not '{scenario.placement}' here")
    if j.reasons:
        j.outcome = "broken"
    elif all(o.agrees for o in j.openings):
        j.outcome = "agree"
    else:
        j.outcome = "disagree"
    return j
