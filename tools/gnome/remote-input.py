#!/usr/bin/python3
"""Real input into GNOME Shell through Mutter's RemoteDesktop session, and the shell's own
answers over D-Bus, for the harness (tools/harness/gnome.py). It speaks the lines of the
harness's virtual-input program, and answers questions with "ok VALUE".

Run with Debian's /usr/bin/python3, which sees python3-dbus. Waits (at most TIMEOUT seconds)
until the shell answers Eval, then starts the session and prints "ready"; then "ok" after each
command, or "error WHY" and ends.

  extent X Y W H       the layout's extent, which "move" divides
  move X Y W H         the pointer to X/W, Y/H of the extent
  press | release      the left button
  click                both, the press sent without waiting for the shell's answer
  key NAME             Escape, alt+F4
  eval JSON            the JSON string's JavaScript in the shell: "ok" and Eval's answer as JSON
  screenshot PATH      the whole stage, without the cursor, into PATH (PNG)
  scales S1 S2 ...     each monitor's scale, the monitors side by side from the first
"""

import json
import sys
import time

import dbus

BTN_LEFT = 0x110
KEYS = {"Escape": [1], "alt+F4": [56, 62], "Shift": [42]}    # evdev codes
SHELL = "org.gnome.Shell"
MUTTER = "org.gnome.Mutter"


class Helper:
    def __init__(self, timeout):
        self.bus = dbus.SessionBus()
        self.timeout = timeout
        self.extent = (0, 0, 1, 1)
        deadline = time.monotonic() + timeout
        while True:
            try:
                if self.evaluate("global.context.unsafe_mode") == "true":
                    break
            except dbus.DBusException:
                pass    # the shell has not taken its name yet
            if time.monotonic() > deadline:
                raise RuntimeError(f"GNOME Shell did not answer Eval within {timeout:g}s")
            time.sleep(0.05)
        desktop = self.interface(f"{MUTTER}.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
        path = desktop.CreateSession()
        self.session = self.interface(f"{MUTTER}.RemoteDesktop", path, "Session")
        self.session.Start()
        # A fresh session loses its first key.
        self.key("Shift")

    def interface(self, name, path, suffix=""):
        return dbus.Interface(self.bus.get_object(name, path), name + (f".{suffix}" if suffix else ""))

    def evaluate(self, script):
        ok, answer = self.interface(SHELL, "/org/gnome/Shell").Eval(script, timeout=self.timeout)
        if not ok:
            raise RuntimeError(f"Eval failed: {answer or 'no answer (not in unsafe mode)'}")
        return str(answer)

    def pointer(self):
        return tuple(json.loads(self.evaluate("global.get_pointer().slice(0, 2)")))

    def move(self, x, y):
        """Relative motion, corrected against where the shell has the pointer (absolute motion
        needs a screencast stream). At least one motion, so that the surface under the pointer
        hears of it even where the pointer was already."""
        px, py = self.pointer()
        if (px, py) == (x, y):
            self.session.NotifyPointerMotionRelative(1.0, 0.0)
            px += 1
        for _ in range(20):
            self.session.NotifyPointerMotionRelative(float(x - px), float(y - py))
            # The shell handles input on a thread of its own: the pointer gets there soon after.
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                px, py = self.pointer()
                if (px, py) == (x, y):
                    return
                time.sleep(0.005)
        raise RuntimeError(f"the pointer is at {px},{py}, not {x},{y}")

    def click(self):
        """The shell has the release queued behind the press before the program can answer the
        press with its menu: the program makes its popup within a millisecond of hearing the
        press, and a release that comes after the popup's grab goes to the menu, which Qt takes
        for a choice where the shell flipped the menu over the pointer."""
        self.session.NotifyPointerButton(BTN_LEFT, True, ignore_reply=True)
        self.session.NotifyPointerButton(BTN_LEFT, False)

    def key(self, name):
        codes = KEYS[name]
        for code in codes:
            self.session.NotifyKeyboardKeycode(dbus.UInt32(code), True)
        for code in reversed(codes):
            self.session.NotifyKeyboardKeycode(dbus.UInt32(code), False)

    def screenshot(self, path):
        screenshot = self.interface(SHELL, "/org/gnome/Shell/Screenshot", "Screenshot")
        ok, written = screenshot.Screenshot(False, False, path, timeout=self.timeout)
        if not ok:
            raise RuntimeError(f"the screenshot into {path} failed")

    def scales(self, scales):
        """Mutter's DisplayConfig, applied for this session only (method 1: temporary)."""
        config = self.interface(f"{MUTTER}.DisplayConfig", "/org/gnome/Mutter/DisplayConfig")
        serial, monitors, _, _ = config.GetCurrentState()
        logical, x = [], 0
        for n, (ids, modes, _) in enumerate(monitors):
            scale = scales[n] if n < len(scales) else 1.0
            mode = next(m for m in modes if m[6].get("is-current"))
            logical.append((dbus.Int32(x), dbus.Int32(0), dbus.Double(scale), dbus.UInt32(0), n == 0,
                            [(ids[0], mode[0], dbus.Dictionary({}, signature="sv"))]))
            x += int(mode[1] / scale)
        config.ApplyMonitorsConfig(serial, dbus.UInt32(1), logical, dbus.Dictionary({}, signature="sv"))

    def command(self, line):
        word, _, rest = line.strip().partition(" ")
        if word == "extent":
            self.extent = tuple(int(v) for v in rest.split())
        elif word == "move":
            mx, my, mw, mh = (int(v) for v in rest.split())
            x0, y0, width, height = self.extent
            self.move(x0 + mx * width // mw, y0 + my * height // mh)
        elif word in ("press", "release"):
            self.session.NotifyPointerButton(BTN_LEFT, word == "press")
        elif word == "click":
            self.click()
        elif word == "key" and rest in KEYS:
            self.key(rest)
        elif word == "eval":
            return "ok " + json.dumps(self.evaluate(json.loads(rest)))
        elif word == "screenshot":
            self.screenshot(rest)
        elif word == "scales":
            self.scales([float(s) for s in rest.split()])
        else:
            raise RuntimeError(f"no such command: {line.strip()}")
        return "ok"


def main():
    helper = Helper(float(sys.argv[1]) if len(sys.argv) > 1 else 20)
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip():
            print(helper.command(line), flush=True)
    helper.session.Stop()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (dbus.DBusException, RuntimeError, ValueError, KeyError, StopIteration) as e:
        print(f"error {type(e).__name__}: {e}", flush=True)
        sys.exit(1)
