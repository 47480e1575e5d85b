#!/usr/bin/python3
"""Builds two presentations of still pictures from m4ff/media_images_2d.mp4 (640 x 360, pixel
metrics): a JPEG object (50: jpeg_progressive.jpg, 176 x 144) and a PNG object (54:
png_interlaced.png, 150 x 100), each drawn twice, by an ImageTexture on a Rectangle of the
picture's own size and on a Bitmap:

    JPEG on a Bitmap at (-220, 90)     JPEG on a Rectangle 176 x 144 at (-20, 90)
    PNG on a Bitmap at (-220, -90)     PNG on a Rectangle 150 x 100 at (-20, -90)

over a grey Background2D. The scene stream is one unit written anew (the scene replacement in
the binary form, as the shared scenes' encoder writes these nodes, read off `kemrotool scene
m4ff/media_images_2d.mp4 --trace`); the object descriptor stream is written anew in the file
form; every image track of the source is kept.

  stills         object descriptors 50 and 54 in one update at 0 ms;
  od_stills      object descriptor 50 at 0 ms, and a second update adding 54 at 1000 ms: the
                 PNG shows from then on (the scene names od:54 from the start);
  stills_shared  as stills, but each picture's ImageTexture is one node, defined on its Bitmap
                 (DEF N0 for the JPEG, N1 for the PNG, one bit of node id as the source's
                 scene configuration gives) and used again on its Rectangle (USE).

The box writing is that of make_long_scene.py, the tracks' rewriting that of
make_od_commands.py.

usage: make_stills.py stills|od_stills|stills_shared OUT.mp4 [SOURCE.mp4]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import make_long_scene as mp4  # noqa: E402
from make_od_commands import write_with_units  # noqa: E402

DEFAULT_SOURCE = os.path.join(os.path.dirname(HERE), "m4ff", "media_images_2d.mp4")
LENGTH_MS = 3000
JPEG_OD, PNG_OD = 50, 54
# The tracks' places in the object descriptor track's reference list (mpod): 50 to 55 in order.
REFERENCE = {50: 1, 54: 5}


def f32(value):
    return format(struct.unpack(">I", struct.pack(">f", value))[0], "032b")


def bits(value, width):
    return format(value, "0%db" % width)


def image_texture(object_id, node_id=None):
    # ImageTexture (SFTextureNode 3): url [od:ID] as a list, repeatS and repeatT left out; with
    # a node id, defined under it (one bit of node id).
    defined = "0" if node_id is None else "1" + bits(node_id, 1)
    return ("0" + bits(3, 3) + defined + "1" + "1" + "01" + "0" + "1" + bits(object_id, 10) +
            "1" + "0" + "0")


def used(node_id):
    # A node defined before, used again by its id.
    return "1" + bits(node_id, 1)


def shape(object_id, geometry, texture=None):
    # Shape (SF2DNode 23): Appearance (SFAppearanceNode 1) with the texture only, the geometry.
    texture = image_texture(object_id) if texture is None else texture
    appearance = "0" + bits(1, 1) + "0" + "1" + "0" + "1" + texture + "0"
    return "0" + bits(23, 5) + "0" + "1" + "1" + appearance + "1" + geometry


def bitmap():
    # Bitmap (SFGeometryNode 1), no field: the list form, ended at once.
    return "0" + bits(1, 5) + "0" + "0" + "1"


def rectangle(width, height):
    # Rectangle (SFGeometryNode 15) with its size.
    return "0" + bits(15, 5) + "0" + "1" + "1" + f32(width) + f32(height)


def transform(x, y, child):
    # Transform2D (SF2DNode 48): children as a list of one, center, rotationAngle, scale and
    # scaleOrientation left out, translation.
    return ("0" + bits(48, 6) + "0" + "1" + "1" + "01" + "0" + child + "1" + "0000" + "1" +
            f32(x) + f32(y))


def scene_unit(shared=False):
    background = "0" + bits(4, 6) + "0" + "1" + "1" + f32(0.5) * 3 + "0"
    textures = {JPEG_OD: (None, None), PNG_OD: (None, None)}
    if shared:
        textures = {JPEG_OD: (image_texture(JPEG_OD, 0), used(0)),
                    PNG_OD: (image_texture(PNG_OD, 1), used(1))}
    children = [background,
                transform(-220, 90, shape(JPEG_OD, bitmap(), textures[JPEG_OD][0])),
                transform(-20, 90, shape(JPEG_OD, rectangle(176, 144), textures[JPEG_OD][1])),
                transform(-220, -90, shape(PNG_OD, bitmap(), textures[PNG_OD][0])),
                transform(-20, -90, shape(PNG_OD, rectangle(150, 100), textures[PNG_OD][1]))]
    # ReplaceScene: no names, no protos; the OrderedGroup (SFTopNode 4) with its children as a
    # list and no order; no routes; no further command.
    text = ("11" + "000000" + "0" + "0" + "0" + bits(4, 3) + "0" + "1" + "1" + "01" +
            "".join("0" + child for child in children) + "1" + "0" + "0" + "0")
    text += "0" * (-len(text) % 8)
    return int(text, 2).to_bytes(len(text) // 8, "big")


def od_update(object_ids):
    # ObjectDescriptorUpdate of file-form object descriptors (tag 0x11), each naming its track
    # by its reference index (ES_ID_Ref, tag 0x0F).
    body = b""
    for object_id in object_ids:
        head = (object_id << 6) | 0x1F  # 10-bit id, no URL, reserved ones
        descriptor = struct.pack(">H", head) + bytes([0x0F, 2]) + struct.pack(
            ">H", REFERENCE[object_id])
        body += bytes([0x11, len(descriptor)]) + descriptor
    return bytes([0x01, len(body)]) + body


UNITS = {
    "stills": [(0, od_update([JPEG_OD, PNG_OD]))],
    "od_stills": [(0, od_update([JPEG_OD])), (1000, od_update([PNG_OD]))],
    "stills_shared": [(0, od_update([JPEG_OD, PNG_OD]))],
}


def make_stills(which, out_path, source=DEFAULT_SOURCE):
    return write_with_units(source, out_path, LENGTH_MS,
                            lambda kind, stbl, original:
                            [(0, scene_unit(which == "stills_shared"))] if kind == "sdsm"
                            else UNITS[which])

if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in UNITS:
        sys.exit(__doc__)
    make_stills(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else DEFAULT_SOURCE)
