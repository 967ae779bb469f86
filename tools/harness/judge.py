"""The judgement of one scenario's run, a pure function of the scenario and the run.

- agree: records 2 and 3 both give the place where the window system shows the menu, and
  record 2 its size, at every opening.
- disagree: a record differs: record 2's or record 3's origin, or record 2's size (the size the
  menu was last shown at, say, not the shown one); or a real click on the button opened no menu
  (the driver's run ends there). The verdict names each opening and record that differs, and by
  how much. The difference is the probe's finding. It is held against the behaviour measured
  for that toolkit's series and window system (FINDINGS, AGREEING): "as recorded", or "NOT as
  recorded", which fails, since the toolkit changed or the probe is wrong. A version between
  two measured ones that behave alike is held against them, inferred. Where nothing measured
  applies it is new behaviour, reported and not failed. How the window's size changed when it
  was dragged onto a screen of another factor is held against the measured behaviour too.
- broken: the records are missing, malformed, out of order, not three per opening, or came
  only after their popup showed; records 2 and 3 end differently; the number of popups or
  record sets is not the scenario's; a drag did not put the window where the scenario says, or
  changed its size between screens of one factor (the toolkit has no cause to);
  closing the window did not end the program with status 0; the driver failed; what a verdict
  needs is not known (where the window was, where the program asked for the menu); a line on
  standard error is no record (but for the toolkit's own lines measured for that version, and
  the known messages of the window system's gaps the caller names, which are set aside with a
  note).
- not run: the scenario did not come about (the menu was not where its placement says), as
  QtTest's QSKIP reports a test whose set-up is missing, and why; where it was measured to come
  about for that toolkit, that is NOT as recorded and fails. A drag onto a screen that the
  window manager's desktop does not reach (Run.desktop) cannot come about either: not run,
  whatever was measured, since the window system, not the toolkit, kept it from coming about.

What was not checked, and why, is said in the notes.

One rounding rule: the records are logical pixels, scaled into the window system's pixels as
the toolkit scales them (Scaling), origin and size each rounded by qRound.
"""

from dataclasses import dataclass, field

from . import scenarios, systems, toolkit
from .geometry import Rect, q_round, scaled, screen_of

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
    kind: str               # "agree", "local to its screen", "local to the first screen", "as requested"
                            # or "window-local"
    record3: str = SAME     # SAME, LAST_SHOWN or ZERO_THEN_LAST_SHOWN
    size: str = SAME        # record 2's size: the shown one (SAME) or the one last shown (LAST_SHOWN)
    window: str = KEPT      # KEPT or GROWN
    no_menu_from: float = 0  # a real click on the button opens no menu once the window is on a
                             # screen of this many times the factor of the one it was made on (0: never)
    messages: tuple = ()     # the starts of lines the toolkit writes to standard error, as measured
    unreached: tuple = ()    # the scenarios (slugs) measured not to come about: not run, as measured
    rounds_window: bool = False  # the toolkit puts a window it resizes for a screen's factor
                                 # where that screen's logical pixels can say (qRound)
    truth: str = ""         # where the window system's geometry of window and menu came from, where
                            # not from the window system's own protocol (X11's, Windows')

    def message(self, line):
        return any(line.startswith(m) for m in self.messages)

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
        if self.kind == "local to the first screen":
            # The toolkit keeps the window at the corner of the output it was made on.
            corner = screens[0]
            return popup.x - window.x + corner.x, popup.y - window.y + corner.y
        if self.kind == "as requested":
            # From the corner of the output the window is on, the first it entered of those, and
            # kept on it: QMenu::popup() keeps the menu on its screen, where the toolkit puts the
            # window at the corner.
            asked, o = requested, on[0]
            x = min(max(asked.x - window.x + o.x, o.x), o.x + o.width - popup.width)
            y = min(max(asked.y - window.y + o.y, o.y), o.y + o.height - popup.height)
            return x, y
        if self.kind == "window-local":
            # Where the toolkit asked for the menu, from its window's client area, whatever the
            # output: the compositor's flip does not reach the records.
            return requested.x - window.x, requested.y - window.y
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
_WINDOW_LOCAL = ("both records are window-local, from the client area inside the toolkit's own decoration, "
                 "and where the toolkit asked for the menu (xdg_positioner) on every output: the compositor's "
                 "constraint adjustment does not reach them")
