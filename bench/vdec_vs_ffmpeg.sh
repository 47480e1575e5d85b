#!/usr/bin/env bash
# Decoding speed of the visual decoders next to ffmpeg's, like with like, on 720p streams made
# here from ffmpeg's mandelbrot source at 4 Mb/s and thrown away afterwards:
#   sp-4mv     simple profile with four vectors per macroblock (simple decoder)
#   asp-qpel   advanced simple, quarter-sample motion and two B-VOPs (advanced simple decoder)
#   asp-gmc    advanced simple with global motion compensation (libxvid)
#   h263       short header; baseline H.263 has no 720p picture format, so 704x576
#
# Decoder work only: ours is vdec_bench decoding the stream in process; ffmpeg's is
# `ffmpeg -threads 1 -stream_loop 4 -i S -f null -` (five passes) less the same command on a
# one-picture stream of the same kind (its start-up), divided by five. Then the whole process,
# start-up and output included: `kemrotool vdec S /dev/null` against
# `ffmpeg -threads 1 -i S -f null -` on 30-second streams. The programs take turns, ROUNDS rounds
# (default 7); each time is processor time (user + system), which a busy machine disturbs far
# less than wall time, and each figure is the median over the rounds. The ratio is the median of
# the rounds' own ratios: the two sides of a round run within seconds of each other, so a load
# that comes and goes on a shared machine weighs on both.
#
#   bench/vdec_vs_ffmpeg.sh [BUILD_DIR [ROUNDS [EARLIER_BUILD_DIR]]]
#
# BUILD_DIR (default build/release) must be configured with -DKEMRO_BUILD_BENCHMARKS=ON and
# have vdec_bench and kemrotool built. A ratio is ours / ffmpeg's: below 1 we are faster. With
# EARLIER_BUILD_DIR (vdec_bench and kemrotool of another version, say before a change) its
# programs take their turn in the same rounds, and its ratios are printed next to BUILD_DIR's.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build/release}
rounds=${2:-7}
earlier=${3:-}
bench=$build/vdec_bench
tool=$build/kemrotool
programs=("$bench" "$tool")
[ -n "$earlier" ] && programs+=("$earlier/vdec_bench" "$earlier/kemrotool")
for program in "${programs[@]}"; do
    [ -x "$program" ] || {
        echo "no $program: configure with -DKEMRO_BUILD_BENCHMARKS=ON, build vdec_bench kemrotool" >&2
        exit 1
    }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make NAME SECONDS [PICTURES]: the stream of that kind into $work/NAME.
make() {
    local name=$1 seconds=$2 limit=()
    [ $# -gt 2 ] && limit=(-frames:v "$3")
    local size=1280x720 codec=(-c:v mpeg4 -b:v 4M) format=m4v
    case ${name%%.*} in
    sp-4mv) codec+=(-bf 0 -flags +mv4) ;;
    asp-qpel) codec+=(-vtag xvid -bf 2 -flags +qpel+mv4) ;;
    asp-gmc) codec=(-c:v libxvid -b:v 4M -gmc 1 -bf 0) ;;
    h263) size=704x576 codec=(-c:v h263 -b:v 4M) format=h263 ;;
    esac
    ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=size=$size:rate=25" -t "$seconds" \
        "${limit[@]}" "${codec[@]}" -f "$format" "$work/$name"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Processor time (user + system, all threads) in milliseconds of one run of the command. Not
# wall time: on a shared machine that measures the neighbours as much as the program.
cpuTime() {
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1
    awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$work/time"
}
# Our decoder's processor time for one pass of the stream, in process (with the vdec_bench that
# $2 names, by default BUILD_DIR's).
ourPass() {
    KEMRO_BENCH_STREAM=$1 "${2:-$bench}" --benchmark_filter='^BM_DecodeStream' \
        --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
        awk -F, '/BM_DecodeStream/ { printf "%d\n", $4 }'
}

