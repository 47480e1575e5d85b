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


# Real work beside a check: a libx264 encode of a moving 720p test picture, thrown away. Eight of
# them at once keep every core of this machine busy with the many threads, caches and memory
# traffic of a real encoder, which a busy loop does not.
ENCODE = ["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720",
          "-c:v", "libx264", "-preset", "medium", "-f", "null", "-"]


class Encodes:
    """`count` libx264 encodes running while it is open, each until the check ends it."""

    def __init__(self, count):
        self.count = count
        self.encodes = []

    def __enter__(self):
        import subprocess
        for _ in range(self.count):
            self.encodes.append(subprocess.Popen(ENCODE, stdin=subprocess.DEVNULL,
                                                 stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.DEVNULL))
        # Each encode has its threads and its lookahead going within a second.
        time.sleep(2.0)
        return self

    def __exit__(self, *_):
        for encode in self.encodes:
            encode.terminate()
        for encode in self.encodes:
            try:
                encode.wait(10)
            except Exception:  # noqa: BLE001 - an encode that does not end is killed
                encode.kill()
                encode.wait()
        self.encodes = []

    @staticmethod
    def load_average():
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
