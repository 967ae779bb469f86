"""The program's memory, as the operating system (or Wine) sees it."""


def resident_kib(pid):
    """Resident memory in KiB (VmRSS), or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None
