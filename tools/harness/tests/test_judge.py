"""The judgement, on small fake runs: sizes in both dimensions, qRound at .5 and Qt 6's negative
halves, extra and missing record sets and popups, exit status, each opening's verdict, late
records, a set-up that did not come about, and the measured behaviour applied or not."""

import unittest
from dataclasses import replace

from harness import judge, scenarios, toolkit
from harness.geometry import Rect, q_round, scaled
from harness.layout import Layout, Move
from harness.scenarios import ABOVE, LEFT_HALF, SPANS

from .fakes import POPUP, SCREENS, kept_tiled_size, logical, records_at, run, scenario, written

AGREE, DISAGREE, BROKEN, NOT_RUN = judge.AGREE, judge.DISAGREE, judge.BROKEN, judge.NOT_RUN
GOOD = records_at(POPUP)
LOST = records_at(POPUP, third=(0, 0))      # a lost click's menu: never shown, its own records
SCALED = Rect(405, 200, 200, 99)            # 270, 133, 133x66 at QT_SCALE_FACTOR=1.5 (Qt 6.4.2)
QT532 = Rect(281, 156, 149, 75)
SMALL = Layout(screen="640x170")
TWO = Layout(screen="320x600", second="640x600")
FLIPPED = Rect(270, 68, 133, 66)            # sway flipped it above the window on 640x170
WAYLAND_WINDOW = Rect(100, 100, 291, 45)
SIDE = Layout(second="1280x1024")                       # two screens of 1280x1024 side by side
LEFT_OF_PRIMARY = Layout(second="1280x1024", primary=1)
W1, P1 = Rect(100, 100, 291, 44), POPUP                 # the window at (100, 100), its menu
W2, P2 = Rect(1380, 100, 291, 44), Rect(1550, 133, 133, 66)  # dragged onto the second screen
NEGATIVE = Rect(-1027, 154, 133, 66)                    # Windows' coordinates left of the primary
ABOVE_PRIMARY = Layout(second="1280x1024", second_below=True, primary=1)
UPPER = Rect(253, -846, 130, 72)                        # Qt 4.8.4 under Wine on the screen above

# QT_SCREEN_SCALE_FACTORS, the window dragged onto the second screen and back, as measured (X11).
# Qt 5.6.2 with 1;2: the window keeps 309x47; the menu 149x75 logical, 298x150 on the x2 screen.
M1, M2 = Rect(280, 136, 149, 75), Rect(1610, 146, 298, 150)
W562 = {2: Rect(1401, 120, 309, 47), 3: Rect(100, 100, 309, 47)}
QT562 = [logical(280, 136, 149, 75), logical(1445, 73, 149, 75, 280, 136), logical(280, 136, 149, 75, 1445, 73)]
# Qt 5.15.8 with 1;2: the window grows to 542x94 on the x2 screen and keeps that; record 2's size
# is the one shown the time before.
F1, F2, F3 = Rect(280, 136, 150, 75), Rect(1762, 180, 156, 96), Rect(462, 159, 150, 75)
W5158 = {2: Rect(1402, 120, 542, 94), 3: Rect(100, 100, 542, 94)}
QT5158 = [logical(280, 136, 150, 75), logical(1521, 90, 150, 75, 280, 136), logical(462, 159, 78, 48, 1521, 90)]
# Qt 6.4.2 with 1;1.5: 1491 is 1280 + 211, and 211 x 1.5 = 316.5 rounds up.
H2 = Rect(1597, 147, 200, 99)
W642 = {2: Rect(1401, 120, 291, 44), 3: Rect(100, 100, 291, 44)}
# Onto the second screen and back; onto the second screen only.
THERE_AND_BACK, THERE = (Move(1, 100, 100), Move(0, 100, 100)), (Move(1, 100, 100),)
WITHIN = (Move(0, 400, 300),)
# Qt 6.4.2 under xfwm4 (frame 5, 5, 29, 5), dragged onto the second screen and back.
XFWM4_DESKTOP = Rect(0, 0, 1280, 1024)
XFWM4_MOVED = {2: Rect(1256, 129, 291, 44), 3: Rect(105, 129, 291, 44)}
XFWM4_FRAMES = {2: Rect(1251, 100, 301, 78), 3: Rect(100, 100, 301, 78)}
XFWM4_POPUP = Rect(1426, 162, 133, 66)
FACTORS_12 = scenario(openings=3, layout=SIDE, screen_factors=(1, 2), moves=THERE_AND_BACK)
FACTORS_115 = scenario(openings=3, layout=SIDE, screen_factors=(1, 1.5), moves=THERE_AND_BACK)
# Windows' coordinates: the primary on the right, or below.
LEFT_SCREENS = (Rect(-1280, 0, 1280, 1024), Rect(0, 0, 1280, 1024))
UPPER_SCREENS = (Rect(0, -1024, 1280, 1024), Rect(0, 0, 1280, 1024))
SMALL_SCREEN = replace(scenarios.find("small-screen-640x170-menu-opens-upwards"), systems=("wayland",))
# Under KWin, as measured: Qt 5.15.8's 143x69 menu slid up to the small screen's bottom edge.
KWIN_SLID, KWIN_BELOW = Rect(270, 101, 143, 69), Rect(270, 134, 143, 69)
KWIN_LOCAL = "as recorded: both records are window-local and where the toolkit asked for the menu (xdg_positioner), from (0, 0)"
NO_MENU = "timed out after 5s waiting for popup 2 after a second real click"
# Wayland, two outputs, the window moved onto the second by sway (centred there) and back.
O2_WINDOW, O2_POPUP = Rect(1774, 490, 291, 44), Rect(1944, 523, 133, 66)
O3_WINDOW, O3_POPUP = Rect(494, 490, 291, 44), Rect(664, 523, 133, 66)
# GNOME Shell, Qt 6.4.2: the client area inside Qt's decoration, the menu below the button; on
# 640x170, the shell moves the menu up over the window.
G_WINDOW, G_POPUP = Rect(47, 80, 291, 44), Rect(217, 113, 133, 66)
G_SMALL, G_MOVED_UP = Rect(25, 82, 291, 44), Rect(195, 50, 133, 66)
G_THERE_AND_BACK = [G_POPUP, Rect(1553, 163, 133, 66), Rect(273, 163, 133, 66)]
G_MOVED = {2: Rect(1383, 130, 291, 44), 3: Rect(103, 130, 291, 44)}
G_FRAMES = {2: Rect(1380, 100, 297, 77), 3: Rect(100, 100, 297, 77)}
XWAYLAND_DRAGGED = scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK, systems=("xwayland",))
# The second output at scale 2: 640x512 in the X root's (sway's logical) pixels, the window centred.
XWAYLAND_SCALES = scenario(openings=3, layout=Layout(second="1280x1024", output_scales=(1, 2)), moves=THERE_AND_BACK,
                           systems=("xwayland",))
SCALES_SCREENS = (Rect(0, 0, 1280, 1024), Rect(1280, 0, 640, 512))
# GNOME Shell's Xwayland, Qt 5.15.8, as measured: the shell's title bar of 37 above the client
# area once moved by its frame's corner.
XG_DRAGGED = scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK, systems=("xwayland-gnome",))
XG_P1, XG_P2, XG_P3 = Rect(270, 134, 143, 69), Rect(1550, 171, 143, 69), Rect(270, 171, 143, 69)
XG_MOVED = {2: Rect(1380, 137, 291, 45), 3: Rect(100, 137, 291, 45)}
# KWin's, Qt 6.4.2, as measured: no decoration, the frame's corner where the script put it.
XK_DRAGGED = scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK, systems=("xwayland-kwin",))
XK_P2 = Rect(1550, 133, 133, 66)
H2_WINDOW, H2_POPUP = Rect(1454, 234, 291, 44), Rect(1624, 267, 133, 66)
# Weston, Qt 6.4.2, as measured: the client area where Weston put the window, then dragged by its
# title bar onto the second output at 1380,100 and back to 100,100 (its frame's corner); the menus.
WESTON_WINDOWS = (Rect(750, 406, 291, 44), Rect(1383, 130, 291, 44), Rect(103, 130, 291, 44))
WESTON_POPUPS = [Rect(920, 439, 133, 66), Rect(1553, 163, 133, 66), Rect(273, 163, 133, 66)]
WARNING = "The cached device pixel ratio value was stale on window update.  Please file a QTBUG which explains how to reproduce."

