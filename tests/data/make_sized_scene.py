#!/usr/bin/python3
"""Writes a copy of a scene presentation whose scene configuration declares a pixel size
(standard library only).

The scene stream's decoder configuration (BIFSConfig, BIFS version 1) is read from the ES
descriptor of its track's sample entry and written again with hasSize set and the given width
and height; nodeIDbits, routeIDbits, isCommandStream and pixelMetric stay as they are, and so do
every access unit and every other box. The descriptor, box and chunk offset sizes that grow
with the configuration are rewritten.

usage: make_sized_scene.py SOURCE.mp4 WIDTH HEIGHT OUT.mp4

tests/data/m4ff/primitives3d_320x240.mp4 was made with
    make_sized_scene.py m4ff/primitives3d.mp4 320 240 m4ff/primitives3d_320x240.mp4
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mp4boxes import boxes  # noqa: E402

CONTAINERS = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf"}


class Box:
    def __init__(self, kind, body=b"", children=None):
        self.kind, self.body, self.children = kind, body, children

    def find(self, kind):
        return next((box for box in self.children or [] if box.kind == kind), None)

    def encode(self):
        body = self.body if self.children is None else b"".join(c.encode() for c in self.children)
        return struct.pack(">I4s", 8 + len(body), self.kind.encode("latin-1")) + body


def parse(data, start, end):
    out = []
    for kind, body, stop in boxes(data, start, end):
        if kind in CONTAINERS:
            out.append(Box(kind, children=parse(data, body, stop)))
        else:
            out.append(Box(kind, data[body:stop]))
    return out


# --- Descriptors ---------------------------------------------------------------------------------

def read_descriptor(data, pos):
    """(tag, body start, end) of the descriptor at POS."""
    tag = data[pos]
    pos += 1
    length = 0
    for _ in range(4):
        byte = data[pos]
        pos += 1
        length = (length << 7) | (byte & 0x7F)
        if not byte & 0x80:
            break
    return tag, pos, pos + length


def write_descriptor(tag, body):
    size = len(body)
    length = [size & 0x7F]
    size >>= 7
    while size:
        length.insert(0, 0x80 | (size & 0x7F))
        size >>= 7
    return bytes([tag] + length) + body


class Bits:
    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, count):
        value = 0
        for _ in range(count):
            byte = self.data[self.at // 8] if self.at // 8 < len(self.data) else 0
            value = (value << 1) | ((byte >> (7 - self.at % 8)) & 1)
            self.at += 1
        return value


def sized_config(config, width, height):
    """The BIFSConfig CONFIG (version 1) with hasSize and WIDTH x HEIGHT."""
    bits = Bits(config)
    node_bits, route_bits, command = bits.read(5), bits.read(5), bits.read(1)
    if not command:
        raise ValueError("the scene stream is no command stream")
    pixel_metric = bits.read(1)
    fields = [(node_bits, 5), (route_bits, 5), (1, 1), (pixel_metric, 1), (1, 1), (width, 16),
              (height, 16)]
    value, count = 0, 0
    for field, size in fields:
        value, count = (value << size) | field, count + size
    pad = -count % 8
    return (value << pad).to_bytes((count + pad) // 8, "big")


def sized_es_descriptor(data, width, height):
    """The ES descriptor DATA (tag 3) with its BIFSConfig sized."""
    tag, body, end = read_descriptor(data, 0)
    assert tag == 0x03
    flags = data[body + 2]
    head = body + 3 + (2 if flags & 0x80 else 0)
    if flags & 0x40:
        head += 1 + data[head]
    if flags & 0x20:
        head += 2
    out = data[body:head]
    pos = head
    while pos < end:
        inner, inner_body, inner_end = read_descriptor(data, pos)
        if inner == 0x04:
            config = data[inner_body:inner_body + 13]
            if config[0] != 0x01 or config[1] >> 2 != 3:
                raise ValueError("not a BIFS version 1 scene stream")
            rest = b""
            at = inner_body + 13
            while at < inner_end:
                kind, kind_body, kind_end = read_descriptor(data, at)
                if kind == 0x05:
                    rest += write_descriptor(0x05, sized_config(data[kind_body:kind_end],
                                                                width, height))
                else:
                    rest += data[at:kind_end]
                at = kind_end
            out += write_descriptor(0x04, config + rest)
        else:
            out += data[pos:inner_end]
        pos = inner_end
    return write_descriptor(0x03, out)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, width, height, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with open(source, "rb") as f:
        data = f.read()
    top = parse(data, 0, len(data))
    moov = next(box for box in top if box.kind == "moov")
    old_moov = len(moov.encode())
    changed = False
    for trak in moov.children:
        if trak.kind != "trak":
            continue
        stbl = trak.find("mdia").find("minf").find("stbl")
        stsd = stbl.find("stsd")
        entry_size, entry_kind = struct.unpack(">I4s", stsd.body[8:16])
        if entry_kind != b"mp4s":
            continue
        entry = stsd.body[8:8 + entry_size]
        esds_at = 16
        esds_size, esds_kind = struct.unpack(">I4s", entry[esds_at:esds_at + 8])
        assert esds_kind == b"esds"
        esds_body = entry[esds_at + 8:esds_at + esds_size]
        version_flags, es = esds_body[:4], esds_body[4:]
        new_esds = Box("esds", version_flags + sized_es_descriptor(es, width, height)).encode()
        new_entry = entry[8:esds_at] + new_esds + entry[esds_at + esds_size:]
        new_entry = struct.pack(">I4s", 8 + len(new_entry), b"mp4s") + new_entry
        stsd.body = stsd.body[:8] + new_entry + stsd.body[8 + entry_size:]
        changed = True
    if not changed:
        sys.exit("no scene stream sample entry in " + source)
    # Chunks after the movie box move with its growth.
    shift = len(moov.encode()) - old_moov
    moov_at = 0
    for box in top:
        if box is moov:
            break
        moov_at += len(box.encode())
    for trak in moov.children:
        if trak.kind != "trak":
            continue
        stco = trak.find("mdia").find("minf").find("stbl").find("stco")
        if stco is None:
            continue
        count = struct.unpack(">I", stco.body[4:8])[0]
        offsets = struct.unpack(">%dI" % count, stco.body[8:8 + 4 * count])
        stco.body = stco.body[:8] + struct.pack(
            ">%dI" % count, *[o + shift if o > moov_at else o for o in offsets])
    with open(target, "wb") as f:
        f.write(b"".join(box.encode() for box in top))


if __name__ == "__main__":
    main()
