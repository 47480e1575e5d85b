#!/usr/bin/env bash
# Repeats the concurrency tests and the network tests under load, to bring out rare hangs and
# races that a single run misses. Not part of CI's default run: it takes long.
#
#   scripts/stress.sh [REPEATS]     (50 unless given; KEMRO_STRESS_JOBS, default 16)
#
# Builds the tests in build/stress-release (release with debug information) and build/tsan
# (ThreadSanitizer), then, beside one busy loop per processor, runs in each build
#   ctest -L concurrency --repeat until-fail:REPEATS -j JOBS
# and the tests that read files over HTTP and FTP from loopback servers the same way. Every
# test keeps its own CTest time-out, so a hang fails and names itself. Prints one line per run
# with its figure (tests, repeats, failures, seconds) and exits non-zero when any run failed.
set -uo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
repeats=${1:-50}
jobs=${KEMRO_STRESS_JOBS:-16}
build_jobs=${KEMRO_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
network_tests='^(HttpStream|HttpFile|FtpFile)\.'

hogs=()
stop_hogs() {
    for pid in "${hogs[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${hogs[@]}"; do
        wait "$pid" 2>/dev/null
    done
    hogs=()
}
trap stop_hogs EXIT

start_hogs() {
    local count
    count=$(nproc 2>/dev/null || echo 2)
    for _ in $(seq "$count"); do
        (while :; do :; done) &
        hogs+=("$!")
    done
}

build() { # dir, cmake arguments...
    local dir=$1
    shift
    cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null || return 1
    local targets
    targets=$(ninja -C "$dir" -t targets all |
        sed -n 's/^\(test_[A-Za-z0-9_]*_concurrency\): .*/\1/p' | sort -u)
    # The network tests live in the runtime program and the MP4 concurrency program.
    cmake --build "$dir" -j "$build_jobs" --target $targets test_runtime >/dev/null
}

status=0
run() { # name, dir, ctest selection...
    local name=$1 dir=$2
    shift 2
    local log="$top/$dir/stress-$name.log"
    local start end count
    count=$(cd "$dir" && ctest -N "$@" | sed -n 's/^Total Tests: //p')
    start=$(date +%s)
    (cd "$dir" && ctest "$@" --repeat until-fail:"$repeats" -j "$jobs" --output-on-failure) \
        >"$log" 2>&1
    local result=$?
    end=$(date +%s)
    local failed
    failed=$(grep -c -E '\*\*\*(Failed|Timeout|Exception)|\(Failed\)|\(Timeout\)' "$log")
    echo "stress: $name: $count tests x up to $repeats repeats, $failed failures," \
        "$((end - start)) s (log: $log)"
    [ "$result" -eq 0 ] || status=1
}

echo "stress: building release and ThreadSanitizer tests"
build build/stress-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEMRO_BUILD_TESTS=ON || exit 1
build build/tsan -DCMAKE_BUILD_TYPE=Debug -DKEMRO_SANITIZE=thread || exit 1

start_hogs
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run release-concurrency build/stress-release -L concurrency
run release-network build/stress-release -R "$network_tests"
run tsan-concurrency build/tsan -L concurrency
run tsan-network build/tsan -R "$network_tests"
stop_hogs
exit "$status"
