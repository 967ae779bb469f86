#!/usr/bin/env python3
"""Drives the built program in a window system of its own: waits for its window, opens the
button's menu with real clicks, reads where the window system shows each popup, closes the
window, and prints what it saw.

Output, one item per line, the keyword first (geometry: X Y WIDTH HEIGHT in the window system's
pixels):
  system x11|wine|wayland|xwayland|kwin|gnome|weston|xwayland-kwin|xwayland-gnome|none   qt VERSION
                        display :N (X11, Wine, Xwayland, Weston's) / wayland NAME
  shell NAME VERSION    the desktop shell that is the compositor (gnome)
  desktop running       the tester's own desktop (--running), not one of the driver's
  title TEXT            the window's title
  window X Y W H        the program's window (client area) as the window system has it
  wm NAME               the window manager (X11, Wine), where there is one
  frame X Y W H         the window manager's frame around it (X11 and Wine under a window manager)
  desktop X Y W H       where the window manager says it keeps windows (its _NET_DESKTOP_GEOMETRY)
  moved K X Y W H by HOW  where a drag before opening K put the window (client area), settled,
                        and how the back-end made it (the tool and its request)
  moved-frame K X Y W H its frame then, where it has one
  popup K X Y W H       where the window system shows the K-th opened popup
  requested K X Y W H   where the program asked for it (Wayland: before the compositor's
                        constraint adjustment)
  records K N           complete openings on standard error when popup K showed
  reclicked K           popup K took a second click (the first was lost)
  unanswered K X Y      a real click at X,Y of the window opened no popup K (and wrote no
                        records), or two did: the run ends there, with an error
  closed K HOW          popup K closed after HOW (escape, or the chosen entry's text)
  running yes|no        whether the program still ran after the last popup closed
  opening K L T R B X Y R3 B3 OBJECT   the K-th opening's records, read (record 2's edges,
                        record 3's origin and edges, record 1)
  broken TEXT           how the records on standard error are not as the program writes them
  screenshot TEXT       how the screenshot contradicts the popup's geometry (Wayland)
  unchecked TEXT        an opening whose screenshot could not be checked, and why (Wayland:
                        the menu not wholly on the picture)
  stdout LINE / stderr LINE   the program's output, as-is (less Wayland's protocol log)
  status N              the program's exit status (128 + N: ended by signal N)
  error TEXT            what went wrong when the driver could not do its part, naming the tool
  debug TEXT            after an error: what the program was doing
Exit status: the program's when every step worked; 125 when the driver failed ("error").
"""

import argparse
import re
import sys

from harness.layout import WINDOW_MANAGERS, Layout, Move
from harness.process import ToolError, bound
from harness.systems import NAMES, RUNNING, read_desktop
from harness.driver import DRIVER_FAILED, Options, drive, option_problem


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"drive.py: {message}", file=sys.stderr)
        print(f"error drive: {message}")
        sys.exit(DRIVER_FAILED)


def wm_alone(parser, argv):
    """argv with a bare --wm made --wm=openbox where the word after it names no window manager:
    alone, --wm names openbox, as it did before there was a choice. Only the options before the
    program are read (the first word that is neither an option nor an option's value)."""
    valued = {s for a in parser._actions for s in a.option_strings if a.nargs is None}
    out, i = list(argv), 0
    while i < len(out) and out[i] != "--" and out[i].startswith("-"):
        if out[i] == "--wm" and (i + 1 == len(out) or out[i + 1] not in WINDOW_MANAGERS):
            out[i] = f"--wm={WINDOW_MANAGERS[0]}"
        elif out[i] in valued:
            i += 1
        i += 1
    return out


