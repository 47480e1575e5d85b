#!/usr/bin/python3
"""Two builds of the player side by side, say before and after a change, on the same inputs in
the same run (by hand; not a test).

usage: bench/before_after.py BEFORE_BUILD AFTER_BUILD [--rounds N] [--play-rounds N]
                             [--play-seconds S] [--play-size H]
                             [--parts decode,m4ff,count,play] [--work DIR]

Each BUILD is a release build directory configured with -DKEMRO_BUILD_BENCHMARKS=ON that has
vdec_bench, m4ff_bench and kemrotool built. The two builds take turns in every round, the one
that starts alternating from round to round, so that a load that comes and goes on a shared
machine weighs on both alike. Times are processor time (user + system), which such a load
disturbs far less than wall time. Each figure is the median over the rounds; a ratio is
after / before (below 1: the after build is faster), the median of the rounds' own ratios.

- decode: the visual decoders in process (vdec_bench's BM_DecodeStream, ms per pass) on 10 s
  720p streams of four kinds made here with ffmpeg (simple profile with four vectors, advanced
  simple with quarter-sample motion and B-VOPs, libxvid's global motion compensation, and
  short-header H.263 at 704x576); then whole processes: `kemrotool vdec` on 30 s streams of the
  same kinds, `kemrotool adec` on ten minutes of 44.1 kHz stereo AAC, `kemrotool idec` ten times
  on a 1920x1080 JPEG and PNG.
- m4ff: m4ff_bench (opening a two-hour MP4 file, walking its sample tables, reading every
  sample; bench/make-long-mp4.sh makes the file).
- count: the instructions executed (valgrind's cachegrind) by kemrotool vdec on the 10 s
  streams, adec, idec on each picture and m4ff_bench reading every sample, once per build: a
  figure that no load disturbs, beside the times that show what the machine made of them.
- play: bench/playback_cost.sh (H = 720p, S = 30 s, a 15 s still scene, one pair per call)
  with each build's kemrotool in turn: CPU seconds and peak resident MiB while playing the
  scene in a window, the pictures it put on the screen (counted by a small library preloaded
  into the players: the builds' own frame counters may count different things) and CPU per
  picture, and the still scene's share of one core from its first frame on.
  ffplay's CPU seconds in the same calls show how loaded the machine was.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = ["sp-4mv", "asp-qpel", "asp-gmc", "h263"]


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def ffmpeg(*arguments):
    run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(arguments))


def make_stream(work, kind, seconds):
    path = os.path.join(work, "%s.%ds" % (kind, seconds))
    if os.path.exists(path):
        return path
    size, codec, form = "1280x720", ["-c:v", "mpeg4", "-b:v", "4M"], "m4v"
    if kind == "sp-4mv":
        codec += ["-bf", "0", "-flags", "+mv4"]
    elif kind == "asp-qpel":
        codec += ["-vtag", "xvid", "-bf", "2", "-flags", "+qpel+mv4"]
    elif kind == "asp-gmc":
        codec = ["-c:v", "libxvid", "-b:v", "4M", "-gmc", "1", "-bf", "0"]
    elif kind == "h263":
        size, codec, form = "704x576", ["-c:v", "h263", "-b:v", "4M"], "h263"
    ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=%s:rate=25" % size, "-t", str(seconds),
           *codec, "-f", form, path)
    return path


def cpu_seconds(command, env=None):
    """Processor time (user + system, all threads) of one whole run of the command."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=env)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError("%s failed (%d)" % (" ".join(command), status))
    return usage.ru_utime + usage.ru_stime


def benchmark_cpu_ms(program, pattern, env):
    """{name: CPU ms per iteration} of the Google Benchmark cases of program matching pattern."""
    out = run([program, "--benchmark_filter=" + pattern, "--benchmark_min_time=0.5",
               "--benchmark_format=json"], env=dict(os.environ, **env),
              capture_output=True, text=True).stdout
    times = {}
    for case in json.loads(out)["benchmarks"]:
        if case.get("error_occurred"):
            raise RuntimeError("%s: %s" % (case["name"], case.get("error_message")))
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[case["time_unit"]]
        times[case["name"].split("/")[0]] = case["cpu_time"] * scale
    return times