# The programs take turns so that both see the same load.
kinds=(sp-4mv asp-qpel asp-gmc h263)
echo "decoder work, 10 s streams (ms per pass of the stream; medians of $rounds rounds)"
printf '%-10s %10s %10s %10s %7s' stream ours ffmpeg start-up ratio
[ -n "$earlier" ] && printf ' %10s %7s' earlier ratio
echo
for kind in "${kinds[@]}"; do
    make "$kind.10s" 10
    make "$kind.one" 1 1
    stream=$work/$kind.10s
    loop=(ffmpeg -nostdin -threads 1 -stream_loop 4 -i)
    : >"$work/ours" && : >"$work/theirs" && : >"$work/startup" && : >"$work/ratio"
    : >"$work/earlier" && : >"$work/earlierRatio"
    for ((round = 0; round < rounds; ++round)); do
        o=$(ourPass "$stream")
        [ -n "$earlier" ] && e=$(ourPass "$stream" "$earlier/vdec_bench")
        f=$(cpuTime "${loop[@]}" "$stream" -f null -)
        s=$(cpuTime "${loop[@]}" "$work/$kind.one" -f null -)
        t=$(awk -v f="$f" -v s="$s" 'BEGIN { printf "%.1f\n", (f - s) / 5 }')
        echo "$o" >>"$work/ours"
        echo "$t" >>"$work/theirs"
        echo "$s" >>"$work/startup"
        awk -v o="$o" -v t="$t" 'BEGIN { printf "%.4f\n", o / t }' >>"$work/ratio"
        if [ -n "$earlier" ]; then
            echo "$e" >>"$work/earlier"
            awk -v o="$e" -v t="$t" 'BEGIN { printf "%.4f\n", o / t }' >>"$work/earlierRatio"
        fi
    done
    printf '%-10s %10.1f %10.1f %10.1f %6.2fx' "$kind" "$(median <"$work/ours")" \
        "$(median <"$work/theirs")" "$(median <"$work/startup")" "$(median <"$work/ratio")"
    [ -n "$earlier" ] &&
        printf ' %10.1f %6.2fx' "$(median <"$work/earlier")" "$(median <"$work/earlierRatio")"
    echo
done

echo "whole process, 30 s streams (ms; medians of $rounds rounds)"
printf '%-10s %10s %10s %7s' stream kemrotool ffmpeg ratio
[ -n "$earlier" ] && printf ' %10s %7s' earlier ratio
echo
for kind in "${kinds[@]}"; do
    make "$kind.30s" 30
    stream=$work/$kind.30s
    : >"$work/ours" && : >"$work/theirs" && : >"$work/ratio"
    : >"$work/earlier" && : >"$work/earlierRatio"
    for ((round = 0; round < rounds; ++round)); do
        o=$(cpuTime "$tool" vdec "$stream" /dev/null)
        [ -n "$earlier" ] && e=$(cpuTime "$earlier/kemrotool" vdec "$stream" /dev/null)
        t=$(cpuTime ffmpeg -nostdin -threads 1 -i "$stream" -f null -)
        echo "$o" >>"$work/ours"
        echo "$t" >>"$work/theirs"
        awk -v o="$o" -v t="$t" 'BEGIN { printf "%.4f\n", o / t }' >>"$work/ratio"
        if [ -n "$earlier" ]; then
            echo "$e" >>"$work/earlier"
            awk -v o="$e" -v t="$t" 'BEGIN { printf "%.4f\n", o / t }' >>"$work/earlierRatio"
        fi
    done
    printf '%-10s %10.1f %10.1f %6.2fx' "$kind" "$(median <"$work/ours")" \
        "$(median <"$work/theirs")" "$(median <"$work/ratio")"
    [ -n "$earlier" ] &&
        printf ' %10.1f %6.2fx' "$(median <"$work/earlier")" "$(median <"$work/earlierRatio")"
    echo
done
