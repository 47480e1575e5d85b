#!/usr/bin/python3
"""Time from setting the source to the movie's first picture on screen for media_video_audio.mp4:
the player control in kemroprobe --show beside ffplay, the picture detected the same way in the same run on
one X server (by hand; not a test).

usage: bench/src_first_frame.py BUILD [RUNS]
    BUILD: a build folder holding kemroprobe and libkemroctl.so (build/release)

Ours: a probe with the control made, sized 400x300 and activated (its window up and idle); the
clock starts when `put Src PATH` is written to the probe. ffplay: the clock starts when the
process starts with the file on its command line (its only way to be given a source; its own
start-up is inside its figure, the control's is not). For both, the screen is polled through
libX11 (every 20 ms and the time a look takes) until the movie's rectangle shows a picture (its
mean level above 40, from black or the scene's dark background): the movie's 176x144 rectangle
at (22, 38) of the control's 400x300 content area, and ffplay's window of the movie's size.
Prints each run, the median over RUNS (5) of each and the ratio. Runs in a network namespace of
its own where one can be made (the control's program guide port clashes with nothing).
"""

import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import host_first_frame  # noqa: E402
from host_e2e import Screen  # noqa: E402
from probe_e2e import OK, Run, quote  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

FILE = os.path.abspath(os.path.join(HERE, "..", "tests", "data", "m4ff",
                                    "media_video_audio.mp4"))
MOVIE = (22, 38, 176, 144)  # in the 400x300 content area


def movie_shown(screen, size, offset, since):
    def shown():
        for x, y in screen.viewable(size):
            movie = screen.grab((x + offset[0], y + offset[1], 176, 144))
            if movie is not None and movie.mean() > 40:
                return time.monotonic() - since
        return None
    return shown


def ours_once(run, screen):
    """Seconds from `put Src` to the movie's first picture in the probe's window; None in 60 s."""
    probe = run.probe("resize 400 300")
    try:
        # The window up and idle first: its content area shows, nothing plays.
        if wait_for(lambda: screen.viewable((400, 300)) or None, 60, 0.1) is None:
            return None
        time.sleep(1.0)
        started = time.monotonic()
        probe.send("put Src " + quote(FILE))
        return wait_for(movie_shown(screen, (400, 300), MOVIE[:2], started), 60, 0.02)
    finally:
        probe.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    host_first_frame.enter_private_network()
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    probe = os.path.join(build, "kemroprobe")
    control = os.path.join(build, "libkemroctl.so")
    ours, theirs = [], []
    with tempfile.TemporaryDirectory() as top, XSession() as session:
        screen = Screen(session.display)
        host_first_frame.SCREEN = screen
        run = Run(probe, control, None, os.path.join(HERE, "..", "tests", "data"), session, top)
        if not run.ready:
            sys.exit("the control does not register")
        for k in range(runs):
            ours.append(ours_once(run, screen))
            theirs.append(host_first_frame.first_picture(
                session, ["ffplay", "-loglevel", "quiet", "-autoexit", FILE], (176, 144), (0, 0),
                os.path.join(top, "ffplay%d" % k)))
            print("run %d: control %s s, ffplay %s s" % (
                k + 1, "%.3f" % ours[-1] if ours[-1] else "-",
                "%.3f" % theirs[-1] if theirs[-1] else "-"), flush=True)
    ours = [t for t in ours if t is not None]
    theirs = [t for t in theirs if t is not None]
    if not ours or not theirs:
        sys.exit("no picture seen in some runs")
    a, b = statistics.median(ours), statistics.median(theirs)
    print("Src to first picture on screen, median of %d: control %.3f s, ffplay %.3f s, "
          "ratio %.2f" % (runs, a, b, a / b))


if __name__ == "__main__":
    main()
