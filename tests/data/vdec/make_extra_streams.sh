#!/usr/bin/env bash
# Makes the small streams the fixture set lacks: short-header pictures with GOB headers, and a
# layer that loads its own quantiser matrices.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -t 0.5 -c:v h263 -g 8 -ps 300 \
    -b:v 40k h263_gob.h263
intra=$(python3 -c "print(','.join(str(8 + i % 8 + (i // 8) * 2) for i in range(64)))")
inter=$(python3 -c "print(','.join(str(12 + (i % 8) * 2 + i // 8) for i in range(64)))")
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -t 0.5 -c:v mpeg4 -mpeg_quant 1 \
    -intra_matrix "$intra" -inter_matrix "$inter" -g 8 -b:v 60k -f m4v mp4v_loaded_matrix.m4v
