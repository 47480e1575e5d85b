#!/usr/bin/python3
"""Builds a small MP4 file with an initial object descriptor but no scene: the descriptor names
its video stream and no scene description stream.

ffmpeg's mpeg4 encoder makes one second of its testsrc source at 96x64 and 10 frames a second,
bit-exact (the MP4 muxer's default output: no `iods` box, the movie box after the media data);
OUT.mp4 is that file with an `iods` box put after the movie header: an MP4 initial object
descriptor (object descriptor id 1, profiles "none required" but visual simple profile level 1)
whose one ES_ID_Inc names the video track (track 1). The movie box is last, so no sample offset
moves; only its size changes.

usage: make_no_scene.py OUT.mp4
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import mp4boxes  # noqa: E402


def encode_plain(out):
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=10",
         "-t", "1", "-c:v", "mpeg4", "-g", "10", "-fflags", "+bitexact", "-map_metadata", "-1",
         "-f", "mp4", out],
        check=True)


def descriptor(tag, body):
    """A descriptor with its size in one byte (bodies here are short)."""
    assert len(body) < 128
    return bytes([tag, len(body)]) + body


def iods_box(track_id):
    # 10 bits object descriptor id 1, URL flag 0, includeInlineProfileLevelFlag 0, 4 reserved
    # bits set; then the OD, scene, audio, visual and graphics profile levels.
    body = struct.pack(">H", (1 << 6) | 0x0F) + bytes([0xFF, 0xFF, 0xFF, 0x01, 0xFF])
    body += descriptor(0x0E, struct.pack(">I", track_id))  # ES_ID_IncTag
    payload = b"\0\0\0\0" + descriptor(0x10, body)  # version and flags, MP4_IOD_Tag
    return struct.pack(">I4s", 8 + len(payload), b"iods") + payload


def add_iods(plain, out):
    with open(plain, "rb") as f:
        data = f.read()
    moov = next((start, end) for kind, start, end in mp4boxes.boxes(data, 0, len(data))
                if kind == "moov")
    body, end = moov
    assert end == len(data), "the movie box must be last"
    mvhd_end = next(stop for kind, _, stop in mp4boxes.boxes(data, body, end) if kind == "mvhd")
    box = iods_box(1)
    moov_start = body - 8
    moov_size = struct.unpack(">I", data[moov_start:moov_start + 4])[0] + len(box)
    result = (data[:moov_start] + struct.pack(">I", moov_size) + data[moov_start + 4:mvhd_end] +
              box + data[mvhd_end:])
    with open(out, "wb") as f:
        f.write(result)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        plain = os.path.join(folder, "plain.mp4")
        encode_plain(plain)
        add_iods(plain, sys.argv[1])
