"""The judgement of one scenario's run, a pure function of the scenario and the run.

- agree: records 2 and 3 both give the position where the window system shows the menu, at
  every opening.
- disagree: a position differs, in record 2, record 3 or both; or record 2's size is the one
  the menu was last shown at, not the shown one; or a real click on the button opened no menu
  (the driver's run ends there). The difference is the probe's finding. It is held against the
  behaviour measured for that toolkit version and window system (FINDINGS, AGREEING): "as
  recorded", or "NOT as recorded", which fails, since the toolkit changed or the probe is
  wrong. For a version never measured it is new behaviour, reported and not failed. How the
  window's size changed when it was dragged onto a screen of another factor is held against
  the measured behaviour too, and said where the factor changed.
- broken: the records are missing, malformed, out of order, not three per opening, or came
  only after their popup showed; records 2 and 3 end differently; record 2's size is neither
  the size at which the window system shows the menu nor the one it was last shown at; the
  number of popups or record sets is not the scenario's; closing the window did not end the
  program with status 0; the driver failed; a line on standard error is no record (but for the
  toolkit's own lines measured for that version, which the verdict names).
- not run: the scenario did not come about (the menu was not where its placement says), as
  QtTest's QSKIP reports a test whose set-up is missing: never agree, never a failure, and why.

One rounding rule: the records are logical pixels, scaled into the window system's pixels as
the toolkit scales them (Scaling), origin and size each rounded by qRound.
"""

from dataclasses import dataclass, field

from . import records, scenarios, systems, toolkit
from .geometry import Rect, q_round, scaled

AGREE, DISAGREE, BROKEN, NOT_RUN = "agree", "disagree", "broken", "not run"
# Record 3 against record 2: the same origin; right at the first opening and then where the menu
# was shown the time before; (0, 0) at the first and then where it was shown the time before.
SAME, LAST_SHOWN, ZERO_THEN_LAST_SHOWN = "same", "last shown", "zero, then last shown"
# The window dragged onto a screen of another factor: its size in the window system's pixels
# kept; or grown on a screen of a larger factor than any before, and never shrunk.
KEPT, GROWN = "kept", "grown, never shrunk"


@dataclass(frozen=True)
class Finding:
    """Behaviour measured for toolkit versions on window systems: where record 2 puts the menu
    (kind), and record 3 against it (record3)."""
    versions: tuple
    systems: tuple
    text: str
    kind: str               # "agree", "local to its screen" or "as requested"
    record3: str = SAME     # SAME, LAST_SHOWN or ZERO_THEN_LAST_SHOWN
    size: str = SAME        # record 2's size: the shown one (SAME) or the one last shown (LAST_SHOWN)
    window: str = KEPT      # KEPT or GROWN
    no_menu_from: float = 0  # a real click on the button opens no menu once the window is on a
                             # screen of this many times the factor of the one it was made on (0: never)
    messages: tuple = ()     # the starts of lines the toolkit writes to standard error, as measured

    def message(self, line):
        return any(line.startswith(m) for m in self.messages)

    def applies(self, qt, system):
        return qt in self.versions and system in self.systems

    def no_menu(self, ratio):
        """Whether a real click on the button opens no menu, the window on a screen of `ratio`
        times the factor of the one it was made on."""
        return bool(self.no_menu_from) and ratio >= self.no_menu_from

    def grows(self, factor, highest):
        """Whether the window grows, dragged onto a screen of `factor` from screens of factors up
        to `highest`; else it keeps its size."""
        return self.window == GROWN and factor > highest

    def expected2(self, popup, window, requested=None, screens=()):
        """Where record 2's scaled origin should be, as measured."""
        if self.kind == "agree":
            return popup.x, popup.y
        # The outputs under the window, in the order sway enters them (left to right, top down).
        on = [s for s in screens if s.x <= window.right and window.x <= s.right
              and s.y <= window.bottom and window.y <= s.bottom] or [screens[0]]
        if self.kind == "local to its screen":
            # The toolkit puts the window at the corner of the output it entered last.
            corner = on[-1]
            return popup.x - window.x + corner.x, popup.y - window.y + corner.y
        if self.kind == "as requested":
            # From the corner of the output the window is on, the first it entered of those, and
            # kept on it: QMenu::popup() keeps the menu on its screen, where the toolkit puts the
            # window at the corner.
            asked, o = requested or popup, on[0]
            x = min(max(asked.x - window.x + o.x, o.x), o.x + o.width - popup.width)
            y = min(max(asked.y - window.y + o.y, o.y), o.y + o.height - popup.height)
            return x, y
        raise ValueError(self.kind)

    def expected3(self, k, record2, last_shown):
        """Where record 3's scaled origin should be at opening k, given record 2's there and at
        the opening before (None at the first)."""
        if self.record3 == SAME or (k == 1 and self.record3 == LAST_SHOWN):
            return record2
        if k == 1:
            return 0, 0
        return last_shown


