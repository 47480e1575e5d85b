#!/usr/bin/env bash
# Writes NAME.md5 next to every stream here: one line per picture of ffmpeg's decode (planar
# YUV 4:2:0, in display order, no frames dropped or repeated), "INDEX MD5". The visual decoder
# tests compare their pictures with these and, where a picture differs, with ffmpeg's decode
# itself by PSNR. Streams the decoders refuse (interlaced coding) get no list. Advanced simple
# streams of xvid carry not-coded VOPs that only hold a place; ffmpeg outputs no picture for
# them, and neither do the decoders.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for stream in *.m4v *.h263; do
    case "$stream" in
    *interlaced*) continue ;;
    esac
    ffmpeg -v error -i "$stream" -fps_mode passthrough -f framemd5 -pix_fmt yuv420p - |
        awk -F', *' '!/^#/ { print n++ " " $6 }' >"${stream%.*}.md5"
done
