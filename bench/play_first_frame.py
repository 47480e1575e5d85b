#!/usr/bin/python3
"""Time to first frame of kemrotool play, next to ffmpeg decoding the first picture of the same
file, in the same run (by hand; not a test).

usage: bench/play_first_frame.py build/release/kemrotool [RUNS]

Like with like, whole process against whole process: for each presentation it prints the median
over RUNS (5) of the wall time from starting `kemrotool play` to its `first-frame` line (the
program's and the engine's start-up included), from a local path and over rtsp:// from
kemrotool serve in another process, and the median wall time of
`ffmpeg -i FILE -frames:v 1 -f null -` where ffmpeg reads the file.
"""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOOL = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "m4ff")
FILES = ["media_video_audio", "media_asp_video", "media_png_3d", "shapes2d", "primitives3d"]


def first_frame(location):
    """Milliseconds from starting the program to its first-frame line; None without one."""
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        started = time.monotonic()
        player = subprocess.Popen([TOOL, "play", location, "--seconds", "2", "--config",
                                   os.path.join(folder, "c.txt")], cwd=folder, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        shown = None
        for line in player.stdout:  # ends when the run ends (--seconds bounds it)
            if line.startswith("first-frame ") and shown is None:
                shown = (time.monotonic() - started) * 1000
        player.wait(60)
    return shown


def ffmpeg_ms(path):
    started = time.monotonic()
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "null",
                           "-"], capture_output=True)
    elapsed = (time.monotonic() - started) * 1000
    return elapsed if done.returncode == 0 else None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
server = subprocess.Popen([TOOL, "serve", DATA, "--port", str(port)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
server.stdout.readline()
try:
    print("%-20s %12s %12s %12s" % ("presentation", "local ms", "rtsp ms", "ffmpeg ms"))
    print("(whole process: start to first frame shown; ffmpeg start to first picture decoded)")
    for name in FILES:
        path = os.path.join(DATA, name + ".mp4")
        local = median(first_frame(path) for _ in range(RUNS))
        remote = median(first_frame("rtsp://127.0.0.1:%d/%s.mp4" % (port, name))
                        for _ in range(RUNS))
        reference = median(ffmpeg_ms(path) for _ in range(RUNS))

        def shown(value):
            return "%12.0f" % value if value is not None else "%12s" % "-"

        print("%-20s %s %s %s" % (name, shown(local), shown(remote), shown(reference)))
finally:
    server.terminate()
    server.wait(10)
