#!/usr/bin/python3
"""Builds a scene presentation with an H.263 track beside its MPEG-4 video and AAC tracks.

From m4ff/media_video_audio.mp4 (a MovieTexture on MPEG-4 simple-profile video, an ImageTexture
on a JPEG, an AudioSource on AAC) this writes a file whose still-image track (the ImageTexture's
object) is replaced by three seconds of H.263 video that ffmpeg's h263 encoder makes from its
testsrc source at 176x144 and 15 frames a second. The replaced track keeps its track id, track
header and handler; it takes the sample description (an `s263` entry, which carries no ES
descriptor) and the sample tables of ffmpeg's 3GP file. The scene, object descriptor, video and
audio tracks and the initial object descriptor stay as they are.

usage: make_h263_scene.py OUT.mp4 [SOURCE.mp4]
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_long_scene as mp4  # noqa: E402

DEFAULT_SOURCE = os.path.join(os.path.dirname(HERE), "m4ff", "media_video_audio.mp4")
SAMPLE_TABLES = ("stts", "stss", "stsc", "stsz")


def encode_h263(out):
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15",
         "-t", "3", "-c:v", "h263", "-b:v", "200k", "-g", "15", "-video_track_timescale", "15000",
         "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "3gp", out],
        check=True)


def make_h263_scene(out_path, source=DEFAULT_SOURCE):
    with open(source, "rb") as f:
        original = f.read()
    top = mp4.parse(original, 0, len(original))
    moov = next(b for b in top if b.kind == "moov")
    traks = [b for b in moov.children if b.kind == "trak"]
    # The still image: a visual track of one sample.
    image = [t for t in traks if mp4.handler(t) == "vide" and
             len(mp4.sample_sizes(t.path("mdia", "minf", "stbl"))) == 1]
    if len(image) != 1:
        raise ValueError("%s: wants one still-image track" % source)
    image = image[0]

    with tempfile.TemporaryDirectory() as folder:
        encoded_path = os.path.join(folder, "h263.3gp")
        encode_h263(encoded_path)
        with open(encoded_path, "rb") as f:
            encoded = f.read()
    encoded_moov = next(b for b in mp4.parse(encoded, 0, len(encoded)) if b.kind == "moov")
    h263 = next(t for t in encoded_moov.children if t.kind == "trak" and mp4.handler(t) == "vide")
    h263_stbl = h263.path("mdia", "minf", "stbl")

    movie_scale, _ = mp4.full_times(moov.find("mvhd"))
    pieces = []
    movie_duration = 0
    for trak in traks:
        stbl = trak.path("mdia", "minf", "stbl")
        data = original
        chunk_source = stbl
        if trak is image:
            kept = [h263_stbl.find("stsd")]
            kept += [b for b in h263_stbl.children if b.kind in SAMPLE_TABLES]
            kept.append(mp4.Box("stco"))
            stbl.children = kept
            chunk_source = h263_stbl
            data = encoded
            scale, _ = mp4.full_times(h263.path("mdia", "mdhd"))
            duration = mp4.media_duration(h263_stbl)
            mp4.set_full_times(trak.path("mdia", "mdhd"), scale, duration)
            mp4.set_tkhd_duration(trak, -(-duration * movie_scale // scale))
        elif stbl.find("co64") is not None:
            stbl.children = [b if b.kind != "co64" else mp4.Box("stco") for b in stbl.children]
        scale, _ = mp4.full_times(trak.path("mdia", "mdhd"))
        tkhd = trak.find("tkhd").body
        movie_duration = max(movie_duration, int.from_bytes(
            tkhd[28:36] if tkhd[0] == 1 else tkhd[20:24], "big"))
        for index, (offset, size, time) in enumerate(mp4.chunks(chunk_source, scale)):
            if offset + size > len(data):
                raise ValueError("a chunk of track %d runs past its file" % mp4.track_id(trak))
            pieces.append((time, mp4.track_id(trak), index, data, offset, size, stbl))
    mp4.set_full_times(moov.find("mvhd"), movie_scale, movie_duration)
    return mp4.write_movie(top, moov, traks, pieces, out_path)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    make_h263_scene(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else DEFAULT_SOURCE)
