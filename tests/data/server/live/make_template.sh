#!/bin/sh
# Makes the live channel template of the tests: 0.2 s of the project's
# 176x144 simple-profile video (track 3) and 44.1 kHz AAC (track 4) copied by
# ffmpeg, with the initial object descriptor box (profiles only) that the MP4
# reader needs put into the movie box.
set -e
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../.."
out="$here/channelTemplateAV_CIFtoCIF_PAL.mp4"
ffmpeg -loglevel error -y -i "$data/vdec/mp4v_sp_176x144.m4v" -i "$data/audio/aac_lc_44100_mono.aac" \
    -t 0.2 -c copy -map 0:v -map 1:a -streamid 0:3 -streamid 1:4 \
    -use_stream_ids_as_track_ids 1 "$out.tmp.mp4"
python3 - "$out.tmp.mp4" "$out" <<'PY'
import os, struct, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(sys.argv[2])), '..', '..'))
from mp4boxes import boxes
data = bytearray(open(sys.argv[1], 'rb').read())
for kind, body, end in boxes(data, 0, len(data)):
    if kind == 'moov':
        start = body - 8
        # The movie box comes last, so no chunk offset moves.
        assert end == len(data)
        for inner, ibody, iend in boxes(data, body, end):
            if inner == 'mvhd':
                iods = struct.pack('>I4s', 24, b'iods') + bytes.fromhex('000000001080808007004ffffffefeff')
                data[iend:iend] = iods
                struct.pack_into('>I', data, start, struct.unpack_from('>I', data, start)[0] + len(iods))
                break
open(sys.argv[2], 'wb').write(data)
PY
rm -f "$out.tmp.mp4"