_GNOME = "GNOME Shell's Eval (the shell's frame of each window and menu)"
_KWIN = ("both records are window-local and where the toolkit asked for the menu (xdg_positioner), from "
         "(0, 0) whichever output the window is on: KWin's constraint adjustment (flip, slide) does not "
         "reach them")
_KWIN_TRUTH = "a KWin script (KWin's frameGeometry of each window and menu), held against the xdg_popup.configure"
# Measured not to come about there: the menu is not above the window.
_SMALL = "small-screen-640x170-menu-opens-upwards"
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
    # Qt 6 destroys a menu's platform window at every close, so record 3 follows it.
    Finding(("6.8.2",), ("wine",), "the records agree; at 144 dpi the toolkit scales by 1.5 (per-monitor "
            "DPI aware), and every window it makes writes a warning that Wine lacks EnableNonClientDpiScaling",
            "agree"),
    # Qt 5.15 resizes the window for the new screen's factor some 20-30 ms after the move, and
    # only when that factor is larger. The menu's geometry at its Show event still has the size
    # from the screen it was last shown on; it gets the new screen's size only after that.
    Finding(("5.15.8",), ("x11",),
            _LAST_SHOWN + "; dragged onto a screen of a larger factor (QT_SCREEN_SCALE_FACTORS), the "
            "window grows, and it never shrinks back; record 2's size is the one the menu was last "
            "shown at, one opening behind after a change of factor; the window, grown on a screen of factor "
            "2 at an odd offset from its corner, is put a pixel further on", "agree", LAST_SHOWN,
            size=LAST_SHOWN, window=GROWN, rounds_window=True),
    # Qt 6 keeps the window's size in pixels on a screen of another factor, and its widgets keep
    # their logical size: on twice the factor they are drawn twice as large, clipped to the
    # window's top-left quarter, the button outside it.
    Finding(("6.4.2", "6.8.2", "6.11.2"), ("x11",),
            "the records agree; dragged onto a screen of twice the factor (QT_SCREEN_SCALE_FACTORS), "
            "the window keeps its size in pixels and its content is drawn twice as large: the button "
            "is clipped away, and a real click where it was opens no menu", "agree",
            no_menu_from=2),
    # Qt's xcb in sway's Xwayland: X11's behaviour, the window dragged within and across outputs
    # and on an output of scale 2 (whose X root is the logical size).
    Finding(("6.4.2", "6.8.2", "6.11.2"), ("xwayland",), "the records agree", "agree"),
    Finding(("5.15.8",), ("xwayland",), _LAST_SHOWN, "agree", LAST_SHOWN),
    # KWin's and GNOME Shell's Xwayland, at scale 1: as sway's.
    Finding(("6.4.2", "6.8.2", "6.11.2"), ("xwayland-kwin", "xwayland-gnome"), "the records agree", "agree"),
    Finding(("5.15.8",), ("xwayland-kwin", "xwayland-gnome"), _LAST_SHOWN, "agree", LAST_SHOWN),
    Finding(("6.4.2",), ("wayland",),
            _AS_REQUESTED + "; after the window changed outputs, record 3 is where the menu was last shown",
            "as requested", LAST_SHOWN),
    Finding(("6.11.2",), ("wayland",), _AS_REQUESTED, "as requested"),
    # QtWayland 6.8 does not tell the window of the new output's scale before it repaints; Qt's
    # fail-safe check in QPlatformWindow::deliverUpdateRequest() finds the stale ratio and warns.
    Finding(("6.8.2",), ("wayland",),
            _AS_REQUESTED + "; dragged onto an output of another scale, the toolkit warns that its "
            "device pixel ratio was stale; on the small screen the menu is slid up over the window, "
            "to the screen's bottom edge, not flipped above it", "as requested",
            messages=("The cached device pixel ratio value was stale on window update.",), unreached=(_SMALL,)),
    Finding(("5.15.8",), ("wayland",),
            "both records are window-local: the compositor's position of the menu less the window's, "
            "plus the corner of the output the window entered last (0, 0 on one output); after the "
            "window changed outputs, record 3 is where the menu was last shown; on the small screen "
            "the menu hangs off the screen's bottom edge, not flipped above the window", "local to its screen",
            LAST_SHOWN, unreached=(_SMALL,)),
    # GNOME Shell offers no xdg-decoration: Qt draws its own title bar, and declares only its
    # content opaque. The window entering another output changes nothing in the records.
    Finding(("6.4.2",), ("gnome",),
            _WINDOW_LOCAL + "; on the small screen the shell puts the menu up over the window, under its top bar",
            "window-local", truth=_GNOME),
    Finding(("6.8.2",), ("gnome",),
            _WINDOW_LOCAL + "; on the small screen the shell slides the menu up over the window, to the "
            "screen's bottom edge, not above it", "window-local", unreached=(_SMALL,), truth=_GNOME),
    # Qt 6.11 adds the corner of the output the window is on, as under sway.
    Finding(("6.11.2",), ("gnome",),
            _AS_REQUESTED + "; on the small screen the shell slides the menu up over the window, to the "
            "screen's bottom edge, not above it", "as requested", unreached=(_SMALL,), truth=_GNOME),
    Finding(("5.15.8",), ("gnome",),
            _WINDOW_LOCAL + "; on the small screen the menu hangs off the screen's "
            "bottom edge, not moved above the window", "window-local", unreached=(_SMALL,), truth=_GNOME),
    # Under KWin the toolkit learns of the new output (wl_surface.enter), and its records still
    # start at (0, 0).
    Finding(("6.4.2",), ("kwin",), _KWIN, "window-local", truth=_KWIN_TRUTH),
    Finding(("5.15.8",), ("kwin",),
            _KWIN + "; on the small screen KWin slides the menu up over the window, to the screen's bottom "
            "edge, not flipped above it", "window-local", unreached=(_SMALL,), truth=_KWIN_TRUTH),
    Finding(("6.8.2",), ("kwin",),
            _KWIN + "; dragged onto an output of another scale, the toolkit warns that its device pixel "
            "ratio was stale; on the small screen KWin slides the menu up over the window, to the screen's "
            "bottom edge, not flipped above it", "window-local",
            messages=("The cached device pixel ratio value was stale on window update.",), unreached=(_SMALL,),
            truth=_KWIN_TRUTH),
    # Qt 6.11 adds the corner of the output the window is on, as under sway and GNOME Shell.
    Finding(("6.11.2",), ("kwin",), _AS_REQUESTED, "as requested", truth=_KWIN_TRUTH),
)

