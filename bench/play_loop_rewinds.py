#!/usr/bin/python3
"""How long each play of an automatic rewind lasts (by hand, and as a slow check of ctest).

usage: bench/play_loop_rewinds.py build/release/kemrotool [LOOPS] [FILE]

Plays FILE (the test data's media_video_audio.mp4, 4 s of pictures and sound, by default) with
`kemrotool play --loop LOOPS` (200) and takes each play's length from its "pass N lasted MS" line:
on the engine clock, from the play's first picture or sound to the end of its last unit (or to its
stop, when that cut it first), so that a busy machine's late lines and the stop's round trip to
the server do not count. Every play should last the presentation's length, the longest
picture or sound stream as ffprobe gives it: it prints the median, the shortest and the longest
play, the worst play against that length, and each play more than 100 ms off it (a play cut short
by an end left over from the play before shows here), and each play that stopped without the end
of every stream (ended by the fallback after one), and ends with ok or FAIL. The load average is
shown beside the figures.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])
LOOPS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "m4ff")
FILE = sys.argv[3] if len(sys.argv) > 3 else os.path.join(DATA, "media_video_audio.mp4")


def presentation_ms(path):
    """The longest picture or sound stream of the file (ms), as ffprobe reads it; None without."""
    try:
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_type,duration", "-of", "json", path],
                               capture_output=True, text=True, timeout=60, check=True)
    except (OSError, subprocess.SubprocessError):
        return None
    lengths = [float(stream["duration"]) for stream in json.loads(probe.stdout)["streams"]
               if stream.get("codec_type") in ("audio", "video") and
               stream.get("duration", "N/A") != "N/A"]
    return round(max(lengths) * 1000) if lengths else None


def main():
    folder = tempfile.mkdtemp(prefix="kemro-rewinds-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    load_before = os.getloadavg()[0]
    try:
        done = subprocess.run([TOOL, "play", FILE, "--loop", str(LOOPS), "--config",
                               os.path.join(folder, "config.txt")], cwd=folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    lines = done.stdout.splitlines()
    plays = []  # ms
    ends = []  # the streams whose ends each play told
    ended = set()
    for line in lines:
        if line == "state playing":
            ended = set()
        elif line.startswith("eos "):
            ended.add(line.split()[1])
        elif line.startswith("pass "):
            plays.append(int(line.split()[3]))
            ends.append(frozenset(ended))
            # A pass that goes on in place tells its ends before its length, with no new play.
            ended = set()
    if not plays:
        print("no plays: %r" % lines[-5:])
        return 1
    median = statistics.median(plays)
    length = presentation_ms(FILE) or median
    off = [(i + 1, p) for i, p in enumerate(plays) if abs(p - length) > 100]
    short = [number for number, ms in off if ms < length]
    print("%d plays of %d asked, length %d ms: median %d ms, shortest %d ms, longest %d ms, "
          "worst %+d ms; %d shorter and %d longer than the length by over 100 ms (load average "
          "%.1f before, %.1f after)" %
          (len(plays), LOOPS, length, median, min(plays), max(plays),
           max((p - length for p in plays), key=abs), len(short), len(off) - len(short),
           load_before, os.getloadavg()[0]))
    for number, ms in off:
        print("  play %d lasted %d ms (ended: %s)" % (number, ms, " ".join(sorted(ends[number - 1]))
                                                    or "none"))
    # Every play ends by the ends of all its streams, never by the fallback after one of them.
    streams = max(ends, key=len)
    unended = [(i + 1, sorted(streams - e)) for i, e in enumerate(ends) if e != streams]
    for number, missing in unended:
        print("  play %d ended without the end of streams %s" % (number, " ".join(missing)))
    errors = [line for line in lines if line.startswith("error ")]
    good = (done.returncode == 0 and not off and not unended and not errors and
            len(plays) == LOOPS)
    print("ok" if good else "FAIL (exit %s, %d off, %d without every end, errors %r)" %
          (done.returncode, len(off), len(unended), errors))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
