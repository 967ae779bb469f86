"""The program's side of the Wayland protocol, as libwayland's WAYLAND_DEBUG=1 writes it to its
standard error: each xdg_popup it made, the positioner's rules it asked with, and the configure
the compositor answered with. A client never learns where its windows are; the compositor places
a popup relative to its parent, and says so here.
"""

import re

from .process import FileTail

# libwayland's debug lines: "[1234567.890]  -> wl_surface@9.commit()", "[ 1234.567] xdg_popup@45.
# configure(170, 33, 133, 66)"; newer versions put the queue's name ("{Default Queue}") in between.
_PROTOCOL_LINE = re.compile(r"\[\s*\d+\.\d+\] ")
_MESSAGE = re.compile(r"\[\s*\d+\.\d+\]\s+(?:\{[^}]*\}\s+)?(-> )?\s*([A-Za-z_0-9]+)@(\d+)\.(\w+)\((.*)\)\s*$")
_OBJECT = re.compile(r"([A-Za-z_0-9]+)@(\d+)")


def _role(interface):
    """xdg-shell's interface name without the unstable prefix and suffix (Qt 5 may use v6)."""
    if interface.startswith("zxdg_") and interface.endswith("_v6"):
        return interface[1:-3]
    return interface


class Positioner:
    """What the program asked for: xdg_positioner's rules, before the compositor applies its
    constraint adjustment."""

    # xdg_positioner's anchor and gravity enums: the edges each value names.
    EDGES = {0: "", 1: "t", 2: "b", 3: "l", 4: "r", 5: "tl", 6: "bl", 7: "tr", 8: "br"}

    def __init__(self):
        self.size = (0, 0)
        self.anchor_rect = (0, 0, 0, 0)
        self.anchor = 0
        self.gravity = 0
        self.offset = (0, 0)

    def place(self):
        """The popup's (x, y, width, height) relative to the parent, as asked for."""
        ax, ay, aw, ah = self.anchor_rect
        w, h = self.size
        anchor, gravity = self.EDGES.get(self.anchor, ""), self.EDGES.get(self.gravity, "")
        x = ax if "l" in anchor else ax + aw if "r" in anchor else ax + aw // 2
        y = ay if "t" in anchor else ay + ah if "b" in anchor else ay + ah // 2
        x -= w if "l" in gravity else 0 if "r" in gravity else w // 2
        y -= h if "t" in gravity else 0 if "b" in gravity else h // 2
        return x + self.offset[0], y + self.offset[1], w, h


class Popup:
    def __init__(self, ordinal, proxy, xdg_surface, parent, positioner):
        self.ordinal = ordinal
        self.proxy = proxy              # the xdg_popup's object id (ids are reused once destroyed)
        self.xdg_surface = xdg_surface
        self.parent = parent            # the parent's xdg_surface id, or None
        self.positioner = positioner    # a copy of the rules it was made with
        self.configure = None           # (x, y, width, height) relative to the parent
        self.acked = False
        self.mapped = False             # a buffer committed after the configure was acknowledged
        self.closed = ""                # "popup_done" (the compositor) or "destroy" (the program)
        self.released_into = False      # a button pressed elsewhere was released on it: the click
                                        # that opened it, where it opened over the pointer
        self.drawn = None               # its buffer's pixels per unit of its size, as last committed


