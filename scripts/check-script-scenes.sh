#!/usr/bin/env bash
# Runs the scripted test scenes with `kemrotool scene FILE --run --at T` and checks the fields
# the scripts drive in the scene as it stands at T (script_control: one cycleTime event each
# 500 ms; script_basic: a 3 s loop moving a dot along a curve). script_basic's stream carries no
# DEF names: N0 is DOT, N2 DOT_MAT and N3 MSG of the scene's text form, N5 its Script.
#
#   scripts/check-script-scenes.sh KEMROTOOL
set -uo pipefail
tool=${1:?usage: scripts/check-script-scenes.sh KEMROTOOL}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data="$top/tests/data/m4ff"
failures=0

# The value of FIELD of the node defined as NAME in the dump: the field line one step deeper
# than the line holding the DEF, the field's own name dropped.
value() { # dump name field
    awk -v name="$2" -v field="$3" '
        depth < 0 && index($0, "DEF " name " ") { match($0, "^ *"); depth = RLENGTH + 1; next }
        depth >= 0 && match($0, "^ +") && RLENGTH == depth && $1 == field {
            sub("^ *" field " ", ""); print; exit }
        BEGIN { depth = -1 }' <<<"$1"
}

# One run of the tool per file and time, however many fields are read from it, all of them side
# by side before any is read: each start of a sanitized kemrotool costs seconds on a busy
# machine, and runs one after another outlasted the bound.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for run in script_control.mp4@0 script_control.mp4@500 script_control.mp4@1000 \
           script_control.mp4@1500 script_control.mp4@2000 \
           script_basic.mp4@0 script_basic.mp4@750 script_basic.mp4@1500; do
    ( "$tool" scene "$data/${run%@*}" --run --at "${run#*@}" > "$scratch/$run"
      echo $? > "$scratch/$run.status" ) &
done
wait
declare -A dumps
expect() { # file at name field expected [tolerance]
    local dump got key="$1@$2"
    if [ -z "${dumps[$key]+set}" ]; then
        if [ ! -f "$scratch/$key.status" ]; then
            ( "$tool" scene "$data/$1" --run --at "$2" > "$scratch/$key"
              echo $? > "$scratch/$key.status" )
        fi
        [ "$(cat "$scratch/$key.status")" = 0 ] || { echo "FAIL $1 at $2: kemrotool failed"; failures=$((failures + 1)); return; }
        dumps[$key]=$(cat "$scratch/$key")
    fi
    dump=${dumps[$key]}
    got=$(value "$dump" "$3" "$4")
    if [ $# -ge 6 ]; then
        if awk -v got="$got" -v want="$5" -v tol="$6" 'BEGIN {
                n = split(got, g, " "); m = split(want, w, " "); if (n != m) exit 1
                for (i = 1; i <= n; ++i) { d = g[i] - w[i]; if (d < -tol || d > tol) exit 1 } }'; then
            echo "ok   $1 at $2: $3.$4 $got"
            return
        fi
    elif [ "$got" = "$5" ]; then
        echo "ok   $1 at $2: $3.$4 $got"
        return
    fi
    echo "FAIL $1 at $2: $3.$4 is '$got', expected '$5'"
    failures=$((failures + 1))
}

scales=(10 12 11 13 12)
strings=('["one"]' '["two"]' '["many"]' '["zero"]' '["one"]')
for k in 1 2 3 4 5; do
    at=$(((k - 1) * 500))
    expect script_control.mp4 $at PICKER whichChoice $((k % 3))
    expect script_control.mp4 $at BAR scale "${scales[k - 1]} 1"
    expect script_control.mp4 $at READOUT string "${strings[k - 1]}"
done

expect script_basic.mp4 0 N2 emissiveColor "1 0.5 0"
expect script_basic.mp4 0 N3 string '["ready"]'
expect script_basic.mp4 750 N0 translation "9.9997 75" 0.001
expect script_basic.mp4 750 N2 transparency 0.390625
expect script_basic.mp4 1500 N0 translation "-70 -5.0006" 0.001
expect script_basic.mp4 1500 N2 transparency 0.5625

# The run's lines name a Script node as the dump does: N5 is the script of script_basic.
line=$(grep -m1 'text_changed' <<<"${dumps[script_basic.mp4@0]-}")
if [ "$line" = '# 0 N5.text_changed ["ready"]' ]; then
    echo "ok   script_basic.mp4 at 0: $line"
else
    echo "FAIL script_basic.mp4 at 0: '$line', expected '# 0 N5.text_changed [\"ready\"]'"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