# name, scenario, run, outcome, recorded (its start), whether a test fails, a reason's start
CASES = [
    # Sizes and scaling.
    ("agree, Qt 6 on X11", scenario(), run([GOOD, GOOD], [POPUP, POPUP]),
     AGREE, "as recorded", False, None),
    ("record 2's width is not the shown width", scenario(),
     run([GOOD, records_at(POPUP, size=(134, 66))], [POPUP, POPUP]), DISAGREE, "NOT as recorded", True, None),
    ("record 2's height is not the shown height", scenario(),
     run([records_at(POPUP, size=(133, 65)), GOOD], [POPUP, POPUP]), DISAGREE, "NOT as recorded", True, None),
    ("record 2's size off, a version never measured", scenario(),
     run([records_at(POPUP, size=(133, 65)), GOOD], [POPUP, POPUP], qt="7.0.0"), DISAGREE, "new behaviour", False, None),
    ("QT_SCALE_FACTOR=1.5: halves round up (qRound)", scenario(qt_scale=1.5),
     run([logical(270, 133, 133, 66)] * 2, [SCALED, SCALED]), AGREE, "as recorded", False, None),
    ("QT_SCALE_FACTOR=1.5 on Qt 5.15.8: halves round up", scenario(qt_scale=1.5),
     run([logical(280, 136, 150, 75)] * 2, [Rect(420, 204, 225, 113)] * 2, qt="5.15.8"),
     AGREE, "as recorded", False, None),
    ("QT_SCALE_FACTOR=1.5, Qt 6: negative halves go down", scenario(qt_scale=1.5),
     run([logical(-101, 133, 133, 66)] * 2, [Rect(-152, 200, 200, 99)] * 2, window=Rect(-300, 100, 291, 44)),
     AGREE, "as recorded", False, None),
    ("QT_SCALE_FACTOR=1.5, Qt 5: negative halves go up", scenario(qt_scale=1.5),
     run([logical(-101, 133, 133, 66)] * 2, [Rect(-151, 200, 200, 99)] * 2, qt="5.15.8",
         window=Rect(-300, 100, 291, 44)),
     AGREE, "as recorded", False, None),
    ("QT_SCALE_FACTOR=1.5 means nothing to Qt 4.8", scenario(qt_scale=1.5),
     run([records_at(POPUP)] * 2, [POPUP, POPUP], qt="4.8.4"), AGREE, "as recorded", False, None),
    ("QT_SCALE_FACTOR=2: a record one pixel off is two", scenario(qt_scale=2.0),
     run([logical(270, 133, 133, 66), logical(270, 133, 133, 66, 271, 133)], [Rect(540, 266, 266, 132)] * 2),
     DISAGREE, "NOT as recorded", True, None),

    # Record sets and popups: how many, and whose.
    ("an extra record set", scenario(), run([GOOD, GOOD, GOOD], [POPUP, POPUP]),
     BROKEN, "", True, "3 record sets for 2 openings"),
    ("a missing record set", scenario(), run([GOOD], [POPUP, POPUP], seen=[1, 1]),
     BROKEN, "", True, "1 record sets for 2 openings"),
    ("a lost click's records are not its popup's", scenario(),
     run([GOOD, LOST, GOOD], [POPUP, POPUP], reclicked=[2]), AGREE, "as recorded", False, None),
    ("a lost click on the first opening", scenario(),
     run([LOST, GOOD, GOOD], [POPUP, POPUP], reclicked=[1]), AGREE, "as recorded", False, None),
    ("a lost click without records of its own", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], reclicked=[2], seen=[1, 2]),
     BROKEN, "", True, "2 record sets for 2 openings and 1 lost clicks"),
    ("a missing popup", scenario(), run([GOOD, GOOD], [POPUP]), BROKEN, "", True, "1 popups for 2 openings"),
    ("a popup too many", scenario(openings=1), run([GOOD, GOOD], [POPUP, POPUP]),
     BROKEN, "", True, "2 record sets for 1 openings"),

    # Late records: the probe writes them at Show, before the menu maps.
    ("records written at Hide, one opening late", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], seen=[0, 1]),
     BROKEN, "", True, "opening 1: its records were not there when its popup showed"),
    ("the second opening's records came late", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], seen=[1, 1]),
     BROKEN, "", True, "opening 2: its records were not there when its popup showed"),
    ("after a lost click, only the lost click's records were there", scenario(),
     run([LOST, GOOD, GOOD], [POPUP, POPUP], reclicked=[1], seen=[1, 3]),
     BROKEN, "", True, "opening 1: its records were not there when its popup showed"),

    # The program and the driver.
    ("closing by the window manager ended with status 1", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], status=1), BROKEN, "", True,
     "closing the window ended the program with status 1, not 0"),
    ("without a window manager the driver ends it by SIGTERM", scenario(layout=Layout(wm=False)),
     run([GOOD, GOOD], [POPUP, POPUP], status=143), AGREE, "as recorded", False, None),
    ("Wayland's compositor always closes the window",
     scenario(layout=Layout(wm=False), systems=("wayland",)),
     run([records_at(POPUP, second=(170, 33))] * 2, [POPUP, POPUP], system="wayland", status=143,
         requested=[POPUP, POPUP]),
     BROKEN, "", True, "closing the window ended the program with status 143, not 0"),
    ("the program was gone after the menu closed", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], running=False), BROKEN, "", True, "the program was gone"),
    ("the driver failed", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], error="timed out after 20s waiting for the program to end", status=143),
     BROKEN, "", True, "the driver failed: timed out after 20s waiting for the program to end"),
    ("the reader's problem", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], problems=["the last opening has 2 of its 3 records"]),
     BROKEN, "", True, "the last opening has 2 of its 3 records"),
    ("the screenshot contradicts the geometry", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], screenshot_problems=["opening 1: the top edge is 3% of the frame's colour"]),
     BROKEN, "", True, "the screenshot: opening 1: the top edge"),

    ("Qt 6.8.2 under Wine at 144 dpi: scaled by 1.5, as measured", scenario(layout=Layout(dpi=144), systems=("wine",)),
     run([logical(263, 159, 106, 69)] * 2, [Rect(395, 239, 159, 104)] * 2, qt="6.8.2", system="wine",
         window=Rect(150, 183, 416, 72)), AGREE, "as recorded", False, None),
    ("Qt 6.8.2 under Wine at 144 dpi: records as if unscaled are not as measured",
     scenario(layout=Layout(dpi=144), systems=("wine",)),
     run([records_at(Rect(395, 239, 159, 104))] * 2, [Rect(395, 239, 159, 104)] * 2, qt="6.8.2", system="wine",
         window=Rect(150, 183, 416, 72)), DISAGREE, "NOT as recorded", True, None),

    # What a verdict needs, and what was not checked.
    ("where the window was is not known", scenario(),
     run([GOOD, GOOD], [POPUP, POPUP], window=None), BROKEN, "", True, "opening 1: where the window was is not known"),
    ("where the program asked for the menu is not known (Wayland, Qt 6.4.2)", scenario(systems=("wayland",)),
     run([records_at(POPUP, second=(170, 33))] * 2, [POPUP, POPUP], system="wayland", requested=[POPUP]),
     BROKEN, "", True, "opening 2: where the program asked for the menu is not known"),
    ("a driver that failed: the popups are still counted", scenario(),
     run([GOOD, GOOD], [POPUP], error="timed out after 20s waiting for the program to end", status=143),
     BROKEN, "", True, "1 popups for 2 openings"),

    # Each opening's verdict.
    ("record 3 differs at opening 1 only (a version never measured)", scenario(),
     run([records_at(POPUP, third=(0, 0)), GOOD], [POPUP, POPUP], qt="7.0.0"),
     DISAGREE, "new behaviour: Qt 7.0.0 was never measured on x11", False, None),
    ("record 2 differs at opening 2 only (a version never measured)", scenario(),
     run([GOOD, records_at(POPUP, second=(271, 133), third=(270, 133))], [POPUP, POPUP], qt="7.0.0"),
     DISAGREE, "new behaviour", False, None),
    ("agrees, a version never measured", scenario(), run([GOOD, GOOD], [POPUP, POPUP], qt="7.0.0"),
     AGREE, "new behaviour", False, None),

    # The behaviour measured per version: applied, and not.
    ("Qt 5.3.2: record 3 at (0, 0) at the first opening", scenario(),
     run([records_at(QT532, third=(0, 0)), records_at(QT532)], [QT532, QT532], qt="5.3.2"),
     DISAGREE, "as recorded: record 3's origin is (0, 0)", False, None),
    ("Qt 5.5.1 under Wine: the same finding", scenario(systems=("wine",)),
     run([records_at(QT532, third=(0, 0)), records_at(QT532)], [QT532, QT532], qt="5.5.1", system="wine"),
     DISAGREE, "as recorded: record 3's origin is (0, 0)", False, None),
    ("Qt 5.3.2 agrees at the first opening", scenario(),
     run([records_at(QT532), records_at(QT532)], [QT532, QT532], qt="5.3.2"),
     AGREE, "NOT as recorded: record 3's origin is (0, 0)", True, None),
    ("Qt 5.3.2: record 3 at (0, 0) at the second opening too", scenario(),
     run([records_at(QT532, third=(0, 0))] * 2, [QT532, QT532], qt="5.3.2"),
     DISAGREE, "NOT as recorded", True, None),
    ("Qt 6.4.2 on X11 was measured to agree", scenario(),
     run([records_at(POPUP, third=(0, 0)), GOOD], [POPUP, POPUP]),
     DISAGREE, "NOT as recorded: the records agree", True, None),
    ("Wayland, Qt 6.4.2: where it asked for the menu, not where sway flipped it",
     scenario(layout=SMALL, placement=ABOVE, systems=("wayland",)),
     run([records_at(FLIPPED, second=(170, 33))] * 2, [FLIPPED, FLIPPED], system="wayland",
         requested=[POPUP, POPUP]),
     DISAGREE, "as recorded: both records are window-local and where the toolkit asked", False, None),
    ("Wayland, Qt 6.4.2: records that follow the flip are not as measured",
     scenario(layout=SMALL, placement=ABOVE, systems=("wayland",)),
     run([records_at(FLIPPED, second=(170, -32))] * 2, [FLIPPED, FLIPPED], system="wayland",
         requested=[POPUP, POPUP]),
     DISAGREE, "NOT as recorded", True, None),
    ("Wayland, Qt 6.4.2: the second opening is judged too", scenario(systems=("wayland",)),
     run([records_at(POPUP, second=(170, 33)), records_at(POPUP, second=(270, 133))], [POPUP, POPUP],
         system="wayland", requested=[POPUP, POPUP]),
     DISAGREE, "NOT as recorded", True, None),
    ("Wayland, Qt 5.15.8, two outputs: local to the output the window entered last",
     scenario(layout=TWO, placement=SPANS, systems=("wayland",)),
     run([records_at(Rect(270, 134, 143, 69), second=(490, 34))] * 2, [Rect(270, 134, 143, 69)] * 2,
         qt="5.15.8", system="wayland", window=WAYLAND_WINDOW),
     DISAGREE, "as recorded: both records are window-local", False, None),
    ("Wayland, Qt 5.15.8, two outputs: window-local from the first output is not as measured",
     scenario(layout=TWO, placement=SPANS, systems=("wayland",)),
     run([records_at(Rect(270, 134, 143, 69), second=(170, 34))] * 2, [Rect(270, 134, 143, 69)] * 2,
         qt="5.15.8", system="wayland", window=WAYLAND_WINDOW),
     DISAGREE, "NOT as recorded", True, None),

    # The window dragged between openings: onto the second screen and back.
    ("Qt 5.15.8: record 3 where the menu was shown the time before", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1), records_at(P2, third=(P1.x, P1.y)), records_at(P1, third=(P2.x, P2.y))],
         [P1, P2, P1], qt="5.15.8", window=W1, moved={2: W2, 3: W1}),
     DISAGREE, "as recorded: record 3 is right at the menu's first opening", False, None),
    ("Qt 5.15.8: records that follow the dragged menu are not as measured", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1), records_at(P2), records_at(P1)], [P1, P2, P1], qt="5.15.8", window=W1,
         moved={2: W2, 3: W1}),
     AGREE, "NOT as recorded", True, None),
    # Xwayland, measured: sway centres the window on the second output.
    ("Xwayland, Qt 5.15.8: record 3 where the menu was shown the time before", XWAYLAND_DRAGGED,
     run([records_at(P1), records_at(O2_POPUP, third=(P1.x, P1.y)), records_at(O3_POPUP, third=(O2_POPUP.x, O2_POPUP.y))],
         [P1, O2_POPUP, O3_POPUP], qt="5.15.8", system="xwayland", window=W1, moved={2: O2_WINDOW, 3: O3_WINDOW}),
     DISAGREE, "as recorded: record 3 is right at the menu's first opening", False, None),
    ("Xwayland, Qt 5.15.8: records that follow the dragged menu are not as measured", XWAYLAND_DRAGGED,
     run([records_at(P1), records_at(O2_POPUP), records_at(O3_POPUP)], [P1, O2_POPUP, O3_POPUP], qt="5.15.8",
         system="xwayland", window=W1, moved={2: O2_WINDOW, 3: O3_WINDOW}),
     AGREE, "NOT as recorded", True, None),
    ("Xwayland, Qt 6.4.2: the records agree", XWAYLAND_DRAGGED,
     run([records_at(P1), records_at(O2_POPUP), records_at(O3_POPUP)], [P1, O2_POPUP, O3_POPUP],
         system="xwayland", window=W1, moved={2: O2_WINDOW, 3: O3_WINDOW}),
     AGREE, "as recorded: the records agree", False, None),
    ("Xwayland, Qt 6.4.2: a record 3 left behind is not as measured", XWAYLAND_DRAGGED,
     run([records_at(P1), records_at(O2_POPUP, third=(P1.x, P1.y)), records_at(O3_POPUP, third=(O2_POPUP.x, O2_POPUP.y))],
         [P1, O2_POPUP, O3_POPUP], system="xwayland", window=W1, moved={2: O2_WINDOW, 3: O3_WINDOW}),
     DISAGREE, "NOT as recorded: the records agree", True, None),
    # Qt's xcb knows nothing of the output's scale: its logical pixels are the X root's.
    ("Xwayland, Qt 6.4.2, outputs of scales 1 and 2: the records agree", XWAYLAND_SCALES,
     run([records_at(P1), records_at(H2_POPUP), records_at(O3_POPUP)], [P1, H2_POPUP, O3_POPUP],
         system="xwayland", window=W1, moved={2: H2_WINDOW, 3: O3_WINDOW}, screens=SCALES_SCREENS),
     AGREE, "as recorded: the records agree", False, None),
    ("Xwayland, Qt 6.4.2: records in the scale-2 output's own pixels are not as measured", XWAYLAND_SCALES,
     run([records_at(P1), records_at(H2_POPUP, second=(1968, 534), size=(266, 132)), records_at(O3_POPUP)],
         [P1, H2_POPUP, O3_POPUP], system="xwayland", window=W1, moved={2: H2_WINDOW, 3: O3_WINDOW},
         screens=SCALES_SCREENS),
     DISAGREE, "NOT as recorded: the records agree", True, None),
    ("Xwayland, Qt 6.8.2: agrees, as measured", XWAYLAND_DRAGGED,
     run([records_at(P1), records_at(O2_POPUP), records_at(O3_POPUP)], [P1, O2_POPUP, O3_POPUP], qt="6.8.2",
         system="xwayland", window=W1, moved={2: O2_WINDOW, 3: O3_WINDOW}),
     AGREE, "as recorded", False, None),
    ("GNOME Shell's Xwayland, Qt 5.15.8: record 3 where the menu was shown the time before", XG_DRAGGED,
     run([records_at(XG_P1), records_at(XG_P2, third=(XG_P1.x, XG_P1.y)), records_at(XG_P3, third=(XG_P2.x, XG_P2.y))],
         [XG_P1, XG_P2, XG_P3], qt="5.15.8", system="xwayland-gnome", window=Rect(100, 100, 291, 45), moved=XG_MOVED),
     DISAGREE, "as recorded: record 3 is right at the menu's first opening", False, None),
    ("GNOME Shell's Xwayland, Qt 5.15.8: records that follow the dragged menu are not as measured", XG_DRAGGED,
     run([records_at(XG_P1), records_at(XG_P2), records_at(XG_P3)], [XG_P1, XG_P2, XG_P3], qt="5.15.8",
         system="xwayland-gnome", window=Rect(100, 100, 291, 45), moved=XG_MOVED),
     AGREE, "NOT as recorded", True, None),
    ("KWin's Xwayland, Qt 6.4.2: the records agree", XK_DRAGGED,
     run([records_at(P1), records_at(XK_P2), records_at(P1)], [P1, XK_P2, P1], system="xwayland-kwin", window=W1,
         moved={2: Rect(1380, 100, 291, 44), 3: W1}),
     AGREE, "as recorded: the records agree", False, None),
    ("KWin's Xwayland, Qt 6.4.2: a record 3 left behind is not as measured", XK_DRAGGED,
     run([records_at(P1), records_at(XK_P2, third=(P1.x, P1.y)), records_at(P1, third=(XK_P2.x, XK_P2.y))],
         [P1, XK_P2, P1], system="xwayland-kwin", window=W1, moved={2: Rect(1380, 100, 291, 44), 3: W1}),
     DISAGREE, "NOT as recorded: the records agree", True, None),
    ("KWin's Xwayland, Qt 6.11.2: agrees, as measured", XK_DRAGGED,
     run([records_at(P1), records_at(XK_P2), records_at(P1)], [P1, XK_P2, P1], qt="6.11.2", system="xwayland-kwin",
         window=W1, moved={2: Rect(1380, 100, 291, 44), 3: W1}),
     AGREE, "as recorded: the records agree", False, None),
    ("KWin's Xwayland, Qt 6.8.2: a record 3 left behind is not as measured", XK_DRAGGED,
     run([records_at(P1), records_at(XK_P2, third=(P1.x, P1.y)), records_at(P1, third=(XK_P2.x, XK_P2.y))],
         [P1, XK_P2, P1], qt="6.8.2", system="xwayland-kwin", window=W1, moved={2: Rect(1380, 100, 291, 44), 3: W1}),
     DISAGREE, "NOT as recorded: the records agree", True, None),
    ("KWin's Xwayland, Qt 6.2.4: never measured there", XK_DRAGGED,
     run([records_at(P1), records_at(XK_P2), records_at(P1)], [P1, XK_P2, P1], qt="6.2.4", system="xwayland-kwin",
         window=W1, moved={2: Rect(1380, 100, 291, 44), 3: W1}),
     AGREE, "new behaviour", False, None),
    ("Xwayland, Qt 5.4.2: never measured there", XWAYLAND_DRAGGED,
     run([records_at(P1), records_at(O2_POPUP), records_at(O3_POPUP)], [P1, O2_POPUP, O3_POPUP], qt="5.4.2",
         system="xwayland", window=W1, moved={2: O2_WINDOW, 3: O3_WINDOW}),
     AGREE, "new behaviour", False, None),
    ("Qt 5.3.2 dragged: (0, 0) first, then where the menu was shown the time before",
     scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1, third=(0, 0)), records_at(P2, third=(P1.x, P1.y)), records_at(P1, third=(P2.x, P2.y))],
         [P1, P2, P1], qt="5.3.2", window=W1, moved={2: W2, 3: W1}),
     DISAGREE, "as recorded: record 3's origin is (0, 0)", False, None),
    ("Qt 6.4.2 on X11: a record 3 left behind by the drag is not as measured", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1), records_at(P2, third=(P1.x, P1.y)), records_at(P1, third=(P2.x, P2.y))],
         [P1, P2, P1], window=W1, moved={2: W2, 3: W1}),
     DISAGREE, "NOT as recorded: the records agree", True, None),
    ("a dragged window: the set-up is checked against the window where the drag put it",
     scenario(openings=2, layout=SIDE, moves=(Move(1, 100, 400),)),
     run([records_at(P1), records_at(P2)], [P1, P2], window=W1, moved={2: Rect(1380, 400, 291, 44)}),
     NOT_RUN, "NOT as recorded", True, "the set-up did not come about (below)"),
    # Each drag must have put the window where the scenario says.
    ("a drag that left the window on the first screen", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1)] * 3, [P1] * 3, window=W1, moved={2: W1, 3: W1}, aimed={2: (1380, 100), 3: (100, 100)}),
     BROKEN, "", True, "opening 2: the drag to screen 2 at 100,100 left the window's client area at 100,100, not at 1380,100"),
    ("a drag aimed right that ended on the wrong screen", scenario(openings=2, layout=SIDE, moves=THERE),
     run([records_at(P1)] * 2, [P1] * 2, window=W1, moved={2: W1}), BROKEN, "", True,
     "opening 2: the drag to screen 2 at 100,100 left the window on screen 1"),
    ("the window's middle, not its corner, says which screen", scenario(openings=2, layout=SIDE, moves=(Move(0, 1200, 100),)),
     run([records_at(P1)] * 2, [P1] * 2, window=W1, moved={2: Rect(1200, 100, 291, 44)}), BROKEN, "", True,
     "opening 2: the drag to screen 1 at 1200,100 left the window on screen 2"),
    ("a frame one pixel off", scenario(openings=2, layout=SIDE, moves=THERE),
     run([records_at(P1), records_at(P2)], [P1, P2], window=W1, moved={2: Rect(1382, 120, 291, 44)},
         frames={2: Rect(1381, 100, 293, 65)}, aimed={2: (1380, 100)}), BROKEN, "", True,
     "opening 2: the drag to screen 2 at 100,100 left the window's frame at 1381,100, not at 1380,100"),
    ("fewer drags than the scenario has", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1), records_at(P2), records_at(P1)], [P1, P2, P1], window=W1, moved={2: W2}),
     BROKEN, "", True, "1 of the scenario's 2 drags were made"),
    ("where a drag was aimed is not known", scenario(openings=2, layout=SIDE, moves=THERE),
     run([records_at(P1), records_at(P2)], [P1, P2], window=W1, moved={2: W2}, aimed={}), BROKEN, "", True,
     "opening 2: where the drag to screen 2 at 100,100 was aimed is not known"),
    ("Qt 5.15.8 puts its window where the x2 screen's logical pixels say", FACTORS_12,
     run(QT5158, [F1, F2, F3], qt="5.15.8", window=Rect(100, 100, 309, 47), moved=W5158,
         frames={2: Rect(1381, 100, 544, 119), 3: Rect(99, 80, 311, 72)}, aimed={2: (1380, 100), 3: (99, 80)}),
     DISAGREE, "as recorded", False, None),
    ("Qt 6.4.2 does not", FACTORS_12,
     run([records_at(POPUP)], [POPUP], window=Rect(100, 100, 291, 44), moved={2: Rect(1382, 120, 291, 44)},
         frames={2: Rect(1381, 100, 293, 65)}, aimed={2: (1380, 100)}, unanswered=2, error=NO_MENU, status=143,
         running=False),
     BROKEN, "", True, "opening 2: the drag to screen 2 at 100,100 left the window's frame at 1381,100"),
    # Window managers that answer a drag otherwise, as measured with Qt 6.4.2 and 4.8.4: xfwm4
    # says its desktop is the first screen alone (the one monitor with an output), and keeps as
    # much of a frame dragged past it as its title bar is high (29 pixels) on it.
    ("xfwm4 keeps the window on its desktop: not run, and not held against the toolkit",
     scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1), records_at(XFWM4_POPUP), records_at(Rect(275, 162, 133, 66))],
         [P1, XFWM4_POPUP, Rect(275, 162, 133, 66)], window=W1, moved=XFWM4_MOVED, frames=XFWM4_FRAMES,
         aimed={2: (1380, 100), 3: (100, 100)}, desktop=XFWM4_DESKTOP),
     NOT_RUN, "not held against what was measured", False,
     "the set-up did not come about (a screen outside the window manager's desktop)"),
    ("the same drag under a desktop that has the second screen", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(P1), records_at(XFWM4_POPUP), records_at(Rect(275, 162, 133, 66))],
         [P1, XFWM4_POPUP, Rect(275, 162, 133, 66)], window=W1, moved=XFWM4_MOVED, frames=XFWM4_FRAMES,
         aimed={2: (1380, 100), 3: (100, 100)}, desktop=Rect(0, 0, 2560, 1024)),
     BROKEN, "", True, "opening 2: the drag to screen 2 at 100,100 left the window's frame at 1251,100, not at 1380,100"),
    ("a window the drag put off the desktop its window manager says it has", scenario(openings=2, layout=SIDE, moves=THERE),
     run([records_at(P1), records_at(P2)], [P1, P2], window=W1, moved={2: Rect(1385, 129, 291, 44)},
         frames={2: Rect(1380, 100, 301, 78)}, aimed={2: (1380, 100)}, desktop=XFWM4_DESKTOP),
     BROKEN, "", True, "opening 2: the drag to screen 2 at 100,100 left the window's frame at 1380,100, off the"),
    # Qt 4.8.4 gives the menu no height on a screen outside the work area (xfwm4's is its desktop):
    # the menu wrote records but never showed, and the run ended there.
    ("Qt 4.8.4: no menu on the screen xfwm4 kept the window off", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(Rect(280, 165, 122, 69)), logical(0, 0, 471, 0, 280, 165)], [Rect(280, 165, 122, 69)],
         qt="4.8.4", window=Rect(105, 129, 302, 47), moved={2: Rect(1256, 129, 302, 47)},
         frames={2: Rect(1251, 100, 312, 81)}, aimed={2: (1380, 100)}, desktop=XFWM4_DESKTOP, unanswered=2,
         error=NO_MENU, status=143, running=False),
     NOT_RUN, "not held against what was measured", False, "the set-up did not come about (a screen outside"),
    ("the same run's second record set, with the drag on the desktop", scenario(openings=3, layout=SIDE, moves=THERE_AND_BACK),
     run([records_at(Rect(280, 165, 122, 69)), logical(0, 0, 471, 0, 280, 165)], [Rect(280, 165, 122, 69)],
         qt="4.8.4", window=Rect(105, 129, 302, 47), moved={2: Rect(1385, 129, 302, 47)},
         frames={2: Rect(1380, 100, 312, 81)}, aimed={2: (1380, 100)}, unanswered=2, error=NO_MENU,
         status=143, running=False),
     BROKEN, "", True, "2 record sets for 1 openings"),
    # fluxbox, asked to move a window without a size (wmctrl's -1), grew its client by 22 lines
    # at every move; X11's move_window() names the size since.
    ("a drag that changed the window's size on a screen of the same factor", scenario(openings=2, moves=WITHIN),
     run([records_at(P1), records_at(Rect(571, 353, 133, 66))], [P1, Rect(571, 353, 133, 66)], window=W1,
         moved={2: Rect(401, 320, 291, 66)}, frames={2: Rect(400, 300, 293, 90)}, aimed={2: (400, 300)}),
     BROKEN, "", True, "opening 2: the drag to screen 1 at 400,300 changed the window's size from 291x44 to 291x66"),
    ("Qt 4.8.4 under Wine: negative coordinates left of the primary agree",
     scenario(openings=3, layout=LEFT_OF_PRIMARY, systems=("wine",), moves=(Move(0, 100, 100), Move(1, 0, 0))),
     run([records_at(P1), records_at(NEGATIVE), records_at(P1)], [P1, NEGATIVE, P1], qt="4.8.4",
         system="wine", window=W1, moved={2: Rect(-1179, 120, 291, 44), 3: W1}, screens=LEFT_SCREENS,
         aimed={2: (-1180, 100), 3: (0, 0)}, frames={2: Rect(-1180, 100, 293, 65), 3: Rect(0, 0, 293, 65)}),
     AGREE, "as recorded: the records agree", False, None),
    ("Wayland, Qt 5.15.8 moved onto output 2: local to it, record 3 where it was shown before",
     scenario(openings=2, layout=SIDE, systems=("wayland",), moves=THERE),
     run([records_at(P1, second=(170, 33)),
          records_at(Rect(1800, 500, 133, 66), second=(170 + 1280, 34), third=(170, 33))],
         [P1, Rect(1800, 500, 133, 66)], qt="5.15.8", system="wayland", window=W1,
         moved={2: Rect(1630, 466, 291, 44)}),
     DISAGREE, "as recorded: both records are window-local", False, None),

    ("Wayland, Qt 6.4.2 moved onto output 2: as asked, from that output's corner; record 3 as before",
     scenario(openings=2, layout=SIDE, systems=("wayland",), moves=THERE),
     run([records_at(P1, second=(170, 33)),
          records_at(Rect(1944, 523, 133, 66), second=(170 + 1280, 33), third=(170, 33))],
         [P1, Rect(1944, 523, 133, 66)], system="wayland", window=W1, moved={2: Rect(1774, 490, 291, 44)},
         requested=[P1, Rect(1944, 523, 133, 66)]),
     DISAGREE, "as recorded: both records are window-local and where the toolkit asked", False, None),
    # Weston, as measured with Qt 6.4.2: the window at Weston's place, dragged by its title bar.
    ("Weston, Qt 6.4.2 onto output 2 and back: window-local from the first output's corner",
     scenario(openings=3, layout=SIDE, systems=("weston",), moves=THERE_AND_BACK),
     run([records_at(WESTON_POPUPS[0], second=(170, 33))] * 3, WESTON_POPUPS, system="weston",
         window=WESTON_WINDOWS[0], moved={2: WESTON_WINDOWS[1], 3: WESTON_WINDOWS[2]},
         frames={2: Rect(1380, 100, 297, 77), 3: Rect(100, 100, 297, 77)}, requested=WESTON_POPUPS),
     DISAGREE, "as recorded: Weston's scene graph", False, None),
    ("Weston, Qt 6.4.2 onto output 2: records from that output's corner are not as measured",
     scenario(openings=3, layout=SIDE, systems=("weston",), moves=THERE_AND_BACK),
     run([records_at(WESTON_POPUPS[0], second=(170, 33)), records_at(WESTON_POPUPS[1], second=(1450, 33)),
          records_at(WESTON_POPUPS[2], second=(170, 33))], WESTON_POPUPS, system="weston",
         window=WESTON_WINDOWS[0], moved={2: WESTON_WINDOWS[1], 3: WESTON_WINDOWS[2]},
         frames={2: Rect(1380, 100, 297, 77), 3: Rect(100, 100, 297, 77)}, requested=WESTON_POPUPS),
     DISAGREE, "NOT as recorded", True, None),
    ("Weston, Qt 6.8.2 onto output 2 and back: from the first output's corner, as 6.4.2",
     scenario(openings=3, layout=SIDE, systems=("weston",), moves=THERE_AND_BACK),
     run([records_at(WESTON_POPUPS[0], second=(170, 33))] * 3, WESTON_POPUPS, qt="6.8.2", system="weston",
         window=WESTON_WINDOWS[0], moved={2: WESTON_WINDOWS[1], 3: WESTON_WINDOWS[2]},
         frames={2: Rect(1380, 100, 297, 77), 3: Rect(100, 100, 297, 77)}, requested=WESTON_POPUPS),
     DISAGREE, "as recorded: Weston's scene graph", False, None),
    ("Weston, Qt 6.8.2: its stale device pixel ratio warning, as measured", scenario(systems=("weston",)),
     run([], [POPUP, POPUP], qt="6.8.2", system="weston", requested=[POPUP, POPUP],
         stderr=written(records_at(POPUP, second=(170, 33))) + [WARNING] + written(records_at(POPUP, second=(170, 33)))),
     DISAGREE, "as recorded: Weston's scene graph", False, None),
    ("Weston, Qt 6.11.2: the same warning is no record", scenario(systems=("weston",)),
     run([], [POPUP, POPUP], qt="6.11.2", system="weston", requested=[POPUP, POPUP],
         stderr=written(records_at(POPUP, second=(170, 33))) + [WARNING] + written(records_at(POPUP, second=(170, 33)))),
     BROKEN, "", True, "line 4 is no record"),
    ("Weston, Qt 6.11.2 onto output 2 and back: from the corner of the output it entered last",
     scenario(openings=3, layout=SIDE, systems=("weston",), moves=THERE_AND_BACK),
     run([records_at(WESTON_POPUPS[0], second=(170, 33)), records_at(WESTON_POPUPS[1], second=(1450, 33)),
          records_at(WESTON_POPUPS[2], second=(170, 33))], WESTON_POPUPS, qt="6.11.2", system="weston",
         window=WESTON_WINDOWS[0], moved={2: WESTON_WINDOWS[1], 3: WESTON_WINDOWS[2]},
         frames={2: Rect(1380, 100, 297, 77), 3: Rect(100, 100, 297, 77)}, requested=WESTON_POPUPS),
     DISAGREE, "as recorded: Weston's scene graph", False, None),
    ("Weston, Qt 6.11.2 onto output 2: from the first output's corner, as 6.4.2, is not as measured",
     scenario(openings=3, layout=SIDE, systems=("weston",), moves=THERE_AND_BACK),
     run([records_at(WESTON_POPUPS[0], second=(170, 33))] * 3, WESTON_POPUPS, qt="6.11.2", system="weston",
         window=WESTON_WINDOWS[0], moved={2: WESTON_WINDOWS[1], 3: WESTON_WINDOWS[2]},
         frames={2: Rect(1380, 100, 297, 77), 3: Rect(100, 100, 297, 77)}, requested=WESTON_POPUPS),
     DISAGREE, "NOT as recorded", True, None),
    ("Weston, Qt 6.11.2 -reverse: kept on the output, where Weston shows the menu left of its edge",
     scenario(placement=LEFT_HALF, systems=("weston",)),
     run([records_at(Rect(952, 439, 133, 66), second=(0, 33))] * 2, [Rect(952, 439, 133, 66)] * 2, qt="6.11.2",
         system="weston", window=Rect(958, 406, 291, 44), requested=[Rect(952, 439, 133, 66)] * 2),
     DISAGREE, "as recorded: Weston's scene graph", False, None),
    ("Weston, Qt 6.11.2 -reverse: records off the output's edge are not as measured",
     scenario(placement=LEFT_HALF, systems=("weston",)),
     run([records_at(Rect(952, 439, 133, 66), second=(-6, 33))] * 2, [Rect(952, 439, 133, 66)] * 2, qt="6.11.2",
         system="weston", window=Rect(958, 406, 291, 44), requested=[Rect(952, 439, 133, 66)] * 2),
     DISAGREE, "NOT as recorded", True, None),
    ("Weston, Qt 5.15.8: the records as the compositor shows the menu, not as measured",
     scenario(systems=("weston",)),
     run([records_at(Rect(920, 800, 143, 69))] * 2, [Rect(920, 800, 143, 69)] * 2, qt="5.15.8", system="weston",
         window=Rect(750, 766, 291, 45)),
     AGREE, "NOT as recorded", True, None),
    ("Weston, Qt 5.15.8: a drag that left the frame short of its aim is broken",
     scenario(openings=2, systems=("weston",), moves=(Move(0, 400, 300),)),
     run([records_at(Rect(920, 800, 143, 69), second=(170, 34)), records_at(Rect(572, 364, 143, 69), second=(170, 34))],
         [Rect(920, 800, 143, 69), Rect(572, 364, 143, 69)], qt="5.15.8", system="weston", window=Rect(750, 766, 291, 45),
         moved={2: Rect(402, 330, 291, 45)}, frames={2: Rect(399, 300, 297, 78)}, aimed={2: (400, 300)}),
     BROKEN, "", True, "opening 2: the drag to screen 1 at 400,300 left the window's frame at 399,300"),
    # Qt's factor per screen: each screen keeps its corner and divides its size.
    ("QT_SCREEN_SCALE_FACTORS=1;2, Qt 5.6.2: from the second screen's corner, record 3 where last shown",
     FACTORS_12, run(QT562, [M1, M2, M1], qt="5.6.2", window=Rect(100, 100, 309, 47), moved=W562),
     DISAGREE, "as recorded: record 3 is right at the menu's first opening", False, None),
    ("QT_SCREEN_SCALE_FACTORS=1;2, Qt 5.6.2: a record doubled from (0, 0) is off", FACTORS_12,
     run([QT562[0], logical(805, 73, 149, 75, 280, 136), QT562[2]], [M1, M2, M1], qt="5.6.2",
         window=Rect(100, 100, 309, 47), moved=W562),
     DISAGREE, "NOT as recorded", True, None),
    ("QT_SCREEN_SCALE_FACTORS=1;1.5, Qt 6.4.2: the corner plus the offset, qRound", FACTORS_115,
     run([logical(270, 133, 133, 66), logical(1491, 98, 133, 66), logical(270, 133, 133, 66)], [POPUP, H2, POPUP],
         window=Rect(100, 100, 291, 44), moved=W642),
     AGREE, "as recorded: the records agree", False, None),
    ("QT_SCREEN_SCALE_FACTORS means nothing to Qt 5.3.2", FACTORS_12,
     run([records_at(QT532, third=(0, 0)), records_at(Rect(1581, 156, 149, 75), third=(281, 156)),
          records_at(QT532, third=(1581, 156))], [QT532, Rect(1581, 156, 149, 75), QT532], qt="5.3.2",
         window=Rect(101, 120, 309, 47), moved={2: Rect(1401, 120, 309, 47), 3: Rect(101, 120, 309, 47)}),
     DISAGREE, "as recorded: record 3's origin is (0, 0)", False, None),
    ("QT_SCREEN_SCALE_FACTORS=1;2, Qt 5.6.2: a window grown on the x2 screen is not as measured", FACTORS_12,
     run(QT562, [M1, M2, M1], qt="5.6.2", window=Rect(100, 100, 309, 47),
         moved={2: Rect(1401, 120, 400, 47), 3: Rect(100, 100, 400, 47)}),
     DISAGREE, "NOT as recorded", True, None),
    ("Qt 5.15.8: record 2's size one opening behind, the window grown and not shrunk", FACTORS_12,
     run(QT5158, [F1, F2, F3], qt="5.15.8", window=Rect(100, 100, 309, 47), moved=W5158),
     DISAGREE, "as recorded: record 3 is right at the menu's first opening, and where the menu was last shown "
     "at every later one; dragged onto a screen of a larger factor", False, None),
    ("Qt 5.15.8: record 2's size right at every opening is not as measured", FACTORS_12,
     run([QT5158[0], logical(1521, 90, 78, 48, 280, 136), logical(462, 159, 150, 75, 1521, 90)], [F1, F2, F3],
         qt="5.15.8", window=Rect(100, 100, 309, 47), moved=W5158),
     DISAGREE, "NOT as recorded", True, None),
    ("Qt 5.15.8: a window shrunk back on the x1 screen is not as measured", FACTORS_12,
     run(QT5158, [F1, F2, F3], qt="5.15.8", window=Rect(100, 100, 309, 47),
         moved={2: W5158[2], 3: Rect(100, 100, 309, 47)}),
     DISAGREE, "NOT as recorded", True, None),
    ("Qt 5.15.8: a window not grown on the x2 screen is not as measured", FACTORS_12,
     run(QT5158, [F1, F2, F3], qt="5.15.8", window=Rect(100, 100, 309, 47),
         moved={2: Rect(1402, 120, 309, 47), 3: Rect(100, 100, 309, 47)}),
     DISAGREE, "NOT as recorded", True, None),
    ("record 2's size neither the shown nor the one last shown", FACTORS_12,
     run([QT5158[0], logical(1521, 90, 100, 75, 280, 136), QT5158[2]], [F1, F2, F3], qt="5.15.8",
         window=Rect(100, 100, 309, 47), moved=W5158),
     DISAGREE, "NOT as recorded", True, None),
    ("Qt 6.4.2: no menu for a real click on the x2 screen", FACTORS_12,
     run([records_at(POPUP)], [POPUP], window=Rect(100, 100, 291, 44), moved={2: Rect(1381, 120, 291, 44)},
         unanswered=2, error=NO_MENU, status=143, running=False),
     DISAGREE, "as recorded: the records agree; dragged onto a screen of twice the factor", False, None),
    ("Qt 6.4.2: a menu on the x2 screen is not as measured", FACTORS_12,
     run([records_at(POPUP), logical(1341, 73, 133, 66), records_at(POPUP)], [POPUP, Rect(1402, 146, 266, 132), POPUP],
         window=Rect(100, 100, 291, 44), moved={2: Rect(1381, 120, 291, 44), 3: Rect(100, 100, 291, 44)}),
     AGREE, "NOT as recorded", True, None),
    ("Qt 6.4.2: no menu on the x1.5 screen is not as measured", FACTORS_115,
     run([records_at(POPUP)], [POPUP], window=Rect(100, 100, 291, 44), moved={2: Rect(1381, 120, 291, 44)},
         unanswered=2, error=NO_MENU, status=143, running=False),
     DISAGREE, "NOT as recorded", True, None),
    ("no menu from a version never measured", FACTORS_12,
     run([records_at(POPUP)], [POPUP], qt="7.0.0", window=Rect(100, 100, 291, 44),
         moved={2: Rect(1381, 120, 291, 44)}, unanswered=2, error=NO_MENU, status=143, running=False),
     DISAGREE, "new behaviour", False, None),
    ("no menu, and a record set too many", FACTORS_12,
     run([records_at(POPUP), records_at(POPUP)], [POPUP], window=Rect(100, 100, 291, 44),
         moved={2: Rect(1381, 120, 291, 44)}, unanswered=2, error=NO_MENU, status=143, running=False),
     BROKEN, "", True, "2 record sets for 1 openings"),
    ("Qt 4.8.4 under Wine: negative y on the screen above the primary",
     scenario(openings=3, layout=ABOVE_PRIMARY, systems=("wine",), moves=(Move(0, 100, 100), Move(1, 0, 0))),
     run([records_at(P1), records_at(UPPER), records_at(P1)], [P1, UPPER, P1], qt="4.8.4", system="wine",
         window=W1, moved={2: Rect(101, -880, 291, 44), 3: W1}, screens=UPPER_SCREENS,
         aimed={2: (100, -924), 3: (0, 0)}, frames={2: Rect(100, -924, 293, 65), 3: Rect(0, 0, 293, 65)}),
     AGREE, "as recorded: the records agree", False, None),
    ("Wayland, Qt 6.4.2 moved onto output 2: window-local without its corner is not as measured",
     scenario(openings=3, layout=SIDE, systems=("wayland",), moves=THERE_AND_BACK),
     run([records_at(P1, second=(170, 33)), records_at(O2_POPUP, second=(170, 33)),
          records_at(O3_POPUP, second=(170, 33), third=(170, 33))], [P1, O2_POPUP, O3_POPUP], system="wayland",
         requested=[P1, O2_POPUP, O3_POPUP], window=W1, moved={2: O2_WINDOW, 3: O3_WINDOW}),
     DISAGREE, "NOT as recorded", True, None),
    ("Wayland, Qt 6.11.2 -reverse: a menu asked for left of the window is kept on the output",
     scenario(placement=LEFT_HALF, systems=("wayland",)),
     run([records_at(Rect(94, 133, 133, 66), second=(0, 33))] * 2, [Rect(94, 133, 133, 66)] * 2, qt="6.11.2",
         system="wayland", requested=[Rect(94, 133, 133, 66)] * 2, window=Rect(100, 100, 297, 44)),
     DISAGREE, "as recorded: both records are window-local", False, None),
    ("Wayland, Qt 6.11.2 -reverse: records where it asked, off the output, are not as measured",
     scenario(placement=LEFT_HALF, systems=("wayland",)),
     run([records_at(Rect(94, 133, 133, 66), second=(-6, 33))] * 2, [Rect(94, 133, 133, 66)] * 2, qt="6.11.2",
         system="wayland", requested=[Rect(94, 133, 133, 66)] * 2, window=Rect(100, 100, 297, 44)),
     DISAGREE, "NOT as recorded", True, None),
    ("Wayland, Qt 6.8.2: its warning after a change of output scale, as measured",
     scenario(systems=("wayland",)),
     run([], [POPUP, POPUP], qt="6.8.2", system="wayland", requested=[POPUP, POPUP],
         stderr=written(records_at(POPUP, second=(170, 33))) + [WARNING] + written(records_at(POPUP, second=(170, 33)))),
     DISAGREE, "as recorded: both records are window-local", False, None),
    ("Wayland, Qt 6.4.2: the same warning is no record", scenario(systems=("wayland",)),
     run([], [POPUP, POPUP], system="wayland", requested=[POPUP, POPUP],
         stderr=written(records_at(POPUP, second=(170, 33))) + [WARNING] + written(records_at(POPUP, second=(170, 33)))),
     BROKEN, "", True, "line 4 is no record"),
    ("Wayland, Qt 6.8.2: another line is still no record", scenario(systems=("wayland",)),
     run([], [POPUP, POPUP], qt="6.8.2", system="wayland", requested=[POPUP, POPUP],
         stderr=written(records_at(POPUP, second=(170, 33))) + ["qt.qpa.wayland: something else"]
         + written(records_at(POPUP, second=(170, 33)))),
     BROKEN, "", True, "line 4 is no record"),

    # GNOME Shell, as measured: Qt's client area inside its own decoration (the shell's frame at
    # 44,50), the menu where the shell's Eval has it.
    ("GNOME Shell, Qt 6.4.2: both records window-local, from the client area", scenario(systems=("gnome",)),
     run([records_at(G_POPUP, second=(170, 33))] * 2, [G_POPUP] * 2, system="gnome", window=G_WINDOW,
         requested=[G_POPUP] * 2),
     DISAGREE, "as recorded: both records are window-local, from the client area", False, None),
    ("GNOME Shell, Qt 6.4.2: records from the frame's corner are not as measured", scenario(systems=("gnome",)),
     run([records_at(G_POPUP, second=(173, 63))] * 2, [G_POPUP] * 2, system="gnome", window=G_WINDOW,
         requested=[G_POPUP] * 2),
     DISAGREE, "NOT as recorded", True, None),
    ("GNOME Shell, Qt 6.4.2 on the small screen: where it asked, below, not where the shell moved it",
     scenario(layout=SMALL, placement=ABOVE, systems=("gnome",)),
     run([records_at(G_MOVED_UP, second=(170, 33))] * 2, [G_MOVED_UP] * 2, system="gnome", window=G_SMALL,
         requested=[Rect(195, 115, 133, 66)] * 2),
     DISAGREE, "as recorded", False, None),
    ("GNOME Shell, Qt 6.4.2 on the small screen: records where the shell moved it are not as measured",
     scenario(layout=SMALL, placement=ABOVE, systems=("gnome",)),
     run([records_at(G_MOVED_UP, second=(170, -32))] * 2, [G_MOVED_UP] * 2, system="gnome", window=G_SMALL,
         requested=[Rect(195, 115, 133, 66)] * 2),
     DISAGREE, "NOT as recorded", True, None),
    ("GNOME Shell, Qt 6.4.2 dragged onto monitor 2 and back: no output's corner in the records",
     scenario(openings=3, layout=SIDE, systems=("gnome",), moves=THERE_AND_BACK),
     run([records_at(p, second=(170, 33)) for p in G_THERE_AND_BACK], G_THERE_AND_BACK, system="gnome",
         window=G_WINDOW, requested=G_THERE_AND_BACK, moved=G_MOVED, frames=G_FRAMES),
     DISAGREE, "as recorded", False, None),
    ("GNOME Shell, Qt 6.4.2 on monitor 2: records from its corner, as under sway, are not as measured",
     scenario(openings=3, layout=SIDE, systems=("gnome",), moves=THERE_AND_BACK),
     run([records_at(G_THERE_AND_BACK[0], second=(170, 33)), records_at(G_THERE_AND_BACK[1], second=(1450, 33)),
          records_at(G_THERE_AND_BACK[2], second=(170, 33))], G_THERE_AND_BACK, system="gnome",
         window=G_WINDOW, requested=G_THERE_AND_BACK, moved=G_MOVED, frames=G_FRAMES),
     DISAGREE, "NOT as recorded", True, None),
    ("GNOME Shell, Qt 6.8.2 on monitor 2: window-local, as 6.4.2",
     scenario(openings=3, layout=SIDE, systems=("gnome",), moves=THERE_AND_BACK),
     run([records_at(p, second=(170, 33)) for p in G_THERE_AND_BACK], G_THERE_AND_BACK, qt="6.8.2", system="gnome",
         window=G_WINDOW, requested=G_THERE_AND_BACK, moved=G_MOVED, frames=G_FRAMES),
     DISAGREE, "as recorded", False, None),
    ("GNOME Shell, Qt 6.11.2 on monitor 2: from that monitor's corner",
     scenario(openings=3, layout=SIDE, systems=("gnome",), moves=THERE_AND_BACK),
     run([records_at(G_THERE_AND_BACK[0], second=(170, 33)), records_at(G_THERE_AND_BACK[1], second=(1450, 33)),
          records_at(G_THERE_AND_BACK[2], second=(170, 33))], G_THERE_AND_BACK, qt="6.11.2", system="gnome",
         window=G_WINDOW, requested=G_THERE_AND_BACK, moved=G_MOVED, frames=G_FRAMES),
     DISAGREE, "as recorded", False, None),
    ("GNOME Shell, Qt 6.11.2 on monitor 2 without its corner, as 6.4.2, is not as measured",
     scenario(openings=3, layout=SIDE, systems=("gnome",), moves=THERE_AND_BACK),
     run([records_at(p, second=(170, 33)) for p in G_THERE_AND_BACK], G_THERE_AND_BACK, qt="6.11.2",
         system="gnome", window=G_WINDOW, requested=G_THERE_AND_BACK, moved=G_MOVED, frames=G_FRAMES),
     DISAGREE, "NOT as recorded", True, None),
    ("GNOME Shell, a frame's move_frame() that left it a pixel off",
     scenario(openings=3, layout=SIDE, systems=("gnome",), moves=THERE_AND_BACK),
     run([records_at(p, second=(170, 33)) for p in G_THERE_AND_BACK], G_THERE_AND_BACK, system="gnome",
         window=G_WINDOW, requested=G_THERE_AND_BACK, moved=G_MOVED, frames=G_FRAMES,
         aimed={2: (1380, 100), 3: (100, 101)}),
     BROKEN, "", True, "opening 3: the drag to screen 1 at 100,100 left the window's frame at 100,100, not at 100,101"),
    ("GNOME Shell, Qt 6.4.2: where the program asked for the menu is not known", scenario(systems=("gnome",)),
     run([records_at(G_POPUP, second=(170, 33))] * 2, [G_POPUP] * 2, system="gnome", window=G_WINDOW,
         requested=[G_POPUP]),
     BROKEN, "", True, "opening 2: where the program asked for the menu is not known"),
    ("GNOME Shell, Qt 5.15.8 on the small screen: the menu not flipped, as measured",
     replace(SMALL_SCREEN, systems=("gnome",)),
     run([records_at(Rect(195, 115, 143, 69), second=(170, 34))] * 2, [Rect(195, 115, 143, 69)] * 2, qt="5.15.8",
         system="gnome", window=Rect(25, 81, 291, 45), requested=[Rect(195, 115, 143, 69)] * 2),
     NOT_RUN, "as recorded: it did not come about when measured either", False, "the set-up did not come about"),

    # The set-up: a scenario that did not come about is not run, never agree; a failure only
    # where it was measured to come about.
    ("the menu did not open upwards, a version never measured", scenario(layout=SMALL, placement=ABOVE),
     run([GOOD, GOOD], [POPUP, POPUP], qt="7.0.0"), NOT_RUN, "", False, "the set-up did not come about (above)"),
    ("the menu did not open upwards where it was measured to", scenario(layout=SMALL, placement=ABOVE),
     run([GOOD, GOOD], [POPUP, POPUP]), NOT_RUN, "NOT as recorded: it came about when measured", True,
     "the set-up did not come about (above)"),
    ("the menu did not open upwards on Qt 6.4.2 under Weston, as measured",
     replace(SMALL_SCREEN, systems=("weston",)),
     run([records_at(Rect(482, 130, 133, 66), second=(170, 33))] * 2, [Rect(482, 130, 133, 66)] * 2,
         system="weston", window=Rect(312, 97, 291, 44)), NOT_RUN,
     "as recorded: it did not come about when measured either", False, "the set-up did not come about (above)"),
    ("the menu did not open upwards on Qt 5.15.8 under sway, as measured", SMALL_SCREEN,
     run([records_at(Rect(270, 134, 143, 69), second=(170, 34))] * 2, [Rect(270, 134, 143, 69)] * 2, qt="5.15.8",
         system="wayland"), NOT_RUN, "as recorded: it did not come about when measured either", False,
     "the set-up did not come about (above)"),
    ("the menu opened upwards the first time only", scenario(layout=SMALL, placement=ABOVE),
     run([records_at(FLIPPED), GOOD], [FLIPPED, POPUP]), NOT_RUN, "NOT as recorded", True,
     "the set-up did not come about"),
    ("the menu did not open in the window's left half", scenario(placement=LEFT_HALF),
     run([GOOD, GOOD], [POPUP, POPUP], qt="7.0.0"), NOT_RUN, "", False, "the set-up did not come about (left half)"),
    ("the window does not span the screens", scenario(layout=TWO, placement=SPANS),
     run([GOOD, GOOD], [POPUP, POPUP], window=Rect(400, 100, 291, 44)), NOT_RUN, "NOT as recorded", True,
     "the set-up did not come about (window spans the screens)"),
    ("the menu opened above the window, not below", scenario(),
     run([records_at(FLIPPED)] * 2, [FLIPPED, FLIPPED]), NOT_RUN, "NOT as recorded", True,
     "the set-up did not come about (below)"),
    ("a broken run is broken, set-up or not", scenario(layout=SMALL, placement=ABOVE),
     run([GOOD, GOOD], [POPUP, POPUP], status=1), BROKEN, "", True, "closing the window"),

    # KWin: its script's place of the menu; the records where the program asked, from (0, 0).
    ("KWin, Qt 6.4.2 onto output 2 and back: from (0, 0) on either output",
     scenario(openings=3, layout=SIDE, systems=("kwin",), moves=THERE_AND_BACK),
     run([records_at(P1, second=(170, 33)), records_at(P2, second=(170, 33)), records_at(P1, second=(170, 33))],
         [P1, P2, P1], system="kwin", requested=[P1, P2, P1], window=W1, moved={2: W2, 3: W1}),
     DISAGREE, KWIN_LOCAL, False, None),
    ("KWin, Qt 6.4.2 onto output 2: from that output's corner is not as measured",
     scenario(openings=3, layout=SIDE, systems=("kwin",), moves=THERE_AND_BACK),
     run([records_at(P1, second=(170, 33)), records_at(P2, second=(1450, 33)), records_at(P1, second=(170, 33))],
         [P1, P2, P1], system="kwin", requested=[P1, P2, P1], window=W1, moved={2: W2, 3: W1}),
     DISAGREE, "NOT as recorded", True, None),
    ("KWin, Qt 6.4.2 on the small screen: where it asked, not where KWin flipped it",
     replace(SMALL_SCREEN, systems=("kwin",)),
     run([records_at(FLIPPED, second=(170, 33))] * 2, [FLIPPED, FLIPPED], system="kwin", requested=[POPUP, POPUP]),
     DISAGREE, KWIN_LOCAL, False, None),
    ("KWin, Qt 6.4.2: records that follow KWin's flip are not as measured", replace(SMALL_SCREEN, systems=("kwin",)),
     run([records_at(FLIPPED, second=(170, -32))] * 2, [FLIPPED, FLIPPED], system="kwin", requested=[POPUP, POPUP]),
     DISAGREE, "NOT as recorded", True, None),
    ("KWin, Qt 5.15.8 on the small screen: slid, not flipped, as measured", replace(SMALL_SCREEN, systems=("kwin",)),
     run([records_at(KWIN_SLID, second=(170, 34))] * 2, [KWIN_SLID] * 2, qt="5.15.8", system="kwin",
         requested=[KWIN_BELOW] * 2),
     NOT_RUN, "as recorded: it did not come about when measured either", False, "the set-up did not come about (above)"),
    ("KWin, Qt 5.15.8 -reverse: window-local", scenario(placement=LEFT_HALF, systems=("kwin",)),
     run([records_at(Rect(100, 134, 143, 69), second=(0, 34))] * 2, [Rect(100, 134, 143, 69)] * 2, qt="5.15.8",
         system="kwin", requested=[Rect(100, 134, 143, 69)] * 2),
     DISAGREE, KWIN_LOCAL, False, None),
    ("KWin, Qt 6.8.2 onto output 2 and back: from (0, 0) on either output, as 6.4.2",
     scenario(openings=3, layout=SIDE, systems=("kwin",), moves=THERE_AND_BACK),
     run([records_at(P1, second=(170, 33)), records_at(P2, second=(170, 33)), records_at(P1, second=(170, 33))],
         [P1, P2, P1], qt="6.8.2", system="kwin", requested=[P1, P2, P1], window=W1, moved={2: W2, 3: W1}),
     DISAGREE, KWIN_LOCAL, False, None),
    ("KWin, Qt 6.8.2: its stale device pixel ratio warning, as measured", scenario(systems=("kwin",)),
     run([], [POPUP, POPUP], qt="6.8.2", system="kwin", requested=[POPUP, POPUP],
         stderr=written(records_at(POPUP, second=(170, 33))) + [WARNING] + written(records_at(POPUP, second=(170, 33)))),
     DISAGREE, KWIN_LOCAL, False, None),
    ("KWin, Qt 6.8.2 on the small screen: slid, not flipped, as measured", replace(SMALL_SCREEN, systems=("kwin",)),
     run([records_at(Rect(270, 104, 133, 66), second=(170, 33))] * 2, [Rect(270, 104, 133, 66)] * 2, qt="6.8.2",
         system="kwin", requested=[POPUP] * 2),
     NOT_RUN, "as recorded: it did not come about when measured either", False, "the set-up did not come about (above)"),
    ("KWin, Qt 6.11.2 onto output 2 and back: from the corner of the output it is on",
     scenario(openings=3, layout=SIDE, systems=("kwin",), moves=THERE_AND_BACK),
     run([records_at(P1, second=(170, 33)), records_at(P2, second=(1450, 33)), records_at(P1, second=(170, 33))],
         [P1, P2, P1], qt="6.11.2", system="kwin", requested=[P1, P2, P1], window=W1, moved={2: W2, 3: W1}),
     DISAGREE, "as recorded: both records are window-local and where the toolkit asked", False, None),
    ("KWin, Qt 6.11.2 onto output 2: from (0, 0) there, as 6.4.2, is not as measured",
     scenario(openings=3, layout=SIDE, systems=("kwin",), moves=THERE_AND_BACK),
     run([records_at(P1, second=(170, 33)), records_at(P2, second=(170, 33)), records_at(P1, second=(170, 33))],
         [P1, P2, P1], qt="6.11.2", system="kwin", requested=[P1, P2, P1], window=W1, moved={2: W2, 3: W1}),
     DISAGREE, "NOT as recorded", True, None),
    ("KWin: where the program asked for the menu is not known", scenario(systems=("kwin",)),
     run([records_at(POPUP, second=(170, 33))] * 2, [POPUP, POPUP], system="kwin", requested=[POPUP]),
     BROKEN, "", True, "opening 2: where the program asked for the menu is not known"),
]