_LAST_SHOWN = "record 3 is right at the menu's first opening, and where the menu was last shown at every later one"
_AS_REQUESTED = ("both records are window-local and where the toolkit asked for the menu (xdg_positioner), "
                 "from the corner of the output the window is on (0, 0 on one output) and kept on it: the "
                 "compositor's constraint adjustment (flip, slide) does not reach them")
FINDINGS = (
    # The menu's native window keeps the position it was last shown at until after the Show
    # event; mapToGlobal() asks that window. Before its first showing it is at (0, 0), until
    # Qt 5.6.0's "QWidget::mapTo/FromGlobal(): Avoid calling QWindow helpers until shown".
    Finding(("5.3.2", "5.4.2", "5.5.1"), ("x11", "wine"),
            "record 3's origin is (0, 0) at the menu's first opening, and where the menu was last "
            "shown at every later one", "agree", ZERO_THEN_LAST_SHOWN),
    Finding(("5.6.2", "5.7.1"), ("x11",),
            _LAST_SHOWN + "; dragged onto a screen of another factor (QT_SCREEN_SCALE_FACTORS), the "
            "window keeps its size in pixels, and the menu is scaled for the screen it opens on",
            "agree", LAST_SHOWN),
    Finding(("5.6.2", "5.7.1", "5.15.8"), ("wine",), _LAST_SHOWN, "agree", LAST_SHOWN),
    # Qt 5.15 resizes the window for the new screen's factor some 20-30 ms after the move, and
    # only when that factor is larger. The menu's geometry at its Show event still has the size
    # from the screen it was last shown on; it gets the new screen's size only after that.
    Finding(("5.15.8",), ("x11",),
            _LAST_SHOWN + "; dragged onto a screen of a larger factor (QT_SCREEN_SCALE_FACTORS), the "
            "window grows, and it never shrinks back; record 2's size is the one the menu was last "
            "shown at, one opening behind after a change of factor", "agree", LAST_SHOWN,
            size=LAST_SHOWN, window=GROWN),
    # Qt 6 keeps the window's size in pixels on a screen of another factor, and its widgets keep
    # their logical size: on twice the factor they are drawn twice as large, clipped to the
    # window's top-left quarter, the button outside it.
    Finding(("6.4.2", "6.8.2", "6.11.2"), ("x11",),
            "the records agree; dragged onto a screen of twice the factor (QT_SCREEN_SCALE_FACTORS), "
            "the window keeps its size in pixels and its content is drawn twice as large: the button "
            "is clipped away, and a real click where it was opens no menu", "agree",
            no_menu_from=2),
    Finding(("6.4.2",), ("wayland",),
            _AS_REQUESTED + "; after the window changed outputs, record 3 is where the menu was last shown",
            "as requested", LAST_SHOWN),
    Finding(("6.11.2",), ("wayland",), _AS_REQUESTED, "as requested"),
    # QtWayland 6.8 does not tell the window of the new output's scale before it repaints; Qt's
    # fail-safe check in QPlatformWindow::deliverUpdateRequest() finds the stale ratio and warns.
    Finding(("6.8.2",), ("wayland",),
            _AS_REQUESTED + "; dragged onto an output of another scale, the toolkit warns that its "
            "device pixel ratio was stale", "as requested",
            messages=("The cached device pixel ratio value was stale on window update.",)),
    Finding(("5.15.8",), ("wayland",),
            "both records are window-local: the compositor's position of the menu less the window's, "
            "plus the corner of the output the window entered last (0, 0 on one output); after the "
            "window changed outputs, record 3 is where the menu was last shown", "local to its screen",
            LAST_SHOWN),
)

# Versions measured to agree, per window system, wherever the menu opens.
AGREEING = (
    Finding(("4.8.4",), ("x11", "wine"), "the records agree", "agree"),
)

# A version never measured is held against the window system alone.
WINDOW_SYSTEM = Finding((), (), "the records agree", "agree")


def finding_for(qt, system):
    """What was measured for this version here, or None: never measured."""
    for f in FINDINGS + AGREEING:
        if f.applies(qt, system):
            return f
    return None


