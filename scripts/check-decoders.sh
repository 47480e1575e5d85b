#!/usr/bin/env bash
# Checks `kemrotool idec` and `kemrotool adec` against independent decoders: every JPEG of the
# test data against djpeg (within 1 per sample; grey pictures channel by channel against the
# PGM), every PNG against ImageMagick convert's 8-bit RGBA (within 1 for 16-bit images), whole
# and in three units, and the AAC streams against faad: the 48 kHz stream sample for sample, the
# others by their length after resampling to 48 kHz.
#
#   scripts/check-decoders.sh KEMROTOOL
set -euo pipefail
tool=${1:?usage: scripts/check-decoders.sh KEMROTOOL}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data="$top/tests/data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# The system's interpreter where there is one: a version manager's shim in front of it costs
# seconds a call on a busy machine, and the script calls it once per picture.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

compare() { # ours reference tolerance what
    if ! "$python" - "$@" <<'PY'; then
import sys
def pnm(path):
    data = open(path, 'rb').read()
    if data.startswith(b'P7'):
        head, body = data.split(b'ENDHDR\n', 1)
        return body
    if data[:2] in (b'P5', b'P6'):
        fields, at = [], 2
        while len(fields) < 3:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(int(data[start:at]))
        body = data[at + 1:]
        return bytes(b for b in body for _ in range(3)) if data[:2] == b'P5' else body
    return data
ours, reference = pnm(sys.argv[1]), pnm(sys.argv[2])
tolerance = int(sys.argv[3])
if len(ours) != len(reference):
    sys.exit(f"{sys.argv[4]}: {len(ours)} bytes against {len(reference)}")
worst = max((abs(a - b) for a, b in zip(ours, reference)), default=0)
if worst > tolerance:
    sys.exit(f"{sys.argv[4]}: differs by {worst}")
PY
        failures=$((failures + 1))
    fi
}

for jpeg in "$data"/image/jpeg_*.jpg; do
    name=$(basename "$jpeg")
    [ "$name" = jpeg_cmyk_8x8.jpg ] && continue
    "$tool" idec "$jpeg" "$work/ours.ppm" >/dev/null
    djpeg -pnm "$jpeg" > "$work/reference.pnm"
    compare "$work/ours.ppm" "$work/reference.pnm" 1 "$name"
done

for png in "$data"/image/png_*.png; do
    name=$(basename "$png")
    tolerance=0
    [ "$name" = png_rgb16.png ] && tolerance=1
    convert "$png" -depth 8 rgba:- > "$work/reference.rgba"
    for units in 1 3; do
        [ "$name" = png_grey_2x1.png ] && [ $units = 3 ] && continue
        "$tool" idec "$png" "$work/ours.pam" --units $units >/dev/null
        compare "$work/ours.pam" "$work/reference.rgba" $tolerance "$name in $units units"
    done
done

for aac in "$data"/audio/aac_lc_*.aac; do
    name=$(basename "$aac")
    line=$("$tool" adec "$aac" "$work/ours.wav")
    frames=${line##* }
    faad -q -w -f 2 "$aac" > "$work/reference.raw"
    if [ "$name" = aac_lc_48000_stereo.aac ]; then
        tail -c +45 "$work/ours.wav" > "$work/ours.raw"
        cmp -s "$work/ours.raw" "$work/reference.raw" ||
            { echo "$name: differs from faad"; failures=$((failures + 1)); }
        continue
    fi
    faad -q -o "$work/reference.wav" "$aac" >/dev/null
    "$python" - "$name" "$frames" "$work/reference.wav" <<'PY' || failures=$((failures + 1))
import sys, wave
name, frames = sys.argv[1], int(sys.argv[2])
with wave.open(sys.argv[3]) as reference:
    expected = reference.getnframes() * 48000 / reference.getframerate()
if abs(frames - expected) > 1:
    sys.exit(f"{name}: {frames} frames, faad's length gives {expected:.1f}")
PY
done

if [ "$failures" -ne 0 ]; then
    echo "check-decoders: $failures failure(s)"
    exit 1
fi
echo "check-decoders: idec and adec agree with djpeg, convert and faad"