class JudgeTest(unittest.TestCase):
    def test_table(self):
        for name, s, r, outcome, recorded, failed, reason in CASES:
            with self.subTest(name):
                j = judge.judge(s, r, s.systems[0])
                self.assertEqual(j.outcome, outcome, j.summary())
                self.assertTrue(j.recorded().startswith(recorded), j.recorded())
                self.assertEqual(bool(recorded), bool(j.recorded()))
                self.assertEqual(j.failed, failed, j.summary() + " / " + j.recorded())
                self.assertTrue(j.summary().startswith(outcome), j.summary())
                if reason:
                    found = j.reasons if outcome == BROKEN else j.unmet
                    self.assertTrue(any(text.startswith(reason) for text in found), found)
                elif outcome in (AGREE, DISAGREE):
                    self.assertEqual((j.reasons, j.unmet), ([], []))
                if outcome != BROKEN:
                    self.assertEqual(len(j.openings), sum(1 for p in r.shown() if p.records))

    def test_verdict_names_what_differs(self):
        # The verdict names each opening and record that differ, and only those.
        sets12 = [QT5158[0], QT5158[1], logical(462, 159, 78, 48, 1521, 90)]
        for name, s, r, want in [
            ("record 3 at the first opening only", scenario(),
             run([records_at(POPUP, third=(0, 0)), GOOD], [POPUP, POPUP], qt="7.0.0"),
             "disagree (opening 1: record 3 x +270, y +133)"),
            ("record 2 at the second only", scenario(),
             run([GOOD, records_at(POPUP, second=(260, 130), third=(270, 133))], [POPUP, POPUP], qt="7.0.0"),
             "disagree (opening 2: record 2 x +10, y +3)"),
            ("both records, left of and above the screen", scenario(),
             run([records_at(POPUP, second=(-30, -1))] * 2, [POPUP, POPUP], qt="7.0.0"),
             "disagree (opening 1: record 2 x +300, y +134, record 3 x +300, y +134; "
             "opening 2: record 2 x +300, y +134, record 3 x +300, y +134)"),
            ("record 2's size alone", scenario(),
             run([GOOD, records_at(POPUP, size=(134, 66))], [POPUP, POPUP], qt="7.0.0"),
             "disagree (opening 2: record 2's size 134x66, shown 133x66)"),
            ("record 2's size one opening behind, scaled", FACTORS_12,
             run(sets12, [F1, F2, F3], qt="5.15.8", window=Rect(100, 100, 309, 47), moved=W5158),
             "disagree (opening 2: record 3 x +1482, y +44, record 2's size 150x75 (scaled 300x150), shown 156x96: "
             "the size it was last shown at; opening 3: record 3 x -1300, y -21, record 2's size 78x48, shown 150x75: "
             "the size it was last shown at)"
             "; the window 309x47 on ×1, 542x94 on ×2, 542x94 on ×1"),
            ("no menu for a real click", FACTORS_12,
             run([records_at(POPUP)], [POPUP], window=Rect(100, 100, 291, 44), moved={2: Rect(1381, 120, 291, 44)},
                 unanswered=2, error=NO_MENU, status=143, running=False),
             "disagree (opening 2: no menu for a real click on the button (the window at 1381,120 on screen 2, "
             "factor 2)); the window 291x44 on ×1, 291x44 on ×2; the exit status was not checked: the driver failed"),
            ("agree", scenario(), run([GOOD, GOOD], [POPUP, POPUP]), "agree"),
        ]:
            with self.subTest(name):
                self.assertEqual(judge.judge(s, r, "x11").summary(), want)