def loadavg():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Table:
    """Per measure, the before and after values and their ratio, round by round."""

    def __init__(self):
        self.rows = {}

    def add(self, name, before, after):
        row = self.rows.setdefault(name, ([], [], []))
        row[0].append(before)
        row[1].append(after)
        if before:
            row[2].append(after / before)

    def print(self, title, unit):
        print()
        print("# %s (%s; medians of %d rounds; ratio after/before)" %
              (title, unit, max(len(r[0]) for r in self.rows.values())))
        print("%-34s %10s %10s %7s %15s" % ("measure", "before", "after", "ratio",
                                             "ratio range"))
        for name, (before, after, ratios) in self.rows.items():
            print("%-34s %10.2f %10.2f %7.3f %7.3f-%.3f" %
                  (name, statistics.median(before), statistics.median(after),
                   statistics.median(ratios), min(ratios), max(ratios)), flush=True)


def turns(round_, builds):
    """The builds in this round's order: alternating which one starts."""
    return builds if round_ % 2 == 0 else builds[::-1]


def decode_inputs(work):
    """A 1920x1080 JPEG and PNG and ten minutes of AAC, made once in work."""
    picture = os.path.join(work, "picture.jpg")
    image = os.path.join(work, "picture.png")
    ppm = os.path.join(work, "picture.ppm")
    music = os.path.join(work, "music.aac")
    if not os.path.exists(image):
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1", ppm)
        with open(ppm, "rb") as source, open(picture, "wb") as target:
            run(["cjpeg", "-quality", "90"], stdin=source, stdout=target)
        ffmpeg("-i", ppm, image)
    if not os.path.exists(music):
        ffmpeg("-f", "lavfi", "-i",
               "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*660*t):s=44100",
               "-t", "600", "-c:a", "aac", "-b:a", "128k", music + ".part.aac")
        os.replace(music + ".part.aac", music)
    return dict(jpeg=picture, png=image, music=music)


def decode(builds, work, rounds):
    streams = {kind: (make_stream(work, kind, 10), make_stream(work, kind, 30))
               for kind in KINDS}
    inputs = decode_inputs(work)
    picture, image, music = inputs["jpeg"], inputs["png"], inputs["music"]
    out = os.path.join(work, "out")
    inner, whole = Table(), Table()
    for round_ in range(rounds):
        for kind in KINDS:
            value = {}
            for label, build in turns(round_, builds):
                value[label] = benchmark_cpu_ms(
                    os.path.join(build, "vdec_bench"), "^BM_DecodeStream",
                    {"KEMRO_BENCH_STREAM": streams[kind][0]})["BM_DecodeStream"]
            inner.add("%s 10 s, ms per pass" % kind, value["before"], value["after"])
        cases = [("vdec %s 30 s" % kind, ["vdec", streams[kind][1], "/dev/null"], 1)
                 for kind in KINDS]
        cases += [("adec AAC 10 min", ["adec", music, out + ".wav"], 1),
                  ("idec JPEG 1080p x10", ["idec", picture, out + ".ppm"], 10),
                  ("idec PNG 1080p x10", ["idec", image, out + ".pam"], 10)]
        for name, arguments, times in cases:
            value = {}
            for label, build in turns(round_, builds):
                tool = os.path.join(build, "kemrotool")
                value[label] = sum(cpu_seconds([tool] + arguments) for _ in range(times))
            whole.add(name, value["before"], value["after"])
        print("decode round %d done, load %.1f" % (round_ + 1, loadavg()), flush=True)
    inner.print("visual decoders in process, 720p (h263 704x576)", "CPU ms per pass")
    whole.print("whole kemrotool processes", "CPU s")


def m4ff_input(work):
    movie = os.path.join(work, "long.mp4")
    if not os.path.exists(movie):
        run([os.path.join(HERE, "make-long-mp4.sh"), movie], stdout=subprocess.DEVNULL)
    return movie


def m4ff(builds, work, rounds):
    movie = m4ff_input(work)
    table = Table()
    pattern = "^(openFile|openAndWalkSampleTables|openAndReadEverySample)(/|$)"
    for round_ in range(rounds):
        value = {}
        for label, build in turns(round_, builds):
            value[label] = benchmark_cpu_ms(os.path.join(build, "m4ff_bench"), pattern,
                                            {"KEMRO_BENCH_MP4": movie})
        for name in value["before"]:
            table.add(name, value["before"][name], value["after"][name])
        print("m4ff round %d done, load %.1f" % (round_ + 1, loadavg()), flush=True)
    table.print("MP4 reader on a two-hour file", "CPU ms per run")


