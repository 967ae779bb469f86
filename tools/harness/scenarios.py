"""The menu scenarios, each defined once: the report, its CTest entries and the end-to-end
checks all read this table.

A scenario names the window systems it runs on, the screen layout, the environment and
arguments of the program, how it scales, and where the window system must put the menu for the
scenario to have come about at all (its placement).
"""

from dataclasses import dataclass, replace

from .layout import WINDOW_MANAGERS, Layout, Move
from .systems import NAMES as ALL, XWAYLAND

# Xwayland runs X11's program in a compositor's session: only where that can differ from both (the
# window's first place, drags within and across outputs, the outputs' scales).
BESIDES_XWAYLAND = tuple(n for n in ALL if n not in XWAYLAND)

# Placements, checked against the window system's own geometry of window and menu.
BELOW = "below"          # the menu's top is in the lower half of the window or under it
ABOVE = "above"          # the menu opens upwards: its top is above the window's
LEFT_HALF = "left half"  # the menu starts in the left half of the window (-reverse)
SPANS = "window spans the screens"  # the window (and so the button) spans both screens


@dataclass(frozen=True)
class Scenario:
    name: str
    systems: tuple                  # systems.NAMES
    layout: Layout = Layout()       # screens, window manager, dpi, output scales
    env: tuple = ()                 # ("NAME", "VALUE") pairs; the factors' variables are added
    args: tuple = ()
    qt_scale: float = 1.0           # QT_SCALE_FACTOR
    screen_factors: tuple = ()      # QT_SCREEN_SCALE_FACTORS: Qt's factor per screen, in the layout's order
    placement: str = BELOW
    openings: int = 2               # some toolkits differ at the first opening only
    moves: tuple = ()               # Move before opening 2, 3, ...: the window dragged between them

    def __post_init__(self):
        # The program's environment says what the factors say, from this one place.
        named = [("QT_SCALE_FACTOR", f"{self.qt_scale:g}")] if self.qt_scale != 1 else []
        if self.screen_factors:
            # Positional, ";" between them: Qt 5 names its Xinerama screens after the display.
            named.append(("QT_SCREEN_SCALE_FACTORS", ";".join(f"{f:g}" for f in self.screen_factors)))
        # Once: a scenario made from another (replace()) has them already.
        object.__setattr__(self, "env", tuple(self.env) + tuple(n for n in named if n not in self.env))

    def screen_factor(self, screen):
        """Qt's own factor for a screen of the layout (QT_SCALE_FACTOR times its screen's)."""
        each = self.screen_factors[screen] if screen < len(self.screen_factors) else 1
        return self.qt_scale * each

    @property
    def slug(self):
        keep = "".join(c if c.isalnum() or c == "." else "-" for c in self.name)
        return "-".join(part for part in keep.split("-") if part)


