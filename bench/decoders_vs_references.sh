#!/usr/bin/env bash
# Decoding speed of `kemrotool idec` and `kemrotool adec` next to the reference decoders, process
# against process, each writing its output file: a 1920x1080 JPEG (cjpeg from an ffmpeg frame)
# against `djpeg -pnm`, and ten minutes of 44.1 kHz stereo AAC (ffmpeg's encoder) against
# `faad`. adec also resamples to 48 kHz, which faad does not; the ratio includes that work.
# Prints the median of five runs of each and their ratio (ours / reference).
#
#   bench/decoders_vs_references.sh [KEMROTOOL]     (default build/release/kemrotool)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${1:-$top/build/release/kemrotool}
[ -x "$tool" ] || { echo "no $tool: build kemrotool in build/release" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -f image2pipe \
    -c:v ppm - | cjpeg -quality 90 > "$work/picture.jpg"
ffmpeg -nostdin -v error -f lavfi \
    -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*660*t):s=44100' \
    -t 600 -c:a aac -b:a 128k "$work/music.aac"

seconds() { # command...
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() { for _ in 1 2 3 4 5; do seconds "$@"; done | median; }

printf '%-36s %10s %10s %7s\n' case "ours (s)" "reference" ratio
row() { awk -v n="$1" -v o="$2" -v t="$3" 'BEGIN { printf "%-36s %10.4f %10.4f %7.2f\n", n, o, t, o / t }'; }
row "1920x1080 JPEG: idec / djpeg" \
    "$(measure "$tool" idec "$work/picture.jpg" "$work/ours.ppm")" \
    "$(measure djpeg -pnm -outfile "$work/theirs.ppm" "$work/picture.jpg")"
row "10 min 44.1 kHz AAC: adec / faad" \
    "$(measure "$tool" adec "$work/music.aac" "$work/ours.wav")" \
    "$(measure faad -q -o "$work/theirs.wav" "$work/music.aac")"
