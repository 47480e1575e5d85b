#!/usr/bin/python3
"""Pictures a 720p movie at 25 a second puts on screen in kemrohost and in `kemrotool play
--window`, and the CPU each spends per picture, measured the same way in the same run (by hand;
not a test).

usage: bench/host_vs_tool_frames.py KEMROTOOL KEMROHOST [--seconds S] [--count C] [--rounds N]
                                    [--busy] [--screen WxH] [--work DIR] [--verbose]

Makes S (45) seconds of MPEG-4 advanced simple video at 1280x720 (testsrc2, B-frames,
quarter-sample motion, 25 pictures a second) with AAC-LC, as bench/playback_cost.sh does, and
wraps it in a scene of the video's size (tests/data/make_long_scene.py). On one Xvfb (--screen,
1920x1200, 24-bit) managed by openbox, in N (3) rounds whose order alternates, it plays that
scene in kemrohost (the file on its command line, fresh folders) and with `KEMROTOOL play
--window --size 1280x720`, one program at a time, sound to SDL's dummy output for both.

Counting pictures: the X server's DAMAGE extension reports every drawing into a window; both
programs put a frame into the engine's render window with one shared-memory image, so each
report (its rectangles taken together) is one picture on screen. Every viewable window of
320x240 or more is watched (found again every quarter second, as a window may be made anew; on
a screen too small for the movie the player draws it smaller) and the one with the most reports
counts: the render window, or an ancestor of it, to which the server reports the same drawing.
Counting starts 3 s after a window's tenth picture (the start behind) and lasts C (30) seconds;
CPU time is the program's process's user + system time from /proc/PID/stat over the same span.
Prints per run the pictures, their rate, CPU seconds and CPU milliseconds per picture; then the
medians and kemrohost/kemrotool ratios (the rounds' own ratios too, as a shared machine's load
comes and goes).

--verbose adds each watched window's pictures and each thread's CPU seconds over the count.
--busy runs a busy loop on every core (less the cores other work keeps busy already) for the
whole measurement. Runs in a network namespace of its own where one can be made, so that the
player's program guide port clashes with nothing.
"""

import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "data"))

from xsession import XSession, fresh_env, stop_process  # noqa: E402
from host_first_frame import enter_private_network  # noqa: E402
from host_e2e import cpu_seconds  # noqa: E402

WIDTH, HEIGHT, RATE = 1280, 720, 25
SETTLE = 3.0
# Windows this big or bigger are watched: the movie's, and where the screen is too small for
# it, the one it is drawn into at a smaller size.
SMALLEST = (320, 240)
# A window that got this many pictures shows the movie: the start is behind.
STARTED = 10
TICK = os.sysconf("SC_CLK_TCK")


