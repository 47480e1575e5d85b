#!/usr/bin/env python3
"""Extracts the scene stream of MP4 files into small '.bifs' files for the BIFS tests.

usage: extract.py [--fuzz-seeds] OUT FILE.mp4...

For each FILE.mp4 the first track whose handler is 'sdsm' is read: the objectTypeIndication
and the decoder specific information of its ES descriptor, and every sample with its
composition time in milliseconds. OUT/NAME.bifs then holds, all numbers big-endian:
  "KBIF", version (1 byte, 1), objectTypeIndication (1 byte),
  decoder specific information size (4 bytes) and bytes,
  access unit count (4 bytes), then per access unit: time in ms (4 bytes), size (4 bytes), bytes.
With --fuzz-seeds, OUT/NAME is written in the input form of the BIFS fuzz target instead:
  objectTypeIndication (1 byte), decoder specific information size (1 byte) and bytes,
  then per access unit its size (2 bytes) and bytes.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from mp4boxes import boxes, child  # noqa: E402


def descriptor(data, pos):
    tag = data[pos]
    pos += 1
    size = 0
    while True:
        b = data[pos]
        pos += 1
        size = (size << 7) | (b & 0x7F)
        if not b & 0x80:
            break
    return tag, pos, pos + size


def decoder_config(data, esds):
    tag, body, end = descriptor(data, esds[0] + 4)  # past version and flags
    assert tag == 3, 'no ES descriptor'
    flags = data[body + 2]
    pos = body + 3
    if flags & 0x80:
        pos += 2
    if flags & 0x40:
        pos += 1 + data[pos]
    if flags & 0x20:
        pos += 2
    tag, body, end = descriptor(data, pos)
    assert tag == 4, 'no decoder configuration'
    object_type = data[body]
    info = b''
    pos = body + 13
    while pos < end:
        tag, sub, stop = descriptor(data, pos)
        if tag == 5:
            info = data[sub:stop]
        pos = stop
    return object_type, info


def table(data, found, entry_format, count_at=4):
    start = found[0]
    count = struct.unpack('>I', data[start + count_at:start + count_at + 4])[0]
    size = struct.calcsize(entry_format)
    first = start + count_at + 4
    return [struct.unpack(entry_format, data[first + i * size:first + (i + 1) * size])
            for i in range(count)]


def scene_track(data, handler=b'sdsm'):
    """The objectTypeIndication, decoder information and (time in ms, bytes) samples of the
    first track with the handler."""
    moov = child(data, 0, len(data), ['moov'])
    for kind, body, stop in boxes(data, *moov):
        if kind != 'trak':
            continue
        hdlr = child(data, body, stop, ['mdia', 'hdlr'])
        if data[hdlr[0] + 8:hdlr[0] + 12] != handler:
            continue
        mdhd = child(data, body, stop, ['mdia', 'mdhd'])
        version = data[mdhd[0]]
        timescale = struct.unpack('>I', data[mdhd[0] + (20 if version else 12):][:4])[0]
        stbl = child(data, body, stop, ['mdia', 'minf', 'stbl'])
        stsd = child(data, *stbl, ['stsd'])
        entry = next(boxes(data, stsd[0] + 8, stsd[1]))
        esds = child(data, entry[1] + 8, entry[2], ['esds'])
        object_type, info = decoder_config(data, esds)
        stsz = child(data, *stbl, ['stsz'])
        fixed, count = struct.unpack('>II', data[stsz[0] + 4:stsz[0] + 12])
        sizes = ([fixed] * count if fixed else
                 [s[0] for s in table(data, stsz, '>I', count_at=8)])
        stco = child(data, *stbl, ['stco'])
        offsets = ([o[0] for o in table(data, stco, '>I')] if stco else
                   [o[0] for o in table(data, child(data, *stbl, ['co64']), '>Q')])
        runs = table(data, child(data, *stbl, ['stsc']), '>III')
        times = []
        now = 0
        for n, delta in table(data, child(data, *stbl, ['stts']), '>II'):
            for _ in range(n):
                times.append(now)
                now += delta
        ctts = child(data, *stbl, ['ctts'])
        if ctts:
            shifts = [s for n, s in table(data, ctts, '>II') for _ in range(n)]
            times = [t + s for t, s in zip(times, shifts)]
        samples = []
        sample = 0
        for i, offset in enumerate(offsets):
            per_chunk = [r[1] for r in runs if r[0] <= i + 1][-1]
            for _ in range(per_chunk):
                if sample >= count:
                    break
                samples.append((times[sample] * 1000 // timescale,
                                data[offset:offset + sizes[sample]]))
                offset += sizes[sample]
                sample += 1
        return object_type, info, samples
    raise ValueError('no track with handler ' + handler.decode())


def main():
    args = sys.argv[1:]
    seeds = args and args[0] == '--fuzz-seeds'
    if seeds:
        args = args[1:]
    out = args[0]
    for path in args[1:]:
        with open(path, 'rb') as f:
            data = f.read()
        object_type, info, samples = scene_track(data)
        name = os.path.splitext(os.path.basename(path))[0]
        if seeds:
            blob = bytearray(struct.pack('>BB', object_type, len(info)) + info)
            for _, unit in samples:
                blob += struct.pack('>H', len(unit)) + unit
            target = os.path.join(out, name)
        else:
            blob = bytearray(b'KBIF')
            blob += struct.pack('>BBI', 1, object_type, len(info)) + info
            blob += struct.pack('>I', len(samples))
            for time, unit in samples:
                blob += struct.pack('>II', time, len(unit)) + unit
            target = os.path.join(out, name + '.bifs')
        with open(target, 'wb') as f:
            f.write(blob)
        print(name, object_type, len(info), len(samples), [t for t, _ in samples])


if __name__ == '__main__':
    main()