# Weston 10 places a popup as the program asks, with no constraint adjustment, and sends the
# window no wl_surface.leave for the output it was made on when it is dragged onto another.
_WESTON = ("Weston's scene graph: both records are window-local, where the menu is shown less the "
           "window's client area, from the first output's corner (0, 0): dragged onto the second output, "
           "the window is not told it left the first (no wl_surface.leave); Weston places the menu as "
           "asked, with no flip: on the small screen it hangs off the bottom edge")
FINDINGS += (
    Finding(("6.4.2",), ("weston",), _WESTON, "local to the first screen", unreached=(_SMALL,)),
    Finding(("5.15.8",), ("weston",), _WESTON, "local to the first screen", unreached=(_SMALL,)),
    # Dragged onto the output of scale 2, the window still on the first as far as it knows, Qt
    # 6.8 draws the menu there at scale 1, and finds its device pixel ratio stale.
    Finding(("6.8.2",), ("weston",),
            _WESTON + "; dragged onto an output of scale 2, the toolkit draws the menu at scale 1 there "
            "and warns that its device pixel ratio was stale", "local to the first screen",
            messages=("The cached device pixel ratio value was stale on window update.",), unreached=(_SMALL,)),
    # Qt 6.11 adds the corner of the output the window is on, as under sway, and keeps the menu
    # on it: with -reverse the records start at the output's edge, Weston shows the menu left of it.
    Finding(("6.11.2",), ("weston",),
            "Weston's scene graph: " + _AS_REQUESTED + "; Weston places the menu as asked, with no flip: "
            "on the small screen it hangs off the bottom edge", "as requested", unreached=(_SMALL,)),
)

# Versions measured to agree, per window system, wherever the menu opens.
AGREEING = (
    Finding(("4.8.4",), ("x11", "wine"), "the records agree", "agree"),
)

# A version never measured is held against the window system alone.
WINDOW_SYSTEM = Finding((), (), "the records agree", "agree")


@dataclass(frozen=True)
class Basis:
    """The measured behaviour that applies to a version, and how: measured on it (how is
    empty), on another release of its series, or inferred from the measured versions either
    side of it, which behave alike."""
    finding: Finding
    how: str = ""


