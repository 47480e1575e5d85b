#!/bin/bash
# What playing costs, next to ffplay and GStreamer showing the same tracks in a window on the same
# X display (by hand; not a test).
#
# usage: bench/playback_cost.sh KEMROTOOL [--seconds S] [--pairs N] [--sizes "360 720 1080"]
#                               [--still-seconds S] [--work DIR]
#
# For each size it makes S seconds (60) of MPEG-4 advanced simple video (B-frames, quarter-sample
# motion, testsrc2 at 25 pictures a second) with AAC-LC (a sine tone) in a plain MP4 file with
# ffmpeg, and wraps the same tracks in a scene the way the long test presentations are built
# (tests/data/make_long_scene.py on m4ff/media_video_audio.mp4, the scene taking the video's
# size). Then, in N (3) interleaved rounds whose order rotates, it plays the scene with
# `KEMROTOOL play --window` and the plain file with `ffplay` and with
# `gst-launch-1.0 playbin ... video-sink=ximagesink` (when installed), each in its own window at
# the video's size on one Xvfb, sound to a dummy output for all three. Per run: CPU seconds
# (user + system), peak resident MiB, pictures shown, late and dropped; then the medians and
# ours/peer ratios. Last, a still scene (m4ff/shapes2d.mp4, 640x480) for --still-seconds (30)
# and its share of one core, over the whole run and from its first frame on.
#
# Counting pictures: ours from its `frames` line (shown, dropped, late); ffplay's "fd" (pictures
# dropped as late) with shown = the file's pictures less those; GStreamer's ximagesink counts
# nothing it prints. The machine may be shared: read the ratios of the same round.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tool=${1:?usage: bench/playback_cost.sh KEMROTOOL [--seconds S] [--pairs N] [--sizes LIST]}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
shift
seconds=60
pairs=3
sizes="360 720 1080"
still_seconds=30
work=""
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --still-seconds) still_seconds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
keep_work=1
if [ -z "$work" ]; then
    work=$(mktemp -d)
    keep_work=0
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

# One X display for every player.
. "$(dirname "$0")/support/xvfb.sh"
xvfb=
trap 'kill $xvfb 2>/dev/null || true; [ "$keep_work" = 1 ] || rm -rf "$work"' EXIT
start_xvfb 1920x1200x24
export SDL_AUDIODRIVER=dummy

have_gst=0
if command -v gst-launch-1.0 >/dev/null && gst-inspect-1.0 ximagesink >/dev/null 2>&1 &&
    gst-inspect-1.0 avdec_mpeg4 >/dev/null 2>&1 && gst-inspect-1.0 avdec_aac >/dev/null 2>&1; then
    have_gst=1
fi

python3 - "$tool" "$root" "$work" "$seconds" "$pairs" "$sizes" "$still_seconds" "$have_gst" <<'EOF'
import os
import re
import statistics
import subprocess
import sys
import time

tool, root, work = sys.argv[1:4]
seconds, pairs = float(sys.argv[4]), int(sys.argv[5])
sizes = [int(s) for s in sys.argv[6].split()]
still_seconds = float(sys.argv[7])
have_gst = sys.argv[8] == "1"
sys.path.insert(0, os.path.join(root, "tests", "data"))
from make_long_scene import make_long_scene  # noqa: E402

WIDTHS = {360: 640, 480: 854, 540: 960, 720: 1280, 1080: 1920}
RATE = 25


def make_media(height):
    width = WIDTHS.get(height, height * 16 // 9 // 2 * 2)
    plain = os.path.join(work, "plain_%dp_%ds.mp4" % (height, seconds))
    scene = os.path.join(work, "scene_%dp_%ds.mp4" % (height, seconds))
    if not os.path.exists(plain):
        bits = "%dk" % max(500, width * height * RATE // 10000)
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y",
             "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (width, height, RATE),
             "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100",
             "-t", str(seconds), "-map", "0:v", "-map", "1:a",
             "-c:v", "mpeg4", "-b:v", bits, "-g", "250", "-bf", "2", "-flags", "+qpel",
             "-c:a", "aac", "-b:a", "64k", "-ac", "1",
             "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "mp4", plain + ".part.mp4"],
            check=True)
        os.replace(plain + ".part.mp4", plain)
    if not os.path.exists(scene):
        make_long_scene(seconds, scene + ".part", encoded_path=plain, fit_scene=True)
        os.replace(scene + ".part", scene)
    count = int(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=nb_read_packets", "-of", "csv=p=0", plain],
        check=True, capture_output=True, text=True).stdout.strip())
    return width, height, plain, scene, count


def process_cpu(pid):
    """CPU seconds (user + system) a running process used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measured(command, timeout, mark=None):
    """(CPU seconds, peak resident MiB, wall seconds, output) of one whole process; with mark,
    also (CPU seconds, wall seconds) from the first output line starting with it to the end."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, cwd=work)
    output = []
    marked = None
    for line in process.stdout:
        output.append(line)
        if mark is not None and marked is None and line.startswith(mark):
            try:
                marked = (process_cpu(process.pid), time.monotonic())
            except OSError:
                pass
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    ended = time.monotonic()
    wall = ended - started
    cpu = usage.ru_utime + usage.ru_stime
    result = (cpu, usage.ru_maxrss / 1024.0, wall, "".join(output))
    if mark is None:
        return result
    since = None if marked is None else (cpu - marked[0], ended - marked[1])
    return result + (since,)


