#!/usr/bin/python3
"""How long each play of an automatic rewind lasts (by hand; not a test).

usage: bench/play_loop_rewinds.py build/release/kemrotool [LOOPS] [FILE]

Plays FILE (the test data's media_video_audio.mp4, 4 s of pictures and sound, by default) with
`kemrotool play --loop LOOPS` (200) and times each play from its "state playing" line to the
"state stopped" line that ends it, as the lines arrive. Every play should last the same, the
presentation's length and the start-up of its streams: it prints the median, the shortest and
the longest play, and each play more than 100 ms off the median (a play cut short by an end left
over from the play before shows here), and ends with ok or FAIL.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

TOOL = os.path.abspath(sys.argv[1])
LOOPS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "m4ff")
FILE = sys.argv[3] if len(sys.argv) > 3 else os.path.join(DATA, "media_video_audio.mp4")


def main():
    folder = tempfile.mkdtemp(prefix="kemro-rewinds-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    player = subprocess.Popen([TOOL, "play", FILE, "--loop", str(LOOPS), "--config",
                               os.path.join(folder, "config.txt")], cwd=folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              bufsize=1)
    plays = []
    started = None
    lines = []
    for line in player.stdout:
        now = time.monotonic()
        line = line.rstrip("\n")
        lines.append(line)
        if line == "state playing":
            started = now
        elif line == "state stopped" and started is not None:
            plays.append(now - started)
            started = None
    player.wait()
    if not plays:
        print("no plays: %r" % lines[-5:])
        return 1
    median = statistics.median(plays)
    off = [(i + 1, p) for i, p in enumerate(plays) if abs(p - median) > 0.1]
    print("%d plays of %d asked: median %.3f s, shortest %.3f s, longest %.3f s" %
          (len(plays), LOOPS, median, min(plays), max(plays)))
    for number, length in off:
        print("  play %d lasted %.3f s" % (number, length))
    errors = [line for line in lines if line.startswith("error ")]
    good = player.returncode == 0 and not off and not errors and len(plays) == LOOPS
    print("ok" if good else "FAIL (exit %s, %d off, errors %r)" % (player.returncode, len(off),
                                                                   errors))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
