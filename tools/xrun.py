#!/usr/bin/env python3
"""Runs one command in an X server of its own (Xvfb on a free display), so tests run side by
side; optionally under openbox, started once it manages windows. Exits with the command's status.

usage: xrun.py [--wm] [--screen WxH] [--second WxH] [--] COMMAND [ARGS...]
"""

import argparse
import os
import sys

from harness.layout import Layout
from harness.process import ToolError, bound, wrapped_command, wrapper_session
from harness.x11 import XServer


def main():
    p = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    p.add_argument("--wm", action="store_true")
    p.add_argument("--screen", default="1280x1024")
    p.add_argument("--second", default="")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args()
    command = wrapped_command(p, a.command)
    with wrapper_session("xrun") as (children, work):
        try:
            x = XServer(children, work, Layout(screen=a.screen, second=a.second, wm=a.wm), timeout=bound(30))
            x.start()
            env = dict(os.environ, QT_QPA_PLATFORM="xcb", **x.env())
            env.pop("WAYLAND_DISPLAY", None)
            try:
                # Not a group of its own: it keeps the terminal and standard input.
                child = children.start(command, own_group=False, env=env, stdin=None)
            except ToolError as e:
                print(f"xrun.py: {e}", file=sys.stderr)
                return 127
            # As long as the command runs: CTest's timeout (a TERM) ends both.
            return child.wait()
        except ToolError as e:
            print(f"xrun.py: {e}", file=sys.stderr)
            return 1


if __name__ == "__main__":
    sys.exit(main())