def finding_for(qt, system):
    """What was measured for this version's series here, or else inferred from the measured
    versions either side of it; None where nothing measured applies."""
    version = toolkit.parse(qt)
    if version is None:
        return None
    measured = sorted(((toolkit.parse(v), v, f) for f in FINDINGS + AGREEING if system in f.systems
                       for v in f.versions), key=lambda m: m[0])
    same = [m for m in measured if m[0][:2] == version[:2]]
    for v, text, f in same:
        if v == version:
            return Basis(f)
    if same:
        # The nearest release of the series.
        v, text, f = min(same, key=lambda m: abs(m[0][2] - version[2]))
        return Basis(f, f"the {toolkit.series(qt)} series, measured on {text}")
    below = [m for m in measured if m[0] < version]
    above = [m for m in measured if m[0] > version]
    if below and above and below[-1][2] is above[0][2]:
        return Basis(below[-1][2], f"inferred from {below[-1][1]} and {above[0][1]}, measured alike")
    return None


class Scaling:
    """How the toolkit maps its logical pixels into the window system's. Qt 5.6 and later on
    X11, Xwayland's too (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS), and Qt 6 on Windows (per-monitor DPI aware:
    LogPixels / 96, which Wine has one of for every monitor): each screen keeps its corner and
    divides its size by its factor; a logical point p on screen s is corner_s + (p - corner_s)
    * f_s, and a length l there l * f_s, each rounded by qRound. A logical point is on the
    screen whose logical rectangle holds it, or else the nearest. Elsewhere every factor is 1.
    screens: the layout's, in the window system's coordinates (the run's)."""

    def __init__(self, scenario, qt, system, screens=None):
        self.screens = list(screens or scenario.layout.screens())
        n = range(len(self.screens))
        if (system == "x11" or system in systems.XWAYLAND) and toolkit.at_least(qt, 5, 6):
            self.factors = [scenario.screen_factor(s) for s in n]
        elif system == "wine":
            # Wine stretches no process's coordinates; Qt 6 is per-monitor aware and scales.
            qt6 = toolkit.generation(qt) >= 6
            dpi = scenario.layout.dpi or 96
            self.factors = [windows_factor(PER_MONITOR if qt6 else UNAWARE, qt6, dpi, dpi, False) for s in n]
        else:
            self.factors = [1.0 for s in n]
        self.generation = toolkit.generation(qt)

    def screen_of(self, x, y):
        """The screen a logical point is on: each screen's logical rectangle keeps its corner."""
        logical = [Rect(s.x, s.y, s.width / f, s.height / f) for s, f in zip(self.screens, self.factors)]
        return screen_of(Rect(x, y, 1, 1), logical)

    def point(self, x, y):
        n = self.screen_of(x, y)
        s, f = self.screens[n], self.factors[n]
        return s.x + q_round((x - s.x) * f, self.generation), s.y + q_round((y - s.y) * f, self.generation)

    def length(self, value, screen):
        return scaled(value, self.factors[screen], self.generation)

    def window_screen(self, rect):
        """The screen a window (in the window system's pixels) is on."""
        return screen_of(rect, self.screens)

    @classmethod
    def fixed(cls, screens, factors, generation):
        """Given screens and factors, as Windows tells a program that reads them (the checker)."""
        s = cls.__new__(cls)
        s.screens, s.factors, s.generation = list(screens), list(factors), generation
        return s


# A Windows process's DPI awareness, as GetAwarenessFromDpiAwarenessContext says it.
UNAWARE, SYSTEM_AWARE, PER_MONITOR = "unaware", "system", "per-monitor"


def windows_factor(awareness, qt_scales, dpi, system_dpi, virtualizes):
    """Physical pixels per logical pixel of Qt on a monitor of `dpi`. Windows stretches an
    unaware process from 96 dpi and a system-aware one from the system's DPI to the monitor's
    (virtualizes; Wine does not); a per-monitor aware one sees physical pixels. Qt, where it
    scales (qt_scales), divides by the DPI its awareness lets it see."""
    windows = 1.0
    if virtualizes:
        windows = {UNAWARE: dpi / 96, SYSTEM_AWARE: dpi / system_dpi}.get(awareness, 1.0)
    own = {PER_MONITOR: dpi / 96, SYSTEM_AWARE: system_dpi / 96}.get(awareness, 1.0) if qt_scales else 1.0
    return windows * own