class UnlikeTest(unittest.TestCase):
    """A run NOT as recorded says what differs from the finding: the opening, the record (or the
    window, or the menu for a real click), what was seen and what was expected."""

    def test_every_run_not_as_recorded_says_why(self):
        for name, s, r, *_ in CASES:
            j = judge.judge(s, r, s.systems[0])
            if j.judged and j.finding is not None and not j.as_recorded:
                with self.subTest(name):
                    self.assertTrue(j.unlike, j.summary())
                    self.assertTrue(j.recorded().endswith("; differing: " + "; ".join(j.unlike)), j.recorded())
                    self.assertTrue(j.recorded("A").startswith("NOT as recorded (A): opening "), j.recorded("A"))

    def test_what_differs(self):
        cases = {c[0]: c[1:3] for c in CASES}
        for name, (s, r), want in [
            # A tester's sway that tiled the window: floated, it kept the tiled size and reached
            # over the second output; the records were from the first output's corner.
            ("the window at its tiled size over two outputs, Qt 5.15.8", kept_tiled_size(),
             ["opening 1: record 2 at 854,523, expected 2134,523", "opening 1: record 3 at 854,523, expected 2134,523",
              "opening 2: record 2 at 854,523, expected 2134,523", "opening 2: record 3 at 854,523, expected 2134,523"]),
            ("record 3 right at the first opening, Qt 5.3.2", cases["Qt 5.3.2 agrees at the first opening"],
             ["opening 1: record 3 at 281,156, expected 0,0"]),
            ("record 3 scaled", cases["QT_SCALE_FACTOR=2: a record one pixel off is two"],
             ["opening 2: record 3 at 271,133 (scaled 542,266), expected 540,266"]),
            ("record 2's size", cases["record 2's width is not the shown width"],
             ["opening 2: record 2's size 134x66, expected 133x66, as shown"]),
            ("record 2's size right where it was measured one opening behind",
             cases["Qt 5.15.8: record 2's size right at every opening is not as measured"],
             ["opening 2: record 2's size 78x48, expected 150x75, the size it was last shown at",
              "opening 3: record 2's size 150x75 (scaled 300x150), expected 156x96, the size it was last shown at"]),
            ("the window grown where it keeps its size",
             cases["QT_SCREEN_SCALE_FACTORS=1;2, Qt 5.6.2: a window grown on the x2 screen is not as measured"],
             ["opening 2: the window 400x47, expected 309x47, as before"]),
            ("the window not grown where it grows", cases["Qt 5.15.8: a window not grown on the x2 screen is not as measured"],
             ["opening 2: the window 309x47, expected larger than 309x47 on ×2"]),
            ("a menu where none opened when measured", cases["Qt 6.4.2: a menu on the x2 screen is not as measured"],
             ["opening 2: a menu for a real click on the button, expected none on ×2"]),
            ("no menu where one opened when measured", cases["Qt 6.4.2: no menu on the x1.5 screen is not as measured"],
             ["opening 2: no menu for a real click on the button, expected one"]),
            ("as recorded: nothing", cases["Qt 5.3.2: record 3 at (0, 0) at the first opening"], []),
        ]:
            with self.subTest(name):
                j = judge.judge(s, r, s.systems[0])
                self.assertEqual(j.unlike, want)
                self.assertEqual(j.recorded("A"), "as recorded (A)" if not want else "NOT as recorded (A): " + "; ".join(want))


