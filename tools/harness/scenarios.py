"""The menu scenarios, each defined once: the report, its CTest entries and the end-to-end
checks all read this table.

A scenario names the window systems it runs on, the screen layout, the environment and
arguments of the program, how it scales, and where the window system must put the menu for the
scenario to have come about at all (its placement).
"""

from dataclasses import dataclass

from .backend import Layout
from .systems import NAMES as ALL

# Placements, checked against the window system's own geometry of window and menu.
BELOW = "below"          # the menu's top is in the lower half of the window or under it
ABOVE = "above"          # the menu opens upwards: its top is above the window's
LEFT_HALF = "left half"  # the menu starts in the left half of the window (-reverse)
SPANS = "window spans the screens"  # the window (and so the button) spans both screens


@dataclass(frozen=True)
class Scenario:
    name: str
    systems: tuple                  # "x11", "wine", "wayland"
    layout: Layout = Layout()       # screens, window manager, dpi, output scale
    env: tuple = ()                 # ("NAME", "VALUE") pairs
    args: tuple = ()
    qt_scale: float = 1.0           # QT_SCALE_FACTOR
    placement: str = BELOW
    openings: int = 2               # some toolkits differ at the first opening only

    @property
    def slug(self):
        keep = "".join(c if c.isalnum() or c == "." else "-" for c in self.name)
        return "-".join(part for part in keep.split("-") if part)


SCENARIOS = (
    Scenario("default screen", ALL),
    # The window sits at (100, 100): 170 lines leave no room below the button.
    Scenario("small screen 640x170: menu opens upwards", ALL, Layout(screen="640x170"), placement=ABOVE),
    # Screen 0 ends at x = 320, inside the button (the last control, over 100 pixels wide).
    Scenario("two screens 320+640 side by side, button across the boundary", ("x11", "wayland"),
             Layout(screen="320x600", second="640x600"), placement=SPANS),
    Scenario("QT_SCALE_FACTOR=1.5", ("x11",), env=(("QT_SCALE_FACTOR", "1.5"),), qt_scale=1.5),
    Scenario("QT_SCALE_FACTOR=2", ("x11",), env=(("QT_SCALE_FACTOR", "2"),), qt_scale=2.0),
    Scenario("output scale 2", ("wayland",), Layout(output_scale=2)),
    Scenario("144 dpi", ("wine",), Layout(dpi=144)),
    # Windows' coordinates start at the primary screen's corner: here X's 640,0; the left screen
    # is at -640..-1. The window and its menu are on the primary.
    Scenario("second screen 640x600 left of the primary 1280x600", ("wine",),
             Layout(screen="640x600", second="1280x600", primary=1)),
    Scenario("-reverse", ALL, args=("-reverse",), placement=LEFT_HALF),
    # Wayland always has its compositor.
    Scenario("no window manager", ("x11", "wine"), Layout(wm=False)),
)


def find(name):
    for s in SCENARIOS:
        if s.name == name or s.slug == name:
            return s
    raise KeyError(name)