def placement_verdict(generation, factor, monitor, shown, record2, record3):
    """One opening judged as judge() judges it: record 2 (left, top, right, bottom) and record 3
    (x, y) in logical pixels, scaled by `factor` from the corner of `monitor`, against `shown`,
    the menu where the window system shows it. "agree", or "disagree (...)" with how each differs."""
    scaling = Scaling.fixed([monitor], [factor], generation)
    left, top, right, bottom = record2
    written = (right - left + 1, bottom - top + 1)
    size = (scaling.length(written[0], 0), scaling.length(written[1], 0))
    r2, r3 = scaling.point(left, top), scaling.point(*record3)
    o = OpeningResult((shown.x - r2[0], shown.y - r2[1]), (shown.x - r3[0], shown.y - r3[1]), True, 0,
                      Rect(*r2, *size), r3, (shown.width, shown.height), written)
    return AGREE if o.agrees else f"{DISAGREE} ({o.differences()})"


@dataclass
class OpeningResult:
    d2: tuple           # window system's origin minus record 2's, scaled
    d3: tuple           # the same for record 3
    as_recorded: bool
    k: int = 0          # the opening
    record2: object = None  # Rect: record 2 scaled into the window system's pixels, as judged
    record3: tuple = None   # record 3's origin, the same
    shown: tuple = None     # the menu's size as the window system shows it
    written: tuple = None   # record 2's size as written (logical pixels)
    stale: bool = False     # record 2's size is the one the menu was last shown at

    @property
    def size_agrees(self):
        return self.record2 is None or (self.record2.width, self.record2.height) == self.shown

    @property
    def agrees(self):
        return self.d2 == (0, 0) and self.d3 == (0, 0) and self.size_agrees

    def size_difference(self):
        """Record 2's size against the shown one, or "" where they agree."""
        if self.size_agrees:
            return ""
        size = (self.record2.width, self.record2.height)
        scaled_to = f" (scaled {size[0]}x{size[1]})" if size != self.written else ""
        return (f"record 2's size {self.written[0]}x{self.written[1]}{scaled_to}, shown {self.shown[0]}x{self.shown[1]}"
                + (": the size it was last shown at" if self.stale else ""))

    def differences(self):
        parts = [f"{name} x {dx:+d}, y {dy:+d}" for name, (dx, dy) in (("record 2", self.d2), ("record 3", self.d3))
                 if (dx, dy) != (0, 0)]
        return ", ".join(parts + [self.size_difference()] if self.size_difference() else parts)


@dataclass(frozen=True)
class KnownMessage:
    """A line the toolkit writes where the window system lacks something (a call Wine does not
    have), from the tests' list of known faults: where it was seen, the line's start, why."""
    system: str
    versions: tuple
    start: str
    why: str
    seen: str = ""

    def covers(self, line, system, qt):
        return system == self.system and toolkit.in_series(qt, self.versions) and line.startswith(self.start)


