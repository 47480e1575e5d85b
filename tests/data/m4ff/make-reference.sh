#!/usr/bin/env bash
# Fills tests/data/m4ff with the MP4 files the m4ff tests read and, next to each NAME.mp4,
# NAME.ffprobe.txt: every packet ffprobe reports, one line each:
#   track <track ID> type <codec type> dts <dts> cts <pts> size <bytes> flags <flags> md5 <hex>
# (times in the track's media time scale, as ffprobe reports them with edit lists applied).
#
#   tests/data/m4ff/make-reference.sh FIXTURES_DIR
#
# FIXTURES_DIR holds scenes/, media/ and rtsp/ with the shared MP4 test presentations; two
# more files are made here with ffmpeg. Needs ffmpeg, ffprobe, jq and perl.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fixtures=${1:?usage: make-reference.sh FIXTURES_DIR}

for file in "$fixtures"/scenes/*.mp4 "$fixtures"/media/*.mp4 "$fixtures"/rtsp/*.mp4; do
    install -m 644 "$file" "$here/"
done

# A leading empty edit on both tracks (the output offset) and negative composition offsets
# ("ctts" version 1), each with an "iods" atom so that the player opens them.
ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 \
    -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -c:v mpeg4 -g 5 -c:a aac -b:a 16k \
    -output_ts_offset 0.5 -skip_iods 0 -fflags +bitexact "$here/edit_empty_leading.mp4"
ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 \
    -c:v mpeg4 -bf 2 -g 5 -movflags +negative_cts_offsets -skip_iods 0 -fflags +bitexact \
    "$here/ctts_negative.mp4"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for file in "$here"/*.mp4; do
    name=$(basename "$file" .mp4)
    # ffprobe refuses a decoder-specific information descriptor of length 0 (the PNG tracks
    # of some scenes); its copy gets another tag of the same length, which changes neither
    # the sample tables nor the samples.
    cp "$file" "$scratch/probe.mp4"
    perl -0777 -pi -e 's/\x05\x00(\x06\x01\x02)/\x13\x00$1/g' "$scratch/probe.mp4"
    ffprobe -v error -show_data_hash MD5 \
        -show_entries stream=index,id,codec_type:packet=stream_index,pts,dts,size,flags,data_hash \
        -of json "$scratch/probe.mp4" |
        jq -r '
            def hex: ltrimstr("0x") | ascii_downcase | explode
                | reduce .[] as $c (0; . * 16 + (if $c >= 97 then $c - 87 else $c - 48 end));
            (.streams | map({key: (.index | tostring), value: .}) | from_entries) as $streams
            | .packets[]?
            | $streams[.stream_index | tostring] as $s
            | "track \($s.id | hex) type \($s.codec_type) dts \(.dts) cts \(.pts) size \(.size) flags \(.flags) md5 \(.data_hash | ltrimstr("MD5:"))"' \
            >"$here/$name.ffprobe.txt"
done
