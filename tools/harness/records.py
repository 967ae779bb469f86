"""The program's records on standard error, read in one place.

Each opening of a menu writes three lines, as the toolkit's spaced debug stream renders them:

    QMenu(0x5644f6110630)
    widget_1:  270 / 133  -  402 / 198     geometry: left / top  -  right / bottom
    widget_2:  270 / 133  -  402 / 198     mapToGlobal(0, 0): x / y  -  the same right / bottom

Qt 4 keeps a blank after the last item of every line; Qt 5 and 6 do not.
"""

import re
from dataclasses import dataclass, field

_OBJECT = re.compile(r'[A-Za-z_][A-Za-z0-9_:]*\(0x[0-9a-f]+(?:, name = ".*")?\)')
_EDGES = re.compile(r'widget_([12]):  (-?\d+) / (-?\d+)  -  (-?\d+) / (-?\d+)')
_LABEL = re.compile(r'widget_[12]:')


@dataclass
class Opening:
    """The three records of one Show event of a menu."""
    object: str
    left: int
    top: int
    right: int
    bottom: int
    x: int          # record 3: the mapped origin
    y: int
    right3: int     # record 3's own copy of the edges
    bottom3: int

    @property
    def width(self):
        return self.right - self.left + 1

    @property
    def height(self):
        return self.bottom - self.top + 1

    def line(self):
        """One line for the driver's output: the numbers, then the object."""
        return (f"{self.left} {self.top} {self.right} {self.bottom} "
                f"{self.x} {self.y} {self.right3} {self.bottom3} {self.object}")


@dataclass
class Reading:
    openings: list = field(default_factory=list)
    others: list = field(default_factory=list)    # lines that are no records
    problems: list = field(default_factory=list)  # why the records are not as written
    caused: dict = field(default_factory=dict)    # a line of others: the problems it alone caused

    def problems_besides(self, lines):
        """The problems, less those that only these lines of others caused (the toolkit's own
        messages, where they are known)."""
        set_aside = {p for line in lines for p in self.caused.get(line, ())}
        return [p for p in self.problems if p not in set_aside]


class Reader:
    """Reads the records line by line, as standard error grows (see read())."""

    def __init__(self, generation, strict=True):
        self.trail = " " if generation == 4 else ""
        self.strict = strict
        self.reading = Reading()
        self.pending = []  # the lines of the opening being read
        self.number = 0

    def problem(self, text):
        self.reading.problems.append(text)

    def body(self, line):
        if self.trail and line.endswith(self.trail):
            return line[:-1]
        return None if self.trail else line

    def feed(self, raw):
        self.number += 1
        number = self.number
        line = self.body(raw)
        is_object = line is not None and _OBJECT.fullmatch(line)
        edges = _EDGES.fullmatch(line) if line is not None else None
        looks_like_record = edges or is_object or _LABEL.match(raw.lstrip()) or raw.startswith("QMenu(")
        if not looks_like_record:
            # The opening being read goes on after it: a line that is set aside later leaves it whole.
            caused = []
            if self.strict:
                caused.append(f"line {number} is no record: {raw!r}")
            if self.pending:
                caused.append(f"line {number} breaks into the records of opening {len(self.reading.openings) + 1}")
            self.reading.problems += caused
            self.reading.caused.setdefault(raw, []).extend(caused)
            self.reading.others.append(raw)
            return
        if not (is_object or edges):
            self.problem(f"line {number} is a malformed record: {raw!r}")
            self.pending = []
            return
        expected = len(self.pending) + 1
        got = 1 if is_object else int(edges.group(1)) + 1
        if got != expected:
            self.problem(f"line {number} is record {got} where record {expected} belongs: {raw!r}")
            self.pending = [] if got != 1 else [line]
            return
        self.pending.append(line)
        if len(self.pending) == 3:
            second = _EDGES.fullmatch(self.pending[1]).groups()
            third = _EDGES.fullmatch(self.pending[2]).groups()
            opening = Opening(self.pending[0], *map(int, second[1:]), *map(int, third[1:]))
            if (opening.right3, opening.bottom3) != (opening.right, opening.bottom):
                self.problem(f"opening {len(self.reading.openings) + 1}: records 2 and 3 end differently: "
                             f"{opening.right} / {opening.bottom} against {opening.right3} / {opening.bottom3}")
            self.reading.openings.append(opening)
            self.pending = []

    def finish(self):
        """The reading, once standard error is complete."""
        if self.pending:
            self.problem(f"the last opening has {len(self.pending)} of its 3 records")
            self.pending = []
        return self.reading


def read(lines, generation, strict=True):
    """Reads the records from standard error's lines (without line ends).

    generation: the toolkit's major version (Qt 4 keeps the trailing blank).
    strict: every line must be a record; otherwise other lines (the toolkit's warnings) are
    stepped over and kept in Reading.others, but a record line out of place is still a problem.
    """
    reader = Reader(generation, strict)
    for line in lines:
        reader.feed(line)
    return reader.finish()
