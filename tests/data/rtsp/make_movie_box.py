#!/usr/bin/python3
"""Builds a hinted 3D presentation whose movie plays on the front face of a still box.

From m4ff/media_png_3d.hinted.mp4, whose one scene unit holds a Box under an ImageTexture (the
PNG, object 40) on the left and a Sphere under a MovieTexture (the 200x120 MPEG-4 visual stream
at 10 pictures a second, object 41, looping) on the right, both turned by a TimeSensor and an
OrientationInterpolator, this writes a file where
- the two geometry nodes trade places: the Box (node code 2 of the geometry nodes, size left at
  2 2 2) goes under the MovieTexture, the Sphere of radius 1.1 under the ImageTexture;
- the TimeSensor is not enabled (enabled FALSE in place of loop TRUE) and the interpolator's key
  values are all the identity rotation: nothing turns, and nothing but the media changes the
  picture; the movie's box shows its front face square to the viewpoint.
Both changes keep the unit's length in bits and bytes, so the file's RTP hint tracks (which copy
the scene unit's bytes from its sample) and its session description stay valid; the unit is
changed in place and nothing else in the file is.
The bit positions were read off `kemrotool scene m4ff/media_png_3d.mp4 --trace`.

usage: make_movie_box.py OUT.mp4 [SOURCE.hinted.mp4]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_long_scene as mp4  # noqa: E402

DEFAULT_SOURCE = os.path.join(os.path.dirname(HERE), "m4ff", "media_png_3d.hinted.mp4")

# Bit positions in the unit (the trace counts the 13 bits of the decoder configuration first).
UNIT_BYTES = 314
BOX = (843, 852)          # the Box of the left Shape: isReused, code 2, list mode, end
SPHERE = (1214, 1255)     # the Sphere of the right Shape: isReused, code 16, radius 1.1
SPIN_FIELDS = 1911        # the TimeSensor's fields after cycleInterval: enabled, loop, ...
ANGLES = (2300, 2429)     # the interpolator's second and third key values' angles (32 bits)


def scene_sample(data):
    """(offset, size) of the first sample of the scene description track."""
    moov = next(b for b in mp4.parse(data, 0, len(data)) if b.kind == "moov")
    for trak in (b for b in moov.children if b.kind == "trak"):
        if mp4.handler(trak) == "sdsm":
            stbl = trak.path("mdia", "minf", "stbl")
            return mp4.chunk_offsets(stbl)[0], mp4.sample_sizes(stbl)[0]
    raise ValueError("no scene description track")


def bits_of(unit):
    return "".join(format(byte, "08b") for byte in unit)


def movie_box_unit(unit):
    bits = bits_of(unit)
    box, sphere = bits[BOX[0]:BOX[1]], bits[SPHERE[0]:SPHERE[1]]
    if box != "0" + "00010" + "001" or sphere[:6] != "0" + "10000":
        raise ValueError("the unit is not media_png_3d's: %s %s" % (box, sphere[:6]))
    # enabled left out, loop TRUE, startTime and stopTime left out
    if bits[SPIN_FIELDS:SPIN_FIELDS + 5] != "01100" or any(bits[a:a + 32] == "0" * 32
                                                           for a in ANGLES):
        raise ValueError("the unit's TimeSensor or interpolator is not media_png_3d's")
    bits = bits[:BOX[0]] + sphere + bits[BOX[1]:SPHERE[0]] + box + bits[SPHERE[1]:]
    # enabled FALSE, loop left out (FALSE): the same number of bits
    bits = bits[:SPIN_FIELDS] + "10000" + bits[SPIN_FIELDS + 5:]
    for at in ANGLES:
        bits = bits[:at] + "0" * 32 + bits[at + 32:]
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    source = sys.argv[2] if len(sys.argv) == 3 else DEFAULT_SOURCE
    with open(source, "rb") as f:
        data = bytearray(f.read())
    offset, size = scene_sample(data)
    unit = bytes(data[offset:offset + size])
    if size != UNIT_BYTES or data.count(unit) != 1:
        raise ValueError("the scene unit is not media_png_3d's, or is copied elsewhere")
    data[offset:offset + size] = movie_box_unit(unit)
    with open(sys.argv[1], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
