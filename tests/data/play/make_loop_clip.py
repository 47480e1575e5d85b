#!/usr/bin/python3
"""Makes loop_clip.mp4 from audio_nodes.mp4: a scene in which one AudioClip with `loop TRUE`
sounds a one-second 1000 Hz tone, and nothing else sounds.

audio_nodes.mp4's scene plays object 20 through an AudioClip (loop TRUE) and, from its first
second on, through an AudioBuffer under a Sound2D; objects 21 and 22 sound through AudioSource
nodes. Here the AAC tracks of objects 20, 21 and 22 are replaced by ffmpeg encodes at each
track's own sample rate and channels (the box writing of make_long_scene.py): a 1000 Hz sine of
one second for object 20, one second of silence for the others. The AudioBuffer's AudioSource
takes object 21 instead of 20 (its 10-bit object descriptor id, at bit 3521 of the scene unit,
found with `kemrotool scene audio_nodes.mp4 --trace`), so that only the AudioClip is heard: a
clip that does not restart goes silent after one second.

usage: make_loop_clip.py audio_nodes.mp4 loop_clip.mp4
"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_long_scene as mp4  # noqa: E402

SCENE_TRACK = 1
UNIT_MD5 = "657ad0547dabf5d00775d244d452d739"  # the scene track's only sample
# The AudioBuffer's AudioSource's object descriptor id (10 bits) in the scene unit.
BUFFER_OD_BIT = 3521
TONE_TRACK = 20
SILENT_TRACKS = (21, 22)
TONE_HZ = 1000
SECONDS = 1


def encode(source, rate, channels, out):
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", str(SECONDS),
         "-c:a", "aac", "-b:a", "64k", "-ar", str(rate), "-ac", str(channels),
         "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "mp4", out],
        check=True, timeout=60)


def main(source_path, out_path):
    with open(source_path, "rb") as f:
        original = f.read()
    top = mp4.parse(original, 0, len(original))
    moov = next(b for b in top if b.kind == "moov")
    traks = [b for b in moov.children if b.kind == "trak"]
    movie_scale, _ = mp4.full_times(moov.find("mvhd"))
    pieces = []
    movie_duration = 0
    with tempfile.TemporaryDirectory() as folder:
        for trak in traks:
            ident = mp4.track_id(trak)
            stbl = trak.path("mdia", "minf", "stbl")
            data = original
            chunk_source = stbl
            if ident in (TONE_TRACK,) + SILENT_TRACKS:
                rate, channels = mp4.audio_format(trak)
                wave = ("sine=frequency=%d:sample_rate=%d" % (TONE_HZ, rate)
                        if ident == TONE_TRACK else "anullsrc=r=%d" % rate)
                encoded_path = os.path.join(folder, "%d.mp4" % ident)
                encode(wave, rate, channels, encoded_path)
                with open(encoded_path, "rb") as f:
                    data = f.read()
                encoded_moov = next(b for b in mp4.parse(data, 0, len(data)) if b.kind == "moov")
                replacement = next(t for t in encoded_moov.children if t.kind == "trak")
                new_stbl = replacement.path("mdia", "minf", "stbl")
                stsd = stbl.find("stsd")
                stsd.body = mp4.replace_esds(stsd, mp4.entry_esds(replacement),
                                             max(mp4.sample_sizes(new_stbl)))
                kept = [b for b in stbl.children if b.kind == "stsd"]
                kept += [b for b in new_stbl.children if b.kind in mp4.SAMPLE_TABLES]
                kept.append(mp4.Box("stco"))
                stbl.children = kept
                chunk_source = new_stbl
                scale, _ = mp4.full_times(replacement.path("mdia", "mdhd"))
                duration = mp4.media_duration(new_stbl)
                mp4.set_full_times(trak.path("mdia", "mdhd"), scale, duration)
                mp4.set_tkhd_duration(trak, -(-duration * movie_scale // scale))
            elif stbl.find("co64") is not None:
                stbl.children = [b if b.kind != "co64" else mp4.Box("stco")
                                 for b in stbl.children]
            scale, _ = mp4.full_times(trak.path("mdia", "mdhd"))
            tkhd = trak.find("tkhd").body
            movie_duration = max(movie_duration, struct.unpack(
                ">Q" if tkhd[0] == 1 else ">I", tkhd[28:36] if tkhd[0] == 1 else tkhd[20:24])[0])
            chunk_list = list(mp4.chunks(chunk_source, scale))
            if ident == SCENE_TRACK:
                # The scene's one unit, with the AudioBuffer on a silent stream.
                assert len(chunk_list) == 1, "not the audio_nodes.mp4 this was made for"
                offset, size, time = chunk_list[0]
                unit = bytearray(data[offset:offset + size])
                assert hashlib.md5(unit).hexdigest() == UNIT_MD5, \
                    "not the audio_nodes.mp4 this was made for"
                set_bits(unit, BUFFER_OD_BIT, 10, SILENT_TRACKS[0], TONE_TRACK)
                data = bytes(unit)
                chunk_list = [(0, size, time)]
            for index, (offset, size, time) in enumerate(chunk_list):
                if offset + size > len(data):
                    raise ValueError("a chunk of track %d runs past its file" % ident)
                pieces.append((time, ident, index, data, offset, size, stbl))
    mp4.set_full_times(moov.find("mvhd"), movie_scale, movie_duration)
    mp4.write_movie(top, moov, traks, pieces, out_path)


def set_bits(unit, bit, count, value, expected):
    """Writes a count-bit number at a bit position of the unit, checking the one it replaces."""
    old = 0
    for i in range(count):
        byte, shift = divmod(bit + i, 8)
        old = (old << 1) | ((unit[byte] >> (7 - shift)) & 1)
    assert old == expected, "the value at bit %d is %d, not %d" % (bit, old, expected)
    for i in range(count):
        byte, shift = divmod(bit + i, 8)
        mask = 0x80 >> shift
        if (value >> (count - 1 - i)) & 1:
            unit[byte] |= mask
        else:
            unit[byte] &= ~mask


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