def make_media(work, seconds):
    """The scene file of SECONDS of 720p movie and tone, made once per work folder."""
    from make_long_scene import make_long_scene
    plain = os.path.join(work, "plain_720p_%ds.mp4" % seconds)
    scene = os.path.join(work, "scene_720p_%ds.mp4" % seconds)
    if not os.path.exists(plain):
        bits = "%dk" % max(500, WIDTH * HEIGHT * RATE // 10000)
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y",
             "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (WIDTH, HEIGHT, RATE),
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
    return scene


def thread_cpu(pid):
    """CPU seconds by thread name (threads of one name added up) of process PID so far."""
    found = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                text = stat.read()
        except OSError:
            continue
        name = "main" if int(task) == pid else text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        found[name] = found.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / TICK
    return found


class DamageCounter:
    """Counts the pictures drawn into every viewable window of at least a size on a display."""

    def __init__(self, display_name, size):
        from Xlib import X, display
        from Xlib.ext import damage
        self.X = X
        self.damage = damage
        self.display = display.Display(display_name)
        if not self.display.has_extension("DAMAGE"):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.display.damage_query_version()
        self.size = size
        self.watched = {}  # window id -> (damage id, pictures, monotonic time of the tenth)
        self.root = self.display.screen().root

    def close(self):
        """Ends the connection, and with it every damage object it made (those of windows gone
        meanwhile went with their windows)."""
        self.display.close()

    def scan(self):
        """Starts watching viewable windows of at least the size not watched yet."""
        found = []
        stack = [self.root]
        while stack:
            window = stack.pop()
            try:
                children = window.query_tree().children
            except Exception:  # gone meanwhile
                continue
            for child in children:
                try:
                    attributes = child.get_attributes()
                    geometry = child.get_geometry()
                except Exception:
                    continue
                if attributes.map_state != self.X.IsViewable:
                    continue
                stack.append(child)
                if geometry.width >= self.size[0] and geometry.height >= self.size[1]:
                    found.append(child)
        for window in found:
            if window.id not in self.watched:
                handle = window.damage_create(self.damage.DamageReportRawRectangles)
                self.watched[window.id] = [handle, 0, None]
        self.display.sync()

    def pump(self, seconds):
        """Reads the server's reports for SECONDS."""
        end = time.monotonic() + seconds
        event_type = self.display.extension_event.DamageNotify
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type != event_type:
                    continue
                entry = self.watched.get(event.drawable.id)
                # The level's top bit says more rectangles of the same report follow.
                if entry is None or event.level & 0x80:
                    continue
                entry[1] += 1
                if entry[1] == STARTED:
                    entry[2] = time.monotonic()
            left = end - time.monotonic()
            if left <= 0:
                return
            select.select([self.display.fileno()], [], [], left)
            # The socket readable: let the library read it.
            self.display.pending_events()

    def best(self):
        """(window id, pictures, time of its tenth picture) of the window with the most
        pictures."""
        if not self.watched:
            return None, 0, None
        window, entry = max(self.watched.items(), key=lambda item: item[1][1])
        return window, entry[1], entry[2]

def measure(session, command, env, folder, count, log_path):
    """One run: (pictures, CPU seconds, wall seconds of the count) or None when no picture."""
    counter = DamageCounter(session.display, SMALLEST)
    log = open(log_path, "w")
    process = subprocess.Popen(command, env=env, cwd=folder, stdout=log,
                               stderr=subprocess.STDOUT)
    try:
        # The movie's pictures, within 60 s.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            counter.scan()
            counter.pump(0.25)
            if counter.best()[2] is not None:
                break
        _, _, first = counter.best()
        if first is None:
            return None
        # The start behind, the count begins.
        while time.monotonic() < first + SETTLE:
            counter.scan()
            counter.pump(0.25)
        before = {w: e[1] for w, e in counter.watched.items()}
        cpu0, began = cpu_seconds(process.pid), time.monotonic()
        threads0 = thread_cpu(process.pid)
        end = began + count
        while time.monotonic() < end:
            counter.scan()
            counter.pump(min(0.25, max(end - time.monotonic(), 0)))
        cpu1, ended = cpu_seconds(process.pid), time.monotonic()
        threads1 = thread_cpu(process.pid)
        counts = sorted(((e[1] - before.get(w, 0), w) for w, e in counter.watched.items()),
                        reverse=True)
        pictures = counts[0][0]
        if cpu0 is None or cpu1 is None:
            return None
        split = sorted(((v - threads0.get(k, 0.0), k) for k, v in threads1.items()),
                       reverse=True)
        return pictures, cpu1 - cpu0, ended - began, counts, split
    finally:
        counter.close()
        stop_process(process)
        log.close()


def start_busy_loops():
    from machine_load import busy_loops_for_every_core
    loops, busy = busy_loops_for_every_core()
    print("# busy loops: %d (%.1f cores busy before)" % (loops, busy), flush=True)
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(loops)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tool")
    parser.add_argument("host")
    parser.add_argument("--seconds", type=int, default=45)
    parser.add_argument("--count", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--busy", action="store_true")
    parser.add_argument("--screen", default="1920x1200",
                        help="the X server's screen, WxH (1920x1200)")
    parser.add_argument("--work")
    parser.add_argument("--verbose", action="store_true",
                        help="also each window's pictures and each thread's CPU seconds")
    args = parser.parse_args()
    if args.count + SETTLE + 5 > args.seconds:
        sys.exit("--count must leave the start and a few seconds of the movie's --seconds")
    enter_private_network()
    tool, host = os.path.abspath(args.tool), os.path.abspath(args.host)
    keep = args.work is not None
    work = os.path.abspath(args.work) if keep else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    scene = make_media(work, args.seconds)
    loops = start_busy_loops() if args.busy else []
    programs = [
        ("kemrohost", lambda: [host, scene]),
        ("kemrotool", lambda: [tool, "play", scene, "--window", "--size",
                               "%dx%d" % (WIDTH, HEIGHT), "--config",
                               os.path.join(work, "play-config.txt")]),
    ]
    results = {name: [] for name, _ in programs}
    rounds = []
    try:
        with XSession(size=args.screen) as session:
            print("# 1280x720 at %d pictures a second, counted %g s from 3 s after the tenth, "
                  "%d rounds, display %s (%s)%s" % (RATE, args.count, args.rounds,
                                                    session.display, args.screen,
                                                    ", busy loops" if args.busy else ""))
            print("%-5s %-10s %8s %8s %8s %10s %s" % ("round", "program", "pictures", "per s",
                                                     "CPU s", "CPU ms/pic", "load 1 min"))
            for round_ in range(args.rounds):
                order = programs if round_ % 2 == 0 else programs[::-1]
                this = {}
                for name, command in order:
                    folder = os.path.join(work, "%s%d" % (name, round_))
                    os.makedirs(folder, exist_ok=True)
                    env = fresh_env(folder, session.display,
                                    extra={"SDL_AUDIODRIVER": "dummy"})
                    found = measure(session, command(), env, folder, args.count,
                                    os.path.join(folder, "output.log"))
                    load = os.getloadavg()[0]
                    if found is None:
                        print("%-5d %-10s no picture (see %s)" % (round_ + 1, name, folder),
                              flush=True)
                        continue
                    pictures, cpu, wall, counts, split = found
                    per = 1000.0 * cpu / pictures if pictures else float("inf")
                    this[name] = (pictures / wall, per)
                    results[name].append((pictures / wall, cpu / wall, per))
                    print("%-5d %-10s %8d %8.1f %8.2f %10.2f %.1f" %
                          (round_ + 1, name, pictures, pictures / wall, cpu, per, load),
                          flush=True)
                    if args.verbose:
                        print("      windows: %s" % ", ".join(
                            "0x%x %d" % (w, n) for n, w in counts))
                        print("      threads (CPU s): %s" % ", ".join(
                            "%s %.2f" % (k, v) for v, k in split if v >= 0.01), flush=True)
                if len(this) == 2:
                    rounds.append((this["kemrohost"][0] / this["kemrotool"][0],
                                   this["kemrohost"][1] / this["kemrotool"][1]))
    finally:
        for loop in loops:
            stop_process(loop)
        if not keep:
            subprocess.run(["rm", "-rf", work])
    print()
    print("%-10s %14s %14s %14s" % ("median", "pictures/s", "% of a core", "CPU ms/pic"))
    for name, _ in programs:
        if results[name]:
            print("%-10s %14.1f %14.1f %14.2f" % (
                name, statistics.median(r[0] for r in results[name]),
                statistics.median(100 * r[1] for r in results[name]),
                statistics.median(r[2] for r in results[name])))
    if results["kemrohost"] and results["kemrotool"]:
        shown = statistics.median(r[0] for r in results["kemrohost"]) / \
            statistics.median(r[0] for r in results["kemrotool"])
        cost = statistics.median(r[2] for r in results["kemrohost"]) / \
            statistics.median(r[2] for r in results["kemrotool"])
        print("kemrohost / kemrotool: pictures %.2f (wants >= 0.90), CPU per picture %.2f "
              "(wants <= 1.10)" % (shown, cost))
    for k, (shown, cost) in enumerate(rounds):
        print("round %d: pictures %.2f, CPU per picture %.2f" % (k + 1, shown, cost))


if __name__ == "__main__":
    main()
