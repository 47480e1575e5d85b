"""How many busy loops give every core of this machine work: one a core, less the cores that
other work already keeps busy. A check run on a machine that is loaded already (a whole test run
beside a busy loop on every core) then runs at the load it asks for, not twice it."""

import os
import time


def _cpu_times():
    with open("/proc/stat") as stat:
        fields = [int(value) for value in stat.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal: guest time is counted in user already.
    spent = sum(fields[:8])
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return spent, idle


def busy_loops_for_every_core(sample_seconds=1.0):
    """The number of busy loops to start, and how many cores were busy over the sample."""
    cores = os.cpu_count() or 1
    try:
        spent0, idle0 = _cpu_times()
        time.sleep(sample_seconds)
        spent1, idle1 = _cpu_times()
    except (OSError, ValueError, IndexError):
        return cores, 0.0
    spent = spent1 - spent0
    if spent <= 0:
        return cores, 0.0
    busy = (spent - (idle1 - idle0)) / spent * cores
    # A core only partly busy still gets a loop of its own.
    return max(cores - int(busy), 0), busy