SCENARIOS = (
    Scenario("default screen", ALL),
    # The window sits at (100, 100): 170 lines leave no room below the button.
    Scenario("small screen 640x170: menu opens upwards", BESIDES_XWAYLAND, Layout(screen="640x170"), placement=ABOVE),
    # Screen 0 ends at x = 320, inside the button (the last control, over 100 pixels wide).
    Scenario("two screens 320+640 side by side, button across the boundary", ("x11", "wayland"),
             Layout(screen="320x600", second="640x600"), placement=SPANS),
    Scenario("QT_SCALE_FACTOR=1.5", ("x11",), qt_scale=1.5),
    Scenario("QT_SCALE_FACTOR=2", ("x11",), qt_scale=2.0),
    # KWin's and GNOME Shell's Xwayland keep the X root logical at scale 2 and smooth its windows
    # up: the menu's one-pixel frame is blurred on their pictures, which cannot confirm it.
    Scenario("output scale 2", ("wayland", "xwayland", "kwin", "weston"), Layout(output_scales=(2,))),
    # GNOME Shell refuses scale 2 on a monitor of 1280x1024; twice that is 1280x1024 logical pixels.
    Scenario("output scale 2 on 2560x2048", ("gnome",), Layout(screen="2560x2048", output_scales=(2,))),
    Scenario("144 dpi", ("wine",), Layout(dpi=144)),
    # Windows' coordinates start at the primary screen's corner: here X's 640,0; the left screen
    # is at -640..-1. The window and its menu are on the primary.
    Scenario("second screen 640x600 left of the primary 1280x600", ("wine",),
             Layout(screen="640x600", second="1280x600", primary=1)),
    Scenario("-reverse", BESIDES_XWAYLAND, args=("-reverse",), placement=LEFT_HALF),
    # The window dragged between openings, as a tester does: the menu opens somewhere new.
    Scenario("dragged within one screen", ALL, moves=(Move(0, 400, 300),)),
    Scenario("dragged onto the second screen and back", ALL, Layout(second="1280x1024"),
             moves=(Move(1, 100, 100), Move(0, 100, 100)), openings=3),
    # Where the program draws its own title bar, a real drag of it: the toolkit asks the compositor
    # to move the window, and the pointer carries it.
    Scenario("dragged by its title bar within one screen", ("gnome",), moves=(Move(0, 400, 300, title_bar=True),)),
    Scenario("dragged by its title bar onto the second screen and back", ("gnome",), Layout(second="1280x1024"),
             moves=(Move(1, 100, 100, title_bar=True), Move(0, 100, 100, title_bar=True)), openings=3),
    # Windows' origin is the right-hand screen's corner: on the left one, both records are negative.
    Scenario("dragged onto the screen left of the primary and back", ("wine",),
             Layout(second="1280x1024", primary=1), moves=(Move(0, 100, 100), Move(1, 100, 100)), openings=3),
    # The primary below the other: above it, y is negative.
    Scenario("dragged onto the screen above the primary and back", ("wine",),
             Layout(second="1280x1024", second_below=True, primary=1),
             moves=(Move(0, 100, 100), Move(1, 100, 100)), openings=3),
    # Qt's own factor per screen (5.6 on): each screen keeps its corner and divides its size.
    Scenario("QT_SCREEN_SCALE_FACTORS=1;2, dragged onto the second screen and back", ("x11",),
             Layout(second="1280x1024"), screen_factors=(1, 2), moves=(Move(1, 100, 100), Move(0, 100, 100)),
             openings=3),
    Scenario("QT_SCREEN_SCALE_FACTORS=1;1.5, dragged onto the second screen and back", ("x11",),
             Layout(second="1280x1024"), screen_factors=(1, 1.5), moves=(Move(1, 100, 100), Move(0, 100, 100)),
             openings=3),
    # The window made on the scaled screen.
    Scenario("QT_SCREEN_SCALE_FACTORS=2;1, dragged onto the second screen and back", ("x11",),
             Layout(second="1280x1024"), screen_factors=(2, 1), moves=(Move(1, 100, 100), Move(0, 100, 100)),
             openings=3),
    Scenario("output scales 1 and 2, dragged onto the second output and back", ("wayland", "xwayland", "kwin", "weston"),
             Layout(second="1280x1024", output_scales=(1, 2)), moves=(Move(1, 100, 100), Move(0, 100, 100)),
             openings=3),
    # Wayland always has its compositor.
    Scenario("no window manager", ("x11", "wine"), Layout(wm=False)),
)

# X11's other window managers, each under the scenarios where it has a say: where the window
# goes at first, where it goes when dragged on one screen and across two, and the menu flipped
# above a window near the bottom of a small screen.
UNDER_EACH_WM = ("default screen", "dragged within one screen", "dragged onto the second screen and back",
                 "small screen 640x170: menu opens upwards")


def under(wm, scenario):
    """The scenario on X11 under the window manager wm."""
    return replace(scenario, name=f"{scenario.name} under {wm}", systems=("x11",),
                   layout=replace(scenario.layout, wm=wm))


SCENARIOS += tuple(under(wm, s) for wm in WINDOW_MANAGERS[1:] for s in SCENARIOS if s.name in UNDER_EACH_WM)


def names_wm(scenario):
    """Whether the scenario is one of those made by under(): a window manager other than the
    default, by name."""
    return scenario.layout.wm not in ("", WINDOW_MANAGERS[0])


def find(name):
    for s in SCENARIOS:
        if s.name == name or s.slug == name:
            return s
    raise KeyError(name)
