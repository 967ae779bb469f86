"""Rectangles in window-system pixels, and the toolkit's scaling of logical ones."""

import math
from dataclasses import dataclass


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int

    @classmethod
    def parse(cls, text):
        x, y, w, h = (int(v) for v in text.split())
        return cls(x, y, w, h)

    def __str__(self):
        return f"{self.x} {self.y} {self.width} {self.height}"

    @property
    def right(self):
        return self.x + self.width - 1

    @property
    def bottom(self):
        return self.y + self.height - 1


def screen_of(rect, screens):
    """The index of the screen a rectangle is on: the one under its middle, else the nearest to
    its middle (the first of those equally near)."""
    cx, cy = rect.x + rect.width // 2, rect.y + rect.height // 2

    def gap(p, start, end):
        return start - p if p < start else p - end if p > end else 0

    def away(n):
        s = screens[n]
        return gap(cx, s.x, s.right) ** 2 + gap(cy, s.y, s.bottom) ** 2
    return min(range(len(screens)), key=away)


def q_round(value, generation):
    """qRound: halves go up in Qt 5; in Qt 6 negative halves go down (away from zero)."""
    if generation >= 6 and value < 0:
        return -math.floor(-value + 0.5)
    return math.floor(value + 0.5)


def scaled(value, factor, generation):
    """Device pixels of a logical coordinate or length: Qt scales origins and sizes apart, each
    rounded on its own."""
    return q_round(value * factor, generation)