def parser():
    p = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--system", choices=NAMES, default="x11")
    p.add_argument("--running", action="store_true", help="on the desktop that runs already (X11: $DISPLAY, "
                   "under its own window manager; wayland: sway's $SWAYSOCK and $WAYLAND_DISPLAY; kwin: "
                   "$WAYLAND_DISPLAY and KWin's $DBUS_SESSION_BUS_ADDRESS), with its own monitors: the "
                   "program's window and the pointer move; on X11 and KWin the pointer goes back where it was")
    p.add_argument("--wm", default="", metavar="NAME", help="run a window manager too: one of "
                   f"{', '.join(WINDOW_MANAGERS)}; --wm alone: {WINDOW_MANAGERS[0]}")
    p.add_argument("--screen", default="1280x1024", help="size of the first screen, WxH")
    p.add_argument("--second", default="", help="a second screen of WxH right of the first")
    p.add_argument("--below", action="store_true", help="the second screen below the first, not right of it")
    p.add_argument("--primary", type=int, default=0, help="Wine: the primary screen, 0 or 1")
    p.add_argument("--dpi", type=int, default=0, help="Wine: LogPixels")
    p.add_argument("--output-scale", default="1", metavar="S[,S]",
                   help="Wayland: the outputs' scales, one per screen (one for all of them)")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="extra environment for the program (repeatable)")
    p.add_argument("--wrap", action="append", default=[], metavar="WORD",
                   help="one word of a command put before the program (repeatable)")
    p.add_argument("--open", type=int, default=1, dest="openings", help="open the menu N times")
    p.add_argument("--move", action="append", default=[], metavar="SCREEN:X,Y",
                   help="before the next opening, drag the window's frame to X,Y from the corner of "
                        "screen SCREEN (1 or 2); repeatable, one per opening from the second on; "
                        "SCREEN:X,Y:title-bar drags it by the title bar the program draws (gnome)")
    p.add_argument("--target", choices=("button", "combo2"), default="button")
    p.add_argument("--choose", default="", help='close each popup by its entry, e.g. "menu entry 2"')
    p.add_argument("--screenshot", default="", help="the screen while the last popup is open "
                   "(with --open 0: the window)")
    p.add_argument("--screenshots", default="", metavar="DIR", help="the screen at every opening while its "
                   "popup is open: DIR/opening-K, in the window system's quickest picture type (.bmp, .ppm)")
    p.add_argument("--close", choices=("wm", "key", "kill", "none"), default="",
                   help="how to end the program (default: wm with a window manager, else kill)")
    p.add_argument("--timeout", type=float, default=20.0, help="bound of every single wait, seconds (times $KELVAROSTIMBREL_TIMEOUT_SCALE)")
    p.add_argument("--no-display", action="store_true", help="no window system at all")
    p.add_argument("--lenient", action="store_true", help="step over lines that are no records")
    p.add_argument("--qt", default="", help="the program's Qt version, if the build did not note it")
    p.add_argument("program")
    p.add_argument("args", nargs=argparse.REMAINDER)
    return p


def running_desktop(p, a):
    """The running desktop (desktop.Desktop), read; an option that would name another layout is an error."""
    given = [name for name, value in (("--wm", a.wm), ("--screen", a.screen != "1280x1024"), ("--second", a.second),
                                      ("--below", a.below), ("--primary", a.primary), ("--dpi", a.dpi),
                                      ("--output-scale", a.output_scale != "1"), ("--no-display", a.no_display))
             if value]
    if given:
        p.error(f"--running takes the desktop's own window manager and monitors, not {', '.join(given)}")
    if a.system not in RUNNING:
        p.error(f"--running: only on {', '.join(RUNNING)}, not {a.system}")
    try:
        desktop = read_desktop(a.system, bound(a.timeout))
    except ToolError as e:
        p.error(str(e))
    return desktop


def main():
    p = parser()
    a = p.parse_args(wm_alone(p, sys.argv[1:]))
    args = a.args[1:] if a.args[:1] == ["--"] else a.args
    # Here only the words are taken apart; what the values may be, the driver says
    # (option_problem), for its other callers too.
    env = {}
    for item in a.env:
        name, eq, value = item.partition("=")
        if not eq:
            p.error(f"--env wants NAME=VALUE, not {item!r}")
        env[name] = value
    moves = []
    for item in a.move:
        m = re.fullmatch(r"(\d+):(-?\d+),(-?\d+)(:title-bar)?", item)
        if not m:
            p.error(f"--move wants SCREEN:X,Y or SCREEN:X,Y:title-bar, not {item!r}")
        moves.append(Move(int(m.group(1)) - 1, int(m.group(2)), int(m.group(3)), bool(m.group(4))))
    if not re.fullmatch(r"\d+(,\d+)*", a.output_scale):
        p.error(f"--output-scale wants whole numbers, one per screen or one for all, not {a.output_scale!r}")
    scales = tuple(int(v) for v in a.output_scale.split(","))
    layout = Layout(screen=a.screen, second=a.second, second_below=a.below, primary=a.primary, wm=a.wm,
                    dpi=a.dpi, output_scales=scales * (1 + bool(a.second)) if len(scales) == 1 else scales)
    desktop = running_desktop(p, a) if a.running else None
    if desktop:
        layout = desktop.layout()
    options = Options(program=a.program, args=args, system=a.system, layout=layout, env=env,
                      wrap=a.wrap, openings=a.openings, target=a.target, choose=a.choose,
                      screenshot=a.screenshot, screenshots=a.screenshots, close=a.close, timeout=a.timeout,
                      no_display=a.no_display, strict=not a.lenient, qt=a.qt, moves=tuple(moves),
                      running=a.running)
    bad = option_problem(options)
    if bad:
        p.error(bad)
    if desktop:
        print(f"drive.py: the program's window and the pointer will move on {desktop.summary()}; "
              + desktop.pointer_note(), file=sys.stderr, flush=True)
    run = drive(options)
    out = sys.stdout.buffer
    for line in run.lines():
        out.write(line.encode("utf-8", errors="surrogateescape") + b"\n")
    out.flush()
    return run.exit_status


if __name__ == "__main__":
    sys.exit(main())
