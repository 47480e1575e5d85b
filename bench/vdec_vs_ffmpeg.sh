#!/usr/bin/env bash
# Decoding speed of the visual decoders next to ffmpeg's, on two 10-second 720p streams made
# here and thrown away afterwards: a simple-profile one (simple decoder) and an advanced simple
# one with B-VOPs and quarter-sample motion (advanced simple decoder). For each it prints the
# median decoding time of vdec_bench, that of `ffmpeg -threads 1 -i STREAM -f null -` (its
# -benchmark real time) and their ratio.
#
#   bench/vdec_vs_ffmpeg.sh [BUILD_DIR]
#
# BUILD_DIR (default build/release) must be configured with -DKEMRO_BUILD_BENCHMARKS=ON.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build/release}
bench=$build/vdec_bench
[ -x "$bench" ] || {
    echo "no $bench: configure with -DKEMRO_BUILD_BENCHMARKS=ON and build vdec_bench" >&2
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source=(-f lavfi -i testsrc2=size=1280x720:rate=25 -t 10)
ffmpeg -nostdin -v error "${source[@]}" -c:v mpeg4 -qscale:v 4 -bf 0 -f m4v "$work/simple.m4v"
ffmpeg -nostdin -v error "${source[@]}" -c:v mpeg4 -vtag xvid -qscale:v 4 -bf 2 -flags +qpel \
    -f m4v "$work/asp.m4v"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-28s %10s %10s %7s\n' stream "ours (ms)" "ffmpeg" ratio
for name in simple asp; do
    stream=$work/$name.m4v
    ours=$(KEMRO_BENCH_STREAM=$stream "$bench" --benchmark_filter='^BM_DecodeStream' \
        --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null |
        awk -F, '/_median/ { print $3 }')
    theirs=$(for _ in 1 2 3 4 5; do
        ffmpeg -nostdin -benchmark -threads 1 -i "$stream" -f null - 2>&1 |
            sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p'
    done | median)
    awk -v n="$name" -v o="$ours" -v t="$theirs" 'BEGIN {
        printf "%-28s %10.1f %10.1f %6.2fx\n", n " 1280x720 250 pictures", o, t * 1000, o / (t * 1000)
    }'
done
