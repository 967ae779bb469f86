"""The virtual pointer and keyboard: a small program of the project's own (tools/wayland) that
holds the compositor's virtual-input devices for the whole run and takes one command a line
("move X2 Y2 W2 H2", "press", "release", "key NAME"), answering "ok". KWin's fake-input speaks the
same protocol but for "at X Y", the pointer's place in logical pixels."""

import os
import select
import subprocess
import time

from .process import ToolError


class Input:
    """The virtual pointer and keyboard: devices for the whole run, fed a command a line."""

    def __init__(self, children, program, env, log, timeout):
        self.timeout = timeout
        self.tool = os.path.basename(program)
        self.child = children.start([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=log)
        self.pending = b""
        self.expect("ready")

    def expect(self, word):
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
        if line.decode(errors="replace") != word:
            raise ToolError(self.tool, f"answered {line.decode(errors='replace')!r}, not '{word}'")

    def send(self, command):
        try:
            self.child.stdin.write(command.encode() + b"\n")
            self.child.stdin.flush()
        except BrokenPipeError as e:
            raise ToolError(self.tool, "is gone") from e
        self.expect("ok")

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