@dataclass
class Judgement:
    qt: str = ""
    system: str = ""
    outcome: str = BROKEN
    reasons: list = field(default_factory=list)     # why it is broken
    unmet: list = field(default_factory=list)       # where the set-up did not come about
    kept_off: list = field(default_factory=list)    # openings whose drag aimed past the window manager's desktop
    openings: list = field(default_factory=list)    # OpeningResult per popup with records
    finding: Finding = None                         # what was measured here; None: nothing
    basis: str = ""                                 # how it applies: "" measured on this version
    factor: float = 1.0                             # on the first screen
    no_menu: int = 0            # the opening whose real clicks on the button opened no menu
    no_menu_on: str = ""        # where the window was then
    windows: list = field(default_factory=list)     # (size text, factor) of the window per opening
    messages: list = field(default_factory=list)    # the toolkit's lines on standard error, as measured
    set_aside: list = field(default_factory=list)   # (line, KnownMessage): the window system's gaps
    unchecked: list = field(default_factory=list)   # what was not checked, and why
    unlike: list = field(default_factory=list)      # what differs from the finding: "opening K: ..."
    others_as_recorded: bool = True                 # the window's sizes and the clicks without a menu
    came_about_when_measured: bool = False          # the set-up came about where the finding was measured

    @property
    def judged(self):
        return self.outcome in (AGREE, DISAGREE)

    @property
    def as_recorded(self):
        if self.outcome == NOT_RUN:
            return self.finding is not None and (bool(self.kept_off) or not self.came_about_when_measured)
        return (self.judged and self.finding is not None and self.others_as_recorded
                and all(o.as_recorded for o in self.openings))

    @property
    def failed(self):
        """Whether a test fails on it: broken, or a measured version not as measured."""
        return self.outcome == BROKEN or (self.outcome != BROKEN and self.finding is not None and not self.as_recorded)

    @property
    def agrees(self):
        return all(o.agrees for o in self.openings) and not self.no_menu

    def differing(self, places=True):
        """Each opening that differs, and how; without places, only what the records' places do
        not say (record 2's size, an opening without a menu)."""
        out = [f"opening {o.k}: {o.differences() if places else o.size_difference()}" for o in self.openings
               if (not o.agrees if places else o.size_difference())]
        if self.no_menu:
            out.append(f"opening {self.no_menu}: no menu for a real click on the button ({self.no_menu_on})")
        return out

    def notes(self):
        """What the records' places do not say, plainly: the window's size where it was dragged
        onto a screen of another factor, the toolkit's own warnings, the lines set aside, and
        what was not checked."""
        out = []
        if len({f for _, f in self.windows}) > 1:
            out.append("the window " + ", ".join(f"{size} on ×{f:g}" for size, f in self.windows))
        if self.messages:
            out.append(f"the toolkit warned ({len(self.messages)}×): {self.messages[0]!r}")
        for known in dict.fromkeys(m for _, m in self.set_aside):
            lines = [line for line, m in self.set_aside if m is known]
            out.append(f"set aside ({len(lines)}×), a known message of {known.system}'s gaps: {known.start!r}…")
        return out + self.unchecked

    def verdict(self):
        """The openings' verdict: agree, or disagree and at which opening, in which record, by
        how much; then the notes."""
        differing = self.differing()
        text = DISAGREE + " (" + "; ".join(differing) + ")" if differing else AGREE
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

    def recorded(self, name=None, said="; ".join):
        """The measured behaviour against this run: "as recorded", "NOT as recorded" or "new
        behaviour", with how the finding applies and the finding itself (or the name the
        caller gives it); where NOT as recorded, what differs from it (unlike), put by said."""
        if self.outcome == BROKEN:
            return ""
        if self.outcome == NOT_RUN and self.kept_off:
            return "not held against what was measured: the window system kept the set-up from coming about"
        if self.finding is None:
            if self.outcome == NOT_RUN:
                return ""
            return f"new behaviour: Qt {self.qt} was never measured on {self.system}"
        word = "as recorded" if self.as_recorded else "NOT as recorded"
        if self.outcome == NOT_RUN:
            word += (": it came about when measured" if self.came_about_when_measured
                     else ": it did not come about when measured either")
        why = said(self.unlike) if self.judged and not self.as_recorded else ""
        if name is not None:
            return f"{word} ({name}{', ' + self.basis if self.basis else ''})" + (f": {why}" if why else "")
        return f"{word}{' (' + self.basis + ')' if self.basis else ''}: {self.finding.text}" \
            + (f"; differing: {why}" if why else "")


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
            if not expected:
                j.others_as_recorded = False
                want = (f"larger than {before[0]}x{before[1]} on ×{f:g}" if measured.grows(f, highest)
                        else f"{before[0]}x{before[1]}, as before")
                j.unlike.append(f"opening {k}: the window {size[0]}x{size[1]}, expected {want}")
        before, highest = (window.width, window.height), max(highest or f, f)
        if measured.no_menu(f / made_on) != (k == run.unanswered):
            j.others_as_recorded = False
            j.unlike.append(f"opening {k}: no menu for a real click on the button, expected one"
                            if k == run.unanswered else
                            f"opening {k}: a menu for a real click on the button, expected none on ×{f:g}")
        if k == run.unanswered:
            j.no_menu_on = f"the window at {window.x},{window.y} on screen {scaling.window_screen(window) + 1}" \
                + (f", factor {f:g}" if f != made_on else "")


def _scaled(written, seen, sep):
    """A record's pair as written, and as scaled where that differs: "1445,73 (scaled 1610,146)"."""
    text = f"{written[0]}{sep}{written[1]}"
    return text if tuple(written) == tuple(seen) else f"{text} (scaled {seen[0]}{sep}{seen[1]})"


def _within(rect, area):
    return area.x <= rect.x and rect.right <= area.right and area.y <= rect.y and rect.bottom <= area.bottom


def _overlap(rect, area):
    return rect.x <= area.right and area.x <= rect.right and rect.y <= area.bottom and area.y <= rect.bottom


