#!/usr/bin/python3
"""Time from opening media_video_audio.mp4 to its movie's first picture on screen, kemrohost
beside ffplay, measured the same way in the same run (by hand; not a test).

usage: bench/host_first_frame.py build/release/kemrohost [RUNS] [--kept-cache]

Each run starts the program with the file on its command line (the player sets Src from it at
start-up) on an X server of the bench's own (Xvfb with openbox, tests/support/xsession.py), in
fresh folders, sound to SDL's disk driver, and polls the screen through libX11 (every 20 ms
and the time a look takes) until the movie's rectangle shows a picture (its mean level above
40, from black or the scene's dark background): in kemrohost the movie's 176x144 rectangle at
(22, 38) of the control's 400x300 content area, in ffplay its window of the movie's size. Whole
process against whole process, start-up included. Prints the median over RUNS (5)
of each and the ratio.

Fresh folders hold no compiled GL shaders, so each run builds them all (the software GL of a
machine without a graphics card compiles them at first use, and so does ffplay's renderer where
it draws through GL): a first start. With --kept-cache every run of both programs shares one
shader cache (MESA_SHADER_CACHE_DIR), filled by an untimed run of each first: a later start, as
a user sees it from the second file on. Runs in a network namespace of its own where one can be
made, so that the player's program guide port clashes with nothing.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from host_e2e import Screen  # noqa: E402
from xsession import XSession, fresh_env, wait_for  # noqa: E402

FILE = os.path.join(HERE, "..", "tests", "data", "m4ff", "media_video_audio.mp4")


def first_picture(session, command, size, offset, folder, cache=None):
    """Seconds from starting COMMAND to the movie's first picture on screen; None in 60 s.
    CACHE: the shader cache's folder, when not the fresh folders' own."""
    extra = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(folder, "sound.raw")}
    if cache:
        extra["MESA_SHADER_CACHE_DIR"] = cache
    env = fresh_env(folder, session.display, extra=extra)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        def shown():
            for x, y in SCREEN.viewable(size):
                movie = SCREEN.grab((x + offset[0], y + offset[1], 176, 144))
                if movie is not None and movie.mean() > 40:
                    return time.monotonic() - started
            return None
        return wait_for(shown, 60, 0.02)
    finally:
        process.terminate()
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def enter_private_network():
    """Runs this script again in a network namespace of its own (loopback only), where the
    system allows one: the program guide's fixed port is then this run's alone."""
    if os.environ.get("KEMRO_BENCH_NAMESPACE") != "1" and \
            subprocess.call(["unshare", "-n" if os.geteuid() == 0 else "-rn", "true"],
                            stderr=subprocess.DEVNULL) == 0:
        env = dict(os.environ, KEMRO_BENCH_NAMESPACE="1")
        sys.exit(subprocess.call(["unshare", "-n" if os.geteuid() == 0 else "-rn", "sh", "-c",
                                  'ip link set lo up && exec "$@"', "sh", sys.executable] +
                                 sys.argv, env=env))


def main():
    args = [a for a in sys.argv[1:] if a != "--kept-cache"]
    kept = len(args) < len(sys.argv) - 1
    if not args:
        sys.exit(__doc__)
    enter_private_network()
    host = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 5
    ours, theirs = [], []
    global SCREEN
    with tempfile.TemporaryDirectory() as top, XSession() as session:
        SCREEN = Screen(session.display)
        cache = os.path.join(top, "shader-cache") if kept else None
        # The movie at (22, 38) of the 400x300 content area; ffplay's window is the movie.
        ours_run = (lambda k: first_picture(session, [host, FILE], (400, 300), (22, 38),
                                            os.path.join(top, "ours%s" % k), cache))
        theirs_run = (lambda k: first_picture(session, ["ffplay", "-loglevel", "quiet",
                                                        "-autoexit", FILE], (176, 144), (0, 0),
                                              os.path.join(top, "ffplay%s" % k), cache))
        if kept:
            ours_run("warm")
            theirs_run("warm")
        for k in range(runs):
            ours.append(ours_run(k))
            theirs.append(theirs_run(k))
            print("run %d: kemrohost %s s, ffplay %s s" % (
                k + 1, "%.2f" % ours[-1] if ours[-1] else "-",
                "%.2f" % theirs[-1] if theirs[-1] else "-"), flush=True)
    ours = [t for t in ours if t is not None]
    theirs = [t for t in theirs if t is not None]
    if not ours or not theirs:
        sys.exit("no picture seen in some runs")
    a, b = statistics.median(ours), statistics.median(theirs)
    print("first picture on screen%s, median of %d: kemrohost %.2f s, ffplay %.2f s, ratio %.2f" %
          (", shader cache kept" if kept else "", runs, a, b, a / b))


if __name__ == "__main__":
    main()
