#!/usr/bin/python3
"""How long each play of an automatic rewind lasts (by hand, and as a slow check of ctest).

usage: bench/play_loop_rewinds.py build/release/kemrotool [LOOPS] [FILE]

Plays FILE (the test data's media_video_audio.mp4, 4 s of pictures and sound, by default) with
`kemrotool play --loop LOOPS` (200) and times each play from its "state playing" line to the
"state stopped" line that ends it, as the lines arrive. Every play should last the same, the
presentation's length and the start-up of its streams: it prints the median, the shortest and
the longest play, and each play more than 100 ms off the median (a play cut short by an end left
over from the play before shows here), and each play that stopped without the end of every stream
(ended by the fallback after one), and ends with ok or FAIL. Plays run on the wall clock: a busy
machine lengthens some, so the load average is shown beside the figures.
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
    ends = []  # the streams whose ends each play told
    end_times = []  # when each play told them, seconds after its start
    started = None
    ended = set()
    told = []
    lines = []
    load_before = os.getloadavg()[0]
    for line in player.stdout:
        now = time.monotonic()
        line = line.rstrip("\n")
        lines.append(line)
        if line == "state playing":
            started = now
            ended = set()
            told = []
        elif line.startswith("eos ") and started is not None:
            ended.add(line.split()[1])
            told.append("%s at %.3f s" % (line.split()[1], now - started))
        elif line == "state stopped" and started is not None:
            plays.append(now - started)
            ends.append(frozenset(ended))
            end_times.append(told)
            started = None
    player.wait()
    if not plays:
        print("no plays: %r" % lines[-5:])
        return 1
    median = statistics.median(plays)
    off = [(i + 1, p) for i, p in enumerate(plays) if abs(p - median) > 0.1]
    short = [number for number, length in off if length < median]
    print("%d plays of %d asked: median %.3f s, shortest %.3f s, longest %.3f s, worst "
          "deviation %+.3f s; %d shorter and %d longer than the median by over 100 ms (load "
          "average %.1f before, %.1f after)" %
          (len(plays), LOOPS, median, min(plays), max(plays),
           max((p - median for p in plays), key=abs), len(short), len(off) - len(short),
           load_before, os.getloadavg()[0]))
    for number, length in off:
        print("  play %d lasted %.3f s (ends: %s)" %
              (number, length, ", ".join(end_times[number - 1]) or "none"))
    # Every play ends by the ends of all its streams, never by the fallback after one of them.
    streams = max(ends, key=len)
    unended = [(i + 1, sorted(streams - e)) for i, e in enumerate(ends) if e != streams]
    for number, missing in unended:
        print("  play %d ended without the end of streams %s" % (number, " ".join(missing)))
    errors = [line for line in lines if line.startswith("error ")]
    good = (player.returncode == 0 and not off and not unended and not errors and
            len(plays) == LOOPS)
    print("ok" if good else "FAIL (exit %s, %d off, %d without every end, errors %r)" %
          (player.returncode, len(off), len(unended), errors))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
