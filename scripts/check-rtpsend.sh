#!/bin/bash
# Receives what `kemrotool rtpsend` sends with ffmpeg, over UDP on 127.0.0.1,
# and checks that every access unit arrives, in order, with the MD5 of its
# sample: the test data's fixture, and a 10 s MPEG-4 visual + AAC file made
# here with ffmpeg, which must also take 9.5 to 10.5 s to send.
#
# usage: check-rtpsend.sh KEMROTOOL FIXTURE.mp4
set -u
tool=$1
fixture=$2
work=$(mktemp -d /tmp/kemro-rtpsend-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0

# Per media type, "size md5" of every packet at a time from 0 on (the MP4
# reader follows the edit list, which drops the AAC encoder's priming frame).
packets() { # FRAMEMD5 TYPE
    awk -F', *' -v type="$2" '
        /^#media_type/ { split($0, a, " "); sub(":", "", a[2]); kind[a[2]] = a[3]; next }
        /^#/ { next }
        kind[$1] == type && $3 >= 0 { print $5, $6 }' "$1"
}

# check FILE BASEPORT VIDEO AUDIO TIMED: sends FILE and compares; VIDEO and AUDIO
# are the frame counts expected (0: as many as the file has).
check() {
    local file=$1 port=$2 video=$3 audio=$4 timed=$5
    local name
    name=$(basename "$file" .mp4)
    rm -f "$work/$name.sdp"
    # The sender starts when told, once ffmpeg listens on every port of the SDP: a fixed head
    # start was too short for a sanitized sender and ffmpeg on a busy machine.
    mkfifo "$work/$name.go"
    "$tool" rtpsend "$file" --to "127.0.0.1:$port" --sdp "$work/$name.sdp" --start-on-input \
        < "$work/$name.go" > "$work/$name.log" 2> "$work/$name.time" &
    local sender=$!
    exec 9> "$work/$name.go"
    for _ in $(seq 1 3000); do [ -f "$work/$name.sdp" ] && break; sleep 0.02; done
    timeout 60 ffmpeg -hide_banner -loglevel error -protocol_whitelist file,udp,rtp \
        -i "$work/$name.sdp" -c copy -f framemd5 - > "$work/$name.got" 2> "$work/$name.err" &
    local receiver=$!
    local ports
    ports=$(sed -n 's/^m=[a-z]* \([0-9]*\) .*/\1/p' "$work/$name.sdp")
    for _ in $(seq 1 3000); do
        local bound=yes
        for p in $ports; do
            ss -Huln "sport = :$p" | grep -q . || bound=no
        done
        [ "$bound" = yes ] && break
        sleep 0.02
    done
    echo go >&9
    exec 9>&-
    wait "$receiver"
    wait "$sender"
    local sent=$?
    ffmpeg -hide_banner -loglevel error -i "$file" -c copy -f framemd5 - > "$work/$name.ref"
    if [ "$sent" -ne 0 ]; then
        echo "$name: rtpsend failed"; cat "$work/$name.log" "$work/$name.time"; fail=1
    fi
    for type in video audio; do
        packets "$work/$name.ref" $type > "$work/$name.$type.ref"
        packets "$work/$name.got" $type > "$work/$name.$type.got"
        local count
        count=$(wc -l < "$work/$name.$type.got")
        local want
        [ "$type" = video ] && want=$video || want=$audio
        if ! cmp -s "$work/$name.$type.ref" "$work/$name.$type.got"; then
            echo "$name: $type frames differ from the file's samples"
            diff "$work/$name.$type.ref" "$work/$name.$type.got" | head -5
            fail=1
        elif [ "$want" -ne 0 ] && [ "$count" -ne "$want" ]; then
            echo "$name: $count $type frames, $want expected"; fail=1
        else
            echo "$name: $count $type frames, each with its sample's MD5"
        fi
    done
    grep -q '^rtcp .* SR ' "$work/$name.log" || { echo "$name: no sender report"; fail=1; }
    grep -q '^rtcp .* BYE ' "$work/$name.log" || { echo "$name: no BYE"; fail=1; }
    tail -n 1 "$work/$name.log"
    if [ "$timed" = yes ]; then
        # From the first PLAY to the end of the last stream, as rtpsend measures it.
        local took
        took=$(sed -n 's/^sent in \([0-9.]*\) s$/\1/p' "$work/$name.time")
        echo "$name: sent in ${took:-?} s"
        [ -n "$took" ] || took=0
        if awk -v t="$took" 'BEGIN { exit !(t < 9.5 || t > 10.5) }'; then
            echo "$name: a 10 s file took $took s"; fail=1
        fi
    fi
}

base=$((40000 + ($$ % 500) * 8))
check "$fixture" "$base" 45 130 no
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=44100 -t 10 -c:v mpeg4 -b:v 200k \
    -c:a aac -ac 1 -b:a 64k -skip_iods 0 "$work/ten.mp4"
check "$work/ten.mp4" $((base + 4)) 250 0 yes
exit $fail
