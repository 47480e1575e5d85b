"""A process's output read line by line on a thread of its own, and kemroprobe driven through
it: a check sends one command line and waits, with generous bounds, for the line that answers.

    from probelines import Lines, Probe

    probe = Probe(probe_path, env)
    probe.ask("activate", r"RESULT activate 0x00000000")
    probe.close()

Import it by putting this folder on sys.path, e.g.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
"""

import queue
import re
import subprocess
import threading
import time


class Lines:
    """A process's output lines, read by a thread, waited for with generous bounds. `lines` holds
    those no wait has taken yet, `seen` every line that came."""

    def __init__(self, stream):
        self.lines = []
        self.seen = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def _drain(self, timeout):
        try:
            line = self._queue.get(timeout=timeout)
        except queue.Empty:
            return True
        if line is None:
            return False
        self.lines.append(line)
        self.seen.append(line)
        return True

    def wait_for(self, pattern, seconds=90):
        """Takes and returns the first line not yet taken that matches PATTERN."""
        deadline = time.monotonic() + seconds
        while True:
            for line in self.lines:
                if re.match(pattern, line):
                    self.lines.remove(line)
                    return line
            if time.monotonic() > deadline or not self._drain(0.5):
                raise AssertionError("no line like %r; got %r" % (pattern, self.seen[-20:]))

    def settle(self, seconds):
        """Everything that came within SECONDS more."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self._drain(0.1):
            pass


class Probe:
    """kemroprobe --show, fed command lines on its input."""

    def __init__(self, probe, env):
        self.process = subprocess.Popen([probe, "--show"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env, bufsize=1)
        self.out = Lines(self.process.stdout)
        self.err = Lines(self.process.stderr)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def ask(self, line, pattern, seconds=90):
        self.send(line)
        return self.out.wait_for(pattern, seconds)

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=60)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.process.kill()
            self.process.wait()
