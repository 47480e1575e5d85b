#!/usr/bin/env bash
# Makes the small streams the fixture set lacks: short-header pictures with GOB headers, a layer
# that loads its own quantiser matrices, and advanced simple streams: sizes that are not whole
# macroblocks (with quarter-sample motion, and with global motion compensation from xvid), video
# packets with data partitioning next to B-VOPs, and a five-picture stream in the order
# I0 P2 B1 P4 B3.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -t 0.5 -c:v h263 -g 8 -ps 300 \
    -b:v 40k h263_gob.h263
intra=$(python3 -c "print(','.join(str(8 + i % 8 + (i // 8) * 2) for i in range(64)))")
inter=$(python3 -c "print(','.join(str(12 + (i % 8) * 2 + i // 8) for i in range(64)))")
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -t 0.5 -c:v mpeg4 -mpeg_quant 1 \
    -intra_matrix "$intra" -inter_matrix "$inter" -g 8 -b:v 60k -f m4v mp4v_loaded_matrix.m4v

rotating="rotate=0.1*t:fillcolor=gray,scale=200:120"
ffmpeg -v error -y -f lavfi -i testsrc2=size=200x120:rate=25 -vf "$rotating" -t 1.2 \
    -c:v mpeg4 -profile:v 15 -bf 2 -flags +qpel -g 50 -b:v 200k -f m4v mp4v_asp_qpel_200x120.m4v
ffmpeg -v error -y -f lavfi -i testsrc2=size=200x120:rate=25 -vf "$rotating" -t 1.2 \
    -c:v libxvid -gmc 1 -bf 2 -flags +qpel -g 50 -b:v 200k -f m4v mp4v_asp_xvid_gmc_200x120.m4v
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -t 0.6 -c:v mpeg4 -profile:v 15 \
    -bf 2 -flags +qpel -data_partitioning 1 -ps 300 -b:v 150k -f m4v mp4v_asp_datapart.m4v
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -frames:v 5 -c:v mpeg4 \
    -profile:v 15 -bf 1 -g 100 -b:v 100k -f m4v mp4v_asp_order.m4v
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -t 1.2 -c:v mpeg4 -bf 2 \
    -data_partitioning 1 -g 12 -qscale:v 4 -f m4v mp4v_sp_datapart_bf2.m4v
