#!/usr/bin/env python3
"""Runs a Windows program under Wine: CMake's CROSSCOMPILING_EMULATOR for the Windows trees'
tests. The program gets a private Wine prefix (a copy of the cached template, removed
afterwards) and a console (it runs inside `script`); Windows finds its DLLs through WINEPATH
and Qt its plugins through QT_PLUGIN_PATH, both given here as Unix folders. The console's text
goes to standard output; the exit status is the program's. The display is the caller's
(tools/xrun.py for the tests that need one).

usage: winerun.py [--path DIR]... [--plugins DIR] [--] PROGRAM.exe [ARGS...]
"""

import argparse
import os
import subprocess
import sys

from harness import wine
from harness.process import ToolError, wrapped_command, wrapper_session


def main():
    p = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    p.add_argument("--path", action="append", default=[], help="a folder of DLLs (repeatable)")
    p.add_argument("--plugins", default="", help="Qt's plugin folder")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args()
    command = wrapped_command(p, a.command, "program")
    with wrapper_session("winerun") as (children, work):
        prefix = os.path.join(work, "prefix")
        try:
            wine.new_prefix(prefix)
            env = wine.windows_environment(dict(os.environ))
            env.update(wine.QUIET, WINEPREFIX=prefix)
            env.pop("WINEPATH", None)
            if a.path:
                env["WINEPATH"] = ";".join(wine.windows_path(d) for d in a.path)
            if a.plugins:
                env["WINEQT_PLUGIN_PATH"] = wine.windows_path(a.plugins)
            log = open(os.path.join(work, "script.log"), "wb")
            script = children.start(wine.console_command(work, [wine.WINE] + command), env=env,
                                    stdout=subprocess.PIPE, stderr=log)
            log.close()
            out = sys.stdout.buffer
            for raw in script.stdout:
                line = raw.decode("utf-8", "surrogateescape").rstrip("\n")
                out.write(wine.console_text(line).encode("utf-8", "surrogateescape") + b"\n")
                out.flush()
            try:
                return script.wait(30)
            except subprocess.TimeoutExpired:
                raise ToolError("script", "did not end within 30s after its console closed") from None
        except ToolError as e:
            print(f"winerun.py: {e}", file=sys.stderr)
            return 1
        finally:
            # Wine's processes first, then its server; the session removes the prefix after.
            children.close()
            wine.end_wineserver(prefix)


if __name__ == "__main__":
    sys.exit(main())
