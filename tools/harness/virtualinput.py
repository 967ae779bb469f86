"""The virtual pointer and keyboard: a small program of the project's own (tools/wayland) that
holds the compositor's virtual-input devices for the whole run and takes one command a line
("move X2 Y2 W2 H2", "press", "release", "key NAME"), answering "ok". A compositor whose input
comes by another way (GNOME Shell's, over D-Bus) has a helper that speaks the same lines, and may
answer a question with "ok VALUE" (ask()). KWin's fake-input speaks them too, but for "at X Y",
the pointer's place in logical pixels."""

import os
import select
import subprocess
import time

from .process import ToolError


class Input:
    """The virtual pointer and keyboard: devices for the whole run, fed a command a line."""

    def __init__(self, children, program, env, log, timeout, tool="virtual-input"):
        self.timeout = timeout
        self.tool = tool
        # program: a path, or a whole command (a script and its interpreter, its arguments).
        argv = list(program) if isinstance(program, (list, tuple)) else [program]
        self.child = children.start(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.pending = b""
        self.expect("ready")

    def expect(self, word, value=False):
        """Reads the next answer, which must be word (with value, "word VALUE": VALUE returned)."""
        deadline = time.monotonic() + self.timeout
        fd = self.child.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ToolError(self.tool, f"no '{word}' within {self.timeout:g}s")
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 256)
            if not chunk:
                raise ToolError(self.tool, f"closed its output (status {self.child.poll()}) before '{word}'")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        text = line.decode(errors="replace")
        if value and text.startswith(word + " "):
            return text[len(word) + 1:]
        if value or text != word:
            raise ToolError(self.tool, f"answered {text!r}, not '{word}'")
        return ""

    def send(self, command):
        self.write(command)
        self.expect("ok")

    def ask(self, command):
        """A command whose answer carries a value: the text after "ok "."""
        self.write(command)
        return self.expect("ok", value=True)

    def write(self, command):
        try:
            self.child.stdin.write(command.encode() + b"\n")
            self.child.stdin.flush()
        except BrokenPipeError as e:
            raise ToolError(self.tool, "is gone") from e

    def close(self):
        try:
            self.child.stdin.close()
        except BrokenPipeError:
            pass


def find_virtual_input(program_paths, name="virtual-input"):
    """$KELVAROSTIMBREL_VIRTUAL_INPUT (KELVAROSTIMBREL_FAKE_INPUT for fake-input), or the one
    built in the program's tree (CMake puts it in tools/wayland of the build folder)."""
    variable = "KELVAROSTIMBREL_" + name.upper().replace("-", "_")
    named = os.environ.get(variable)
    if named:
        if os.access(named, os.X_OK):
            return named
        raise ToolError(name, f"{variable}={named} is no program")
    for path in program_paths:
        if os.path.sep in path and os.path.exists(path):
            built = os.path.join(os.path.dirname(os.path.abspath(path)), "tools", "wayland", name)
            if os.access(built, os.X_OK):
                return built
    raise ToolError(name, "not built: build the program's tree with libwayland-client "
                    f"(tools/wayland) or set {variable}")
