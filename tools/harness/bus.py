"""Private D-Bus buses for a run: a window manager's or a shell's session bus, and a bus that
stands in for the system bus where a shell wants one (a container has none)."""

import os

from .process import start_telling

# A bus that starts no services: what a window manager or shell asks of one (KDE's global
# shortcuts, Xfce's settings, the accessibility bus, GNOME's calendar server) fails at once
# instead of being started beside it, or waited for (KWin's start took 4 s while the bus tried to
# start kglobalaccel).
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


def start(children, work, name, timeout):
    """A bus in work/NAME, its configuration work/NAME.conf and its log work/NAME.log: (its
    address, its process)."""
    folder = os.path.join(work, name)
    os.mkdir(folder, 0o700)
    config = os.path.join(work, f"{name}.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(folder=folder))
    return start_telling(children, "dbus-daemon", lambda fd: [
        "dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={fd}"],
        os.path.join(work, f"{name}.log"), timeout)