class ProtocolLog:
    """The program's side of the protocol, read from its standard error as it grows."""

    def __init__(self, path):
        self.tail = FileTail(path)
        self.popups = []            # every popup the program made, in order
        self.live = {}              # xdg_popup id -> Popup while it exists
        self.surface_of = {}        # xdg_surface id -> wl_surface id
        self.xdg_surface_of = {}    # wl_surface id -> xdg_surface id (the latest made on it)
        self.popup_of = {}          # xdg_surface id -> Popup (the latest on it)
        self.pending_buffer = {}    # wl_surface id -> whether the attached, uncommitted buffer is one
        self.attached = {}          # wl_surface id -> the wl_buffer id attached, uncommitted
        self.buffer_sizes = {}      # wl_buffer id -> (width, height) of the shm buffer made under it
        self.positioners = {}       # xdg_positioner id -> Positioner
        self.regions = {}           # wl_region id -> its rectangles (x, y, w, h), as added
        self.opaque = {}            # wl_surface id -> the bounds of its opaque region, or None
        self.toplevels = set()      # the xdg_surface ids with the toplevel role
        self.window_geometry = {}   # xdg_surface id -> (x, y, w, h) of set_window_geometry
        self.pointer = None         # (wl_surface id, x, y): where the last enter or motion put it
        self.pointer_events = 0     # enters and motions so far, for a wait on the next one
        self.pointer_surface = None  # the wl_surface id the pointer is on, as the compositor said last
        self.moves = 0              # xdg_toplevel.move requests: the program asked to be dragged
        self.pointer_leaves = 0     # wl_pointer.leave events: a compositor's move grab takes the pointer
        self.leaves_at_move = 0     # pointer_leaves at the last xdg_toplevel.move request
        self.pressed_on = None      # the wl_surface id the pointer was on at the last press

    def update(self):
        for line in self.tail.new_lines():
            self.feed(line.decode("utf-8", errors="replace"))
        return self

    def feed(self, line):
        m = _MESSAGE.match(line)
        if not m:
            return
        request, interface, number, name, args = m.groups()
        role = _role(interface)
        objects = [int(n) for _, n in _OBJECT.findall(args)]
        if not request and interface == "wl_pointer" and name in ("enter", "motion", "leave"):
            self.pointed(name, args, objects)
        elif not request and interface == "wl_pointer" and name == "button":
            self.button(args)
        elif request and name == "get_xdg_surface" and len(objects) == 2:
            self.surface_of[objects[0]] = objects[1]
            self.xdg_surface_of[objects[1]] = objects[0]
            self.window_geometry.pop(objects[0], None)
        elif request and name == "create_positioner" and objects:
            self.positioners[objects[0]] = Positioner()
        elif request and role == "xdg_positioner" and int(number) in self.positioners:
            self.position(self.positioners[int(number)], name, args)
        elif request and role == "xdg_surface" and name == "get_popup" and objects:
            # get_popup(new id xdg_popup@P, xdg_surface@PARENT or nil, xdg_positioner@R)
            parent = objects[1] if len(objects) == 3 else None
            rules = self.positioners.get(objects[-1], Positioner())
            copy = Positioner()
            copy.__dict__.update(rules.__dict__)
            popup = Popup(len(self.popups), objects[0], int(number), parent, copy)
            self.popups.append(popup)
            self.live[popup.proxy] = popup
            self.popup_of[popup.xdg_surface] = popup
        elif role == "xdg_popup" and int(number) in self.live:
            popup = self.live[int(number)]
            if not request and name == "configure":
                popup.configure = tuple(int(v) for v in args.split(","))
            elif not request and name == "popup_done":
                popup.closed = popup.closed or "popup_done"
            elif request and name == "destroy":
                popup.closed = popup.closed or "destroy"
                del self.live[popup.proxy]
        elif request and role == "xdg_toplevel" and name == "move":
            self.moves += 1
            self.leaves_at_move = self.pointer_leaves
        elif request and role == "xdg_surface" and name == "set_window_geometry":
            # Where the window proper lies in its surface: client-side decorations' shadows and
            # frames are outside it or not, as the toolkit draws them.
            self.window_geometry[int(number)] = tuple(int(v) for v in re.findall(r"-?\d+", args))[:4]
        elif request and role == "xdg_surface" and name == "ack_configure":
            popup = self.popup_of.get(int(number))
            if popup and popup.configure:
                popup.acked = True
        elif request and role == "xdg_surface" and name == "get_toplevel":
            self.toplevels.add(int(number))
        elif request and name == "create_region" and objects:
            self.regions[objects[0]] = []
        elif request and interface == "wl_region" and name == "add" and int(number) in self.regions:
            self.regions[int(number)].append(tuple(int(v) for v in re.findall(r"-?\d+", args))[:4])
        elif request and interface == "wl_region" and name == "destroy":
            self.regions.pop(int(number), None)
        elif request and interface == "wl_surface" and name == "set_opaque_region":
            rects = self.regions.get(objects[0], []) if objects else []
            self.opaque[int(number)] = _bounds(rects) if rects else None
        elif request and name == "create_buffer" and objects:
            # wl_shm_pool.create_buffer(new id wl_buffer@N, offset, width, height, stride, format)
            values = [int(v) for v in re.findall(r"-?\d+", args.split(",", 1)[-1])]
            if len(values) >= 3:
                self.buffer_sizes[objects[0]] = (values[1], values[2])
        elif request and interface == "wl_surface" and name == "attach":
            self.pending_buffer[int(number)] = not args.startswith("nil")
            self.attached[int(number)] = objects[0] if objects else None
        elif request and interface == "wl_surface" and name == "commit" and int(number) in self.pending_buffer:
            # A commit without an attach keeps the buffer; attach(nil) unmaps.
            surface = int(number)
            buffer = self.pending_buffer.pop(surface)
            size = self.buffer_sizes.get(self.attached.pop(surface, None))
            for xdg_surface, popup in self.popup_of.items():
                if self.surface_of.get(xdg_surface) == surface and popup.acked and not popup.closed:
                    popup.mapped = buffer
                    # Buffer scale and viewport alike: the buffer's width against the menu's.
                    if buffer and size and popup.configure and popup.configure[2] > 0:
                        popup.drawn = size[0] / popup.configure[2]

    def pointed(self, name, args, objects):
        """wl_pointer.enter(serial, surface, x, y) and motion(time, x, y), in surface-local
        coordinates; leave forgets the surface."""
        values = [float(v) for v in re.findall(r"-?\d+\.\d+", args)]
        if name == "leave":
            self.pointer_surface = None
            self.pointer = None
            self.pointer_leaves += 1
            return
        if name == "enter" and objects:
            self.pointer_surface = objects[0]
        if len(values) == 2 and self.pointer_surface is not None:
            self.pointer = (self.pointer_surface, values[0], values[1])
            self.pointer_events += 1

    def button(self, args):
        """wl_pointer.button(serial, time, button, state): a release on a popup's surface of a
        press made on another (the popup came, and took the pointer, in between)."""
        values = [int(v) for v in re.findall(r"\d+", args)]
        if len(values) != 4:
            return
        if values[3] == 1:
            self.pressed_on = self.pointer_surface
            return
        surface = self.pointer_surface
        if surface is None or surface == self.pressed_on:
            return
        for popup in self.live.values():
            if self.surface_of.get(popup.xdg_surface) == surface:
                popup.released_into = True

    def content(self):
        """Where the toplevel's own content lies in its window geometry: (dx, dy, w, h), the
        opaque region's bounds less the window geometry's corner. A toolkit that draws its own
        decoration declares only its content opaque; None where it declared nothing."""
        for xdg_surface in self.toplevels:
            region = self.opaque.get(self.surface_of.get(xdg_surface))
            if region is None:
                continue
            gx, gy = self.window_geometry.get(xdg_surface, (0, 0, 0, 0))[:2]
            return region[0] - gx, region[1] - gy, region[2], region[3]
        return None

    def drawn_scale(self):
        """The pixels per unit of the last menu shown, as the program drew it; None where not
        known (no shm buffer of its seen)."""
        shown = [p for p in self.popups if p.mapped and not p.closed]
        return shown[-1].drawn if shown else None

    def moving(self):
        """Whether the compositor has begun the move the program asked for last: its grab took
        the pointer from the window (a wl_pointer.leave after the request)."""
        return self.moves > 0 and self.pointer_leaves > self.leaves_at_move

    def geometry_of_surface(self, surface):
        """The window geometry last set on the xdg_surface of wl_surface `surface`, or None."""
        return self.window_geometry.get(self.xdg_surface_of.get(surface))

    @staticmethod
    def position(positioner, name, args):
        values = [int(v) for v in re.findall(r"-?\d+", args)]
        if name == "set_size" and len(values) == 2:
            positioner.size = tuple(values)
        elif name == "set_anchor_rect" and len(values) == 4:
            positioner.anchor_rect = tuple(values)
        elif name == "set_anchor" and values:
            positioner.anchor = values[0]
        elif name == "set_gravity" and values:
            positioner.gravity = values[0]
        elif name == "set_offset" and len(values) == 2:
            positioner.offset = tuple(values)


def _bounds(rects):
    x0 = min(r[0] for r in rects)
    y0 = min(r[1] for r in rects)
    x1 = max(r[0] + r[2] for r in rects)
    y1 = max(r[1] + r[3] for r in rects)
    return x0, y0, x1 - x0, y1 - y0


def protocol_free(lines):
    return [line for line in lines if not _PROTOCOL_LINE.match(line)]
