"""A session bus of a run's own, for a window manager or compositor that wants one (kwin_x11,
mutter, xfwm4, KWin on Wayland): nothing of the user's session reaches it or is reached."""

import os

from .process import start_telling

# A session bus that starts no services: what a window manager asks of one (KDE's global
# shortcuts, Xfce's settings, the accessibility bus) fails at once instead of being started
# beside it, or waited for (KWin's start took 4 s while the bus tried to start kglobalaccel).
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(children, work, timeout):
    """dbus-daemon with BUS_CONFIG, its socket in WORK/bus; (the child, its address)."""
    folder = os.path.join(work, "bus")
    os.mkdir(folder, 0o700)
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(folder=folder))
    return start_telling(children, work, "dbus-daemon", lambda fd: [
        "dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={fd}"], timeout)