class KnownMessagesTest(unittest.TestCase):
    """The toolkit's lines of a window system's gaps, as the tests' BLACKLIST names them: set
    aside with a note where they apply; any other foreign line still breaks the run."""
    GAP = judge.KnownMessage("wine", ("6.8.2",), "EnableNonClientDpiScaling() failed", "Wine lacks the call", "always")
    LINE = "EnableNonClientDpiScaling() failed for HWND 0x10064 (120) (Call not implemented.)"

    def test_set_aside(self):
        sets = written(GOOD)[:2] + [self.LINE] + written(GOOD)[2:] + written(GOOD)
        for name, qt, system, lines, outcome, note in [
            ("inside an opening, Qt 6.8.2 under Wine", "6.8.2", "wine", sets, AGREE, "set aside (1×)"),
            ("a release of the same series", "6.8.3", "wine", sets, AGREE, "set aside (1×)"),
            ("another series", "6.11.2", "wine", sets, BROKEN, "line 3 is no record"),
            ("another window system", "6.8.2", "x11", sets, BROKEN, "line 3 is no record"),
            ("another line", "6.8.2", "wine", written(GOOD) + ["qt.qpa.window: unknown"] + written(GOOD),
             BROKEN, "line 4 is no record"),
        ]:
            with self.subTest(name):
                s = scenario(systems=(system,))
                j = judge.judge(s, run([], [POPUP, POPUP], qt=qt, system=system, stderr=lines), system, [self.GAP])
                self.assertEqual(j.outcome, outcome, j.summary())
                self.assertIn(note, j.summary())
                if outcome == AGREE:
                    self.assertEqual(len(j.openings), 2)


