#!/usr/bin/python3
"""Time from opening media_video_audio.mp4 to its movie's first picture on screen, kemrohost
beside ffplay, measured the same way in the same run (by hand; not a test).

usage: bench/host_first_frame.py build/release/kemrohost [RUNS]

Each run starts the program with the file on its command line (the player sets Src from it at
start-up) on an X server of the bench's own (Xvfb with openbox, tests/support/xsession.py), in
fresh folders, sound to SDL's disk driver, and polls screenshots until the movie's rectangle
shows a picture (its mean level above 40, from black or the scene's dark background): in
kemrohost the movie's 176x144 rectangle at (22, 38) of the control's content area, in ffplay
its window of the movie's size. Whole process against whole process, start-up included; the
polling (one screenshot about every 0.1-0.3 s) costs both alike. Prints the median over RUNS (5)
of each and the ratio. Runs in a network namespace of its own where one can be made, so that
the player's program guide port clashes with nothing.
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from xsession import XSession, fresh_env, run_x, wait_for  # noqa: E402

FILE = os.path.join(HERE, "..", "tests", "data", "m4ff", "media_video_audio.mp4")


def geometry(env, window):
    info = run_x(env, "xwininfo", "-id", window)
    values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):"
                             r"\s*(-?\d+)", info, re.M))
    if len(values) < 4:
        return None
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def level(env, box):
    """The mean level of the screen's rectangle (x, y, width, height); None when unreadable."""
    x, y, width, height = box
    raw = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                          "+repage", "-depth", "8", "rgb:-"], env=env, capture_output=True).stdout
    return sum(raw) / len(raw) if len(raw) == width * height * 3 else None


def movie_box(env, pid, size, offset):
    """The movie's rectangle on screen: OFFSET inside the process's window of SIZE."""
    for window in run_x(env, "xdotool", "search", "--onlyvisible", "--pid", str(pid),
                        ".").split():
        box = geometry(env, window)
        if box and box[2:] == size:
            return (box[0] + offset[0], box[1] + offset[1], 176, 144)
    return None


def first_picture(session, command, size, offset, folder):
    """Seconds from starting COMMAND to the movie's first picture on screen; None in 60 s."""
    env = fresh_env(folder, session.display, extra={
        "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(folder, "sound.raw")})
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        def shown():
            box = movie_box(env, process.pid, size, offset)
            value = level(env, box) if box else None
            return time.monotonic() - started if value is not None and value > 40 else None
        return wait_for(shown, 60, 0.02)
    finally:
        process.terminate()
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.environ.get("KEMRO_BENCH_NAMESPACE") != "1" and \
            subprocess.call(["unshare", "-n" if os.geteuid() == 0 else "-rn", "true"],
                            stderr=subprocess.DEVNULL) == 0:
        env = dict(os.environ, KEMRO_BENCH_NAMESPACE="1")
        sys.exit(subprocess.call(["unshare", "-n" if os.geteuid() == 0 else "-rn", "sh", "-c",
                                  'ip link set lo up && exec "$@"', "sh", sys.executable] +
                                 sys.argv, env=env))
    host = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ours, theirs = [], []
    with tempfile.TemporaryDirectory() as top, XSession() as session:
        for k in range(runs):
            # The movie at (22, 38) of the 400x300 content area; ffplay's window is the movie.
            ours.append(first_picture(session, [host, FILE], (400, 300), (22, 38),
                                      os.path.join(top, "ours%d" % k)))
            theirs.append(first_picture(session, ["ffplay", "-loglevel", "quiet", "-autoexit",
                                                  FILE], (176, 144), (0, 0),
                                        os.path.join(top, "ffplay%d" % k)))
            print("run %d: kemrohost %s s, ffplay %s s" % (
                k + 1, "%.2f" % ours[-1] if ours[-1] else "-",
                "%.2f" % theirs[-1] if theirs[-1] else "-"), flush=True)
    ours = [t for t in ours if t is not None]
    theirs = [t for t in theirs if t is not None]
    if not ours or not theirs:
        sys.exit("no picture seen in some runs")
    a, b = statistics.median(ours), statistics.median(theirs)
    print("first picture on screen, median of %d: kemrohost %.2f s, ffplay %.2f s, ratio %.2f" %
          (runs, a, b, a / b))


if __name__ == "__main__":
    main()
