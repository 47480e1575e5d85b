#!/usr/bin/env python3
"""kemrotool play of a local file whose JPEG runs on the audio's clock in a session of its own.

    play_clock_dependent_check.py KEMROTOOL DATA_DIR

media_video_audio.mp4 places a JPEG (ES 5, on the clock of the audio ES 4) at the top right of
its 400x300 scene. Our server describes the JPEG apart from the audio's aggregate session, so the
JPEG's stream is played only when the user command that plays the audio names it too. The frames
the run writes each second from 2 s on must show the picture in that rectangle, not the black of
an empty one.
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
        failures = 0
        for name in ("001000.png", "002000.png", "003000.png"):
            path = os.path.join(frames, name)
            if not os.path.exists(path):
                print("no frame %s:\n%s" % (name, run.stdout))
                failures += 1
                continue
            width, height, pixels = read_pixels(path)
            left, top, right, bottom = RECTANGLE
            inside = [pixels[y][x] for y in range(top, bottom) for x in range(left, right)]
            black = sum(1 for p in inside if max(p) < 24) / len(inside)
            centre = pixels[(top + bottom) // 2][(left + right) // 2]
            print("%s %dx%d black %.2f centre %s" % (name, width, height, black, centre))
            # The picture has some black of its own; an empty rectangle is black throughout.
            # Frames are named by presentation time: on a busy machine the picture may come
            # after 1 s of it, so only from 2 s on must it be there.
            if (width, height) != (400, 300):
                failures += 1
            elif (black > 0.5 or max(centre) < 24) and name != "001000.png":
                failures += 1
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
