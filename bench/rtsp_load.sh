#!/bin/bash
# Makes a 1 Mb/s MPEG-4 visual + AAC file and runs rtsp_load against kemrotool serve with it.
#
# usage: rtsp_load.sh KEMROTOOL RTSP_LOAD [SESSIONS [SECONDS [FILE_SECONDS]]]
# The benchmark is 200 sessions for 60 s of a 70 s file (the defaults); the test runs 20 for 10.
set -eu
tool=$1
load=$2
sessions=${3:-200}
seconds=${4:-60}
length=${5:-70}
work=$(mktemp -d /tmp/kemro-load-XXXXXX)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "testsrc=size=320x240:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$length" \
    -vf "noise=alls=24:allf=t" -c:v mpeg4 -bf 0 -b:v 900k -minrate 850k -maxrate 1000k -bufsize 1000k -c:a aac -b:a 96k \
    -skip_iods 0 "$work/load.mp4"
ulimit -n 4096 2>/dev/null || true
"$load" "$tool" "$work" load.mp4 "$sessions" "$seconds"