def _arrivals(j, scenario, run, scaling, measured):
    """Whether each drag put the window where the scenario says: its corner (the frame's, where
    it has one) where the back-end aimed it, or as the toolkit rounds it (Finding.rounds_window),
    on the screen the move names; and, between screens of one factor, at the size it had. A
    drag onto a screen outside the window manager's desktop is the window system's unmet
    set-up (j.unmet), not a problem."""
    problems = []
    reached = len(run.popups) + bool(run.unanswered)
    wanted = min(len(scenario.moves), max(reached - 1, 0)) if run.error else len(scenario.moves)
    if len(run.moved) < wanted:
        problems.append(f"{len(run.moved)} of the scenario's {wanted} drags were made")
    for k in sorted(run.moved):
        if not 2 <= k <= len(scenario.moves) + 1:
            problems.append(f"opening {k}: a drag the scenario does not have")
            continue
        move, client = scenario.moves[k - 2], run.moved[k]
        frame = run.moved_frames.get(k)
        corner, which = (frame, "frame") if frame else (client, "client area")
        aim = run.aimed.get(k)
        before = run.window_at(k - 1)
        resized = before is not None and (before.width, before.height) != (client.width, client.height)
        target = run.screens[move.screen] if move.screen < len(run.screens) else None
        if run.desktop and target and not _within(target, run.desktop):
            # The window manager keeps a window on the desktop it says it has (xfwm4 as much of
            # the frame as its title bar is high): where, is its own business, but on it.
            if not _overlap(corner, run.desktop):
                problems.append(f"opening {k}: the drag to {move} left the window's {which} at {corner.x},{corner.y}, "
                                f"off the window manager's desktop ({run.desktop})")
                continue
            if not j.unmet:
                j.unmet.append("the set-up did not come about (a screen outside the window manager's desktop)")
            j.unmet.append(f"opening {k}: the drag to {move} aims outside the window manager's desktop "
                           f"({run.desktop}): it kept the window's {which} at {corner.x},{corner.y}")
            j.kept_off.append(k)
            continue
        if resized and scaling.factors[scaling.window_screen(before)] == scaling.factors[move.screen]:
            problems.append(f"opening {k}: the drag to {move} changed the window's size from "
                            f"{before.width}x{before.height} to {client.width}x{client.height}")
        if aim is not None and measured.rounds_window and resized and run.screens:
            # The toolkit resized the window for the screen's factor: its client area where that
            # screen's logical pixels put it.
            screen, f = run.screens[move.screen], scaling.factors[move.screen]
            dx, dy = client.x - corner.x, client.y - corner.y

            def rounded(v, start):
                return start + scaling.length(q_round((v - start) / f, scaling.generation), move.screen)
            aim = rounded(aim[0] + dx, screen.x) - dx, rounded(aim[1] + dy, screen.y) - dy
        if aim is None:
            problems.append(f"opening {k}: where the drag to {move} was aimed is not known")
        elif (corner.x, corner.y) != tuple(aim):
            problems.append(f"opening {k}: the drag to {move} left the window's {which} at {corner.x},{corner.y}, "
                            f"not at {aim[0]},{aim[1]}")
        on = screen_of(client, run.screens) if run.screens else None
        if on != move.screen:
            problems.append(f"opening {k}: the drag to {move} left the window on "
                            + (f"screen {on + 1}" if on is not None else "no known screen"))
    return problems


def _lines(j, run, measured, known):
    """The problems of the records as read, less those of lines set aside: the toolkit's own,
    as measured, and the known messages of the window system's gaps."""
    reading = run.reading
    if reading is None:
        return ["the program's standard error was not read"]
    for line in reading.others:
        if measured.message(line):
            j.messages.append(line)
        else:
            gap = next((m for m in known if m.covers(line, j.system, j.qt)), None)
            if gap:
                j.set_aside.append((line, gap))
    return reading.problems_besides(j.messages + [line for line, _ in j.set_aside])


