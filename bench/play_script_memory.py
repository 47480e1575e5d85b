#!/usr/bin/python3
"""Resident memory of a long scripted play (by hand; not a test).

usage: bench/play_script_memory.py build/release/kemrotool [MINUTES] [SCENE]

Plays a scene whose Script node runs every frame (script_control by default, from the test data)
with `kemrotool play --seconds`, for MINUTES (20), sampling the player's resident size every ten
seconds, and beside it `ffmpeg -re` decoding a movie of the test data in a loop for the same
time as the peer whose memory stays flat. It prints both processes' resident sizes at the first
minute and at the end, a table of both at each minute, and their growth per second past the first
minute; the player passes when its end is within 3 MB of its first minute.
"""

import os
import subprocess
import sys
import tempfile
import time

TOOL = os.path.abspath(sys.argv[1])
MINUTES = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
SCENE = sys.argv[3] if len(sys.argv) > 3 else "script_control"
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "m4ff")


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def main():
    seconds = int(MINUTES * 60)
    folder = tempfile.mkdtemp(prefix="kemro-script-memory-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", KEMRO_PLAY_MEMORY="1")
    env.pop("DISPLAY", None)
    # The player tells its live heap and what its allocator holds each minute on standard error.
    told = open(os.path.join(folder, "stderr.txt"), "w+")
    player = subprocess.Popen([TOOL, "play", os.path.join(DATA, SCENE + ".mp4"), "--seconds",
                               str(seconds), "--config", os.path.join(folder, "config.txt")],
                              cwd=folder, env=env, stdout=subprocess.PIPE, stderr=told,
                              text=True)
    peer = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop",
                             "-1", "-i", os.path.join(DATA, "media_video_audio.mp4"), "-t",
                             str(seconds), "-f", "null", "-"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()
    samples = {"player": [], "ffmpeg": []}
    while player.poll() is None:
        time.sleep(10)
        at = time.monotonic() - started
        for name, process in (("player", player), ("ffmpeg", peer)):
            kb = rss_kb(process.pid)
            if kb is not None:
                samples[name].append((at, kb))
    peer.wait()
    lines = player.stdout.read().splitlines()
    print("player: %s" % " | ".join(lines[:2] + lines[-1:]))
    # One row a minute: each process's resident size at the last sample of that minute, and the
    # player's own figures of that minute: its live heap and what its allocator took for it.
    told.seek(0)
    heap = {}
    for line in told:
        words = line.split()
        if len(words) >= 12 and words[:2] == ["memory", "minute"]:
            heap[int(words[2])] = (int(words[8]), int(words[12]) if len(words) > 12 else 0)
    print("minute  player MB  ffmpeg MB  live heap MB  allocator MB")
    for minute in range(1, int(MINUTES) + 1):
        row = []
        for name in ("player", "ffmpeg"):
            points = [kb for at, kb in samples[name] if at <= minute * 60 + 5]
            row.append("%9.1f" % (points[-1] / 1024.0) if points else "        -")
        live, taken = heap.get(minute, (None, None))
        print("%6d %s %s %13s %13s" % (minute, row[0], row[1],
                                       "-" if live is None else "%.1f" % (live / 1048576.0),
                                       "-" if taken is None else "%.1f" % (taken / 1048576.0)))
    verdict = True
    for name, points in samples.items():
        later = [p for p in points if p[0] >= 60]
        if len(later) < 2:
            print("%s: too few samples (%d)" % (name, len(points)))
            verdict = False
            continue
        first, last = later[0], later[-1]
        rate = (last[1] - first[1]) * 1024.0 / max(1.0, last[0] - first[0])
        print("%s: rss %.1f MB at %.0f s, %.1f MB at %.0f s, %+.0f bytes/s" %
              (name, first[1] / 1024.0, first[0], last[1] / 1024.0, last[0], rate))
        if name == "player" and last[1] - first[1] > 3 * 1024:
            verdict = False
    print("ok" if verdict and player.returncode == 0 else "FAIL (exit %s)" % player.returncode)
    return 0 if verdict and player.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
