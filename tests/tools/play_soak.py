#!/usr/bin/python3
"""kemrotool play over long presentations built from the test data at run time.

usage: play_soak.py KEMROTOOL TESTDATA [part ...]
  fixture  the ten-second presentation make_long_scene.py builds: its scene, object descriptor
           and image tracks, track ids and initial object descriptor are the source's, its
           media streams last ten seconds and decode, and kemrotool play plays it to its end
  soak     the sixty-second presentation played ten times with --loop 10 (automatic rewind):
           exit 0, no sanitizer report, each loop played through, and the resident memory at
           the end of the tenth loop within 5 MB of that at the end of the first (under
           ThreadSanitizer without its own shadow and histories), and so the live heap the
           allocator counts (the player prints it at each stop, with KEMRO_PLAY_MEMORY set, on
           standard error); the figures of every loop are shown

Environment: KEMRO_SOAK_LOOPS and KEMRO_SOAK_SECONDS change the soak's loops (10) and length
(60 s) for trying it out; the memory bound holds for any of them.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOOL = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
PARTS = sys.argv[3:] or ["fixture", "soak"]
sys.path.insert(0, DATA)
sys.dont_write_bytecode = True
import make_long_scene  # noqa: E402
from mp4boxes import child  # noqa: E402

SOURCE = os.path.join(DATA, "m4ff", "media_video_audio.mp4")
RSS_BOUND_KB = 5 * 1024
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory)Sanitizer|WARNING: ThreadSanitizer|"
                              r"runtime error:|ERROR: ThreadSanitizer")

failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text, flush=True)


def environment():
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    # The player's memory figures at each stop, on standard error.
    env["KEMRO_PLAY_MEMORY"] = "1"
    # ASan keeps freed memory in quarantine, up to 256 MB shared and 1 MB more in each thread,
    # so the resident size grows for many loops whatever the program does: a thread that frees
    # little fills its own quarantine only after minutes, and the allocator then keeps what it
    # hands back in that thread's cache. A 16 MB shared quarantine, fed at once by threads that
    # keep 64 kB each, fills within the first loop and leaves the program's own memory to show.
    asan = env.get("ASAN_OPTIONS", "")
    extra = [option for option in ("quarantine_size_mb=16", "thread_local_quarantine_size_kb=64")
             if option.split("=")[0] not in asan]
    env["ASAN_OPTIONS"] = ":".join(filter(None, [asan] + extra))
    # Races inside the system's GL driver, which is not built with the sanitizer, are not ours.
    if "suppressions=" not in env.get("TSAN_OPTIONS", ""):
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan_gl.supp")
        env["TSAN_OPTIONS"] = ":".join(
            filter(None, [env.get("TSAN_OPTIONS", ""), "suppressions=" + supp]))
    return env


def command(location, folder, *options):
    return [TOOL, "play", location, "--config", os.path.join(folder, "config.txt")] + \
        list(options)


# --- The fixture ---------------------------------------------------------------------------


def tracks(path):
    """{track id: (handler, [sample bytes])} and the iods payload of an MP4 file."""
    with open(path, "rb") as f:
        data = f.read()
    moov = make_long_scene.Box("moov", children=make_long_scene.parse(
        data, *child(data, 0, len(data), ["moov"])))
    out = {}
    for trak in moov.children:
        if trak.kind != "trak":
            continue
        stbl = trak.path("mdia", "minf", "stbl")
        scale, _ = make_long_scene.full_times(trak.path("mdia", "mdhd"))
        sizes = iter(make_long_scene.sample_sizes(stbl))
        runs = make_long_scene.table(stbl, "stsc", 3)
        samples = []
        for number, (offset, _, _) in enumerate(make_long_scene.chunks(stbl, scale), 1):
            for _ in range([count for first, count, _ in runs if first <= number][-1]):
                size = next(sizes)
                samples.append(data[offset:offset + size])
                offset += size
        out[make_long_scene.track_id(trak)] = (make_long_scene.handler(trak), samples)
    iods = moov.find("iods")
    return out, iods.body if iods is not None else None


def probe_duration(path, stream):
    done = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                           "stream=duration", "-of", "csv=p=0", path],
                          capture_output=True, text=True)
    try:
        return float(done.stdout.strip())
    except ValueError:
        return None


def fixture():
    folder = tempfile.mkdtemp(prefix="kemro-long-")
    try:
        path = make_long_scene.long_scene(10, folder)
        source, source_iods = tracks(SOURCE)
        built, built_iods = tracks(path)
        if built_iods != source_iods:
            fail("fixture: the initial object descriptor changed")
        if {k: v[0] for k, v in built.items()} != {k: v[0] for k, v in source.items()}:
            fail("fixture: tracks %r, the source's %r" % (
                {k: v[0] for k, v in built.items()}, {k: v[0] for k, v in source.items()}))
            return
        # Scene, object descriptors and the still image come over unchanged.
        for track, (kind, samples) in source.items():
            if kind in ("sdsm", "odsm") or len(samples) == 1:
                if built[track][1] != samples:
                    fail("fixture: the samples of track %d (%s) changed" % (track, kind))
        for stream, wanted in (("v:0", 10.0), ("a:0", 10.0)):
            seconds = probe_duration(path, stream)
            if seconds is None or abs(seconds - wanted) > 0.2:
                fail("fixture: stream %s lasts %r s" % (stream, seconds))
        decode = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-map",
                                 "0:a", "-f", "null", "-"], capture_output=True, text=True)
        if decode.returncode != 0 or decode.stderr.strip():
            fail("fixture: ffmpeg decodes with %r" % decode.stderr.strip()[:300])
        listing = subprocess.run([TOOL, "mp4", path, "--samples"], capture_output=True, text=True)
        if listing.returncode != 0:
            fail("fixture: kemrotool mp4 --samples: %r" % listing.stdout[-300:])
        # Played to its end: the AAC stream (ES 4) ends at ten seconds, not at the source's four.
        done = subprocess.run(command(path, folder), cwd=folder, env=environment(),
                              capture_output=True, text=True, timeout=120)
        ends = [int(m.group(1)) for m in re.finditer(r"^eos 4 at (-?\d+)$", done.stdout, re.M)]
        if done.returncode != 0 or len(ends) != 1 or not 9000 <= ends[0] <= 12500:
            fail("fixture: played with exit %d: %r" % (done.returncode, done.stdout))
        elif SANITIZER_REPORT.search(done.stderr):
            fail("fixture: a sanitizer report: %s" % done.stderr[-2000:])
        else:
            print("ok   fixture: %s" % " | ".join(done.stdout.splitlines()[1:]), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# --- The soak ------------------------------------------------------------------------------


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


# ThreadSanitizer's own memory on x86-64 Linux: the shadow (four bytes for each byte of the
# program's that its instrumented code has touched), the sync objects' metadata and the threads'
# access histories. The shadow of the heap keeps growing long after the program's memory has
# stopped, as the allocator hands out blocks at addresses not used before, until it covers all
# the heap the allocator has taken; the resident size under ThreadSanitizer is the program's
# memory and this.
TSAN_METADATA = ((0x010000000000, 0x200000000000), (0x300000000000, 0x340000000000),
                 (0x600000000000, 0x620000000000))


def under_tsan(pid):
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libtsan" in f.read()
    except OSError:
        return False


def tsan_metadata_kb(pid):
    total = 0
    counted = False
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                    start = int(line.split("-", 1)[0], 16)
                    counted = any(low <= start < high for low, high in TSAN_METADATA)
                elif counted and line.startswith("Rss:"):
                    total += int(line.split()[1])
    except OSError:
        return None
    return total


def soak():
    loops = int(os.environ.get("KEMRO_SOAK_LOOPS", "10"))
    seconds = int(os.environ.get("KEMRO_SOAK_SECONDS", "60"))
    folder = tempfile.mkdtemp(prefix="kemro-soak-")
    try:
        path = make_long_scene.long_scene(seconds, folder)
        errors_path = os.path.join(folder, "stderr.txt")
        with open(errors_path, "w") as errors:
            player = subprocess.Popen(command(path, folder, "--loop", str(loops)), cwd=folder,
                                      env=environment(), stdout=subprocess.PIPE,
                                      stderr=errors, text=True)
        # The resident memory a few times a second; a loop's figure is the last one read before
        # its length was told, while the engine still ran as in the loop (after the last stop it
        # starts closing).
        # Under ThreadSanitizer its own memory is read with the resident size and left out of
        # the program's.
        latest = {"rss": None, "metadata": 0}
        finished = threading.Event()
        tsan = {"known": False, "on": False}

        def sample():
            while not finished.is_set():
                if not tsan["known"] and rss_kb(player.pid) is not None:
                    tsan["on"] = under_tsan(player.pid)
                    tsan["known"] = True
                metadata = tsan_metadata_kb(player.pid) if tsan["on"] else 0
                value = rss_kb(player.pid)
                if value is not None and metadata is not None:
                    latest["rss"] = value
                    latest["metadata"] = metadata
                finished.wait(0.2)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        started = time.monotonic()
        lines = []
        # (seconds since start, RSS in kB, ThreadSanitizer's part of it) at each pass's end (a
        # pass goes on into the next in place, the last one stops)
        stops = []
        deadline = threading.Timer(loops * (seconds + 30) + 120, player.kill)
        deadline.start()
        try:
            for line in player.stdout:
                line = line.rstrip("\n")
                lines.append(line)
                if line.startswith("pass "):
                    stops.append((time.monotonic() - started, latest["rss"],
                                  latest["metadata"]))
                    print("loop %d ended at %.1f s, resident %s kB" %
                          (len(stops), stops[-1][0], stops[-1][1]), flush=True)
            code = player.wait()
        finally:
            deadline.cancel()
            finished.set()
            sampler.join()
        with open(errors_path) as f:
            errors = f.read()
        if code != 0:
            fail("soak: exit %d, last lines %r, standard error ends:\n%s" %
                 (code, lines[-8:], errors[-3000:]))
        report = SANITIZER_REPORT.search(errors)
        if report:
            at = report.start()
            fail("soak: a sanitizer report:\n%s" % errors[max(0, at - 200):at + 4000])
        ends = len([line for line in lines if line.startswith("eos 4 at ")])
        if len(stops) != loops or ends != loops or lines.count("state stopped") < 1:
            fail("soak: %d passes told and %d ends of the sound for %d loops: %r" %
                 (len(stops), ends, loops, lines[-12:]))
            return
        # Each loop played the whole presentation again.
        lengths = [b[0] - a[0] for a, b in zip(stops, stops[1:])]
        short = [length for length in lengths if length < seconds * 0.9]
        if short:
            fail("soak: loops of %r s, the presentation lasts %d s" % (short, seconds))
        # The figures of each loop: the resident size read here (and ThreadSanitizer's part of
        # it), the player's own at its stop, its threads, its live heap and what the allocator
        # has taken from the system for it.
        memory = {}
        for m in re.finditer(r"^memory stop (\d+) (.*)$", errors, re.M):
            words = m.group(2).split()
            memory[int(m.group(1))] = dict(zip(words[0::2], words[1::2]))
        for number, (at, rss, metadata) in enumerate(stops, 1):
            figures = memory.get(number, {})
            print("loop %2d: resident %s kB%s (player %s kB), threads %s, live heap %.2f MB, "
                  "allocator %.2f MB" % (
                      number, rss,
                      " of which ThreadSanitizer's %d kB" % metadata if tsan["on"] else "",
                      figures.get("rss", "?"), figures.get("threads", "?"),
                      int(figures.get("live", 0)) / 1048576.0,
                      int(figures.get("allocator", 0)) / 1048576.0),
                  flush=True)
        # The live heap too, which no allocator's reserve hides.
        if 1 in memory and loops in memory:
            live = (int(memory[loops]["live"]) - int(memory[1]["live"])) // 1024
            if live > RSS_BOUND_KB:
                fail("soak: the live heap grew by %d kB over %d loops" % (live, loops))
        else:
            fail("soak: no memory figures from the player for the first and last loops")
        if stops[0][1] is None or stops[-1][1] is None:
            fail("soak: no resident memory read")
            return
        first, last = stops[0][1] - stops[0][2], stops[-1][1] - stops[-1][2]
        growth = last - first
        print("soak: %d loops of %d s, resident %d kB after the first, %d kB after the last "
              "(%+d kB)%s" % (loops, seconds, first, last, growth,
                              ", ThreadSanitizer's own memory left out" if tsan["on"] else ""),
              flush=True)
        if growth > RSS_BOUND_KB:
            fail("soak: resident memory grew by %d kB over %d loops" % (growth, loops))
        elif not failures:
            print("ok   soak: %s" % " | ".join(lines[-3:]), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


for part in PARTS:
    {"fixture": fixture, "soak": soak}[part]()

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all passed")
