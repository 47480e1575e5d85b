#!/usr/bin/env python3
"""kemrotool play of a local file whose JPEG runs on the audio's clock in a session of its own.

    play_clock_dependent_check.py KEMROTOOL DATA_DIR

media_video_audio.mp4 places a JPEG (ES 5, on the clock of the audio ES 4) at the top right of
its 400x300 scene. Our server describes the JPEG apart from the audio's aggregate session, so the
JPEG's stream is played only when the user command that plays the audio names it too. The JPEG's
stream must end (its one picture delivered) before the presentation does, and the frames the run
writes each second from a second after that end on, and the last frame, must show the picture in
that rectangle, not the black of an empty one.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.dont_write_bytecode = True
from pngread import read_png  # noqa: E402

RECTANGLE = (230, 30, 390, 150)  # left, top, right, bottom (exclusive) of the JPEG's place


def read_pixels(path):
    """(width, height, rows of (r, g, b)) of a frame the player wrote."""
    width, height, rows, bpp = read_png(path)
    return width, height, [[tuple(r[x * bpp:x * bpp + 3]) for x in range(width)] for r in rows]


def main():
    tool, data = sys.argv[1], sys.argv[2]
    movie = os.path.join(data, "m4ff", "media_video_audio.mp4")
    with tempfile.TemporaryDirectory(prefix="kemro-play-") as frames:
        # To the presentation's end, not for a fixed time: on a busy machine the first frame may
        # come late, and a wall-clock limit would cut the frames the check looks at.
        run = subprocess.run([tool, "play", movie, "--frames", frames, "--every", "1000"],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        # The JPEG's session is set up and played after the audio's: on a machine busy on every
        # core under the sanitizers that takes seconds of the presentation. Its stream's end,
        # on the presentation's clock, tells when its picture was in; a second later (a first
        # picture's upload and draw) every frame must show it.
        ended = [int(line.split()[3]) for line in run.stdout.splitlines()
                 if line.startswith("eos 5 at ")]
        if not ended:
            print("the JPEG's stream (ES 5) never ended:\n%s" % run.stdout)
            return 1
        shown_from = ended[0] + 1000
        print("eos 5 at %d: the picture must be shown from %d ms on" % (ended[0], shown_from))
        names = sorted(n for n in os.listdir(frames) if n[:6].isdigit() and n.endswith(".png"))
        failures = 0
        for name in ("001000.png", "002000.png", "003000.png"):
            if name not in names:
                print("no frame %s:\n%s" % (name, run.stdout))
                failures += 1
        judged = [n for n in names if int(n[:6]) >= shown_from] + ["last-frame.png"]
        if not os.path.exists(os.path.join(frames, "last-frame.png")):
            print("no last frame:\n%s" % run.stdout)
            return 1
        for name in names + ["last-frame.png"]:
            path = os.path.join(frames, name)
            width, height, pixels = read_pixels(path)
            left, top, right, bottom = RECTANGLE
            inside = [pixels[y][x] for y in range(top, bottom) for x in range(left, right)]
            black = sum(1 for p in inside if max(p) < 24) / len(inside)
            centre = pixels[(top + bottom) // 2][(left + right) // 2]
            print("%s %dx%d black %.2f centre %s" % (name, width, height, black, centre))
            # The picture has some black of its own; an empty rectangle is black throughout.
            if (width, height) != (400, 300):
                failures += 1
            elif (black > 0.5 or max(centre) < 24) and name in judged:
                failures += 1
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
