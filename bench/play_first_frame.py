#!/usr/bin/python3
"""Time to first frame of kemrotool play, next to ffmpeg decoding the first picture of the same
file, in the same run (by hand; not a test).

usage: bench/play_first_frame.py build/release/kemrotool [RUNS]

For each presentation it prints the median over RUNS (5) of `first-frame` from a local path and
over rtsp:// from kemrotool serve in another process, and the median wall time of
`ffmpeg -i FILE -frames:v 1 -f null -` where ffmpeg reads the file (the whole process: ffmpeg's
start-up included, as the player's open includes the engine's).
"""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOOL = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "m4ff")
FILES = ["media_video_audio", "media_asp_video", "media_png_3d", "shapes2d", "primitives3d"]


def first_frame(location):
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        done = subprocess.run([TOOL, "play", location, "--seconds", "2", "--config",
                               os.path.join(folder, "c.txt")], cwd=folder, env=env,
                              capture_output=True, text=True, timeout=60)
    for line in done.stdout.splitlines():
        if line.startswith("first-frame "):
            return int(line.split()[1])
    return None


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
