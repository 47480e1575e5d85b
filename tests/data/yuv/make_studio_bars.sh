#!/bin/sh
# Two 64 x 48 pictures (ffmpeg's testsrc2, then its colour bars) as raw planar YUV 4:2:0 in the
# studio range, and ffmpeg's own RGB of them (BT.601, studio range in, full range out, each
# chroma sample spread over its 2 x 2 pixels, exact rounding), the reference for the engine's
# YUV to RGB conversion.
set -e
cd "$(dirname "$0")"
ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=1:duration=1 \
    -f lavfi -i smptebars=size=64x48:rate=1:duration=1 \
    -filter_complex "[0:v][1:v]concat=n=2:v=1,format=yuv420p" -frames:v 2 -f rawvideo \
    -y studio_bars_64x48.yuv
ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 64x48 -i studio_bars_64x48.yuv \
    -vf "scale=in_range=limited:out_range=full:in_color_matrix=bt601:flags=neighbor+full_chroma_int+accurate_rnd+bitexact" \
    -pix_fmt rgb24 -f rawvideo -y studio_bars_64x48.rgb