def ours(width, height, scene, count):
    cpu, rss, wall, out = measured(
        [tool, "play", scene, "--window", "--size", "%dx%d" % (width, height),
         "--config", os.path.join(work, "play-config.txt")], seconds + 60)
    found = re.findall(r"^frames (\d+) dropped (\d+) late (\d+)", out, re.M)
    shown, dropped, late = (int(v) for v in found[-1]) if found else (None, None, None)
    return dict(cpu=cpu, rss=rss, wall=wall, shown=shown, late=late, dropped=dropped)


def ffplay(width, height, plain, count):
    cpu, rss, wall, out = measured(
        ["ffplay", "-autoexit", "-x", str(width), "-y", str(height), "-loglevel", "info",
         plain], seconds + 60)
    drops = re.findall(r"fd=\s*(\d+)", out)
    fd = int(drops[-1]) if drops else None
    return dict(cpu=cpu, rss=rss, wall=wall, shown=None if fd is None else count - fd,
                late=fd, dropped=None)


def gstreamer(width, height, plain, count):
    cpu, rss, wall, out = measured(
        ["gst-launch-1.0", "playbin", "uri=file://" + plain, "video-sink=ximagesink",
         "audio-sink=fakesink sync=true"], seconds + 60)
    if "Got EOS" not in out:
        print("gstreamer did not play to the end:\n" + out[-2000:], file=sys.stderr)
    return dict(cpu=cpu, rss=rss, wall=wall, shown=None, late=None, dropped=None)


def text(value, form="%.1f"):
    return "-" if value is None else form % value


def median(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else None


players = [("ours", ours), ("ffplay", ffplay)]
if have_gst:
    players.append(("gstreamer", gstreamer))
print("# %s s per run, %d rounds, display %s, %d pictures a second" %
      (seconds, pairs, os.environ.get("DISPLAY"), RATE))
print("%-6s %-10s %5s %8s %8s %7s %6s %8s" %
      ("size", "player", "round", "CPU s", "RSS MiB", "shown", "late", "dropped"))
summary = []
for height in sizes:
    width, height, plain, scene, count = make_media(height)
    runs = {name: [] for name, _ in players}
    for round_ in range(pairs):
        order = players[round_ % len(players):] + players[:round_ % len(players)]
        for name, run in order:
            result = run(width, height, scene if name == "ours" else plain, count)
            runs[name].append(result)
            print("%-6s %-10s %5d %8.2f %8.1f %7s %6s %8s" %
                  ("%dp" % height, name, round_ + 1, result["cpu"], result["rss"],
                   text(result["shown"], "%d"), text(result["late"], "%d"),
                   text(result["dropped"], "%d")), flush=True)
    summary.append((height, count, runs))

print()
print("# medians; ratios ours/peer of the medians; the file holds the pictures in 'of'")
print("%-6s %-10s %8s %8s %7s %6s %8s %6s %10s %10s" %
      ("size", "player", "CPU s", "RSS MiB", "shown", "late", "dropped", "of", "CPU ratio",
       "RSS ratio"))
for height, count, runs in summary:
    base = runs["ours"]
    for name, _ in players:
        cpu, rss = median(runs[name], "cpu"), median(runs[name], "rss")
        cpu_ratio = rss_ratio = None
        if name != "ours" and cpu and rss:
            cpu_ratio = median(base, "cpu") / cpu
            rss_ratio = median(base, "rss") / rss
        print("%-6s %-10s %8s %8s %7s %6s %8s %6d %10s %10s" %
              ("%dp" % height, name, text(cpu, "%.2f"), text(rss), text(
                  median(runs[name], "shown"), "%d"), text(median(runs[name], "late"), "%d"),
               text(median(runs[name], "dropped"), "%d"), count, text(cpu_ratio, "%.2f"),
               text(rss_ratio, "%.2f")))

if still_seconds > 0:
    still = os.path.join(root, "tests", "data", "m4ff", "shapes2d.mp4")
    cpu, rss, wall, out, shown = measured(
        [tool, "play", still, "--window", "--size", "640x480", "--seconds", str(still_seconds),
         "--config", os.path.join(work, "play-config.txt")], still_seconds + 60, "first-frame")
    print()
    print("still scene 640x480 %.0f s: CPU %.2f s = %.1f %% of one core, RSS %.1f MiB" %
          (wall, cpu, 100.0 * cpu / wall if wall > 0 else 0.0, rss))
    if shown is not None and shown[1] > 0:
        # The start-up (GL, fonts, the scene's first frame) apart: what showing it costs.
        print("still scene from its first frame %.0f s: CPU %.2f s = %.1f %% of one core" %
              (shown[1], shown[0], 100.0 * shown[0] / shown[1]))
EOF
