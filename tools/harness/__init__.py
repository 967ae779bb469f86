"""The real-window harness: drives the built program in a window system of its own and holds its
records against where that window system shows the menu.

records    the program's record format, read in one place
scenarios  the scenarios, each defined once
judge      agree / disagree / broken, and the findings recorded per toolkit and window system
backend    what a window system must offer the driver; x11, wine, wayland and
           xwayland implement it
driver     one run of the program: start, open the menu, close, collect
"""