def instructions_of(command, env=None):
    """Instructions the command executes (valgrind's cachegrind, no cache model): the same on a
    busy machine as on an idle one."""
    with tempfile.NamedTemporaryFile(prefix="kemro-cg-") as out:
        result = subprocess.run(
            ["valgrind", "--tool=cachegrind", "--cache-sim=no",
             "--cachegrind-out-file=" + out.name] + command,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, **(env or {})))
    found = re.search(r"I\s+refs:\s+([\d,]+)", result.stderr)
    if result.returncode != 0 or not found:
        raise RuntimeError("%s failed:\n%s" % (" ".join(command), result.stderr[-2000:]))
    return int(found.group(1).replace(",", ""))


def count(builds, work):
    streams = {kind: make_stream(work, kind, 10) for kind in KINDS}
    inputs = decode_inputs(work)
    movie = m4ff_input(work)
    out = os.path.join(work, "counted")
    cases = [("vdec %s 10 s" % kind, ["vdec", streams[kind], "/dev/null"], None)
             for kind in KINDS]
    cases += [("adec AAC 10 min", ["adec", inputs["music"], out + ".wav"], None),
              ("idec JPEG 1080p", ["idec", inputs["jpeg"], out + ".ppm"], None),
              ("idec PNG 1080p", ["idec", inputs["png"], out + ".pam"], None),
              ("m4ff read every sample", None, {"KEMRO_BENCH_MP4": movie})]
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, arguments, env in cases:
            for label, build in builds:
                if arguments is None:
                    command = [os.path.join(build, "m4ff_bench"),
                               "--benchmark_filter=^openAndReadEverySample",
                               "--benchmark_min_time=0"]
                else:
                    command = [os.path.join(build, "kemrotool")] + arguments
                jobs[name, label] = pool.submit(instructions_of, command, env)
    print()
    print("# instructions executed (millions; once each; ratio after/before)")
    print("%-34s %10s %10s %7s" % ("measure", "before", "after", "ratio"))
    for name, _, _ in cases:
        before, after = jobs[name, "before"].result(), jobs[name, "after"].result()
        print("%-34s %10.1f %10.1f %7.3f" % (name, before / 1e6, after / 1e6, after / before),
              flush=True)


# Counts the pictures a program puts on the screen, whichever way it does (a swap of an EGL
# window surface, or a shared-memory picture put into the window), and appends
# "PROGRAM COUNT" to the file KEMRO_PRESENTS_OUT names when it exits: the two builds' own frame
# counters do not count the same thing.
PRESENTS = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/shm.h>

typedef unsigned (*swap_fn)(void*, void*);
static atomic_ulong swaps;

unsigned eglSwapBuffers(void* display, void* surface) {
    static swap_fn next;
    if (!next)
        next = (swap_fn)dlsym(RTLD_NEXT, "eglSwapBuffers");
    atomic_fetch_add(&swaps, 1);
    return next ? next(display, surface) : 0;
}

typedef xcb_void_cookie_t (*put_fn)(xcb_connection_t*, xcb_drawable_t, xcb_gcontext_t, uint16_t,
                                     uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, int16_t,
                                     int16_t, uint8_t, uint8_t, uint8_t, xcb_shm_seg_t, uint32_t);
