#!/usr/bin/python3
"""Start-up of kemrotool play up to the first frame that shows the video's picture, beside
ffmpeg's first picture of the same file, in the same run (by hand; not a test).

usage: bench/startup.py build/release/kemrotool [RUNS]

Whole process against whole process, the median over RUNS (5) of each:
- ours: from starting `kemrotool play FILE --frames DIR` to the first frame it wrote whose video
  rectangle shows a picture (the frame file's modification time);
- ffmpeg: `ffmpeg -i FILE -frames:v 1 -f null -`, from its start to its end (its first picture
  decoded, its start-up and exit included);
and the ratio. Then where our first frame's time goes, per fixture (medians):
- program: from exec to the `open` line (shared libraries, static set-up, the tool's options),
  beside `kemrotool help`, which loads the same libraries and does nothing;
- engine to first frame: from the `open` line to the first frame drawn (the engine's threads,
  graphics, the in-process server, the attach, the scene's and object descriptors' prebuffer,
  the scene's first unit), as the `first-frame` line gives it;
- first frame to picture: from the first frame to the first one with the video's picture (the
  media streams' set-up, their prebuffer and the composition delay).
Frames are read back from the off-screen surface, which the timed runs pay for alike.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
from pngread import read_png  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
DATA = os.path.join(HERE, "..", "tests", "data")

# Each fixture: its path under tests/data, the scene's size, and the video's rectangle (left,
# top, right, bottom) in it.
FIXTURES = [
    ("m4ff/media_video_audio.mp4", (400, 300), (22, 38, 198, 182)),
    ("m4ff/media_asp_video.mp4", (320, 240), (0, 0, 320, 240)),
    ("play/od_commands.mp4", (400, 300), (0, 30, 200, 150)),
]


def shows_picture(path, rect):
    """Whether the rectangle of a frame holds a picture: not one flat colour."""
    _, _, rows, bpp = read_png(path)
    left, top, right, bottom = rect
    seen = set()
    for y in range(top + 4, bottom - 4, 8):
        for x in range(left + 4, right - 4, 8):
            seen.add(tuple(rows[y][x * bpp:x * bpp + 3]))
            if len(seen) > 8:
                return True
    return False


def ours(path, size, rect):
    """(exec to open line, open to first frame, first frame to picture, exec to picture) in ms;
    None where the run showed no picture."""
    with tempfile.TemporaryDirectory() as folder:
        frames = os.path.join(folder, "frames")
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        started = time.time()
        player = subprocess.Popen([TOOL, "play", path, "--seconds", "3", "--size",
                                   "%dx%d" % size, "--frames", frames, "--every", "20",
                                   "--config", os.path.join(folder, "c.txt")],
                                  cwd=folder, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        opened = None
        first = None
        for line in player.stdout:  # --seconds bounds the run
            if line.startswith("open ") and opened is None:
                opened = (time.time() - started) * 1000
            elif line.startswith("first-frame ") and first is None:
                first = float(line.split()[1])
        player.wait(120)
        if opened is None or first is None or not os.path.isdir(frames):
            return None
        # The frame files in the order written; names held by one frame are links to one file.
        files = {}
        for name in os.listdir(frames):
            if name[:6].isdigit():
                full = os.path.join(frames, name)
                stat = os.stat(full)
                files.setdefault(stat.st_ino, (stat.st_mtime, full))
        written = sorted(files.values())
        if not written:
            return None
        first_written = (written[0][0] - started) * 1000
        for mtime, full in written:
            if shows_picture(full, rect):
                picture = (mtime - started) * 1000
                # The first frame as the program saw it, and its picture past that.
                return (opened, first, max(0.0, picture - first_written), picture)
        return None


def ffmpeg_ms(path):
    started = time.time()
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "null",
                           "-"], capture_output=True)
    elapsed = (time.time() - started) * 1000
    return elapsed if done.returncode == 0 else None


def help_ms():
    started = time.time()
    subprocess.run([TOOL, "help"], capture_output=True)
    return (time.time() - started) * 1000


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def shown(value):
    return "-" if value is None else "%.0f" % value


print("kemrotool play first picture beside ffmpeg's, median of %d runs (ms)" % RUNS)
print("%-26s %8s %8s %7s" % ("fixture", "ours", "ffmpeg", "ratio"))
breakdowns = []
for name, size, rect in FIXTURES:
    path = os.path.join(DATA, name)
    runs = []
    theirs = []
    for _ in range(RUNS):  # interleaved, so that a busy spell hits both alike
        runs.append(ours(path, size, rect))
        theirs.append(ffmpeg_ms(path))
    good = [r for r in runs if r is not None]
    our = median([r[3] for r in good])
    their = median(theirs)
    ratio = our / their if our is not None and their else None
    print("%-26s %8s %8s %7s" % (os.path.basename(name), shown(our), shown(their),
                                 "-" if ratio is None else "%.2f" % ratio), flush=True)
    breakdowns.append((os.path.basename(name), [median([r[k] for r in good]) for k in range(3)],
                       len(good)))

program = median([help_ms() for _ in range(RUNS)])
print()
print("where the first picture's time goes (medians, ms); `kemrotool help` alone: %s" %
      shown(program))
print("%-26s %8s %14s %16s %5s" % ("fixture", "program", "engine->frame", "frame->picture",
                                   "runs"))
for name, (opened, first, picture), count in breakdowns:
    print("%-26s %8s %14s %16s %5d" % (name, shown(opened), shown(first), shown(picture), count))
