#!/usr/bin/env python3
"""Makes the images of this folder whose headers claim far more pixels than their streams hold:
small real pictures made by cjpeg (libjpeg-turbo) from a flat colour PPM written here, and the
2x1 grey PNG of make_images.sh, with the sizes in their frame header (SOF) or IHDR chunk
patched. Run inside tests/data/image; writes the files and copies them to the fuzz seeds.

  false_header_63615x192_progressive.jpg  progressive 16x16 picture claiming 63615 x 192
  false_header_5792x5792_baseline.jpg     baseline 16x16 picture claiming 5792 x 5792 (within
                                          the pixel cap)
  false_header_8192x8192_baseline.jpg     the same claiming 8192 x 8192 (beyond the pixel cap)
  false_header_65535x65535.png            png_grey_2x1.png claiming 65535 x 65535
  false_header_5000x5000.png              png_grey_2x1.png claiming 5000 x 5000 (within the
                                          pixel cap)
"""

import os
import struct
import subprocess
import zlib


def cjpeg(*options):
    ppm = b"P6\n16 16\n255\n" + bytes([90, 140, 200]) * 256
    return subprocess.run(["cjpeg", *options], input=ppm, capture_output=True,
                          check=True).stdout


def with_jpeg_size(jpeg, width, height):
    """The JPEG with the sizes of its frame header replaced."""
    at = 2  # after SOI
    while at + 4 <= len(jpeg):
        if jpeg[at] != 0xFF:
            raise ValueError("not at a marker")
        marker = jpeg[at + 1]
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            start = at + 5  # marker, length, precision
            return jpeg[:start] + struct.pack(">HH", height, width) + jpeg[start + 4:]
        at += 2 + length
    raise ValueError("no frame header")


def with_png_size(png, width, height):
    """The PNG with the sizes of its IHDR replaced and the chunk's CRC made again."""
    if png[12:16] != b"IHDR":
        raise ValueError("IHDR is not first")
    body = b"IHDR" + struct.pack(">II", width, height) + png[24:29]
    return png[:12] + body + struct.pack(">I", zlib.crc32(body)) + png[33:]


def main():
    made = {
        "false_header_63615x192_progressive.jpg":
            with_jpeg_size(cjpeg("-progressive", "-quality", "75"), 63615, 192),
        "false_header_5792x5792_baseline.jpg": with_jpeg_size(cjpeg("-quality", "75"), 5792, 5792),
        "false_header_8192x8192_baseline.jpg": with_jpeg_size(cjpeg("-quality", "75"), 8192, 8192),
    }
    with open("png_grey_2x1.png", "rb") as f:
        grey = f.read()
    made["false_header_65535x65535.png"] = with_png_size(grey, 65535, 65535)
    made["false_header_5000x5000.png"] = with_png_size(grey, 5000, 5000)
    seeds = os.path.join("..", "..", "..", "fuzz", "seeds")
    for name, data in made.items():
        with open(name, "wb") as f:
            f.write(data)
        # The PNG target reads its first byte as how to cut the rest: 0 leaves it whole.
        seed = (os.path.join(seeds, "png", name[:-4] + ".bin") if name.endswith(".png")
                else os.path.join(seeds, "jpeg", name))
        with open(seed, "wb") as f:
            f.write(b"\0" + data if name.endswith(".png") else data)
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