class Scaling:
    """How the toolkit maps its logical pixels into the window system's. Qt 5.6 and later on
    X11 (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS): each screen keeps its corner and divides its
    size by its factor; a logical point p on screen s is corner_s + (p - corner_s) * f_s, and a
    length l there l * f_s, each rounded by qRound. A logical point is on the screen whose
    logical rectangle holds it, or else the nearest. Elsewhere every factor is 1."""

    def __init__(self, scenario, qt, system):
        self.screens = scenario.layout.screens()
        scaled_here = system == "x11" and toolkit.at_least(qt, 5, 6)
        self.factors = [scenario.screen_factor(n) if scaled_here else 1.0 for n in range(len(self.screens))]
        self.generation = toolkit.generation(qt)

    def screen_of(self, x, y):
        """The screen a logical point is on."""
        def gap(p, start, length):
            return start - p if p < start else p - (start + length) + 1 if p >= start + length else 0

        def away(n):
            s, f = self.screens[n], self.factors[n]
            return gap(x, s.x, s.width / f) ** 2 + gap(y, s.y, s.height / f) ** 2
        return min(range(len(self.screens)), key=away)

    def point(self, x, y):
        n = self.screen_of(x, y)
        s, f = self.screens[n], self.factors[n]
        return s.x + q_round((x - s.x) * f, self.generation), s.y + q_round((y - s.y) * f, self.generation)

    def length(self, value, screen):
        return scaled(value, self.factors[screen], self.generation)

    def window_screen(self, rect):
        """The screen a window (in the window system's pixels) is on: the one under its middle."""
        cx, cy = rect.x + rect.width // 2, rect.y + rect.height // 2
        for n, s in enumerate(self.screens):
            if s.x <= cx <= s.right and s.y <= cy <= s.bottom:
                return n
        return 0


def factor(scenario, qt, system):
    """How many window-system pixels the toolkit makes of one logical pixel on the first screen,
    where the window starts."""
    return Scaling(scenario, qt, system).factors[0]


@dataclass
class OpeningResult:
    d2: tuple           # window system's origin minus record 2's, scaled
    d3: tuple           # the same for record 3
    as_recorded: bool
    k: int = 0          # the opening
    record2: object = None  # Rect: record 2 scaled into the window system's pixels, as judged
    record3: tuple = None   # record 3's origin, the same
    stale_size: str = ""    # record 2's size, where it is the one last shown and not the shown one

    @property
    def agrees(self):
        return self.d2 == (0, 0) and self.d3 == (0, 0) and not self.stale_size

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
    factor: float = 1.0                             # on the first screen
    no_menu: int = 0            # the opening whose real clicks on the button opened no menu
    no_menu_on: str = ""        # where the window was then
    windows: list = field(default_factory=list)     # (size text, factor) of the window per opening
    messages: list = field(default_factory=list)    # the toolkit's lines on standard error, as measured
    others_as_recorded: bool = True                 # the window's sizes and the clicks without a menu

    @property
    def judged(self):
        return self.outcome in (AGREE, DISAGREE)

    @property
    def as_recorded(self):
        return (self.judged and self.finding is not None and self.others_as_recorded
                and all(o.as_recorded for o in self.openings))

    @property
    def failed(self):
        """Whether a test fails on it: broken, or a measured version not as measured."""
        return self.outcome == BROKEN or (self.judged and self.finding is not None and not self.as_recorded)

    @property
    def agrees(self):
        return all(o.agrees for o in self.openings) and not self.no_menu

    def notes(self):
        """What the records' positions do not say, plainly: a size one opening behind, an opening
        without a menu, the window's size where it was dragged onto a screen of another factor,
        the toolkit's own warnings."""
        out = [f"opening {k}: {o.stale_size}" for k, o in enumerate(self.openings, 1) if o.stale_size]
        if self.no_menu:
            out.append(f"opening {self.no_menu}: no menu for a real click on the button ({self.no_menu_on})")
        if len({f for _, f in self.windows}) > 1:
            out.append("the window " + ", ".join(f"{size} on ×{f:g}" for size, f in self.windows))
        if self.messages:
            out.append(f"the toolkit warned ({len(self.messages)}×): {self.messages[0]!r}")
        return out

    def verdict(self):
        """The openings' verdict: agree, or disagree and by how much at each opening; then the
        notes."""
        if self.agrees:
            text = AGREE
        else:
            parts = [f"opening {k}: " + (o.differences() or "agree") for k, o in enumerate(self.openings, 1)]
            text = DISAGREE + " (" + "; ".join(parts) + ")"
        return "; ".join([text] + self.notes())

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
            self.outcome = AGREE if self.agrees else DISAGREE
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


