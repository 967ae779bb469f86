#!/usr/bin/env python3
"""The scenario report; see harness/report.py, or run with --help."""

import sys

from harness.report import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