def judge(scenario, run, system, known=()):
    """known: KnownMessage entries, the toolkit's lines of the window system's gaps that are set
    aside, said in the notes, instead of breaking the run."""
    qt = run.qt
    scaling = Scaling(scenario, qt, system, run.screens)
    basis = finding_for(qt, system)
    j = Judgement(qt=qt, system=system, finding=basis and basis.finding, basis=basis.how if basis else "",
                  factor=scaling.factors[0])
    j.came_about_when_measured = basis is not None and scenario.slug not in basis.finding.unreached
    screens = scenario.layout.screens()
    # The run ends at an opening whose real clicks opened no menu: the driver says so and fails.
    done = run.unanswered - 1 if run.unanswered else scenario.openings
    j.no_menu = run.unanswered
    broken = j.reasons
    if run.error and not run.unanswered:
        broken.append(f"the driver failed: {run.error}")
    broken += [f"the screenshot: {p}" for p in run.screenshot_problems]
    j.unchecked += run.unchecked
    measured = j.finding or WINDOW_SYSTEM
    broken += _lines(j, run, measured, known)
    arrivals = _arrivals(j, scenario, run, scaling, measured)
    # A run that ended at an opening the window manager kept off its desktop ended there for
    # that: the menu's records may have come without a menu (Qt 4 makes it 0 pixels high when
    # the screen it opens on has no room in the work area).
    ended_off = run.unanswered in j.kept_off
    sets = done + len(run.reclicked)
    if len(run.openings) != sets and not (ended_off and len(run.openings) > sets):
        broken.append(f"{len(run.openings)} record sets for {done} openings"
                      + (f" and {len(run.reclicked)} lost clicks" if run.reclicked else ""))
    if len(run.popups) != done:
        broken.append(f"{len(run.popups)} popups for {done} openings")
    if systems.managed(system, scenario.layout.wm):
        if not run.error and run.status != 0:
            broken.append(f"closing the window ended the program with status {run.status}, not 0")
        elif run.error:
            j.unchecked.append("the exit status was not checked: the driver failed")
    if not run.running and len(run.closed) == scenario.openings:
        broken.append("the program was gone after the menu closed")
    _windows(j, run, scaling, measured)
    broken += arrivals
    last_shown = last_popup = last_screen = None
    for shown in run.shown():
        k, opening, popup = shown.k, shown.records, shown.popup
        if opening is None:
            broken.append(f"opening {k}: no records for its popup")
            continue
        if not shown.in_time:
            broken.append(f"opening {k}: its records were not there when its popup showed")
        window = run.window_at(k)
        requested = run.requested[k - 1] if k <= len(run.requested) else None
        if window is None:
            broken.append(f"opening {k}: where the window was is not known")
            continue
        if measured.kind in ("as requested", "window-local") and requested is None:
            broken.append(f"opening {k}: where the program asked for the menu is not known")
            continue
        # Record 2's size is scaled as the screen the menu opens on, record 3 as its own point.
        on = scaling.screen_of(opening.left, opening.top)
        size = (scaling.length(opening.width, on), scaling.length(opening.height, on))
        here = (popup.width, popup.height)
        before = last_popup and (last_popup.width, last_popup.height)
        stale = size != here and before is not None and before == (
            scaling.length(opening.width, last_screen), scaling.length(opening.height, last_screen))
        # A size one opening behind is as measured where the menu's size changed since.
        behind = measured.size == LAST_SHOWN and before not in (None, here)
        size_as_measured = stale if behind else size == here
        r2 = scaling.point(opening.left, opening.top)
        r3 = scaling.point(opening.x, opening.y)
        d2 = (popup.x - r2[0], popup.y - r2[1])
        d3 = (popup.x - r3[0], popup.y - r3[1])
        e2 = measured.expected2(popup, window, requested, screens)
        e3 = measured.expected3(k, e2, last_shown)
        j.unlike += [f"opening {k}: record {n} at {_scaled(written, seen, ',')}, expected {want[0]},{want[1]}"
                     for n, written, seen, want in ((2, (opening.left, opening.top), r2, e2),
                                                    (3, (opening.x, opening.y), r3, e3)) if seen != want]
        if not size_as_measured:
            seen, want, which = ((scaling.length(opening.width, last_screen), scaling.length(opening.height, last_screen)),
                                 before, "the size it was last shown at") if behind else (size, here, "as shown")
            j.unlike.append(f"opening {k}: record 2's size {_scaled((opening.width, opening.height), seen, 'x')}, "
                            f"expected {want[0]}x{want[1]}, {which}")
        last_shown, last_popup, last_screen = e2, popup, on
        j.openings.append(OpeningResult(d2, d3, r2 == e2 and r3 == e3 and size_as_measured, k,
                                        Rect(*r2, *size), r3, here, (opening.width, opening.height), stale))
        # Where the window system put the menu is its and the toolkit's business; only where it
        # is as the scenario needs it, the scenario has come about.
        why = placement_problem(scenario.placement, window, popup, screens)
        if why:
            if not j.unmet:
                j.unmet.append(f"the set-up did not come about ({scenario.placement})")
            j.unmet.append(f"opening {k}: {why}")
    j.unlike.sort(key=lambda text: int(text.split()[1].rstrip(":")))
    return j.settle()
