"""Small fake runs for the harness's unit tests: what the driver would have seen, made by hand."""

from harness import records
from harness.driver import Run
from harness.geometry import Rect
from harness.layout import Layout
from harness.scenarios import BELOW, Scenario

WINDOW = Rect(100, 100, 291, 44)
POPUP = Rect(270, 133, 133, 66)     # Qt 6.4.2 under openbox, default screen


def records_at(popup, second=None, third=None, size=None, obj="QMenu(0x1)"):
    """One opening's records for a menu shown at popup: record 2's origin there (or at second),
    record 3's at record 2's (or at third), the size as shown (or size)."""
    width, height = size or (popup.width, popup.height)
    left, top = second or (popup.x, popup.y)
    x, y = third or (left, top)
    return records.Opening(obj, left, top, left + width - 1, top + height - 1, x, y,
                           left + width - 1, top + height - 1)


def logical(left, top, width, height, x=None, y=None):
    """Records in the toolkit's logical pixels (record 3 at record 2's origin unless given)."""
    x, y = (left, top) if x is None else (x, y)
    return records.Opening("QMenu(0x1)", left, top, left + width - 1, top + height - 1, x, y,
                           left + width - 1, top + height - 1)


def scenario(openings=2, placement=BELOW, layout=Layout(), qt_scale=1.0, systems=("x11",), screen_factors=(),
             moves=()):
    return Scenario("fake", systems, layout, placement=placement, qt_scale=qt_scale, openings=openings,
                    screen_factors=screen_factors, moves=tuple(moves))


# Two screens of 1280x1024 side by side, as the window system has them.
SCREENS = (Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024))


def run(sets, popups, qt="6.4.2", system="x11", window=WINDOW, status=0, reclicked=(), seen=None,
        error="", requested=(), running=True, problems=(), screenshot_problems=(), moved=None,
        unanswered=0, stderr=None, screens=SCREENS, aimed=None, frames=None, desktop=None):
    """A run whose popups showed at popups and whose record sets are sets; seen: the complete
    sets on standard error when each popup showed (default: its own and all before it); moved:
    opening k: the window where a drag before it put it; unanswered: the opening whose clicks
    opened no popup (the driver failed there); stderr: the program's lines, read strictly in
    place of sets and problems; screens: the layout's in the window system's coordinates;
    aimed: opening k: where its drag aimed the corner (default: where the moved window's corner
    is, or its frame's); frames: opening k: the window's frame after that drag; desktop: where the
    window manager says it keeps windows."""
    r = Run(system=system, qt=qt, window=window, popups=list(popups), reclicked=list(reclicked),
            requested=list(requested), running=running, status=status, error=error,
            screenshot_problems=list(screenshot_problems), moved=dict(moved or {}),
            unanswered=unanswered, unanswered_at=(254, 22) if unanswered else ())
    if stderr is None:
        r.reading = records.Reading(openings=list(sets), problems=list(problems))
    else:
        r.stderr = list(stderr)
        r.reading = records.read(r.stderr, int(qt.split(".")[0]))
    r.screens = list(screens)
    r.desktop = desktop
    r.moved_frames = dict(frames or {})
    corners = {k: r.moved_frames.get(k) or w for k, w in r.moved.items()}
    r.aimed = dict(aimed) if aimed is not None else {k: (c.x, c.y) for k, c in corners.items()}
    r.closed = ["escape"] * len(popups)
    if seen is None:
        seen = [k + sum(1 for c in reclicked if c <= k) for k in range(1, len(popups) + 1)]
    r.records_seen = list(seen)
    return r


def written(*openings):
    """The program's standard error for these record sets, as Qt 5 and 6 write it."""
    out = []
    for o in openings:
        out += [o.object, f"widget_1:  {o.left} / {o.top}  -  {o.right} / {o.bottom}",
                f"widget_2:  {o.x} / {o.y}  -  {o.right3} / {o.bottom3}"]
    return out


# A tester's sway, two outputs, the second at scale 2 (in sway's logical pixels), as a running
# desktop's monitors.
SCALED_OUTPUTS = (Rect(0, 0, 1280, 1024), Rect(1280, 0, 640, 512))
# Qt 5.15.8 there, as measured when the floated window kept the size sway had tiled it at: at
# (100, 100) it reached over the second output, and both records came from the first's corner.
TILED_WINDOW, TILED_POPUP = Rect(100, 100, 1280, 1024), Rect(954, 623, 143, 69)


def kept_tiled_size(openings=2):
    """The default screen's run on that desktop, the window at its tiled size."""
    s = scenario(openings=openings, layout=Layout(monitors=SCALED_OUTPUTS, output_scales=(1, 2)),
                 systems=("wayland",))
    sets = [records_at(TILED_POPUP, second=(854, 523))] * openings
    return s, run(sets, [TILED_POPUP] * openings, qt="5.15.8", system="wayland", window=TILED_WINDOW,
                  screens=SCALED_OUTPUTS)