class RoundingTest(unittest.TestCase):
    def test_q_round(self):
        # qRound: halves up in Qt 4 and 5; in Qt 6 negative halves away from zero.
        for value, generation, want in [
            (199.5, 6, 200), (199.5, 5, 200), (199.49, 6, 199), (0.5, 6, 1), (0.5, 4, 1),
            (-0.5, 6, -1), (-0.5, 5, 0), (-151.5, 6, -152), (-151.5, 5, -151), (-151.49, 6, -151),
            (-151.51, 5, -152), (2.0, 6, 2), (-2.0, 6, -2), (0.0, 6, 0),
        ]:
            with self.subTest(value=value, generation=generation):
                self.assertEqual(q_round(value, generation), want)

    def test_scaled(self):
        for value, factor, generation, want in [
            (133, 1.5, 6, 200), (66, 1.5, 6, 99), (270, 1.5, 6, 405), (-101, 1.5, 6, -152),
            (-101, 1.5, 5, -151), (133, 2.0, 6, 266), (133, 1.0, 4, 133),
        ]:
            with self.subTest(value=value, factor=factor, generation=generation):
                self.assertEqual(scaled(value, factor, generation), want)


class ScalingTest(unittest.TestCase):
    def test_points(self):
        # factors, Qt, a logical point -> its screen, the point in the window system's pixels
        for factors, qt, point, screen, want in [
            ((1, 2), "5.6.2", (1445, 73), 1, (1610, 146)),
            ((1, 2), "5.6.2", (280, 136), 0, (280, 136)),
            ((1, 2), "5.6.2", (1279, 10), 0, (1279, 10)),
            ((1, 2), "5.6.2", (1280, 10), 1, (1280, 20)),      # the second screen starts at its corner
            ((1, 2), "5.6.2", (1919, 511), 1, (2558, 1022)),
            ((1, 2), "5.6.2", (1500, 600), 1, (1720, 1200)),   # below the second screen's 512: the nearest
            ((1, 1.5), "6.4.2", (1491, 98), 1, (1597, 147)),   # 316.5 rounds up
            ((2, 1), "6.4.2", (213, 122), 0, (426, 244)),
            ((2, 1), "6.4.2", (700, 10), 0, (1400, 20)),       # between 640 and 1280: the nearer screen
            ((2, 1), "6.4.2", (1200, 10), 1, (1200, 10)),
            ((1, 2), "5.3.2", (1445, 73), 1, (1445, 73)),      # the factors mean nothing before 5.6
        ]:
            with self.subTest(factors=factors, qt=qt, point=point):
                scaling = judge.Scaling(scenario(layout=SIDE, screen_factors=factors), qt, "x11")
                self.assertEqual((scaling.screen_of(*point), scaling.point(*point)), (screen, want))

    def test_xwayland_as_x11(self):
        # Qt's xcb in Xwayland scales by its factors as on Xvfb.
        scaling = judge.Scaling(scenario(layout=SIDE, screen_factors=(1, 2)), "5.6.2", "xwayland")
        self.assertEqual((scaling.factors, scaling.point(1445, 73)), ([1, 2], (1610, 146)))

    def test_not_x11(self):
        for system in ("wine", "wayland"):
            with self.subTest(system):
                scaling = judge.Scaling(scenario(layout=SIDE, screen_factors=(1, 2), qt_scale=2), "6.4.2", system)
                self.assertEqual((scaling.factors, scaling.point(1445, 73)), ([1.0, 1.0], (1445, 73)))

    def test_windows_dpi(self):
        # Qt 6 is per-monitor DPI aware on Windows and scales by LogPixels / 96; Qt 4.8 and 5
        # leave it to Windows (Wine does not scale them).
        for qt, dpi, factors in [("6.8.2", 144, [1.5]), ("6.8.2", 0, [1.0]), ("5.15.8", 144, [1.0]),
                                 ("4.8.4", 144, [1.0])]:
            with self.subTest(qt=qt, dpi=dpi):
                self.assertEqual(judge.Scaling(scenario(layout=Layout(dpi=dpi)), qt, "wine").factors, factors)

    def test_environment(self):
        # The factors go to the program from the scenario's fields alone.
        for s, want in [
            (scenario(screen_factors=(1, 1.5)), (("QT_SCREEN_SCALE_FACTORS", "1;1.5"),)),
            (scenario(qt_scale=2.0), (("QT_SCALE_FACTOR", "2"),)),
            (scenario(), ()),
        ]:
            with self.subTest(want=want):
                self.assertEqual(s.env, want)


