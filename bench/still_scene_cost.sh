#!/bin/bash
# What a still scene costs to show: `kemrotool play --window` at 640x480 on its own Xvfb, the
# scene's shapes only (no media, nothing that moves), one or more builds side by side (by hand;
# not a test).
#
# usage: bench/still_scene_cost.sh KEMROTOOL [KEMROTOOL ...] [--seconds S] [--runs N]
#                                  [--scene FILE] [--threads]
#
# Each of N (3) rounds plays the scene (tests/data/m4ff/shapes2d.mp4) for S (30) seconds with
# each build in turn, the first build of a round rotating, so that a load that comes and goes on
# a shared machine weighs on all alike. Per run: the whole process's CPU (user + system, from
# /proc/PID/stat) as a share of one core over the whole run and from its first frame on, the
# machine's load average as the run ended, and with --threads the CPU of each thread from the
# first frame on (as far as the clock ticks that /proc counts in can tell).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tools=()
seconds=30
runs=3
scene="$root/tests/data/m4ff/shapes2d.mp4"
threads=0
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --scene) scene=$2; shift 2 ;;
    --threads) threads=1; shift ;;
    --*) echo "unknown option $1" >&2; exit 2 ;;
    *) tools+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"); shift ;;
    esac
done
if [ ${#tools[@]} -eq 0 ]; then
    echo "usage: bench/still_scene_cost.sh KEMROTOOL [KEMROTOOL ...] [--seconds S] [--runs N]" >&2
    exit 2
fi
work=$(mktemp -d)

. "$(dirname "$0")/support/xvfb.sh"
xvfb=
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
start_xvfb 1280x1024x24
export SDL_AUDIODRIVER=dummy

python3 - "$work" "$seconds" "$runs" "$scene" "$threads" "${tools[@]}" <<'EOF'
import os
import subprocess
import sys
import threading
import time

work, seconds, runs, scene, threads = sys.argv[1:6]
seconds, runs, threads = float(seconds), int(runs), threads == "1"
tools = sys.argv[6:]
TICK = os.sysconf("SC_CLK_TCK")


def cpu_of(stat_path):
    with open(stat_path) as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text.rsplit(")", 1)[1].split()
    return name, (int(fields[11]) + int(fields[12])) / TICK


def per_thread(pid):
    """CPU seconds by thread, named by its name and id (the main thread "main")."""
    found = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            name, cpu = cpu_of("/proc/%d/task/%s/stat" % (pid, task))
        except (OSError, ValueError):
            continue
        found["main" if int(task) == pid else "%s/%s" % (name, task)] = cpu
    return found


def one(tool):
    started = time.monotonic()
    process = subprocess.Popen(
        [tool, "play", scene, "--window", "--size", "640x480", "--seconds", "%g" % seconds,
         "--config", os.path.join(work, "play-config.txt")],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=work)
    marked = None
    last_threads = [None]
    stop = threading.Event()

    def watch():
        # The threads' last counts before the run's end: they go as the engine closes.
        while not stop.wait(0.5):
            if marked is not None:
                last_threads[0] = (per_thread(process.pid), time.monotonic())

    watcher = threading.Thread(target=watch)
    watcher.start()
    first_threads = None
    for line in process.stdout:
        if marked is None and line.startswith("first-frame"):
            try:
                marked = (cpu_of("/proc/%d/stat" % process.pid)[1], time.monotonic())
                first_threads = per_thread(process.pid)
            except OSError:
                pass
        if line.startswith("frames ") or line.startswith("error"):
            stop.set()
    stop.set()
    watcher.join()
    _, _, usage = os.wait4(process.pid, 0)
    ended = time.monotonic()
    cpu = usage.ru_utime + usage.ru_stime
    whole = 100.0 * cpu / (ended - started)
    shown = None
    if marked is not None and ended > marked[1]:
        shown = 100.0 * (cpu - marked[0]) / (ended - marked[1])
    split = None
    if threads and first_threads is not None and last_threads[0] is not None:
        counts, at = last_threads[0]
        span = at - marked[1]
        split = sorted(((100.0 * (v - first_threads.get(k, 0.0)) / span, k)
                        for k, v in counts.items()), reverse=True)
    return ended - started, cpu, whole, shown, split


print("# still scene %s 640x480, %g s per run, %d rounds" % (os.path.basename(scene), seconds, runs))
print("%-5s %-40s %7s %7s %8s %11s %s" %
      ("round", "build", "wall s", "CPU s", "% core", "% from 1st", "load 1/5 min"))
results = {tool: [] for tool in tools}
for round_ in range(runs):
    order = tools[round_ % len(tools):] + tools[:round_ % len(tools)]
    for tool in order:
        wall, cpu, whole, shown, split = one(tool)
        load = os.getloadavg()
        results[tool].append((whole, shown))
        print("%-5d %-40s %7.1f %7.2f %8.2f %11s %.1f/%.1f" %
              (round_ + 1, tool[-40:], wall, cpu, whole,
               "-" if shown is None else "%.2f" % shown, load[0], load[1]), flush=True)
        if split:
            print("      threads (%% core from 1st frame): %s" %
                  ", ".join("%s %.2f" % (name, share) for share, name in split if share >= 0.01),
                  flush=True)
print()
for tool in tools:
    wholes = sorted(r[0] for r in results[tool])
    shown = sorted(r[1] for r in results[tool] if r[1] is not None)
    print("median %-40s %% core %.2f, from 1st frame %s" %
          (tool[-40:], wholes[len(wholes) // 2],
           "-" if not shown else "%.2f" % shown[len(shown) // 2]))
EOF
