#!/usr/bin/python3
"""Builds a scene whose background turns from white to light blue at 1000 ms exactly.

From m4ff/commands_nodes.mp4, whose scene stream replaces the Background2D's colour (and more)
in its unit at 500 ms, this writes a file whose scene stream holds its first unit for 1000 ms
instead of 500: every later unit comes 500 ms later, so that the colour changes at 1000 ms. The
scene track's decoding times are all that change; the box writing is that of
make_long_scene.py.

usage: make_late_colour.py OUT.mp4 [SOURCE.mp4]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_long_scene as mp4  # noqa: E402

DEFAULT_SOURCE = os.path.join(os.path.dirname(HERE), "m4ff", "commands_nodes.mp4")


def make_late_colour(out_path, source=DEFAULT_SOURCE):
    with open(source, "rb") as f:
        original = f.read()
    top = mp4.parse(original, 0, len(original))
    moov = next(b for b in top if b.kind == "moov")
    traks = [b for b in moov.children if b.kind == "trak"]
    scene = [t for t in traks if mp4.handler(t) == "sdsm"]
    if len(scene) != 1:
        raise ValueError("%s: wants one scene track" % source)
    stbl = scene[0].path("mdia", "minf", "stbl")
    scale, duration = mp4.full_times(scene[0].path("mdia", "mdhd"))
    deltas = []
    for count, delta in mp4.table(stbl, "stts", 2):
        deltas += [delta] * count
    if len(deltas) < 2 or deltas[0] * 1000 != 500 * scale:
        raise ValueError("%s: the scene's second unit is not at 500 ms" % source)
    deltas[0] = 1000 * scale // 1000
    runs = []
    for delta in deltas:
        if runs and runs[-1][1] == delta:
            runs[-1][0] += 1
        else:
            runs.append([1, delta])
    body = struct.pack(">II", 0, len(runs)) + b"".join(struct.pack(">II", *r) for r in runs)
    stbl.find("stts").body = body
    if stbl.find("ctts") is not None:
        raise ValueError("%s: the scene track has composition offsets" % source)
    mp4.set_full_times(scene[0].path("mdia", "mdhd"), scale, duration + 500 * scale // 1000)

    movie_scale, movie_duration = mp4.full_times(moov.find("mvhd"))
    pieces = []
    for trak in traks:
        stbl = trak.path("mdia", "minf", "stbl")
        if stbl.find("co64") is not None:
            stbl.children = [b if b.kind != "co64" else mp4.Box("stco") for b in stbl.children]
        trak_scale, _ = mp4.full_times(trak.path("mdia", "mdhd"))
        for index, (offset, size, time) in enumerate(mp4.chunks(stbl, trak_scale)):
            pieces.append((time, mp4.track_id(trak), index, original, offset, size, stbl))
    tkhd = scene[0].find("tkhd").body
    old = int.from_bytes(tkhd[28:36] if tkhd[0] == 1 else tkhd[20:24], "big")
    mp4.set_tkhd_duration(scene[0], old + movie_scale // 2)
    mp4.set_full_times(moov.find("mvhd"), movie_scale, max(movie_duration, old + movie_scale // 2))
    return mp4.write_movie(top, moov, traks, pieces, out_path)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    make_late_colour(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else DEFAULT_SOURCE)
