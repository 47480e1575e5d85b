#!/usr/bin/env python3
"""Extracts object descriptor blocks from the fixture set into small binary files.

usage: extract.py FIXTURES OUT
  FIXTURES  the fixture set's folder (with scenes/, media/ and rtsp/)
  OUT       where the .bin files go

From MP4 files: the payload of the 'iods' atom (the file form of the initial object
descriptor) and the first sample of the object descriptor track (file-form commands).
From od_esd_update.mp4: the samples of its object descriptor track that update or remove
ES descriptors (file_od_au_od_esd_update_MS.bin, MS the sample's time in milliseconds).
From SDP files: the initial object descriptor of a=mpeg4-iod (delivery form), and the
object descriptor access unit that an ES descriptor of it may carry as a data: URL.
"""
import base64
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'bifs'))
from mp4boxes import boxes, child  # noqa: E402
from extract import scene_track  # noqa: E402


def iods_payload(data):
    moov = child(data, 0, len(data), ['moov'])
    found = child(data, *moov, ['iods'])
    if found is None:
        return None
    return data[found[0] + 4:found[1]]  # past version and flags


def first_od_sample(data):
    moov = child(data, 0, len(data), ['moov'])
    for kind, body, stop in boxes(data, *moov):
        if kind != 'trak':
            continue
        hdlr = child(data, body, stop, ['mdia', 'hdlr'])
        if data[hdlr[0] + 8:hdlr[0] + 12] != b'odsm':
            continue
        stbl = child(data, body, stop, ['mdia', 'minf', 'stbl'])
        stsz = child(data, *stbl, ['stsz'])
        fixed = struct.unpack('>I', data[stsz[0] + 4:stsz[0] + 8])[0]
        size = fixed or struct.unpack('>I', data[stsz[0] + 12:stsz[0] + 16])[0]
        stco = child(data, *stbl, ['stco'])
        if stco is not None:
            offset = struct.unpack('>I', data[stco[0] + 8:stco[0] + 12])[0]
        else:
            co64 = child(data, *stbl, ['co64'])
            offset = struct.unpack('>Q', data[co64[0] + 8:co64[0] + 16])[0]
        return data[offset:offset + size]
    return None


def write(out, name, payload):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(payload)
    print(f'{name}: {len(payload)} bytes')


def main():
    fixtures, out = sys.argv[1], sys.argv[2]
    for folder, name in [('scenes', 'shapes2d'), ('scenes', 'grouping3d'),
                         ('scenes', 'media_video_audio'), ('scenes', 'media_png_3d'),
                         ('scenes', 'media_images_2d'), ('scenes', 'media_asp_video'),
                         ('media', 'mp4_sp_aac_iods')]:
        with open(os.path.join(fixtures, folder, name + '.mp4'), 'rb') as f:
            data = f.read()
        write(out, f'file_iod_{name}.bin', iods_payload(data))
        sample = first_od_sample(data)
        if sample is not None and name in ('grouping3d', 'media_video_audio', 'media_images_2d'):
            write(out, f'file_od_au_{name}.bin', sample)
    with open(os.path.join(fixtures, 'scenes', 'od_esd_update.mp4'), 'rb') as f:
        _, _, samples = scene_track(f.read(), b'odsm')
    for time, sample in samples:
        if sample[0] in (0x03, 0x04, 0x07):  # ESD update, ESD removal (delivery and file form)
            write(out, f'file_od_au_od_esd_update_{time}.bin', sample)
    for name in ['media_video_audio', 'media_png_3d', 'media_asp_video']:
        with open(os.path.join(fixtures, 'rtsp', name + '.sdp')) as f:
            sdp = f.read()
        iod = base64.b64decode(re.search(r'mpeg4-iod;base64,([A-Za-z0-9+/=]+)', sdp).group(1))
        write(out, f'iod_{name}.bin', iod)
        inner = re.search(rb'mpeg4-od-au;base64,([A-Za-z0-9+/=]+)', iod)
        if inner is not None:
            write(out, f'od_au_{name}.bin', base64.b64decode(inner.group(1)))


if __name__ == '__main__':
    main()
