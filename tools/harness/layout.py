"""What a scenario asks of the window system: the screens and their scales (Layout), and the
drags of the window between openings (Move). Back-ends read these; scenarios know nothing of
back-ends."""

from dataclasses import dataclass

from .geometry import Rect

# The X11 window managers a layout may name, the default first (x11.py knows how to start each).
WINDOW_MANAGERS = ("openbox", "kwin_x11", "mutter", "xfwm4", "fluxbox", "icewm")


@dataclass(frozen=True)
class Layout:
    screen: str = "1280x1024"   # WxH of the first screen
    second: str = ""            # WxH of a second screen right of it (below it: second_below), or nothing
    second_below: bool = False  # the second screen below the first, their left edges lined up
    primary: int = 0            # the primary screen (Wine: the origin of Windows' coordinates)
    wm: str = "openbox"         # the window manager by name (WINDOW_MANAGERS), "" for none, where the
                                # window system has a choice; True and False say openbox and none
    dpi: int = 0                # Windows' LogPixels, 0 for the default
    output_scales: tuple = ()   # Wayland: each output's scale, in the screens' order; 1 where not given
    monitors: tuple = ()        # Rects of a desktop that runs already, as it has them: then they are
                                # the screens, in place of screen and second

    def __post_init__(self):
        if isinstance(self.wm, bool) or self.wm is None:
            object.__setattr__(self, "wm", WINDOW_MANAGERS[0] if self.wm else "")

    def sizes(self):
        if self.monitors:
            return [(m.width, m.height) for m in self.monitors]

        def size(text):
            w, h = text.split("x")
            return int(w), int(h)
        return [size(self.screen)] + ([size(self.second)] if self.second else [])

    def scale_of(self, screen):
        """The Wayland output scale of a screen."""
        return self.output_scales[screen] if screen < len(self.output_scales) else 1

    @property
    def picture_scale(self):
        """Pixels per logical pixel of a screenshot of the whole layout: Wayland's grim draws
        every output at the highest output scale."""
        return max([self.scale_of(n) for n in range(len(self.sizes()))])

    def screens(self):
        """The screens from (0, 0), side by side or the second below the first, in the window
        system's logical pixels (a Wayland output's scale divides its size); a running desktop's
        monitors where it has them."""
        if self.monitors:
            return list(self.monitors)
        rects, x, y = [], 0, 0
        for n, (w, h) in enumerate(self.sizes()):
            scale = self.scale_of(n)
            rects.append(Rect(x, y, w // scale, h // scale))
            if self.second_below:
                y += h // scale
            else:
                x += w // scale
        return rects


@dataclass(frozen=True)
class Move:
    """A drag of the window, as a user makes it between two openings: its frame's corner to
    (x, y) from the corner of screen `screen`."""
    screen: int = 0
    x: int = 100
    y: int = 100
    title_bar: bool = False     # by the pointer on the title bar the program draws, not by the
                                # window manager's own move

    def __str__(self):
        return f"screen {self.screen + 1} at {self.x},{self.y}" + (" by its title bar" if self.title_bar else "")