class LayoutTest(unittest.TestCase):
    def test_screens(self):
        for layout, screens, picture in [
            (Layout(), [Rect(0, 0, 1280, 1024)], 1),
            (SIDE, [Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024)], 1),
            (ABOVE_PRIMARY, [Rect(0, 0, 1280, 1024), Rect(0, 1024, 1280, 1024)], 1),
            (Layout(output_scales=(2,)), [Rect(0, 0, 640, 512)], 2),
            (Layout(second="1280x1024", output_scales=(1, 2)), [Rect(0, 0, 1280, 1024), Rect(1280, 0, 640, 512)], 2),
            (Layout(second="1280x1024", output_scales=(2,)), [Rect(0, 0, 640, 512), Rect(640, 0, 1280, 1024)], 2),
        ]:
            with self.subTest(layout=layout):
                self.assertEqual((layout.screens(), layout.picture_scale), (screens, picture))


class FindingsTest(unittest.TestCase):
    def test_series_and_inferred(self):
        # qt, system -> a version of the finding that applies (None: nothing measured applies), how
        for qt, system, version, how in [
            ("6.4.2", "x11", "6.4.2", ""),
            ("6.4.3", "x11", "6.4.2", "the 6.4 series, measured on 6.4.2"),
            ("6.4.0", "wayland", "6.4.2", "the 6.4 series, measured on 6.4.2"),
            ("5.15.9", "x11", "5.15.8", "the 5.15 series, measured on 5.15.8"),
            ("5.15.2", "wayland", "5.15.8", "the 5.15 series, measured on 5.15.8"),
            ("4.8.7", "wine", "4.8.4", "the 4.8 series, measured on 4.8.4"),
            ("5.6.0", "x11", "5.6.2", "the 5.6 series, measured on 5.6.2"),
            # Between two measured versions that behave alike.
            ("6.6.3", "x11", "6.4.2", "inferred from 6.4.2 and 6.8.2, measured alike"),
            ("6.9.1", "x11", "6.8.2", "inferred from 6.8.2 and 6.11.2, measured alike"),
            ("5.10.1", "wine", "5.7.1", "inferred from 5.7.1 and 5.15.8, measured alike"),
            ("5.4.0", "x11", "5.4.2", "the 5.4 series, measured on 5.4.2"),
            # Between versions that behave otherwise, beyond the last, before the first, elsewhere.
            ("5.10.1", "x11", None, ""),
            ("5.2.1", "x11", None, ""),
            ("6.9.1", "wayland", None, ""),
            ("7.0.0", "x11", None, ""),
            ("4.7.6", "x11", None, ""),
            ("6.4.2", "wine", None, ""),
            ("4.8.4", "wayland", None, ""),
            ("unknown", "x11", None, ""),
        ]:
            with self.subTest(qt=qt, system=system):
                basis = judge.finding_for(qt, system)
                self.assertEqual(basis is not None and version in basis.finding.versions and system in basis.finding.systems,
                                 version is not None, basis)
                self.assertEqual(basis.how if basis else "", how)

    def test_a_release_of_a_measured_series(self):
        # Record 3 at (0, 0) at every opening: a release of a series measured otherwise fails, one
        # that behaves as its series does not.
        zero = [records_at(POPUP, third=(0, 0))] * 2
        for qt, system, sets, recorded, failed in [
            ("6.4.3", "x11", zero, "NOT as recorded (the 6.4 series, measured on 6.4.2)", True),
            ("5.15.9", "x11", zero, "NOT as recorded (the 5.15 series, measured on 5.15.8)", True),
            ("6.4.3", "x11", [GOOD, GOOD], "as recorded (the 6.4 series, measured on 6.4.2)", False),
            ("6.6.0", "x11", zero, "NOT as recorded (inferred from 6.4.2 and 6.8.2, measured alike)", True),
            ("7.0.0", "x11", zero, "new behaviour: Qt 7.0.0 was never measured on x11", False),
        ]:
            with self.subTest(qt=qt, sets=sets):
                j = judge.judge(scenario(), run(sets, [POPUP, POPUP], qt=qt), system)
                self.assertTrue(j.recorded().startswith(recorded), j.recorded())
                self.assertEqual(j.failed, failed)

    def test_unreached_names_scenarios(self):
        for f in judge.FINDINGS + judge.AGREEING:
            for slug in f.unreached:
                with self.subTest(slug):
                    self.assertEqual(scenarios.find(slug).slug, slug)

    def test_each_fact_once(self):
        # No series is measured twice on one window system: a release of it would have two.
        seen = set()
        for f in judge.FINDINGS + judge.AGREEING:
            for qt in f.versions:
                for system in f.systems:
                    self.assertNotIn((toolkit.series(qt), system), seen)
                    seen.add((toolkit.series(qt), system))


if __name__ == "__main__":
    unittest.main()
