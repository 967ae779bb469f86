"""When a window that was moved, as a user drags it, counts as there: the back-ends' move_window()
asks the window system to move it, then waits here until its geometry has arrived and stays
put."""

import time

from .process import FALLBACK, ToolError, wait_for_events

QUIET = 0.3     # seconds a moved window's geometry must stay put before it counts as settled


def placement(backend, window):
    """(client area, frame) as the window system has them now; a move compares the two."""
    return backend.geometry(window), backend.frame(window)


def reached(x, y, before):
    """The arrival test of a move to (x, y) from `before` (placement()): the corner is there,
    or the window has moved at all (a toolkit that rescales it for the new screen may nudge it
    by a pixel before the first look)."""
    def arrived(client, frame):
        corner = frame or client
        return (corner.x, corner.y) == (x, y) or (client, frame) != before
    return arrived


def settled(look, tool, where, arrived, timeout, quiet=QUIET, events=()):
    """The client area once arrived(client, frame) has held for look()'s (client, frame) and the
    window has then stayed put for `quiet` seconds: the toolkit may resize it for the new
    screen's scale factor tens of milliseconds after the window system moved it. Client and
    frame are read one after the other, so a pair can straddle the move; only a pair that stays
    the same counts. With event sources (the X server's configures), it looks again when one has
    something, and once more when none had for the quiet time; without, every 10 ms. Bounded by
    the timeout; a window that does not get there is `tool`'s failure."""
    deadline = time.monotonic() + timeout
    sources = [e for e in events if e is not None and e.fileno() >= 0]
    seen, since, got_there = None, 0.0, False
    while True:
        now = look()
        t = time.monotonic()
        if now[0] is None:
            raise ToolError(tool, f"the window is gone while moving it to {where}")
        if now != seen:
            seen, since = now, t
        got_there = got_there or arrived(*now)
        if got_there and t - since >= quiet:
            return now[0]
        if t > deadline:
            client, frame = now
            at = f"frame {frame}, client {client}" if frame else f"client {client}"
            why = "did not stay put" if got_there else "did not move"
            raise ToolError(tool, f"the window {why} within {timeout:g}s of a move to {where}: {at}")
        if not sources:
            time.sleep(0.01)
            continue
        # Once there, the rest of the quiet time: an event in it means another look.
        wait = quiet - (t - since) if got_there else FALLBACK
        sources = wait_for_events(sources, max(0.0, min(wait, deadline - t)) + 0.001)
