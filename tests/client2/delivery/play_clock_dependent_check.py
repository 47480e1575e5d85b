#!/usr/bin/env python3
"""kemrotool play of a local file whose JPEG runs on the audio's clock in a session of its own.

    play_clock_dependent_check.py KEMROTOOL DATA_DIR

media_video_audio.mp4 places a JPEG (ES 5, on the clock of the audio ES 4) at the top right of
its 400x300 scene. Our server describes the JPEG apart from the audio's aggregate session, so the
JPEG's stream is played only when the user command that plays the audio names it too. The frames
the run writes each second from 1 s on must show the picture in that rectangle, not the black of
an empty one.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

RECTANGLE = (230, 30, 390, 150)  # left, top, right, bottom (exclusive) of the JPEG's place


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG without interlace."""
    data = open(path, "rb").read()
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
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
            width, height, pixels = read_png(path)
            left, top, right, bottom = RECTANGLE
            inside = [pixels[y][x] for y in range(top, bottom) for x in range(left, right)]
            black = sum(1 for p in inside if max(p) < 24) / len(inside)
            centre = pixels[(top + bottom) // 2][(left + right) // 2]
            print("%s %dx%d black %.2f centre %s" % (name, width, height, black, centre))
            # The picture has some black of its own; an empty rectangle is black throughout.
            if (width, height) != (400, 300) or black > 0.5 or max(centre) < 24:
                failures += 1
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