xcb_void_cookie_t xcb_shm_put_image_checked(xcb_connection_t* c, xcb_drawable_t drawable,
                                            xcb_gcontext_t gc, uint16_t tw, uint16_t th,
                                            uint16_t sx, uint16_t sy, uint16_t sw, uint16_t sh,
                                            int16_t dx, int16_t dy, uint8_t depth, uint8_t format,
                                            uint8_t send, xcb_shm_seg_t seg, uint32_t offset) {
    static put_fn next;
    if (!next)
        next = (put_fn)dlsym(RTLD_NEXT, "xcb_shm_put_image_checked");
    atomic_fetch_add(&swaps, 1);
    return next(c, drawable, gc, tw, th, sx, sy, sw, sh, dx, dy, depth, format, send, seg, offset);
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("KEMRO_PRESENTS_OUT");
    FILE* out = path ? fopen(path, "a") : NULL;
    if (!out)
        return;
    char name[64] = "";
    FILE* comm = fopen("/proc/self/comm", "r");
    if (comm) {
        if (fgets(name, sizeof name, comm))
            name[strcspn(name, "\n")] = 0;
        fclose(comm);
    }
    fprintf(out, "%s %lu\n", name, (unsigned long)atomic_load(&swaps));
    fclose(out);
}
"""


def presents_counter(work):
    source = os.path.join(work, "presents.c")
    library = os.path.join(work, "presents.so")
    with open(source, "w") as f:
        f.write(PRESENTS)
    run(["cc", "-shared", "-fPIC", "-O2", "-o", library, source, "-ldl"])
    return library


ROW = re.compile(r"^\d+p\s+(\S+)\s+\d+\s+([\d.]+)\s+([\d.]+)\s+(\S+)\s+(\S+)\s+(\S+)", re.M)
STILL = re.compile(r"^still scene from its first frame.*= ([\d.]+) % of one core", re.M)
STILL_RSS = re.compile(r"^still scene 640x480.*RSS ([\d.]+) MiB", re.M)


def play(builds, work, rounds, seconds, height):
    media = os.path.join(work, "play")
    os.makedirs(media, exist_ok=True)
    ours, frames, peers = Table(), [], Table()
    counts = os.path.join(work, "presents.txt")
    env = dict(os.environ, LD_PRELOAD=presents_counter(work), KEMRO_PRESENTS_OUT=counts)
    for round_ in range(rounds):
        value = {}
        for label, build in turns(round_, builds):
            if os.path.exists(counts):
                os.remove(counts)
            out = run([os.path.join(HERE, "playback_cost.sh"), os.path.join(build, "kemrotool"),
                       "--sizes", str(height), "--seconds", str(seconds), "--pairs", "1",
                       "--still-seconds", "15", "--work", media],
                      capture_output=True, text=True, env=env).stdout
            with open(counts) as f:
                presented = [int(line.split()[1]) for line in f
                             if line.split()[0] == "kemrotool"]
            rows = {m.group(1): m.groups()[1:] for m in ROW.finditer(out)}
            still, still_rss = STILL.search(out), STILL_RSS.search(out)
            if "ours" not in rows or not still:
                sys.exit("playback_cost.sh printed no figures for %s:\n%s" % (build, out))
            value[label] = (rows, float(still.group(1)), float(still_rss.group(1)),
                            presented[0])
            shown, late, dropped = rows["ours"][2:]
            frames.append("round %d %-6s frames %s late %s dropped %s; put on screen %d, "
                          "still scene %d" % (round_ + 1, label, shown, late, dropped,
                                              presented[0], presented[-1]))
        before, after = value["before"], value["after"]
        name = "play %dp %d s" % (height, seconds)
        ours.add(name + ", CPU s", float(before[0]["ours"][0]), float(after[0]["ours"][0]))
        ours.add(name + ", peak RSS MiB", float(before[0]["ours"][1]), float(after[0]["ours"][1]))
        ours.add(name + ", pictures on screen", before[3], after[3])
        ours.add(name + ", CPU ms per picture", 1000 * float(before[0]["ours"][0]) / before[3],
                 1000 * float(after[0]["ours"][0]) / after[3])
        ours.add("still scene, % of one core", before[1], after[1])
        ours.add("still scene, peak RSS MiB", before[2], after[2])
        for peer in ("ffplay", "gstreamer"):
            if peer in before[0] and peer in after[0]:
                peers.add("%s beside it, CPU s" % peer, float(before[0][peer][0]),
                          float(after[0][peer][0]))
        print("play round %d done, load %.1f" % (round_ + 1, loadavg()), flush=True)
    ours.print("playing with kemrotool play --window on Xvfb", "medians")
    print("\n".join(frames))
    if peers.rows:
        peers.print("the peers in the same calls (the load each build's turn saw)", "CPU s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--play-rounds", type=int, default=3)
    parser.add_argument("--play-seconds", type=int, default=30)
    parser.add_argument("--play-size", type=int, default=720)
    parser.add_argument("--parts", default="decode,m4ff,count,play")
    parser.add_argument("--work")
    options = parser.parse_args()
    builds = [("before", os.path.abspath(options.before)),
              ("after", os.path.abspath(options.after))]
    work = options.work or tempfile.mkdtemp(prefix="kemro-before-after-")
    os.makedirs(work, exist_ok=True)
    print("# before %s\n# after  %s\n# %d cores, load %.1f at the start" %
          (builds[0][1], builds[1][1], os.cpu_count(), loadavg()), flush=True)
    try:
        parts = options.parts.split(",")
        if "decode" in parts:
            decode(builds, work, options.rounds)
        if "m4ff" in parts:
            m4ff(builds, work, options.rounds)
        if "count" in parts:
            count(builds, work)
        if "play" in parts:
            play(builds, work, options.play_rounds, options.play_seconds, options.play_size)
    finally:
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)
    print("\n# load %.1f at the end" % loadavg())


if __name__ == "__main__":
    main()
