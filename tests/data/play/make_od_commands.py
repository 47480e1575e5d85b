#!/usr/bin/python3
"""Builds a presentation whose object descriptor stream removes an image object at 2.5 s and
adds a stream to a video object at 3 s, while the video plays on.

From m4ff/od_esd_update.mp4 (a looping MovieTexture of object 10 with ES 3, four seconds of
video; an ImageTexture of object 30 with ES 5; a MovieTexture of object 40; an AudioSource of
object 20 with ES 4), this keeps every media track, the scene stream's first unit only (the
scene as it starts), and writes an object descriptor stream of three units in the file form:
  0 ms     the first unit of the source: object descriptors 10 (ES 3), 20 (ES 4), 30 (ES 5);
  2500 ms  an object descriptor remove of object 30 (its ImageTexture goes blank);
  3000 ms  an ES descriptor update of object 10 adding ES 7 (the track reference index 5 of the
           object descriptor track: the source's second video, 3 s at 12 pictures a second).
The box writing is that of make_long_scene.py.

usage: make_od_commands.py OUT.mp4 [SOURCE.mp4]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_long_scene as mp4  # noqa: E402

DEFAULT_SOURCE = os.path.join(os.path.dirname(HERE), "m4ff", "od_esd_update.mp4")
FIRST_OD_UNIT = bytes.fromhex("01181106029f0f0200011106051f0f0200021106079f0f020003")


def bits_to_bytes(fields):
    """Big-endian bit fields [(value, width)], padded with zero bits to a byte."""
    value, width = 0, 0
    for v, w in fields:
        value = (value << w) | v
        width += w
    pad = -width % 8
    return (value << pad).to_bytes((width + pad) // 8, "big")


def od_remove(object_id):
    body = bits_to_bytes([(object_id, 10)])
    return bytes([0x02, len(body)]) + body


def esd_update_by_reference(object_id, reference_index):
    # The ES_ID_Ref descriptor (tag 0x0F, two bytes) follows the 10-bit id without alignment.
    body = bits_to_bytes([(object_id, 10), (0x0F, 8), (2, 8), (reference_index, 16)])
    return bytes([0x03, len(body)]) + body


OD_UNITS = [(0, FIRST_OD_UNIT), (2500, od_remove(30)), (3000, esd_update_by_reference(10, 5))]
LENGTH_MS = 4000


def single_chunk_tables(stbl, sizes, deltas):
    stbl.find("stts").body = struct.pack(">II", 0, len(deltas)) + b"".join(
        struct.pack(">II", 1, d) for d in deltas)
    stbl.find("stsz").body = struct.pack(">III", 0, 0, len(sizes)) + b"".join(
        struct.pack(">I", s) for s in sizes)
    stbl.find("stsc").body = struct.pack(">IIIII", 0, 1, 1, 1, 1)
    stss = stbl.find("stss")
    if stss is not None:
        stss.body = struct.pack(">II", 0, len(sizes)) + b"".join(
            struct.pack(">I", k + 1) for k in range(len(sizes)))
    stbl.children = [b if b.kind != "co64" else mp4.Box("stco") for b in stbl.children]


def write_with_units(source, out_path, length_ms, units_of):
    """Writes SOURCE again as OUT_PATH, LENGTH_MS long, its scene and object descriptor tracks
    holding the units units_of(kind, stbl, original) gives for "sdsm" and "odsm" (a list of
    (ms, bytes), each unit a chunk of its own, the last lasting to the end); every other track
    is kept as it is."""
    with open(source, "rb") as f:
        original = f.read()
    top = mp4.parse(original, 0, len(original))
    moov = next(b for b in top if b.kind == "moov")
    traks = [b for b in moov.children if b.kind == "trak"]
    pieces = []
    for trak in traks:
        stbl = trak.path("mdia", "minf", "stbl")
        kind = mp4.handler(trak)
        scale, _ = mp4.full_times(trak.path("mdia", "mdhd"))
        if kind not in ("sdsm", "odsm"):
            if stbl.find("co64") is not None:
                stbl.children = [b if b.kind != "co64" else mp4.Box("stco")
                                 for b in stbl.children]
            for index, (offset, size, time) in enumerate(mp4.chunks(stbl, scale)):
                pieces.append((time, mp4.track_id(trak), index, original, offset, size, stbl))
            continue
        units = units_of(kind, stbl, original)
        # One unit a chunk; the last lasts until the presentation's end.
        times = [ms for ms, _ in units] + [length_ms]
        deltas = [(times[k + 1] - times[k]) * scale // 1000 for k in range(len(units))]
        single_chunk_tables(stbl, [len(u) for _, u in units], deltas)
        mp4.set_full_times(trak.path("mdia", "mdhd"), scale, length_ms * scale // 1000)
        for index, (ms, unit) in enumerate(units):
            pieces.append((ms / 1000.0, mp4.track_id(trak), index, unit, 0, len(unit), stbl))
    return mp4.write_movie(top, moov, traks, pieces, out_path)


def make_od_commands(out_path, source=DEFAULT_SOURCE):
    def units_of(kind, stbl, original):
        if kind == "sdsm":
            offset = mp4.chunk_offsets(stbl)[0]
            size = mp4.sample_sizes(stbl)[0]
            return [(0, original[offset:offset + size])]
        if original.find(FIRST_OD_UNIT) < 0:
            raise ValueError("%s: not the object descriptor stream this was made for" % source)
        return OD_UNITS

    return write_with_units(source, out_path, LENGTH_MS, units_of)

if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    make_od_commands(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else DEFAULT_SOURCE)
