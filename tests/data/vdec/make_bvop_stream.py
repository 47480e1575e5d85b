#!/usr/bin/env python3
"""Makes mp4v_bvop_v1.m4v: a short stream with B-VOPs whose headers say version 1.

ffmpeg's MPEG-4 encoder marks every stream with B-frames as version 5 (advanced simple), whose
headers differ; this script encodes a small stream with B-frames and four-vector macroblocks
and replaces its visual object sequence, visual object and video object layer headers with
version-1 ones carrying the same picture size and time resolution. The VOPs themselves use no
tool beyond the simple profile's, so they decode unchanged.

Usage: make_bvop_stream.py OUT.m4v
"""
import subprocess
import sys

WIDTH, HEIGHT, RATE = 176, 144, 15


class BitWriter:
    def __init__(self):
        self.bits = ""

    def put(self, value, count):
        self.bits += format(value, "0%db" % count) if count else ""

    def stuff(self):
        self.bits += "0"
        while len(self.bits) % 8:
            self.bits += "1"

    def data(self):
        return bytes(int(self.bits[i:i + 8], 2) for i in range(0, len(self.bits), 8))


def version1_headers():
    w = BitWriter()
    w.put(0x1B0, 32)
    w.put(1, 8)  # simple profile, level 1
    w.put(0x1B5, 32)
    w.put(0, 1)  # is_visual_object_identifier
    w.put(1, 4)  # video
    w.put(0, 1)  # video_signal_type
    w.stuff()
    w.put(0x100, 32)
    w.put(0x120, 32)
    w.put(0, 1)  # random_accessible_vol
    w.put(1, 8)  # simple object type
    w.put(0, 1)  # is_object_layer_identifier
    w.put(1, 4)  # square pixels
    w.put(1, 1)  # vol_control_parameters
    w.put(1, 2)  # chroma_format 4:2:0
    w.put(0, 1)  # low_delay: B-VOPs reorder pictures
    w.put(0, 1)  # vbv_parameters
    w.put(0, 2)  # rectangular
    w.put(1, 1)
    w.put(RATE, 16)
    w.put(1, 1)
    w.put(0, 1)  # fixed_vop_rate
    w.put(1, 1)
    w.put(WIDTH, 13)
    w.put(1, 1)
    w.put(HEIGHT, 13)
    w.put(1, 1)
    w.put(0, 1)  # interlaced
    w.put(1, 1)  # obmc_disable
    w.put(0, 1)  # sprite_enable
    w.put(0, 1)  # not_8_bit
    w.put(0, 1)  # quant_type
    w.put(1, 1)  # complexity_estimation_disable
    w.put(0, 1)  # resync_marker_disable
    w.put(0, 1)  # data_partitioned
    w.put(0, 1)  # scalability
    w.stuff()
    return w.data()


def main():
    encoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=%dx%d:rate=%d" % (WIDTH, HEIGHT, RATE), "-vf", "rotate=0.2*t",
         "-t", "1.0", "-c:v", "mpeg4", "-bf", "2", "-flags", "+mv4", "-g", "12",
         "-q:v", "10", "-f", "m4v", "-"], check=True, capture_output=True).stdout
    headers = version1_headers()
    out = bytearray()
    i = 0
    while i < len(encoded):
        if encoded.startswith(b"\x00\x00\x01\xb0", i):
            # Replace everything up to the user data (or GOV) that follows the layer header.
            end = i + 4
            while not (encoded.startswith(b"\x00\x00\x01\xb2", end) or
                       encoded.startswith(b"\x00\x00\x01\xb3", end)):
                end += 1
            out += headers
            i = end
        else:
            out.append(encoded[i])
            i += 1
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
