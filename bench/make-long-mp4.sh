#!/usr/bin/env bash
# Makes the benchmark's input: two hours of tiny MPEG-4 video (25 fps) and AAC audio
# (8 kHz mono), with an "iods" atom so that the player opens it. Not for committing.
#
#   bench/make-long-mp4.sh [OUTPUT]     (default /tmp/kemro-2h.mp4)
set -euo pipefail
out=${1:-/tmp/kemro-2h.mp4}
ffmpeg -y -hide_banner -loglevel error -threads 1 \
    -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 \
    -t 7200 -c:v mpeg4 -g 50 -b:v 8k -c:a aac -ac 1 -b:a 8k -skip_iods 0 "$out"
ls -l "$out"