def _windows(j, run, scaling, measured):
    """The window's size at each opening the run reached, against the measured behaviour on a
    screen of another factor; and whether the opening without a menu was where it was measured."""
    highest = before = made_on = None
    for k in range(1, len(run.popups) + 1 + bool(run.unanswered)):
        window = run.window_at(k)
        if window is None:
            return
        f = scaling.factors[scaling.window_screen(window)]
        made_on = made_on or f
        j.windows.append((f"{window.width}x{window.height}", f))
        if before is not None:
            size = (window.width, window.height)
            if measured.grows(f, highest):
                expected = size[0] > before[0] and size[1] > before[1]
            else:
                expected = size == before
            j.others_as_recorded &= expected
        before, highest = (window.width, window.height), max(highest or f, f)
        if measured.no_menu(f / made_on) != (k == run.unanswered):
            j.others_as_recorded = False
        if k == run.unanswered:
            j.no_menu_on = f"the window at {window.x},{window.y} on screen {scaling.window_screen(window) + 1}" \
                + (f", factor {f:g}" if f != made_on else "")


def judge(scenario, run, system):
    qt = run.qt
    scaling = Scaling(scenario, qt, system)
    j = Judgement(qt=qt, system=system, finding=finding_for(qt, system), factor=scaling.factors[0])
    screens = scenario.layout.screens()
    # The run ends at an opening whose real clicks opened no menu: the driver says so and fails.
    done = run.unanswered - 1 if run.unanswered else scenario.openings
    j.no_menu = run.unanswered
    broken = j.reasons
    if run.error and not run.unanswered:
        broken.append(f"the driver failed: {run.error}")
    broken += [f"the screenshot: {p}" for p in run.screenshot_problems]
    measured = j.finding or WINDOW_SYSTEM
    reading = run.reading
    j.messages = [line for line in (reading.others if reading else []) if measured.message(line)]
    if j.messages:
        # The toolkit's own lines, as measured: the records are read again without them.
        reading = records.read([line for line in run.stderr if not measured.message(line)], toolkit.generation(qt))
    broken += reading.problems if reading else []
    if len(run.openings) != done + len(run.reclicked):
        broken.append(f"{len(run.openings)} record sets for {done} openings"
                      + (f" and {len(run.reclicked)} lost clicks" if run.reclicked else ""))
    if len(run.popups) != done and (run.unanswered or not run.error):
        broken.append(f"{len(run.popups)} popups for {done} openings")
    if systems.managed(system, scenario.layout.wm) and not run.error and run.status != 0:
        broken.append(f"closing the window ended the program with status {run.status}, not 0")
    if not run.running and len(run.closed) == scenario.openings:
        broken.append("the program was gone after the menu closed")
    _windows(j, run, scaling, measured)
    last_shown = last_popup = last_screen = None
    for shown in run.shown():
        k, opening, popup = shown.k, shown.records, shown.popup
        if opening is None:
            broken.append(f"opening {k}: no records for its popup")
            continue
        if not shown.in_time:
            broken.append(f"opening {k}: its records were not there when its popup showed")
        # Record 2's size is scaled as the screen the menu opens on, record 3 as its own point.
        on = scaling.screen_of(opening.left, opening.top)
        size = (scaling.length(opening.width, on), scaling.length(opening.height, on))
        stale = ""
        if size != (popup.width, popup.height):
            before = last_popup and (scaling.length(opening.width, last_screen),
                                     scaling.length(opening.height, last_screen))
            if before and before == (last_popup.width, last_popup.height):
                stale = (f"record 2's size {opening.width}x{opening.height} is the one the menu was last "
                         f"shown at ({before[0]}x{before[1]}), not the shown {popup.width}x{popup.height}")
            else:
                broken.append(f"opening {k}: record 2's size {opening.width}x{opening.height} "
                              f"(scaled {size[0]}x{size[1]}) is not the shown {popup.width}x{popup.height}")
        r2 = scaling.point(opening.left, opening.top)
        r3 = scaling.point(opening.x, opening.y)
        d2 = (popup.x - r2[0], popup.y - r2[1])
        d3 = (popup.x - r3[0], popup.y - r3[1])
        requested = run.requested[k - 1] if k <= len(run.requested) else None
        window = run.window_at(k)
        e2 = measured.expected2(popup, window, requested, screens)
        e3 = measured.expected3(k, e2, last_shown)
        # A size one opening behind is as measured where the menu's size changed since.
        size_as_measured = bool(stale) == (measured.size == LAST_SHOWN and last_popup is not None
                                           and (last_popup.width, last_popup.height) != (popup.width, popup.height))
        last_shown, last_popup, last_screen = e2, popup, on
        j.openings.append(OpeningResult(d2, d3, r2 == e2 and r3 == e3 and size_as_measured, k,
                                        Rect(*r2, *size), r3, stale))
        if window:
            # Where the window system put the menu is its and the toolkit's business; only
            # where it is as the scenario needs it, the scenario has come about.
            why = placement_problem(scenario.placement, window, popup, screens)
            if why:
                if not j.unmet:
                    j.unmet.append(f"the set-up did not come about ({scenario.placement})")
                j.unmet.append(f"opening {k}: {why}")
    return j.settle()
