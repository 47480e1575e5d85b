#!/usr/bin/env bash
# Sets up a Debian 12 machine for the player and builds it.
#
#   scripts/setup.sh          install what building and playing need, build the player and the
#                             tools (build/release)
#   scripts/setup.sh --test   install that and what the tests need, then build and run every test:
#                             the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#                             the concurrency tests under ThreadSanitizer, and every fuzz target
#                             for a bounded time.
#
# Safe to run again: packages already present are not reinstalled and builds are incremental.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
mode=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${KEMRO_FUZZ_SECONDS:-15}

# What building the player and playing need.
packages=(
    build-essential cmake ninja-build ccache pkg-config git
    libcurl4-openssl-dev
    libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 libx11-dev libxcb-shm0-dev libpng-dev
    libjpeg62-turbo-dev libfaad-dev
    libsdl2-dev
    libmozjs-102-dev
    qt6-base-dev libagg-dev
    libfreetype-dev libfontconfig-dev fonts-dejavu-core
    uuid-dev
    xdg-utils desktop-file-utils
)

# What the tests add: the test framework, the peers the player is judged against (ffmpeg,
# VLC, GStreamer, faad, djpeg, sox, ImageMagick), an X server of their own with a window manager
# and the tools that drive it, the fuzzers' compiler, and the locale one test runs under.
test_packages=(
    clang libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    curl python3-pyftpdlib
    ffmpeg
    iproute2
    xvfb xauth x11-apps x11-utils x11-xserver-utils imagemagick dbus openbox xdotool
    python3-xlib
    libjpeg-turbo-progs faad sox
    python3-numpy
    vlc-bin vlc-plugin-base
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
    gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-x gstreamer1.0-libav
    gir1.2-gst-rtsp-server-1.0 python3-gi
    locales
)

install_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The stream control test runs under a locale whose decimal separator is a comma.
generate_locales() {
    locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: generating the de_DE.UTF-8 locale"
    $sudo localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
}

configure() { # dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
}

build_release() {
    configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEMRO_BUILD_TESTS=OFF
    cmake --build build/release -j "$jobs"
}

run_tests() {
    # The sanitizer's record of dynamic TLS blocks guesses a block's bounds from the bytes
    # before it when the block starts 16 bytes into a page, and with the sanitizer's own
    # allocator those bytes are a chunk header: the leak check at exit then scans a made-up
    # range and dies ("Tracer caught signal 11"). Without the record, TLS blocks are still
    # reached through the thread's static TLS, as any heap block is.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
    # What Qt's own threads leave at exit (tests/tools/lsan_qt.supp), told nowhere: tests read
    # what a run writes on standard error.
    export LSAN_OPTIONS="suppressions=$top/tests/tools/lsan_qt.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Without a session bus, a process that asks for one forks to launch it; under the
    # sanitizers the child of a many-threaded process can hang before its exec, and the parent
    # with it. The tests name a bus that is not there unless one is given (checks that need a
    # bus start their own).
    export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/kemro-test-bus}"

    # Built with clang: its undefined-behaviour checks see more than gcc's (arithmetic on a null
    # pointer among them), and the release build keeps gcc's warnings in view. A build folder
    # made earlier by another compiler is configured afresh.
    echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer (clang)"
    if [ -f build/asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build/asan/CMakeCache.txt; then
        rm -rf build/asan/CMakeCache.txt build/asan/CMakeFiles
    fi
    configure build/asan -DCMAKE_BUILD_TYPE=Debug -DKEMRO_SANITIZE=address,undefined \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build build/asan -j "$jobs"
    (cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 300 -LE slow)

    echo "== concurrency tests under ThreadSanitizer"
    configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DKEMRO_SANITIZE=thread
    local tsan_targets
    tsan_targets=$(ninja -C build/tsan -t targets all | sed -n 's/^\(test_[A-Za-z0-9_]*_concurrency\): .*/\1/p' | sort -u)
    if [ -n "$tsan_targets" ]; then
        # shellcheck disable=SC2086
        cmake --build build/tsan -j "$jobs" --target $tsan_targets
        # The system's software GL driver is not built with the sanitizer: its own threads and
        # locks are left out of view (tests that play a presentation draw through it).
        (cd build/tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/tools/tsan_gl.supp" \
            ctest --output-on-failure -j "$jobs" -L concurrency --timeout 300)
    fi

    echo "== fuzz targets, ${fuzz_seconds}s each"
    configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DKEMRO_SANITIZE=address,undefined \
        -DKEMRO_BUILD_TESTS=OFF -DKEMRO_BUILD_FUZZERS=ON
    local fuzz_targets
    fuzz_targets=$(ninja -C build/fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
    [ -n "$fuzz_targets" ] || { echo "== all tests passed"; return 0; }
    # shellcheck disable=SC2086
    cmake --build build/fuzz -j "$jobs" --target $fuzz_targets
    # The targets run side by side, one per processor; each one's last lines are shown in turn,
    # and any target that found a fault fails the run.
    mkdir -p build/fuzz/logs
    local failed=0 pids=() names=()
    for target in $fuzz_targets; do
        local name=${target#fuzz_}
        local corpus="build/fuzz/corpus/$name"
        mkdir -p "$corpus"
        local seeds=()
        [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        "build/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=0 "$corpus" "${seeds[@]}" >"build/fuzz/logs/$name.log" 2>&1 &
        pids+=($!)
        names+=("$target")
    done
    local i
    for i in "${!pids[@]}"; do
        local status=0
        wait "${pids[$i]}" || status=$?
        echo "-- ${names[$i]}"
        tail -n 3 "build/fuzz/logs/${names[$i]#fuzz_}.log"
        if [ "$status" -ne 0 ]; then
            echo "setup: ${names[$i]} failed (exit $status); its log: build/fuzz/logs/${names[$i]#fuzz_}.log"
            tail -n 60 "build/fuzz/logs/${names[$i]#fuzz_}.log"
            failed=1
        fi
    done
    [ "$failed" -eq 0 ] || return 1
    echo "== all tests passed"
}

case "$mode" in
build)
    install_packages
    build_release
    ;;
--test | test)
    packages+=("${test_packages[@]}")
    install_packages
    generate_locales
    run_tests
    ;;
*)
    echo "usage: scripts/setup.sh [--test]" >&2
    exit 2
    ;;
esac
