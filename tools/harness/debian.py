"""Debian's Python packages (python3-pil, python3-dbus, python3-gi), for a Python of its own
(pyenv, a virtual environment), which does not see them."""

import os
import sys

FOLDER = "/usr/lib/python3/dist-packages"


def on_path():
    """Debian's packages last on the module path, after the interpreter's own."""
    if os.path.isdir(FOLDER) and FOLDER not in sys.path:
        sys.path.append(FOLDER)
