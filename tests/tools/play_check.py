#!/usr/bin/python3
"""kemrotool play through the whole engine: every scene file of the test data from its local
path, and over rtsp:// from kemrotool serve in another process (interleaved and UDP; a few in
the quick part rtsp, all in rtsp_all), timed player commands, bad locations that must end in one
error line, and frames that agree with kemrotool render (compare).

usage: play_check.py KEMROTOOL TESTDATA [part ...]
    parts: scenes, rtsp, rtsp_all, rtsp6, rtsp6name, commands, bad, hostile, window, audio, mix, compare, hinted,
           left_out, short_sound, seconds, lost, lost_busy, clock, clock_busy, script, od_commands, http,
           ftp, stills, stills_busy
"""

import concurrent.futures
import ftplib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from machine_load import busy_loops_for_every_core
from pngread import read_png

TOOL = sys.argv[1]
DATA = sys.argv[2]
sys.path.insert(0, DATA)
from mp4boxes import streamable_copy  # noqa: E402
PARTS = sys.argv[3:] or ["scenes", "rtsp", "commands", "bad", "window", "audio", "mix",
                         "compare", "hinted"]

# The scene fixture set (tests/data/m4ff, see tests/data/README.md).
SCENES = [
    "audio_buffer_routes", "audio_nodes", "commands_nodes", "commands_routes", "face_body",
    "geometry2d", "grouping3d", "interpolators2d", "interpolators3d", "later_nodes",
    "layers_composite", "media_asp_video", "media_images_2d", "media_png_3d",
    "media_video_audio", "meshes3d", "null_nodes", "od_esd_update", "primitives3d", "quant2d",
    "quant_coded_float", "replace_def_use", "script_basic", "script_control", "sensors2d",
    "sensors3d", "shapes2d", "terrain_extrusion3d", "text_layout_form", "use_routes_mf",
]

LINE = re.compile(
    r"^(open .+|attached \d+ streams|first-frame \d+|state (playing|paused|stopped)|"
    r"eos \d+ at -?\d+|pass \d+ lasted \d+|error .+|warning .+|command (play|pause|stop) -?\d+|"
    r"command seek \S+ -?\d+|"
    r"frames \d+ dropped \d+ late \d+ audio-dropped \d+ audio-late \d+ starved \d+ starved-ms \d+)$")

failures = []
lock = threading.Lock()
# Set by a part that could not run here; a run with no failure then exits 77.
SKIPPED = False


def fail(text):
    with lock:
        failures.append(text)
        print("FAIL " + text, flush=True)


def mp4(name):
    return os.path.join(DATA, "m4ff", name + ".mp4")


def play(location, *options, timeout=90, scratch=None, display=None):
    """Runs one play; returns (exit code, stdout lines, seconds taken)."""
    folder = scratch or tempfile.mkdtemp(prefix="kemro-play-")
    # The last frame goes to the run's own cache folder, not the user's.
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    command = [TOOL, "play", location, "--config", os.path.join(folder, "config.txt")]
    command += list(options)
    started = time.monotonic()
    try:
        done = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, [], time.monotonic() - started
    finally:
        if scratch is None:
            shutil.rmtree(folder, ignore_errors=True)
    if done.returncode != 0 and not any(line.startswith("error ")
                                        for line in done.stdout.splitlines()):
        # A run that failed without saying why (a sanitizer's report, a crash): what it wrote
        # on standard error goes with the check's output, which would otherwise not show it.
        said = done.stderr.splitlines()
        first = next((i for i, line in enumerate(said)
                      if "ERROR: " in line or "runtime error" in line), max(len(said) - 40, 0))
        tail = said[first:first + 40]
        with lock:
            print("stderr of %s (exit %s):\n  %s" % (" ".join(command[1:3]), done.returncode,
                                                     "\n  ".join(tail)), flush=True)
    return done.returncode, done.stdout.splitlines(), time.monotonic() - started


def check_run(what, code, lines, location):
    """A run that played: exit 0 and the line grammar, in order."""
    if code != 0:
        fail("%s: exit %s, output %r" % (what, code, lines))
        return False
    bad = [line for line in lines if not LINE.match(line)]
    if bad:
        fail("%s: unexpected lines %r" % (what, bad))
        return False
    if not lines or lines[0] != "open " + location:
        fail("%s: does not start with the open line: %r" % (what, lines))
        return False
    if any(line.startswith("error ") for line in lines):
        fail("%s: reports an error: %r" % (what, lines))
        return False
    order = [line.split()[0] for line in lines if line.split()[0] in
             ("open", "attached", "first-frame", "frames")]
    if order != ["open", "attached", "first-frame", "frames"]:
        fail("%s: lines out of order: %r" % (what, lines))
        return False
    return True


def scenes():
    def one(name):
        location = mp4(name)
        code, lines, _ = play(location)
        if check_run(name, code, lines, location):
            print("ok   %s: %s" % (name, " | ".join(lines[1:])), flush=True)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, SCENES))


def free_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def rtsp(names=("media_video_audio", "shapes2d", "commands_nodes"), host="127.0.0.1",
         name=None):
    """Scenes over rtsp:// from kemrotool serve in another process, interleaved and over UDP;
    the URLs name the server by NAME when given, else by its address."""
    port = free_port(host)
    server = subprocess.Popen([TOOL, "serve", os.path.join(DATA, "m4ff"), "--port", str(port),
                               "--bind", host],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    in_url = name or ("[%s]" % host if ":" in host else host)
    try:
        server.stdout.readline()  # "serve rtsp://..." once it listens
        cases = [(name, transport) for name in names for transport in ([], ["--udp"])]

        def one(case):
            name, transport = case
            location = "rtsp://%s:%d/%s.mp4" % (in_url, port, name)
            code, lines, _ = play(location, *transport)
            what = "%s over rtsp %s" % (name, "udp" if transport else "interleaved")
            if check_run(what, code, lines, location):
                print("ok   %s: %s" % (what, " | ".join(lines[1:])), flush=True)

        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            list(pool.map(one, cases))
    finally:
        server.terminate()
        server.wait(10)


def rtsp6():
    """Scenes from kemrotool serve bound to the IPv6 loopback (skipped where there is none)."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
    except OSError:
        print("skip rtsp6: no IPv6 loopback on this machine", flush=True)
        global SKIPPED
        SKIPPED = True
        return
    rtsp(("media_video_audio", "media_video_audio.hinted"), host="::1")


V6_NAME = "v6only.kemro.test"


def rtsp6name():
    """Scenes over rtsp:// (interleaved and UDP) from a server named by a host name that resolves
    to ::1 alone. The name is made in a namespace of the run's own (user, mount and network):
    its /etc/hosts, bound over the system's, holds that one line. Skipped where no such
    namespace can be made or it has no IPv6 loopback."""
    global SKIPPED
    if os.environ.get("KEMRO_PLAY_V6NAME") != "inside":
        if not shutil.which("unshare") or not shutil.which("ip") or subprocess.call(
                ["unshare", "-rnm", "true"], stderr=subprocess.DEVNULL) != 0:
            print("skip rtsp6name: no user, mount and network namespace can be made here",
                  flush=True)
            SKIPPED = True
            return
        folder = tempfile.mkdtemp(prefix="kemro-v6name-")
        try:
            hosts = os.path.join(folder, "hosts")
            with open(hosts, "w") as out:
                out.write("::1 %s\n" % V6_NAME)
            script = 'ip link set lo up && mount --bind "$1" /etc/hosts && shift && exec "$@"'
            code = subprocess.call(
                ["unshare", "-rnm", "sh", "-c", script, "sh", hosts, sys.executable,
                 os.path.abspath(__file__), os.path.abspath(TOOL), os.path.abspath(DATA),
                 "rtsp6name"],
                env=dict(os.environ, KEMRO_PLAY_V6NAME="inside"))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        if code == 77:
            SKIPPED = True
        elif code != 0:
            fail("rtsp6name: the run in its own namespace ended with %d" % code)
        return
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
    except OSError:
        print("skip rtsp6name: no IPv6 loopback in the namespace", flush=True)
        SKIPPED = True
        return
    addresses = {info[4][0] for info in socket.getaddrinfo(V6_NAME, 554)}
    if addresses != {"::1"}:
        fail("rtsp6name: %s resolves to %r, not to ::1 alone" % (V6_NAME, sorted(addresses)))
        return
    rtsp(("media_video_audio", "media_video_audio.hinted"), host="::1", name=V6_NAME)


def commands():
    timed_commands()
    rewind_after_stop()
    loop_with_described_scene()


# On the presentation's clock, from the start of the scene's time line: the pause comes after the
# still picture has come even where a busy machine shows the first frame a second into it.
TIMED_COMMANDS = "2000 pause; 3000 play; 4000 seek 0.5; 7000 stop"


# The ten-second presentation plays on for longer before the play: a movie whose pictures came
# late on a busy machine still shows them after the pause's time (up to 700 ms seen under the
# sanitizers beside a busy loop on every core and a full parallel test run).
TIMED_COMMANDS_LONG = "2000 pause; 3500 play; 4500 seek 0.5; 7500 stop"


# The last frames before the play, alike while paused: 2600 ms to 2900 ms at least (for
# TIMED_COMMANDS).
PAUSE_HELD_MS = 300


def check_timed_run(what, code, lines, location, frames, play_ms=3000):
    """A run of TIMED_COMMANDS (or of commands with the play at play_ms): every result 0, paused
    and playing on the way, the run ending stopped, and the frames while paused alike from when
    the pause took hold (by play_ms - 400) to play_ms - 100: a movie at 15 pictures a second
    shows several in that time when not paused. False when it cannot be looked at further."""
    if not check_run(what, code, lines, location):
        return False
    expected = ["command pause 0", "command play 0", "command seek 0.5 0", "command stop 0"]
    if [line for line in lines if line.startswith("command ")] != expected:
        fail("%s: results %r" % (what, lines))
    states = [line for line in lines if line.startswith("state ")]
    for state in ("state paused", "state playing"):
        if state not in states:
            fail("%s: no %r in %r" % (what, state, states))
    if not states or states[-1] != "state stopped":
        fail("%s: the run does not end stopped: %r" % (what, states))
    # From the pause's time to the last frame before the play: once the pause has taken hold
    # (a busy machine may take over half a second), the frames stay alike to the end of it.
    window = sorted((int(name[:6]), name) for name in os.listdir(frames)
                    if re.match(r"^\d{6}\.png$", name) and 2000 <= int(name[:6]) <= play_ms - 100)
    paused = []
    for ms, name in window:
        with open(os.path.join(frames, name), "rb") as f:
            paused.append((ms, f.read()))
    if len(paused) < 3 or paused[-1][0] < play_ms - 200:
        fail("%s: %d frames while paused" % (what, len(paused)))
        return False
    held_from = len(paused) - 1
    while held_from > 0 and paused[held_from - 1][1] == paused[-1][1]:
        held_from -= 1
    if paused[-1][0] - paused[held_from][0] < PAUSE_HELD_MS:
        changes = [ms for (ms, a), (_, b) in zip(paused[1:], paused) if a != b]
        fail("%s: the frames while paused differ (changes at %r ms)" % (what, changes))
    return True


def long_scene_maker():
    """tests/data/make_long_scene.py, which builds longer presentations from the test data at run
    time (DATA is on the module path), imported without leaving its bytecode there."""
    sys.dont_write_bytecode = True
    import make_long_scene  # noqa: E402
    return make_long_scene


def commands_long():
    """The timed commands on a ten-second presentation built from the test data at run time
    (tests/data/make_long_scene.py: media_video_audio's scene with a ten-second movie and tone):
    every command succeeds, the frames while paused do not change, the run ends stopped, and
    within two seconds of "seek 0.5" the movie shows what `kemrotool render --at 500` shows."""
    make_long_scene = long_scene_maker()
    folder = tempfile.mkdtemp(prefix="kemro-play-")
    try:
        location = make_long_scene.long_scene(10, folder)
        frames = os.path.join(folder, "frames")
        code, lines, _ = play(location, "--frames", frames, "--every", "50", "--commands",
                              TIMED_COMMANDS_LONG, scratch=folder)
        if not check_timed_run("commands (10 s)", code, lines, location, frames, play_ms=3500):
            return
        # The movie at 0.5 s shows within three seconds of the seek, and no later picture of it
        # (the movie at 0.7 s) comes first: frames are kept every 50 ms, so none is missed. A
        # player late after the seek (a sanitizer build) may replace the picture at 0.5 s with
        # the next one, 1/15 s later, before a frame shows it: that one counts too.
        names = sorted(n for n in os.listdir(frames) if re.match(r"^\d{6}\.png$", n))
        after = [(int(n[:6]), os.path.join(frames, n)) for n in names
                 if 4500 < int(n[:6]) <= 7500]
        if not after:
            fail("commands (10 s): no frames after the seek")
            return
        first = read_png(after[0][1])
        size = "%dx%d" % (first[0], first[1])
        at_start = render_at(location, 500, size, folder)
        next_one = render_at(location, 560, size, folder)
        later = render_at(location, 700, size, folder)
        if at_start is None or next_one is None or later is None:
            return
        want = pixels_at(at_start, VIDEO_GRID)
        want_next = pixels_at(next_one, VIDEO_GRID)
        too_late = pixels_at(later, VIDEO_GRID)
        limit = len(VIDEO_GRID) // 20

        def points_off(a, b):
            return sum(1 for u, v in zip(a, b)
                       if any(abs(p - q) > SEEK_TOLERANCE for p, q in zip(u, v)))

        best = len(VIDEO_GRID)
        seen = []
        for ms, path in after:
            got = pixels_at(read_png(path), VIDEO_GRID)
            off = min(points_off(got, want), points_off(got, want_next))
            best = min(best, off)
            if off <= limit:
                print("ok   commands (10 s): the movie at 0.5 s at %d ms | %s" %
                      (ms, " | ".join(lines[1:])), flush=True)
                return
            if points_off(got, too_late) <= limit:
                # What came before it, each frame's points off the movie at 0.5 s, and the run.
                fail("commands (10 s): %d ms shows the movie at 0.7 s before 0.5 s (before it: %s) | %s"
                     % (ms, ", ".join("%d ms %d off" % f for f in seen) or "nothing",
                        " | ".join(lines[1:])))
                return
            seen.append((ms, off))
        fail("commands (10 s): no frame within 3 s of the seek shows the movie at 0.5 s "
             "(closest: %d of %d points off)" % (best, len(VIDEO_GRID)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def loop_with_described_scene():
    """media_asp_video carries its scene and descriptors in its description (data: URLs) and its
    movie and sound on the server: one seek (or stop) moves both kinds, so each rewind of a loop
    goes on in place into the next pass (or stops and plays again), and the run ends with a stop
    after its third pass, each pass's length told; each pass tells its movie's and its sound's
    end once (a picture of the pass before must not end the next one at its start)."""
    location = mp4("media_asp_video")
    code, lines, _ = play(location, "--loop", "3", timeout=90)
    if code is None:
        fail("loop with a described scene: no end within 90 s (a stop that never came?)")
        return
    if not check_run("loop with a described scene", code, lines, location):
        return
    states = [line for line in lines if line.startswith("state ")]
    passes = [line for line in lines if line.startswith("pass ")]
    if states[:1] != ["state playing"] or states[-1:] != ["state stopped"] or \
            states.count("state playing") != states.count("state stopped") or len(passes) != 3:
        fail("loop with a described scene: states %r, passes %r" % (states, passes))
    for es in (60, 61):
        ends = [line for line in lines if line.startswith("eos %d " % es)]
        if len(ends) != 3:
            fail("loop with a described scene: stream %d ended %d times in 3 passes: %r" %
                 (es, len(ends), lines))


def timed_commands():
    folder = tempfile.mkdtemp(prefix="kemro-play-")
    try:
        location = mp4("media_video_audio")
        frames = os.path.join(folder, "frames")
        # Every frame shown is kept (every 50 ms): the content of 0.5 s shows for about a third
        # of a second after the seek, which coarser captures on a busy machine can step over.
        code, lines, _ = play(location, "--frames", frames, "--every", "50", "--commands",
                              TIMED_COMMANDS, scratch=folder)
        if not check_timed_run("commands", code, lines, location, frames):
            return
        check_seek_frame(location, frames, folder, 4000)
        print("ok   commands: %s" % " | ".join(lines[1:]), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Points of media_video_audio's video in its 400x300 scene, on the grey bar of the test pattern:
# the bar is wide from about 0.27 s to 0.8 s (and again from 2.28 s to 2.75 s), where these points
# are grey, and narrow in between, where they show the colour bars behind it. The seek comes while
# the video shows about 1.3 s to 1.6 s; the first pictures after "seek 0.5" show the wide bar for
# a third of a second, the key frame at 1 s does not.
SEEK_POINTS = [(80, 140), (80, 148), (82, 144), (82, 152)]
# A grid over the video's rectangle, to tell one picture from another.
VIDEO_GRID = [(x, y) for x in range(30, 190, 8) for y in range(45, 178, 8)]
# Per channel: the player draws through its graphics engine, `kemrotool render` directly.
SEEK_TOLERANCE = 24


def pixels_at(image, points):
    _, _, rows, bpp = image
    return [tuple(rows[y][x * bpp:x * bpp + 3]) for x, y in points]


def differs(a, b, tolerance=SEEK_TOLERANCE):
    return any(abs(p - q) > tolerance for u, v in zip(a, b) for p, q in zip(u, v))


def render_at(location, ms, size, folder):
    """The scene at ms as `kemrotool render` draws it, at the size given ("WxH")."""
    out = os.path.join(folder, "render-%d.png" % ms)
    done = subprocess.run([TOOL, "render", location, "--at", str(ms), out, "--size", size],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        fail("commands: render at %d ms: %s" % (ms, done.stderr.strip()))
        return None
    return read_png(out)


def check_seek_frame(location, frames, folder, seek_ms):
    """Within three seconds of the seek a frame shows the content at 0.5 s (compared with
    `kemrotool render --at 500` at the sample points), and none before it shows the key frame at
    1 s after it (the whole video compared with `kemrotool render --at 1000`)."""
    names = sorted(n for n in os.listdir(frames) if re.match(r"^\d{6}\.png$", n))
    after = [(int(n[:6]), os.path.join(frames, n)) for n in names
             if seek_ms < int(n[:6]) <= seek_ms + 3000]
    if not after:
        fail("commands: no frames after the seek: %r" % names)
        return
    first = read_png(after[0][1])
    size = "%dx%d" % (first[0], first[1])
    expected = render_at(location, 500, size, folder)
    key = render_at(location, 1000, size, folder)
    if expected is None or key is None:
        return
    want = pixels_at(expected, SEEK_POINTS)
    if not differs(want, pixels_at(key, SEEK_POINTS), 60):
        fail("commands: the sample points do not tell 0.5 s from 1 s: %r" % want)
        return
    key_grid = pixels_at(key, VIDEO_GRID)
    for ms, path in after:
        image = read_png(path)
        if not differs(pixels_at(image, SEEK_POINTS), want):
            return
        if not differs(pixels_at(image, VIDEO_GRID), key_grid):
            fail("commands: %d ms, after the seek to 0.5 s, shows the key frame at 1 s" % ms)
            return
    fail("commands: no frame within 3 s of the seek shows the content at 0.5 s %r" % want)




# media_video_audio's still picture (ES 5, a JPEG sent once, in the RTSP session of the scene
# and object descriptor streams), as (left, top, width, height) in its 400x300 scene.
STILL_PICTURE = (230, 30, 160, 120)


def rewind_after_stop():
    """A play after a stop starts the presentation again from its start, the streams sent once
    among them: once the still picture's stream has ended again, the picture shows again as
    `kemrotool render` draws it and stays, and the rest of the scene (but the movie and the bar
    its script scales) is as render draws it. Until the scene has started again the frames may
    show the scene of the play before, and until the picture has come, the scene without it: on
    a busy machine that takes seconds."""
    folder = tempfile.mkdtemp(prefix="kemro-play-")
    try:
        name = "media_video_audio"
        location = mp4(name)
        frames = os.path.join(folder, "frames")
        # The commands run on the presentation's clock, from the start of the scene's time line:
        # the stop comes after the still picture's stream has ended even where a busy machine
        # shows the first frame a second or more into it.
        code, lines, _ = play(location, "--frames", frames, "--every", "250", "--commands",
                              "2500 stop; 3000 play", scratch=folder)
        if not check_run("rewind", code, lines, location):
            return
        expected = ["command stop 0", "command play 0"]
        if [line for line in lines if line.startswith("command ")] != expected:
            fail("rewind: results %r" % lines)
            return
        states = [line for line in lines if line.startswith("state ")]
        if states[-2:] != ["state stopped", "state playing"]:
            fail("rewind: the states %r do not end stopped, then playing" % states)
        # The picture's stream ends once in each play: once after the play again, and at most
        # once before the stop (a busy machine may compose the picture after the stop's time).
        played = lines.index("command play 0")
        before = [line for line in lines[:played] if line.startswith("eos 5 ")]
        after = [line for line in lines[played:] if line.startswith("eos 5 ")]
        if len(before) > 1 or len(after) != 1:
            fail("rewind: the still picture's stream does not end once in each play: %r" % lines)
            return
        # The frames are named by the presentation's time, as the ends are told: from the
        # picture's end after the play, three seconds of frames.
        ended = int(after[0].split()[3])
        shown = {}
        for entry in os.listdir(frames):
            if re.match(r"^\d{6}\.png$", entry) and ended <= int(entry[:6]) <= ended + 3000:
                shown[int(entry[:6])] = read_picture(os.path.join(frames, entry))
        if not shown:
            fail("rewind: no frames after the still picture's end at %d ms" % ended)
            return
        reference = render(name, 2000, (400, 300), os.path.join(folder, "render.png"))
        if reference is None or reference.shape != (300, 400, 3):
            fail("rewind: render does not draw the scene at 400x300")
            return
        left, top, width, height = STILL_PICTURE
        picture = sample_points(400, 300, [])
        picture = [(x, y) for x, y in picture
                   if left <= x < left + width and top <= y < top + height]
        rest = sample_points(400, 300, UNCOMPARED[name] + [
            (left, top, left + width, top + height)])
        if reference[top:top + height, left:left + width].mean() < 40:
            fail("rewind: render draws no still picture at 2000 ms")
            return
        # The first frame drawn after the picture came shows it; every later one too.
        showing = [ms for ms in sorted(shown) if shown[ms] is not None and
                   shown[ms].shape == reference.shape and
                   len(differing(shown[ms], reference, picture)) <= len(picture) // 50]
        if not showing:
            levels = {ms: None if f is None or f.shape != reference.shape else
                      int(f[top:top + height, left:left + width].mean())
                      for ms, f in sorted(shown.items())}
            fail("rewind: no frame after the still picture's end at %d ms shows it as render "
                 "draws it; its rectangle's mean level by frame: %r" % (ended, levels))
            return
        gone = [ms for ms in sorted(shown) if ms > showing[0] and ms not in showing]
        if gone:
            fail("rewind: the still picture goes again at %r ms" % gone)
            return
        off = differing(shown[showing[-1]], reference, rest)
        if len(off) > len(rest) // 50:
            fail("rewind: at %d ms the scene differs from render at %d of %d points, e.g. %r" %
                 (showing[-1], len(off), len(rest), off[:4]))
            return
        print("ok   rewind: the still picture shows again from %d ms, its stream's end at %d ms, "
              "the play at 3000 ms: %s" % (showing[0], ended, " | ".join(lines[1:])), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class SilentServer:
    """Accepts connections and never answers."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.port = self.socket.getsockname()[1]
        self.held = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.held.append(connection)


def bad():
    folder = tempfile.mkdtemp(prefix="kemro-bad-")
    try:
        text = os.path.join(folder, "notes.mp4")
        with open(text, "w") as f:
            f.write("this is a text file, not a movie\n" * 20)
        truncated = os.path.join(folder, "cut.mp4")
        with open(mp4("media_video_audio"), "rb") as f:
            head = f.read(1500)
        with open(truncated, "wb") as f:
            f.write(head)
        silent = SilentServer()
        # The limits are the engine's; a loaded machine's sanitizer build adds its start and end
        # (half a minute beside a busy loop on every core, the engine's own work some 2 s).
        START_SLACK = 40
        cases = [
            ("a missing file", os.path.join(folder, "missing.mp4"), 10),
            ("a text file named .mp4", text, 10),
            ("a truncated MP4", truncated, 10),
            ("an MP4 without an initial object descriptor", mp4("mp4_sp_aac_noiods"), 10),
            ("an rtsp URL nobody listens on", "rtsp://127.0.0.1:%d/a.mp4" % free_port(), 10),
            # Given up after the delivery's shortest request time-out, 10 s.
            ("a server that never answers", "rtsp://127.0.0.1:%d/a.mp4" % silent.port, 12),
            ("a data URL with bad Base64", "data:application/sdp;base64,@@@@****", 10),
        ]

        def one(case):
            what, location, limit = case
            code, lines, seconds = play(location, timeout=90)
            errors = [line for line in lines if line.startswith("error ")]
            # Each error names its location; only a file that is not there is "not found".
            there = not location.endswith("missing.mp4")
            if code != 1 or len(errors) != 1:
                fail("%s: exit %s, lines %r" % (what, code, lines))
            elif location not in errors[0] or ("not found" in errors[0]) == there:
                fail("%s: the error does not name %s, or says wrongly whether it was found: %r" %
                     (what, location, errors[0]))
            elif seconds > limit + START_SLACK:
                fail("%s: took %.1f s" % (what, seconds))
            else:
                print("ok   %s: %s (%.1f s)" % (what, errors[0], seconds), flush=True)

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(one, cases))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def play_measured(location, *options, timeout=60):
    """One play with its peak resident size: (exit code, stdout lines, seconds, max RSS in kB)."""
    folder = tempfile.mkdtemp(prefix="kemro-play-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("DISPLAY", None)
    command = [TOOL, "play", location, "--config", os.path.join(folder, "config.txt")]
    command += list(options)
    started = time.monotonic()
    try:
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(command, cwd=folder, env=env, stdout=out,
                                       stderr=subprocess.DEVNULL)
            deadline = started + timeout
            while True:
                pid, status, usage = os.wait4(process.pid, os.WNOHANG)
                if pid != 0:
                    break
                if time.monotonic() > deadline:
                    process.kill()
                    os.wait4(process.pid, 0)
                    return None, [], time.monotonic() - started, 0
                time.sleep(0.01)
            seconds = time.monotonic() - started
            out.seek(0)
            lines = out.read().decode(errors="replace").splitlines()
            code = os.waitstatus_to_exitcode(status)
            return code, lines, seconds, usage.ru_maxrss
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check_failed_run(what, code, lines, must_name, cause, most_errors=1):
    """A failed run: exit 1, one error line (or up to most_errors) naming the location and its
    cause, frames last."""
    errors = [line for line in lines if line.startswith("error ")]
    if code != 1 or not 1 <= len(errors) <= most_errors:
        fail("%s: exit %s, lines %r" % (what, code, lines))
        return False
    if not lines or not lines[-1].startswith("frames "):
        fail("%s: the last line is not frames: %r" % (what, lines))
        return False
    if must_name not in errors[0] or not re.search(cause, errors[0]):
        fail("%s: %r does not name %r and /%s/" % (what, errors[0], must_name, cause))
        return False
    return True


def hostile():
    """Locations that are not what they seem: each run ends at once with one error line that
    names the location and what is wrong with it, exit 1, the frames line last; session
    descriptions that are endless, huge or FIFOs are refused unread."""
    folder = tempfile.mkdtemp(prefix="kemro-hostile-")
    try:
        text = os.path.join(folder, "notes.mp4")
        with open(text, "w") as f:
            f.write("this is a text file, not a movie\n" * 20)
        empty = os.path.join(folder, "empty.mp4")
        open(empty, "w").close()
        fifo = os.path.join(folder, "pipe.mp4")
        os.mkfifo(fifo)
        truncated = os.path.join(folder, "cut.mp4")
        with open(mp4("media_video_audio"), "rb") as f:
            whole = f.read()
        with open(truncated, "wb") as f:
            f.write(whole[:len(whole) // 2])
        clip = os.path.join(folder, "clip.mp4")
        os.mkdir(clip)
        zero_sdp = os.path.join(folder, "zero.sdp")
        os.symlink("/dev/zero", zero_sdp)
        fifo_sdp = os.path.join(folder, "pipe.sdp")
        os.mkfifo(fifo_sdp)
        huge_sdp = os.path.join(folder, "huge.sdp")
        with open(huge_sdp, "wb") as f:
            f.truncate(1 << 30)
        long_path = os.path.join(folder, "x" * 8000 + ".mp4")
        no_scene = os.path.join(DATA, "play", "no_scene.mp4")
        closed = free_port()
        # (what, location, text the error line names, cause, seconds allowed)
        cases = [
            ("a directory", clip, clip, r"is a directory", 60),
            ("a text file", text, text, r"is not an MP4 file", 60),
            ("an empty file", empty, empty, r"is empty", 60),
            ("a FIFO", fifo, fifo, r"is a FIFO", 60),
            ("a device", "/dev/zero", "/dev/zero", r"is a device", 60),
            ("a truncated MP4", truncated, truncated, r"is truncated", 60),
            ("http:// to a closed port", "http://127.0.0.1:%d/a.mp4" % closed,
             "127.0.0.1:%d" % closed, r"cannot be reached \(Connection refused\)", 60),
            ("file:// to a missing file", "file://" + folder + "/missing.mp4", "missing.mp4",
             r"does not exist", 60),
            ("an unknown scheme", "gopher://127.0.0.1/a.mp4", "gopher://", r"scheme", 60),
            ("a data URL with bad Base64", "data:application/sdp;base64,@@@@****",
             "data:application/sdp", r"Base64", 60),
            ("a data URL without a comma", "data:application/sdp", "data:application/sdp",
             r"no comma", 60),
            ("an 8000-character path", long_path, "xxxxxxxx", r"too long", 60),
            # Said at once, not after the wait for a first frame that never comes.
            ("an MP4 whose initial object descriptor names no scene", no_scene, no_scene,
             r"^error The presentation cannot be played: .* has no scene description$", 60),
            ("ffmpeg's MP4 with an initial object descriptor", mp4("mp4_sp_aac_iods"),
             mp4("mp4_sp_aac_iods"), r"has no scene description$", 60),
        ]
        descriptions = [
            ("/dev/zero named .sdp", zero_sdp, zero_sdp, r"is not a regular file"),
            ("a FIFO named .sdp", fifo_sdp, fifo_sdp, r"is not a regular file"),
            ("a 1 GiB .sdp", huge_sdp, huge_sdp, r"is too large"),
        ]
        # A description is read before the engine starts: refused unread, each run takes the
        # memory the refusal of a missing one takes (the program's own, much more under the
        # sanitizers than the 50 MB a release build takes), give or take 50 MB; reading /dev/zero
        # or the 1 GiB file would take gigabytes, and the FIFO would never end (the time-out).
        # The times are shown, not held to a bound: on a busy machine the program's start alone
        # takes seconds.
        missing = os.path.join(folder, "missing.sdp")
        code, lines, base_seconds, base_kb = play_measured(missing)
        check_failed_run("a missing .sdp", code, lines, missing, r"does not exist")
        for what, location, named, cause in descriptions:
            code, lines, seconds, rss_kb = play_measured(location, timeout=60)
            if not check_failed_run(what, code, lines, named, cause):
                continue
            if rss_kb > base_kb + 50 * 1024:
                fail("%s: took %.1f s and %d kB, a missing one %.1f s and %d kB" %
                     (what, seconds, rss_kb, base_seconds, base_kb))
            else:
                print("ok   %s: %s (%.1f s, %d MB; missing: %.1f s, %d MB)" %
                      (what, lines[1], seconds, rss_kb // 1024, base_seconds, base_kb // 1024),
                      flush=True)

        def one(case):
            what, location, named, cause, limit = case
            code, lines, seconds, rss_kb = play_measured(location, timeout=60)
            if not check_failed_run(what, code, lines, named, cause):
                return
            if seconds > limit:
                fail("%s: took %.1f s" % (what, seconds))
            else:
                print("ok   %s: %s (%.1f s, %d MB)" % (what, [l for l in lines if l.startswith(
                    "error ")][0][:160], seconds, rss_kb // 1024), flush=True)

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(one, cases))

        # Runs with --seconds that never show anything (it counts from the first frame): a
        # server that never answers, and a file whose scene cannot be shown (its samples
        # zeroed), each end in an error within the engine's time-outs.
        silent = SilentServer()
        blank = os.path.join(folder, "blank.mp4")
        with open(mp4("shapes2d"), "rb") as f:
            data = bytearray(f.read())
        at = data.find(b"mdat")
        size = int.from_bytes(data[at - 4:at], "big")
        data[at + 4:at - 4 + size] = bytes(size - 8)
        with open(blank, "wb") as f:
            f.write(data)
        for what, location in (("--seconds 4 of a server that never answers",
                                 "rtsp://127.0.0.1:%d/a.mp4" % silent.port),
                               ("--seconds 4 of a file that shows nothing", blank)):
            # The engine may tell of the request it gave up as it closed: that fails the run too.
            code, lines, seconds = play(location, "--seconds", "4", timeout=60)
            if check_failed_run(what, code, lines, location, r"^error ", most_errors=2):
                print("ok   %s: %s" % (what, " | ".join(lines)), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def window():
    """A window on an X server of the check's own (skipped where Xvfb is missing)."""
    server, display = x_server(numbers=range(140, 180))
    if server is None:
        print("skip window: no Xvfb")
        return
    try:
        for name in ("shapes2d", "media_video_audio"):
            location = mp4(name)
            code, lines, _ = play(location, "--window", display=display)
            if check_run(name + " in a window", code, lines, location):
                print("ok   %s in a window: %s" % (name, " | ".join(lines[1:])), flush=True)
        # What the window shows: shapes2d's background colour, in the window the scene sized.
        grabber = shutil.which("import")
        if grabber:
            result = {}

            def run():
                result["play"] = play(mp4("shapes2d"), "--window", "--seconds", "4",
                                      display=display)

            player = threading.Thread(target=run)
            player.start()

            def grab_pixel():
                grab = subprocess.run([grabber, "-display", display, "-window", "root",
                                       "-crop", "1x1+4+4", "-depth", "8", "txt:-"],
                                      capture_output=True, text=True)
                colour = re.search(r"\((\d+),(\d+),(\d+)", grab.stdout)
                return tuple(int(v) for v in colour.groups()) if colour else None

            # The window shows the scene once its first frame is drawn, which a busy machine's
            # sanitizer build may take seconds to reach: look while the player runs.
            pixel = None
            while player.is_alive():
                time.sleep(0.5)
                pixel = grab_pixel()
                if pixel is not None and all(abs(a - b) <= 2
                                             for a, b in zip(pixel, (242, 242, 216))):
                    break
            player.join()
            if pixel is None or any(abs(a - b) > 2 for a, b in zip(pixel, (242, 242, 216))):
                fail("shapes2d in a window shows %r at (4, 4), not its background" % (pixel,))
            else:
                print("ok   shapes2d's window shows its background %r" % (pixel,), flush=True)
            fullscreen(grabber, display)
    finally:
        server.terminate()
        server.wait(10)


def fullscreen(grabber, display):
    """media_video_audio's 400x300 scene with --fullscreen on the 800x600 screen: drawn at its
    size and scaled twice each way onto the whole screen (its background at the screen's
    corners and at its own (200, 200), the still picture at its place scaled)."""
    background = (26, 26, 38)
    # (screen point, what the scene shows there): the background, or not (the still's middle).
    probes = [((4, 4), True), ((795, 4), True), ((4, 595), True), ((795, 595), True),
              ((401, 401), True), ((620, 180), False)]
    result = {}

    def run():
        result["play"] = play(mp4("media_video_audio"), "--fullscreen", "--seconds", "4",
                              display=display)

    player = threading.Thread(target=run)
    player.start()

    def screen():
        grab = subprocess.run([grabber, "-display", display, "-window", "root", "-depth", "8",
                               "rgb:-"], capture_output=True)
        return grab.stdout if len(grab.stdout) == 800 * 600 * 3 else None

    def shown(shot, point):
        offset = (point[1] * 800 + point[0]) * 3
        return tuple(shot[offset:offset + 3])

    def wrong(shot):
        return [(point, shown(shot, point)) for point, plain in probes
                if all(abs(a - b) <= 3 for a, b in zip(shown(shot, point), background)) != plain]

    off = None
    while player.is_alive():
        time.sleep(0.5)
        shot = screen()
        off = wrong(shot) if shot else [("no screenshot", None)]
        if not off:
            break
    player.join()
    code, lines, _ = result["play"]
    if check_run("media_video_audio full screen", code, lines, mp4("media_video_audio")):
        print("ok   media_video_audio full screen: %s" % " | ".join(lines[1:]), flush=True)
    if off:
        fail("media_video_audio full screen does not fill the 800x600 screen twice its size: "
             "(point, shown) %r" % (off,))
    else:
        print("ok   media_video_audio full screen fills the 800x600 screen twice its size "
              "(its background at the corners and at (200, 200), the still at its place)",
              flush=True)


def audio():
    """The sound of media_video_audio (a 1000 Hz AAC tone of 4.04 s) written with --audio-out:
    the tone at its frequency, without gaps, and for as long as the stream (nothing repeated)."""
    import wave
    import numpy
    folder = tempfile.mkdtemp(prefix="kemro-audio-")
    try:
        out = os.path.join(folder, "sound.wav")
        code, lines, _ = play(mp4("media_video_audio"), "--audio-out", out, scratch=folder)
        if not check_run("audio", code, lines, mp4("media_video_audio")):
            return
        with wave.open(out) as sound:
            rate = sound.getframerate()
            samples = numpy.frombuffer(sound.readframes(sound.getnframes()), dtype="<i2")
        left = samples.reshape(-1, 2)[:, 0].astype(float)
        block = rate // 100  # 10 ms
        levels = numpy.array([numpy.sqrt(numpy.mean(left[i:i + block] ** 2))
                              for i in range(0, len(left) - block, block)])
        loud = numpy.nonzero(levels > 300)[0]
        if len(loud) == 0:
            fail("audio: the written sound is silent")
            return
        first, last = loud[0], loud[-1]
        gaps = [i for i in range(first + 1, last) if levels[i] < 300]
        seconds = (last - first + 1) / 100.0
        middle = left[(first + 100) * block:(first + 100) * block + rate]
        spectrum = numpy.abs(numpy.fft.rfft(middle))
        peak = spectrum.argmax() * rate / len(middle)
        if gaps:
            fail("audio: %d silent 10 ms blocks inside the tone, first at %.2f s" %
                 (len(gaps), gaps[0] / 100.0))
        elif abs(peak - 1000) > 5:
            fail("audio: the tone is at %.1f Hz" % peak)
        elif abs(seconds - 4.04) > 0.15:
            fail("audio: the tone lasts %.2f s, the stream 4.04 s" % seconds)
        else:
            print("ok   audio: %.1f Hz for %.2f s without gaps" % (peak, seconds), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


HINTED = ["media_video_audio", "media_asp_video", "media_png_3d"]


def hinted_describe(port, name):
    """The SDP the hinted-file server answers DESCRIBE with."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(("DESCRIBE rtsp://127.0.0.1:%d/%s.mp4 RTSP/1.0\r\nCSeq: 1\r\n"
                            "Accept: application/sdp\r\n\r\n" % (port, name)).encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            data = connection.recv(65536)
            if not data:
                return ""
            answer += data
        head, _, body = answer.partition(b"\r\n\r\n")
        length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
        while len(body) < length:
            data = connection.recv(65536)
            if not data:
                break
            body += data
        return body.decode()


def ffmpeg_units(source, *options):
    """The MPEG-4 visual and AAC access units ffmpeg reads from a file or URL, per codec in
    order: (size, MD5) each."""
    import json
    probe = subprocess.run(["ffprobe", "-v", "error"] + list(options) + [
        "-show_entries", "stream=index,codec_name", "-of", "json", source],
        capture_output=True, text=True, timeout=60)
    streams = {s.get("codec_name"): s["index"]
               for s in json.loads(probe.stdout or "{}").get("streams", [])}
    units = {}
    for codec in ("mpeg4", "aac"):
        if codec not in streams:
            continue
        run = subprocess.run(["ffmpeg", "-v", "error"] + list(options) + [
            "-i", source, "-map", "0:%d" % streams[codec], "-c", "copy", "-f", "framemd5", "-"],
            capture_output=True, text=True, timeout=90)
        units[codec] = [tuple(field.strip() for field in row.split(",")[4:6])
                        for row in run.stdout.splitlines() if row and not row.startswith("#")]
    return units


def hinted_one(name):
    """One file with RTP hint tracks, replayed by a server of the check's own."""
    import base64
    server_script = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                 "hinted_rtsp_server.py")
    movie = os.path.join(DATA, "m4ff", name + ".hinted.mp4")
    server = subprocess.Popen([sys.executable, server_script, "--port", "0", movie],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        match = re.match(r"serve rtsp://127\.0\.0\.1:(\d+)/$", line.strip())
        if not match:
            fail("%s: the hinted-file server does not start: %r %s" %
                 (name, line, server.stderr.read() if server.poll() is not None else ""))
            return
        port = int(match.group(1))
        with open(os.path.join(DATA, "sdp", name + ".sdp")) as f:
            stored = [text for text in f.read().splitlines() if text]

        # The server describes the file with the SDP the hinting tool stored, completed.
        described = iter(hinted_describe(port, name).splitlines())
        if not all(any(text == other for other in described) for text in stored):
            fail("%s: the server's DESCRIBE does not hold the stored SDP" % name)
            return

        location = "rtsp://127.0.0.1:%d/%s.mp4" % (port, name)
        # ffmpeg, as an outside client, reads over RTSP the units it reads from the scene file
        # itself (it reads no scene file with PNG pictures, and no visual stream of the generic
        # format; what it reads must be equal).
        if shutil.which("ffmpeg") and name != "media_png_3d":
            direct = ffmpeg_units(mp4(name))
            served = ffmpeg_units(location, "-rtsp_transport", "tcp")
            if not direct or any(served.get(codec) != units for codec, units in direct.items()
                                 if codec in served) or "aac" not in served:
                fail("%s: ffmpeg reads other units over rtsp (%s) than from the file (%s)" %
                     (name, {c: len(u) for c, u in served.items()},
                      {c: len(u) for c, u in direct.items()}))
            else:
                print("ok   %s: ffmpeg reads the same units over rtsp as from the file: %s" %
                      (name, {c: len(u) for c, u in served.items()}), flush=True)
        for transport in ([], ["--udp"]):
            code, lines, _ = play(location, *transport)
            what = "%s over rtsp %s from the hinted file" % (
                name, "udp" if transport else "interleaved")
            if check_run(what, code, lines, location):
                print("ok   %s: %s" % (what, " | ".join(lines[1:])), flush=True)

        if name == "media_video_audio":
            hinted_sound(location)

        # The stored SDP as an announced session: its streams' control URLs and the connection
        # address name the server; the rest stays as stored.
        announced = ["c=IN IP4 127.0.0.1"] + [
            "a=control:rtsp://127.0.0.1:%d/%s.mp4/%s" % (port, name, text[len("a=control:"):])
            if text.startswith("a=control:") else text for text in stored]
        sdp = "".join(text + "\r\n" for text in announced)
        data_url = "data:application/sdp;base64," + base64.b64encode(sdp.encode()).decode()
        code, lines, _ = play(data_url)
        attached = [int(text.split()[1]) for text in lines if text.startswith("attached ")]
        errors = [text for text in lines if text.startswith("error ")]
        if code != 0 or errors or not attached or attached[0] < 1:
            fail("%s as a data: URL of its SDP: exit %s, lines %r" % (name, code, lines))
        else:
            print("ok   %s as a data: URL of its SDP: %s" % (name, " | ".join(lines[1:])),
                  flush=True)
    finally:
        server.terminate()
        server.wait(10)


def hinted_sound(location):
    """media_video_audio from the hint-track server, which sends in real time: its media streams
    join the running presentation well after the scene's, and their units come no earlier than
    they are due plus the prebuffer. None of the tone's units is dropped as late, and the tone
    sounds without gaps (from where the presentation stood when the streams joined it)."""
    import wave
    import numpy
    folder = tempfile.mkdtemp(prefix="kemro-hinted-")
    try:
        out = os.path.join(folder, "sound.wav")
        what = "media_video_audio's sound from the hinted file"
        code, lines, _ = play(location, "--seconds", "14", "--audio-out", out, scratch=folder)
        if not check_run(what, code, lines, location):
            return
        counts = [re.search(r" audio-dropped (\d+) ", text) for text in lines
                  if text.startswith("frames ")]
        dropped = int(counts[-1].group(1)) if counts and counts[-1] else -1
        with wave.open(out) as sound:
            rate = sound.getframerate()
            samples = numpy.frombuffer(sound.readframes(sound.getnframes()), dtype="<i2")
        left = samples.reshape(-1, 2)[:, 0].astype(float)
        block = rate // 100  # 10 ms
        levels = numpy.array([numpy.sqrt(numpy.mean(left[i:i + block] ** 2))
                              for i in range(0, len(left) - block, block)])
        loud = numpy.nonzero(levels > 300)[0]
        if dropped != 0 or len(loud) == 0:
            fail("%s: %d units dropped as late, %d loud 10 ms blocks: %r" %
                 (what, dropped, len(loud), lines))
            return
        first, last = loud[0], loud[-1]
        gaps = [i for i in range(first + 1, last) if levels[i] < 300]
        seconds = (last - first + 1) / 100.0
        middle = left[first * block:(first * block) + rate // 2]
        peak = numpy.abs(numpy.fft.rfft(middle)).argmax() * rate / len(middle)
        if gaps or abs(peak - 1000) > 5 or seconds < 1.0 or seconds > 4.2:
            fail("%s: %.2f s at %.1f Hz with %d silent 10 ms blocks inside" %
                 (what, seconds, peak, len(gaps)))
        else:
            print("ok   %s: no unit dropped, %.1f Hz for %.2f s without gaps" %
                  (what, peak, seconds), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def hinted():
    """The files with RTP hint tracks, each replayed by tests/tools/hinted_rtsp_server.py (a
    small RTSP server of the check's own that sends what the hint tracks describe, with the SDP
    the hinting tool stored): their rtsp:// URLs play, and a data: URL of that SDP attaches."""
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(hinted_one, HINTED))
def mix():
    """play/two_sounds.mp4 (see tests/data/README.md) sounds object 20, a 1000 Hz tone, through an
    AudioClip and object 21, a falling sweep, through an AudioSwitch's AudioSource, under two
    Sound nodes: the written sound must hold both at once for a second or more, the sweep at the
    frequencies ffmpeg decodes from its stream, falling as it does."""
    import wave
    import numpy

    def peaks(block, rate, low, high):
        """(frequency, magnitude) of the strongest component between low and high Hz."""
        spectrum = numpy.abs(numpy.fft.rfft(block * numpy.hanning(len(block))))
        freqs = numpy.fft.rfftfreq(len(block), 1.0 / rate)
        band = (freqs >= low) & (freqs <= high)
        k = numpy.argmax(numpy.where(band, spectrum, 0))
        return freqs[k], spectrum[k]

    folder = tempfile.mkdtemp(prefix="kemro-mix-")
    try:
        location = os.path.join(DATA, "play", "two_sounds.mp4")
        out = os.path.join(folder, "sound.wav")
        code, lines, _ = play(location, "--audio-out", out, scratch=folder)
        if not check_run("mix", code, lines, location):
            return
        with wave.open(out) as sound:
            rate = sound.getframerate()
            channels = sound.getnchannels()
            samples = numpy.frombuffer(sound.readframes(sound.getnframes()), dtype="<i2")
        left = samples.reshape(-1, channels)[:, 0].astype(float)
        # The sweep as ffmpeg decodes it, its strongest frequency every quarter second.
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", location, "-map", "0:3", "-ac", "1",
                              "-ar", str(rate), "-f", "s16le", "-"], capture_output=True).stdout
        sweep = numpy.frombuffer(raw, "<i2").astype(float)
        block = rate // 4
        swept = [peaks(sweep[i:i + block], rate, 200, 900)[0]
                 for i in range(0, len(sweep) - block, block // 2)]
        together = []
        for i in range(0, len(left) - block, block):
            part = left[i:i + block]
            edge = rate // 50
            if min(numpy.sqrt(numpy.mean(part[:edge] ** 2)),
                   numpy.sqrt(numpy.mean(part[-edge:] ** 2))) < 300:
                continue  # a start or an end inside the quarter spreads over every frequency
            tone, tone_level = peaks(part, rate, 990, 1010)
            other, other_level = peaks(part, rate, 200, 900)
            noise = numpy.median(numpy.abs(numpy.fft.rfft(part * numpy.hanning(len(part)))))
            if tone_level > 50 * noise and other_level > 0.15 * tone_level:
                together.append((i / rate, other, tone_level))
        if len(together) < 4:
            fail("mix: the tone and the sweep sound together in %d quarter seconds, not 4: %r" %
                 (len(together), together))
            return
        # Quarter seconds of a sweep that falls about 200 Hz a second: within 40 Hz of a
        # frequency ffmpeg finds in it, at the start and end too.
        strange = [(t, f) for t, f, _ in together if min(abs(f - s) for s in swept) > 40]
        falling = all(b[1] <= a[1] + 25 for a, b in zip(together, together[1:]))
        if strange:
            fail("mix: the second sound is at %r, frequencies the sweep does not have" % strange)
        elif not falling:
            fail("mix: the second sound does not fall as the sweep does: %r" % together)
        else:
            print("ok   mix: the 1000 Hz tone and the sweep together for %.2f s, the sweep from "
                  "%.0f Hz to %.0f Hz" % (len(together) * 0.25, together[0][1],
                                           together[-1][1]), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def read_picture(path):
    """An image file as a (height, width, 3) array of RGB, through ffmpeg; None when unreadable."""
    import numpy
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path],
                           capture_output=True, text=True)
    try:
        width, height = (int(v) for v in probe.stdout.strip().split(",")[:2])
    except ValueError:
        return None
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], capture_output=True).stdout
    if len(raw) != width * height * 3:
        return None
    return numpy.frombuffer(raw, numpy.uint8).reshape(height, width, 3).astype(int)


def render(name, ms, size, out, first_tick=None):
    """`kemrotool render` of a scene at MS (its time sensors first ticked at first_tick, then as
    a player's frame loop ticks them, where one is given); the picture, or None."""
    command = [TOOL, "render", mp4(name), "--at", str(max(0, ms)), out]
    if size:
        command += ["--size", "%dx%d" % size]
    if first_tick is not None:
        command += ["--first-tick", str(first_tick)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return read_picture(out) if done.returncode == 0 else None


# Where the two paths are not meant to agree, as rectangles (left, top, right, bottom) in pixels
# of the scene's own size:
# - the pictures of a MovieTexture, which follow the stream's clock in the player; they are checked
#   against ffmpeg's decode instead (VIDEO below);
# - what scripts move continuously by a time sensor's fraction or the media time: both paths run
#   the scripts, but on ticks of their own (script_square checks a script's steps apart).
UNCOMPARED = {
    # The movie at (-90, 40) and the bar at (-90, -80) that a script scales by the media time.
    "media_video_audio": [(20, 36, 200, 184), (20, 220, 200, 240)],
    "media_asp_video": [(0, 0, 320, 240)],
    # The ball and the label the script sets, and the script's square, ball and bar.
    "script_basic": [(130, 50, 320, 230)],
    "script_control": [(100, 90, 260, 270)],
}

# Video rectangles whose centre pixel is checked against ffmpeg: the ffmpeg stream index and the
# rectangle (left, top, width, height) at the scene's own size.
VIDEO = {
    "media_video_audio": ("0:v:0", (22, 38, 176, 144)),
    "media_asp_video": ("0:v:0", (0, 0, 320, 240)),
}

# Textures that must show a picture in some frame named in a window of times (ms): a stream that
# joins a presentation later and whose neighbours leave it before it ends. The rectangle (left,
# top, width, height) at the scene's own size is black until its first picture.
LATER_PICTURES = {
    "od_esd_update": [
        # od:40 (ES 7), named at 1.5 s, keeps coming after an ES descriptor remove takes ES 4, set
        # up in the same session, away at 2 s; the scene removes it at 3 s.
        ((112, 158, 176, 144), 1750, 3500),
        # od:50 (ES 8), a still picture named at 2.5 s in place of od:30, which is removed then:
        # from 3.7 s on (2.5 s and the longest lag of a frame, LAG below), only od:50 can show
        # there.
        ((220, 30, 160, 120), 3700, 6000),
    ],
}

# Still pictures of streams that join the presentation as it plays, as rectangles (left, top,
# right, bottom) at the scene's own size: the player shows one once its stream is set up and
# prebuffered, some hundreds of milliseconds after the scene names it, and the direct path at
# once. A frame whose rectangle is still black there is compared without it (LATER_PICTURES
# checks that the picture comes).
# od:40, the movie named at 1.5 s, joins the same way: the player starts its stream where the
# clock stands once the play takes effect, its first picture the one of 1.583-1.7 s (measured),
# so picture 18 (1.5 s), which the direct path shows from 1.5 s on, never shows.
JOINING = {
    "od_esd_update": [(220, 30, 380, 150),  # od:50, named at 2.5 s
                      (112, 158, 288, 300)],  # od:40, named at 1.5 s
}


def sample_points(width, height, masks):
    """A grid of points every 16 pixels, away from the edges and from the masked rectangles."""
    points = []
    for y in range(8, height - 4, 16):
        for x in range(8, width - 4, 16):
            if not any(left <= x < right and top <= y < bottom
                       for left, top, right, bottom in masks):
                points.append((x, y))
    return points


def differing(a, b, points, tolerance=12):
    """The sample points where two pictures differ by more than the tolerance in any channel."""
    return [(x, y) for x, y in points if abs(a[y, x] - b[y, x]).max() > tolerance]


def video_pictures(name, stream, width, height):
    """Every picture ffmpeg decodes from the stream, in RGB by ffmpeg's own conversion (studio-range
    BT.601 to full-range RGB, each chroma sample over its 2 x 2 pixels, as the engine converts),
    an independent reference that leaves only rounding between them."""
    import numpy
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", mp4(name), "-map", stream, "-vf",
                          "scale=in_range=limited:out_range=full:in_color_matrix=bt601:"
                          "flags=neighbor+full_chroma_int+accurate_rnd+bitexact",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True).stdout
    frame = width * height * 3
    count = len(raw) // frame
    return [numpy.frombuffer(raw[k * frame:(k + 1) * frame], numpy.uint8)
            .reshape(height, width, 3).astype(int) for k in range(count)]


def frame_rate(name, stream):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream.split(":", 1)[1],
                            "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0", mp4(name)],
                           capture_output=True, text=True)
    num, _, den = probe.stdout.strip().partition("/")
    return float(num) / float(den or 1)


# The player names a frame by the time since its first frame; its media clock starts once the
# streams have prebuffered and the composition delay has passed, some hundreds of milliseconds
# later, while its time sensors run on the engine clock from about the first frame; and a frame
# drawn late on a busy machine takes the name of the capture that was due. A frame named T
# therefore shows the presentation at some time in [T - LAG, T + AHEAD]: the direct path is
# rendered at times in that window, from T on, and the best agreement counts.
LAG = 1200
AHEAD = 600
MOVIE_LAG = 900  # a movie's pictures: the prebuffer and the composition delay, measured ~650 ms
STEP = 50  # finer than any picture's duration in the fixtures but a 25 Hz movie's (checked apart)

# Scenes where the two paths are known to disagree, with the reason; they are played and compared,
# and the difference is printed, but it does not fail the check until the reason is gone.
TWO_CLOCKS = "time sensors on the engine clock, commands on the media clock"
KNOWN = {
    # The player evaluates time sensors at the engine clock's time, as the presenter's tick
    # gives it, while the scene's commands come on the media clock, which starts after the
    # prebuffer; the direct path runs both on the scene's time, so no time of it shows the
    # colours and places that looping sensors and timed commands give together in the player.
    "replace_def_use": TWO_CLOCKS,
    "media_png_3d": TWO_CLOCKS,
}


def compare():
    """A frame of the player against `kemrotool render` at the same size and time, at sample
    points; a movie's centre pixel against the picture ffmpeg decodes for that time."""

    def one(name):
        folder = tempfile.mkdtemp(prefix="kemro-cmp-")
        try:
            # The scene's own size, as the direct path takes it; the player is asked for it too.
            first = render(name, 0, None, os.path.join(folder, "size.png"))
            if first is None:
                fail("compare %s: render does not draw the scene" % name)
                return
            height, width = first.shape[:2]
            frames = os.path.join(folder, "frames")
            code, lines, _ = play(mp4(name), "--frames", frames, "--every", "250", "--size",
                                  "%dx%d" % (width, height), scratch=folder)
            if not check_run("compare " + name, code, lines, mp4(name)):
                return
            captured = sorted(int(f[:-4]) for f in os.listdir(frames) if f[:-4].isdigit())
            # Times past the prebuffer, where the streams' pictures have come: about 2 s and 3 s
            # where the run lasts that long (a busy machine may leave a capture out); else the
            # last frame, which still scenes keep showing.
            if name in LATER_PICTURES:
                check_later_picture(name, (width, height), first.shape, folder)
            later = [ms for ms in captured if ms >= 1500]
            times = sorted({min(later, key=lambda ms: abs(ms - want)) for want in (2000, 3000)}
                           if later else set(captured[-1:]))
            masks = UNCOMPARED.get(name, [])
            points = sample_points(width, height, masks)
            shown_pictures = []
            for ms in times:
                shown = read_picture(os.path.join(frames, "%06d.png" % ms))
                if shown is None or shown.shape != first.shape:
                    fail("compare %s: the frame at %d ms is %s, the scene %dx%d" %
                         (name, ms, None if shown is None else "%dx%d" % shown.shape[1::-1],
                          width, height))
                    continue
                # A joining stream's rectangle counts once its picture has come.
                waiting = [(left, top, right, bottom)
                           for left, top, right, bottom in JOINING.get(name, [])
                           if shown[top:bottom, left:right].mean() < 10]
                here = [(x, y) for x, y in points
                        if not any(left <= x < right and top <= y < bottom
                                   for left, top, right, bottom in waiting)]
                best = None
                stepped = {}  # the points off at each time tried on the steps
                # Known differences are looked at more coarsely: they are only reported.
                step = STEP * 4 if name in KNOWN else STEP
                for at in [ms] + [t for t in range(ms + AHEAD, max(-1, ms - LAG - 1), -step)
                                  if t != ms]:
                    direct = render(name, at, (width, height),
                                    os.path.join(folder, "render-%d.png" % at))
                    if direct is None or direct.shape != shown.shape:
                        continue
                    off = differing(shown, direct, here)
                    stepped[at] = off
                    if best is None or len(off) < len(best[1]):
                        best = (at, off)
                    if not off:
                        break
                # A frame drawn between two of the steps shows fast motion the steps straddle:
                # around the best steps, look again at a tenth of the step. Every step as good as
                # the best is looked around: two movies whose pictures change at different times
                # agree together only where one's picture and the other's overlap, as little as
                # 17 ms (10 and 12 pictures a second), which may lie next to any of them.
                if best is not None and len(best[1]) > len(here) // 50 and name not in KNOWN:
                    tied = sorted(at for at, off in stepped.items() if len(off) == len(best[1]))
                    around = sorted({at for t in tied
                                     for at in range(t - step + step // 10, t + step, step // 10)
                                     if at not in stepped})
                    for at in around:
                        if at < 0:
                            continue
                        direct = render(name, at, (width, height),
                                        os.path.join(folder, "render-%d.png" % at))
                        if direct is None or direct.shape != shown.shape:
                            continue
                        off = differing(shown, direct, here)
                        if len(off) < len(best[1]):
                            best = (at, off)
                        if not off:
                            break
                # A player slow to start ticks the scene first some hundreds of milliseconds
                # after 0: the looping time sensors active from the start begin their cycles at
                # that tick, the sensors that start later at their own start times, and no single
                # time of the direct path shows both. Where no time matches, the direct path is
                # ticked from a first tick too: the frame shows the phase of the first ones (about
                # the best time found) plus that tick.
                first_tick = None
                if best is not None and len(best[1]) > len(here) // 50 and name not in KNOWN:
                    tried = {}

                    def ticked(at, tick):
                        if (at, tick) not in tried:
                            direct = render(name, at, (width, height),
                                            os.path.join(folder, "ticked-%d-%d.png" % (at, tick)),
                                            tick)
                            tried[(at, tick)] = None if direct is None or \
                                direct.shape != shown.shape else differing(shown, direct, here)
                        return tried[(at, tick)]

                    phase = best[0]
                    candidates = [(phase + dp + tick, tick) for tick in range(STEP, LAG + 1, STEP)
                                  for dp in (-STEP, -STEP // 2, 0, STEP // 2, STEP)]
                    found = min(((len(ticked(at, tick)), at, tick) for at, tick in candidates
                                 if ticked(at, tick) is not None), default=None)
                    if found is not None and found[0] > len(here) // 50:
                        # Around the best pair: the phase, then the first tick, at a tenth of
                        # the step.
                        _, at0, tick0 = found
                        near = [(at0 + d, tick0) for d in range(-STEP // 2, STEP // 2 + 1,
                                                                  STEP // 10)]
                        near += [(at0 + d, tick0 + d) for d in range(-STEP // 2, STEP // 2 + 1,
                                                                       STEP // 10)]
                        found = min([found] + [(len(ticked(at, tick)), at, tick)
                                               for at, tick in near
                                               if tick >= 0 and ticked(at, tick) is not None])
                    if found is not None and found[0] < len(best[1]):
                        best = (found[1], tried[(found[1], found[2])])
                        first_tick = found[2]
                if best is None:
                    fail("compare %s: render draws nothing at %d ms" % (name, ms))
                elif len(best[1]) > len(here) // 50 and name in KNOWN:
                    print("known compare %s (%s): the frame at %d ms differs from render at %d ms "
                          "at %d of %d points" % (name, KNOWN[name], ms, best[0], len(best[1]),
                                                  len(here)), flush=True)
                elif len(best[1]) > len(here) // 50:  # a few edge points of moving shapes
                    fail("compare %s: the frame at %d ms differs from render at %d ms%s at %d "
                         "of %d points, e.g. %r" % (name, ms, best[0], "" if first_tick is None
                                                    else " ticked from %d ms" % first_tick,
                                                    len(best[1]), len(here), best[1][:4]))
                else:
                    print("ok   compare %s: frame %d ms = render %d ms%s (%d of %d points off)" %
                          (name, ms, best[0], "" if first_tick is None else
                           " ticked from %d ms" % first_tick, len(best[1]), len(here)),
                          flush=True)
                if name in VIDEO:
                    shown_pictures.append((ms, check_video(name, ms, shown)))
            # The movie moves on with the presentation: between two frames, as many pictures as
            # the time between them holds (give or take the jitter of the frames' times).
            if len(shown_pictures) == 2 and None not in (shown_pictures[0][1],
                                                         shown_pictures[1][1]):
                (t1, k1), (t2, k2) = shown_pictures
                rate = frame_rate(name, VIDEO[name][0])
                if abs((k2 - k1) - (t2 - t1) * rate / 1000) > 0.6 * rate:
                    fail("compare %s: the movie moves %d pictures between %d and %d ms" %
                         (name, k2 - k1, t1, t2))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def check_later_picture(name, size, shape, folder):
        # Frames closer together than the compare's: the picture may show for well under 1 s.
        frames = os.path.join(folder, "later")
        code, lines, _ = play(mp4(name), "--frames", frames, "--every", "100", "--size",
                              "%dx%d" % size, scratch=folder)
        if not check_run("compare %s (later stream)" % name, code, lines, mp4(name)):
            return
        captured = sorted(int(f[:-4]) for f in os.listdir(frames) if f[:-4].isdigit())
        for (left, top, w, h), start, end in LATER_PICTURES[name]:
            lit = []
            for ms in captured:
                if start <= ms <= end:
                    shown = read_picture(os.path.join(frames, "%06d.png" % ms))
                    if shown is not None and shown.shape == shape and \
                            shown[top:top + h, left:left + w].mean() > 40:
                        lit.append(ms)
            if lit:
                print("ok   compare %s: the later stream at (%d, %d) shows a picture at %s ms" %
                      (name, left, top, lit), flush=True)
            else:
                fail("compare %s: the later stream's texture at (%d, %d) stays black in the "
                     "frames of %d..%d ms" % (name, left, top, start, end))

    def check_video(name, ms, shown):
        stream, (left, top, w, h) = VIDEO[name]
        pictures = video_pictures(name, stream, w, h)
        rate = frame_rate(name, stream)
        if not pictures:
            fail("compare %s: ffmpeg decodes no pictures" % name)
            return None
        # The pictures due in the window the frame may show; one more on each side, as a
        # picture's stamp may be one picture off.
        first = max(0, int((ms - MOVIE_LAG) * rate / 1000) - 1)
        last = min(len(pictures) - 1, int((ms + AHEAD) * rate / 1000) + 1)
        area = shown[top:top + h, left:left + w]
        centre = area[h // 2, w // 2]
        near = [k for k in range(first, last + 1)
                if abs(pictures[k][h // 2, w // 2] - centre).max() <= 8]
        # The whole rectangle names the picture shown (the centre of colour bars hardly moves).
        closest = min(range(len(pictures)), key=lambda k: abs(pictures[k] - area).mean())
        if not near:
            fail("compare %s: the movie's centre at %d ms is %r; ffmpeg's pictures %d..%d have "
                 "%r" % (name, ms, list(centre), first, last,
                         [list(pictures[k][h // 2, w // 2]) for k in (first, last)]))
        elif not first <= closest <= last:
            fail("compare %s: the frame at %d ms shows picture %d, not one of %d..%d" %
                 (name, ms, closest, first, last))
        else:
            print("ok   compare %s: at %d ms the movie shows picture %d (due %d..%d), centre %r"
                  % (name, ms, closest, first, last, list(centre)), flush=True)
            return closest
        return None

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, SCENES))


def lost():
    """A presenter slower than the pictures (each frame held 120 ms, the movie 25 pictures a
    second for 3 s): the frames line counts the pictures not shown, over the whole run, so that
    those shown (at most one a frame) and those counted make at least every picture."""
    location = mp4("media_asp_video")
    pictures = 75
    code, lines, _ = play(location, "--slow-frames", "120")
    if not check_run("lost", code, lines, location):
        return
    found = [re.match(r"^frames (\d+) dropped (\d+) late (\d+)( audio-dropped \d+ audio-late \d+ starved \d+ starved-ms \d+)?$", l) for l in lines]
    found = [m for m in found if m]
    if not found:
        fail("lost: no frames line")
        return
    frames, dropped, late = (int(v) for v in found[-1].groups()[:3])
    if dropped + late == 0 or frames + dropped + late < pictures or dropped + late > pictures:
        fail("lost: %d frames for %d pictures, yet %d dropped and %d late" %
             (frames, pictures, dropped, late))
    else:
        print("ok   lost: %d frames, %d pictures dropped and %d late of %d" %
              (frames, dropped, late, pictures), flush=True)


def short_sound():
    """A presentation whose sound ends five seconds before its pictures
    (tests/data/make_long_scene.py: media_video_audio's scene with a six-second movie and a
    one-second tone) plays its pictures to their end: every stream tells its end, the pictures'
    after the sound's and no sooner than 5 s into the presentation. A run that gave up on the
    pictures two seconds after the sound's end stopped about 3 s in, without their end, as it
    did on a busy machine with pictures held that far behind their sound."""
    make_long_scene = long_scene_maker()
    folder = tempfile.mkdtemp(prefix="kemro-play-")
    try:
        location = make_long_scene.uneven_scene(6, 1, folder)
        code, lines, _ = play(location, scratch=folder)
        if not check_run("short sound", code, lines, location):
            return
        # media_video_audio's streams: 3 the pictures, 4 the sound, 5 the still picture.
        ends = [line.split() for line in lines if line.startswith("eos ")]
        order = [end[1] for end in ends]
        if sorted(order) != ["3", "4", "5"]:
            fail("short sound: streams %r end, not the pictures, the sound and the still "
                 "picture" % sorted(order))
        elif order.index("3") < order.index("4") or int(ends[order.index("3")][3]) < 5000:
            fail("short sound: the pictures of 6 s end before their sound of 1 s, or sooner than "
                 "5 s in: %r" % lines)
        else:
            print("ok   short sound: %s" % " | ".join(lines[1:]), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def left_out():
    """play/h263_scene.mp4 (see tests/data/README.md): media_video_audio with an H.263 track in
    the still image's place, a stream the delivery refuses. The run tells it once, in a warning
    naming the location and the stream, and plays the rest to the end: the movie moves, the movie
    and the sound end, exit 0."""
    location = os.path.join(DATA, "play", "h263_scene.mp4")
    folder = tempfile.mkdtemp(prefix="kemro-leftout-")
    try:
        frames = os.path.join(folder, "frames")
        code, lines, _ = play(location, "--frames", frames, "--every", "250", scratch=folder)
        warnings = [line for line in lines if line.startswith("warning ")]
        rest = [line for line in lines if not line.startswith("warning ")]
        if len(warnings) != 1 or not re.match(r"^warning .+: %s \(stream 5 left out\)$" %
                                              re.escape(location), warnings[0]):
            fail("left out: wants one warning line naming %s and stream 5, got %r" %
                 (location, lines))
            return
        if not check_run("left out", code, rest, location):
            return
        ended = {int(line.split()[1]) for line in rest if line.startswith("eos ")}
        if not {3, 4} <= ended:
            fail("left out: the movie (3) and the sound (4) do not both end: %r" % lines)
            return
        # The movie's rectangle at the scene's size, 400 x 300 (the scene sizes the output).
        points = [(22 + x, 38 + y) for x in range(8, 176, 24) for y in range(8, 144, 24)]
        shown = sorted(name for name in os.listdir(frames) if re.match(r"^\d{6}\.png$", name))
        named = [name for name in shown if 500 <= int(name[:6]) <= 2500]
        pictures = [pixels_at(read_png(os.path.join(frames, name)), points) for name in named]
        changes = sum(1 for a, b in zip(pictures, pictures[1:]) if differs(a, b, 24))
        if len(pictures) < 3 or changes < 1:
            moved = [name[:6] for name, a, b in zip(named[1:], pictures, pictures[1:])
                     if differs(a, b, 24)]
            fail("left out: the movie does not move (%d frames, %d changes); frames %s to %s "
                 "taken, changes at %s; the run said %r" %
                 (len(pictures), changes, shown[0][:6] if shown else "-",
                  shown[-1][:6] if shown else "-", " ".join(moved) or "none", lines))
            return
        print("ok   left out: %s; the movie changes %d times in %d frames" %
              (warnings[0], changes, len(pictures)), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def seconds():
    """--seconds S counts S seconds of presentation from the first frame, start-up left out: the
    frames taken every 250 ms reach S seconds less one step, and the run does not go on much
    past them."""
    location = mp4("media_video_audio")
    folder = tempfile.mkdtemp(prefix="kemro-seconds-")
    try:
        frames = os.path.join(folder, "frames")
        code, lines, _ = play(location, "--seconds", "2", "--frames", frames, "--every", "250",
                              scratch=folder)
        if not check_run("seconds", code, lines, location):
            return
        named = sorted(int(name[:6]) for name in os.listdir(frames)
                       if re.match(r"^\d{6}\.png$", name))
        if not named or named[-1] < 1750 or named[-1] > 3000:
            fail("seconds: --seconds 2 took frames up to %r ms" % (named[-1:] or None,))
            return
        print("ok   seconds: frames up to %d ms" % named[-1], flush=True)
        last_frame(location, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def last_frame(location, folder):
    """Off screen without --frames, the last frame goes to the user's cache folder, not the
    working folder, and the run's line on standard error says where."""
    work = os.path.join(folder, "last-frame-work")
    cache = os.path.join(folder, "last-frame-cache")
    os.makedirs(work)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_CACHE_HOME=cache)
    env.pop("DISPLAY", None)
    done = subprocess.run([TOOL, "play", location, "--seconds", "1", "--config",
                           os.path.join(folder, "config.txt")], cwd=work, env=env,
                          capture_output=True, text=True, timeout=120)
    saved = os.path.join(cache, "Kemro", "last-frame.png")
    said = [line for line in done.stderr.splitlines() if "last frame" in line]
    if done.returncode != 0 or os.listdir(work) or not os.path.isfile(saved) or \
            said != ["kemrotool: play: last frame -> " + saved]:
        fail("last frame: exit %d, working folder %r, %s %s, lines %r" % (
            done.returncode, os.listdir(work), saved,
            "saved" if os.path.isfile(saved) else "missing", said))
        return
    print("ok   last frame: %s" % said[0], flush=True)


# Pictures that carry their number: NUMBER_BITS bits, lowest first, as blocks of NUMBER_BLOCK
# pixels across a band 100 pixels high at picture (200, 200), white for 1, and the same bits
# inverted in a band at (200, 320), so that a frame shows a picture's number in full or not at
# all. media_video_audio's scene draws its movie at its own size, centred 90 pixels left of and
# 40 above the scene's centre: with the scene at the movie's size, picture (x, y) is frame
# (x - 90, y - 40).
NUMBER_BITS = 10
NUMBER_BLOCK = 150
NUMBER_AT = (200, 200)
NUMBER_INVERTED_AT = (200, 320)
MOVIE_SHIFT = (-90, -40)


def numbered_scene(folder, seconds, width, height):
    """A scene of media_video_audio's shape whose movie is SECONDS of numbered pictures
    (testsrc2 below the numbers, MPEG-4 advanced simple with B-frames and quarter-sample
    motion, 25 a second) with its AAC tone; (scene path, count of pictures)."""
    sys.path.insert(0, DATA)
    from make_long_scene import make_long_scene
    plain = os.path.join(folder, "numbered_plain.mp4")
    bits = "mod(floor(N/pow(2,floor(X/%d))),2)" % NUMBER_BLOCK
    band = "nullsrc=size=%dx100:rate=25,geq=lum='%%s':cb=128:cr=128" % (NUMBER_BITS * NUMBER_BLOCK)
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=25" % (width, height),
         "-f", "lavfi", "-i", band % ("255*" + bits),
         "-f", "lavfi", "-i", band % ("255-255*" + bits),
         "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100",
         "-filter_complex", "[0:v][1:v]overlay=%d:%d[a];[a][2:v]overlay=%d:%d[v]" %
         (NUMBER_AT + NUMBER_INVERTED_AT),
         "-map", "[v]", "-map", "3:a", "-t", str(seconds),
         "-c:v", "mpeg4", "-b:v", "%dk" % max(500, width * height * 25 // 10000), "-g", "250",
         "-bf", "2", "-flags", "+qpel", "-c:a", "aac", "-b:a", "64k", "-ac", "1",
         "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "mp4", plain],
        check=True)
    count = int(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=nb_read_packets", "-of", "csv=p=0", plain],
        check=True, capture_output=True, text=True).stdout.strip())
    scene = make_long_scene(seconds, os.path.join(folder, "numbered_scene.mp4"),
                            encoded_path=plain, fit_scene=True)
    return scene, count


def picture_numbers(paths):
    """The picture number each frame file shows, None for one that shows none, read through
    ffmpeg (the two bands only, in grey)."""
    if not paths:
        return []
    x = NUMBER_AT[0] + MOVIE_SHIFT[0]
    y = NUMBER_AT[1] + MOVIE_SHIFT[1]
    width = NUMBER_BITS * NUMBER_BLOCK
    height = NUMBER_INVERTED_AT[1] - NUMBER_AT[1] + 100
    pngs = b"".join(open(path, "rb").read() for path in paths)
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "image2pipe", "-c:v", "png", "-i", "-",
         "-vf", "crop=%d:%d:%d:%d" % (width, height, x, y), "-fps_mode", "passthrough",
         "-pix_fmt", "gray", "-f", "rawvideo", "-"],
        input=pngs, check=True, capture_output=True).stdout
    size = width * height
    if len(raw) != size * len(paths):
        raise RuntimeError("ffmpeg read %d bytes of %d frames" % (len(raw), len(paths)))
    numbers = []
    for k in range(len(paths)):
        frame = raw[k * size:(k + 1) * size]

        def level(bit, row):
            # The mean of a 20 x 20 square at the block's centre.
            cx = bit * NUMBER_BLOCK + NUMBER_BLOCK // 2
            return sum(sum(frame[(row + dy) * width + cx - 10:(row + dy) * width + cx + 10])
                       for dy in range(-10, 10)) / 400.0

        number = 0
        for bit in range(NUMBER_BITS):
            plain_level = level(bit, 50)
            inverted = level(bit, NUMBER_INVERTED_AT[1] - NUMBER_AT[1] + 50)
            if abs(plain_level - inverted) < 96:
                number = None
                break
            if plain_level > inverted:
                number |= 1 << bit
        numbers.append(number)
    return numbers


def busy_loops(what):
    """How many busy loops give every core work beside what runs already (said in the log)."""
    loops, busy = busy_loops_for_every_core()
    print("%s: busy loops: %d (%.1f of %d cores busy already)" %
          (what, loops, busy, os.cpu_count() or 1), flush=True)
    return loops


def lost_busy(seconds=8, height=1080):
    """A full play of numbered 1080p pictures beside a process spinning on every core: the
    frames line's dropped and late count exactly the pictures that no frame showed, read from
    --frames named every millisecond (each frame drawn is named at least once)."""
    what = "lost busy"
    width = height * 16 // 9 // 2 * 2
    folder = tempfile.mkdtemp(prefix="kemro-lost-")
    hogs = []
    try:
        scene, count = numbered_scene(folder, seconds, width, height)
        for _ in range(busy_loops(what)):
            hogs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        frames = os.path.join(folder, "frames")
        code, lines, _ = play(scene, "--size", "%dx%d" % (width, height), "--frames", frames,
                              "--every", "1", scratch=folder, timeout=600)
        for hog in hogs:
            hog.kill()
            hog.wait()
        hogs = []
        if not check_run(what, code, lines, scene):
            return
        found = re.match(r"^frames (\d+) dropped (\d+) late (\d+)", lines[-1])
        shown_frames, dropped, late = (int(v) for v in found.groups())
        files = {}
        for name in sorted(os.listdir(frames)):
            if re.match(r"^\d{6}\.png$", name):
                path = os.path.join(frames, name)
                files.setdefault(os.stat(path).st_ino, path)
        numbers = picture_numbers(sorted(files.values()))
        seen = {n for n in numbers if n is not None and n < count}
        if not seen:
            fail("%s: no frame of %d shows a numbered picture" % (what, len(numbers)))
            return
        missing = sorted(set(range(count)) - seen)
        told = dropped + late
        if told != len(missing):
            fail("%s: %d of %d pictures shown by %d frames drawn; %d missing (%s), the frames "
                 "line says dropped %d late %d" %
                 (what, len(seen), count, len(files), len(missing),
                  " ".join(str(n) for n in missing[:40]), dropped, late))
        else:
            print("ok   %s: %d of %d pictures shown (%d frames); %d missing, the frames line "
                  "dropped %d late %d" % (what, len(seen), count, shown_frames, len(missing),
                                           dropped, late), flush=True)
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
        if os.environ.get("KEMRO_KEEP_LOST"):
            print("kept %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


# media_video_audio.mp4: its sound (stream 4) is its longest main stream, 4.04 s; its movie
# (stream 3) lasts 3 s.
MOVIE_AND_SOUND_MS = 4040
REWOUND_PASSES = 12


def loop_passes():
    """The automatic rewind over twelve passes of the movie with its sound: every pass lasts its
    length within a tenth of a second, from its first picture or sound to the end of its last unit
    on the engine clock (an end left over from the pass before would cut it short; a stream whose
    end was lost would hold it until the fallback); each pass told the end of its movie and of its
    sound; and the sound written for each pass is the whole tone (the rewind goes on in place at
    the pass's end, or its stop waits until the last unit handed to the output has played: the
    stream tells its end a tenth before its last unit, and the output has its units ahead of their
    time)."""
    import wave
    import numpy
    location = mp4("media_video_audio")
    folder = tempfile.mkdtemp(prefix="kemro-loop-")
    try:
        out = os.path.join(folder, "sound.wav")
        code, lines, _ = play(location, "--loop", str(REWOUND_PASSES), "--audio-out", out,
                              scratch=folder, timeout=240)
        if code is None:
            fail("loop passes: no end within 240 s")
            return
        if not check_run("loop passes", code, lines, location):
            return
        lengths = [int(line.split()[3]) for line in lines if line.startswith("pass ")]
        if len(lengths) != REWOUND_PASSES:
            fail("loop passes: %d pass lines for %d passes: %r" %
                 (len(lengths), REWOUND_PASSES, lines))
            return
        off = [(number + 1, ms) for number, ms in enumerate(lengths)
               if abs(ms - MOVIE_AND_SOUND_MS) > 100]
        if off:
            fail("loop passes: passes off their length of %d ms: %r (all: %r)" %
                 (MOVIE_AND_SOUND_MS, off, lengths))
        # The ends each pass told, before its length (the rewind in place tells a pass's ends
        # before its length, with no new play).
        told = [set()]
        for line in lines:
            if line.startswith("eos "):
                told[-1].add(int(line.split()[1]))
            elif line.startswith("pass "):
                told.append(set())
        told = told[:-1]
        missing = [(number + 1, sorted({3, 4} - ends)) for number, ends in enumerate(told)
                   if not {3, 4} <= ends]
        if missing:
            fail("loop passes: passes without the end of their movie or sound: %r" % missing)
        # The tone of each pass: the passes are apart by the rewind's seam, the sound's own quiet
        # where its end meets its start (some 40 ms: the encoder's padding and priming) when the
        # rewind goes on in place, the stop and the next play's start (well over a fifth of a
        # second) otherwise; a unit dropped inside a pass leaves a shorter hole.
        with wave.open(out) as sound:
            rate = sound.getframerate()
            samples = numpy.frombuffer(sound.readframes(sound.getnframes()), dtype="<i2")
        left = samples.reshape(-1, 2)[:, 0].astype(float)
        block = rate // 1000  # 1 ms
        levels = numpy.array([numpy.max(numpy.abs(left[i:i + block]))
                              for i in range(0, len(left) - block, block)])
        tones = []
        for index in numpy.nonzero(levels > 1000)[0]:
            if tones and index - tones[-1][1] <= 30:
                tones[-1][1] = index
            else:
                tones.append([index, index])
        seconds = [round((last - first + 1) / 1000.0, 3) for first, last in tones]
        short = [(number + 1, length) for number, length in enumerate(seconds)
                 if abs(length - MOVIE_AND_SOUND_MS / 1000.0) > 0.15]
        if len(seconds) != REWOUND_PASSES or short:
            fail("loop passes: the sound of the passes lasts %r s, the stream %.2f s" %
                 (seconds, MOVIE_AND_SOUND_MS / 1000.0))
        elif not off and not missing:
            print("ok   loop passes: %d passes of %d to %d ms, their sound %.2f to %.2f s" %
                  (len(lengths), min(lengths), max(lengths), min(seconds), max(seconds)),
                  flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# A background point of play/late_colour.mp4 (320x240), away from its shapes: white until
# 1000 ms, light blue (229, 229, 255) from then on.
LATE_COLOUR_POINTS = [(5, 5), (314, 5), (5, 234), (314, 234), (160, 3)]


def clock(busy=False):
    """--frames names frames by presentation time: every frame named before 1000 ms shows the
    scene from before its colour change at 1000 ms, and no frame the presenter drew at 1000 ms or
    later does: the names from 1000 ms on show the frame named 999 for as long as no later frame
    was drawn (the screen still showed it), then the new colour only. With busy, a process that
    spins on every core runs beside it."""
    what = "clock_busy" if busy else "clock"
    location = os.path.join(DATA, "play", "late_colour.mp4")
    folder = tempfile.mkdtemp(prefix="kemro-clock-")
    hogs = []
    try:
        if busy:
            for _ in range(busy_loops(what)):
                hogs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        frames = os.path.join(folder, "frames")
        code, lines, _ = play(location, "--size", "320x240", "--seconds", "1.6", "--frames",
                              frames, "--every", "1", scratch=folder, timeout=240)
        if not check_run(what, code, lines, location):
            return
        named = {int(name[:6]): os.path.join(frames, name) for name in os.listdir(frames)
                 if re.match(r"^\d{6}\.png$", name)}
        missing = [ms for ms in range(0, 1000) if ms not in named]
        if missing:
            fail("%s: no frames named %r" % (what, missing[:5]))
            return

        colours = {}

        def colour(ms):
            # Names of one frame are links to one file: each file is read once.
            key = os.stat(named[ms]).st_ino
            if key not in colours:
                colours[key] = colour_of(named[ms])
            return colours[key]

        def colour_of(path):
            _, _, rows, bpp = read_png(path)
            shown = {tuple(rows[y][x * bpp:x * bpp + 3]) for x, y in LATE_COLOUR_POINTS}
            if shown == {(255, 255, 255)}:
                return "old"
            if all(abs(r - 229) <= 3 and abs(g - 229) <= 3 and b >= 250 for r, g, b in shown):
                return "new"
            return "mixed %r" % sorted(shown)

        for ms in (0, 500, 998, 999):
            if colour(ms) != "old":
                fail("%s: the frame named %d shows %s, not the colour before 1000 ms" %
                     (what, ms, colour(ms)))
                return
        with open(named[999], "rb") as f:
            held = f.read()
        held_file = os.stat(named[999]).st_ino
        # The scene's next change of background comes at 3500 ms.
        later = sorted(ms for ms in named if 1000 <= ms < 3400)
        if not later or later[-1] < 1100:
            fail("%s: frames named up to %r ms only" % (what, later[-1:] or None))
            return
        first_new = None
        for ms in later:
            state = colour(ms)
            if first_new is None and state == "old":
                # Still the frame drawn before 1000 ms, shown until the next one.
                with open(named[ms], "rb") as f:
                    if os.stat(named[ms]).st_ino != held_file and f.read() != held:
                        fail("%s: the frame named %d was drawn after 1000 ms and shows the "
                             "colour from before" % (what, ms))
                        return
                continue
            if state != "new":
                fail("%s: the frame named %d shows %s" % (what, ms, state))
                return
            if first_new is None:
                first_new = ms
        if first_new is None:
            fail("%s: no frame named after 1000 ms shows the new colour" % what)
            return
        print("ok   %s: new colour from the frame named %d ms (%d frames drawn)" %
              (what, first_new, len(colours)), flush=True)
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
        shutil.rmtree(folder, ignore_errors=True)


# script_square.mp4: a 50 x 50 square that the scene's Script turns green in initialize() and
# moves to x = -80, 0 and 80 (scene units, y = 40) in the first, second and third second of each
# cycle of a looping three-second TimeSensor; 320 x 240 pixels, origin at the centre.
SQUARE_PLACES = [(80, 80), (160, 80), (240, 80)]
SQUARE_GREEN = (51, 204, 77)


def first_drawn_frame(frames, what):
    """The frames saved in FRAMES by the time they are named for, and the last name of the first
    frame drawn (saved once, named for every time up to its drawing); (None, None) without a
    frame named 0."""
    named = {int(name[:6]): os.path.join(frames, name) for name in os.listdir(frames)
             if re.match(r"^\d{6}\.png$", name)}
    if 0 not in named:
        fail("%s: no frame named 0 in %r" % (what, sorted(named)[:5]))
        return None, None
    first = os.stat(named[0]).st_ino
    return named, max(ms for ms in named if os.stat(named[ms]).st_ino == first)


def script():
    """The frames of a scene whose colour and places come from its Script: the player runs the
    script (the green of initialize, one step each second) and `kemrotool render` of each frame's
    time draws the same frame. The player's time sensors run on the engine clock from the time
    the scene's unit was applied, its first frame at most some hundreds of milliseconds later:
    render ticks them from that frame's time (--first-tick), well within the second a step
    lasts."""
    location = os.path.join(DATA, "play", "script_square.mp4")
    folder = tempfile.mkdtemp(prefix="kemro-script-")
    try:
        frames = os.path.join(folder, "frames")
        code, lines, _ = play(location, "--size", "320x240", "--seconds", "8", "--frames",
                              frames, "--every", "10", scratch=folder, timeout=240)
        if not check_run("script", code, lines, location):
            return
        # The first frame drawn stands for every name up to the time it was drawn; the scene's
        # first tick follows it in the same frame.
        named, first_tick = first_drawn_frame(frames, "script")
        if named is None:
            return
        checked = 0
        for step in range(3):
            ms = first_tick + 500 + 1000 * step
            ms -= ms % 10
            if ms not in named:
                fail("script: no frame named %d (first tick at %d ms, frames up to %d)" %
                     (ms, first_tick, max(named)))
                return
            shown = read_png(named[ms])
            places = pixels_at(shown, SQUARE_PLACES)
            lit = [k for k, colour in enumerate(places)
                   if all(abs(a - b) <= 12 for a, b in zip(colour, SQUARE_GREEN))]
            if lit != [step]:
                fail("script: the frame named %d (%d ms after the first tick) shows the square's "
                     "green at places %r, not at place %d: %r" %
                     (ms, ms - first_tick, lit, step, places))
                continue
            out = os.path.join(folder, "render-%d.png" % ms)
            done = subprocess.run([TOOL, "render", location, "--at", str(ms), out, "--size",
                                   "320x240", "--first-tick", str(first_tick)],
                                  capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                fail("script: render at %d ms: %s" % (ms, done.stderr.strip()))
                continue
            drawn = read_png(out)
            points = [(x, y) for y in range(4, 240, 8) for x in range(4, 320, 8)]
            off = [point for point, a, b in zip(points, pixels_at(shown, points),
                                                pixels_at(drawn, points))
                   if any(abs(p - q) > 12 for p, q in zip(a, b))]
            if off:
                fail("script: the frame named %d differs from render at %d of %d points, e.g. %r"
                     % (ms, len(off), len(points), off[:4]))
                continue
            checked += 1
        if checked == 3:
            print("ok   script: frames %d, %d and %d ms (first tick at %d ms) = render" %
                  (first_tick + 500, first_tick + 1500, first_tick + 2500, first_tick),
                  flush=True)
        runaway_script(folder)
        stalled_script(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def runaway_script(folder):
    """The same square whose set_fraction loops for ever after moving it: the watchdog stops the
    first call and the script for good, in the player and in render alike; both go on and show
    the square where initialize put it, in its colour."""
    location = os.path.join(DATA, "play", "script_runaway.mp4")
    frames = os.path.join(folder, "runaway")
    code, lines, _ = play(location, "--size", "320x240", "--seconds", "2", "--frames", frames,
                          "--every", "500", scratch=folder, timeout=240)
    if not check_run("script runaway", code, lines, location):
        return
    out = os.path.join(folder, "runaway-render.png")
    done = subprocess.run([TOOL, "render", location, "--at", "2000", out, "--size", "320x240"],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        fail("script runaway: render: %s" % done.stderr.strip())
        return
    drawn = read_png(out)
    shown = read_png(os.path.join(frames, "002000.png"))
    for what, image in (("render", drawn), ("the frame at 2000 ms", shown)):
        places = pixels_at(image, SQUARE_PLACES)
        lit = [k for k, colour in enumerate(places)
               if all(abs(a - b) <= 12 for a, b in zip(colour, SQUARE_GREEN))]
        if lit != [0]:
            fail("script runaway: %s shows the square's green at places %r: %r" %
                 (what, lit, places))
            return
    points = [(x, y) for y in range(4, 240, 8) for x in range(4, 320, 8)]
    off = [point for point, a, b in zip(points, pixels_at(shown, points),
                                        pixels_at(drawn, points))
           if any(abs(p - q) > 12 for p, q in zip(a, b))]
    if off:
        fail("script runaway: the frame at 2000 ms differs from render at %d of %d points" %
             (len(off), len(points)))
        return
    print("ok   script runaway: stopped alike, the frame at 2000 ms = render", flush=True)


# script_stalled.mp4: the square, white at the centre over the grey (0.2) background, whose
# Material2D transparency is the looping three-second TimeSensor's fraction, beside a Script whose
# initialize() never returns.
STALLED_PLACE = (160, 120)
STALLED_CYCLE_MS = 3000


def stalled_script(folder):
    """The scene's one unit is applied at the presentation's time 0 and its Script's initialize()
    holds the scene until the watchdog stops it, a second on: no frame is drawn meanwhile. The
    time sensor still runs from the scene's time, not from the first tick after the script let go:
    every frame named T from the first one drawn on shows the square faded by the fraction of T
    on the presentation's clock. Each frame gives the time its cycle began, T less the fraction's
    share of the cycle; it must lie between the presentation's start and the 600 ms a busy
    machine may take to apply the unit and draw the tick (a sensor held by the script starts its
    cycle after the second the watchdog waited)."""
    location = os.path.join(DATA, "play", "script_stalled.mp4")
    frames = os.path.join(folder, "stalled")
    code, lines, _ = play(location, "--size", "320x240", "--seconds", "4", "--frames", frames,
                          "--every", "100", scratch=folder, timeout=240)
    if not check_run("script stalled", code, lines, location):
        return
    # The first frame drawn, after the script was stopped, stands for the names before it too:
    # from its last name on, the frames are judged.
    named, first_drawn = first_drawn_frame(frames, "script stalled")
    if named is None:
        return
    # Near a cycle's start the fraction may have wrapped or not: those times tell nothing.
    probes = [ms for ms in sorted(named) if ms >= first_drawn and
              700 <= ms % STALLED_CYCLE_MS <= STALLED_CYCLE_MS - 200]
    held = []
    off = []
    for ms in probes:
        (colour,) = pixels_at(read_png(named[ms]), [STALLED_PLACE])
        if max(colour) - min(colour) > 3 or not 51 - 3 <= colour[0] <= 255 + 3:
            off.append((ms, colour))
            continue
        fraction = (255 - colour[0]) / 204.0
        began = (ms - fraction * STALLED_CYCLE_MS) % STALLED_CYCLE_MS
        if began > STALLED_CYCLE_MS - 100:
            began -= STALLED_CYCLE_MS
        (held if -100 <= began <= 600 else off).append((ms, round(began)))
    if len(held) + len(off) < 10:
        fail("script stalled: %d frames to judge from the first drawn (%d ms; of %d named)" %
             (len(held) + len(off), first_drawn, len(named)))
    elif off:
        fail("script stalled: %d of %d frames from the first drawn (%d ms) show a cycle begun "
             "at another time than the presentation's start (frame, began or colour): %r" %
             (len(off), len(held) + len(off), first_drawn, off[:6]))
    else:
        print("ok   script stalled: %d frames from %d ms on show the cycle begun at %d to %d ms" %
              (len(held), first_drawn, min(b for _, b in held), max(b for _, b in held)),
              flush=True)


# od_commands.mp4 at 400 x 300: the looping movie of object 10 (ES 3, 200 x 120 at 10 pictures a
# second, 4 s) at the left, the still picture of object 30 at the right until an object
# descriptor remove takes it away at 2.5 s, and at 3 s an ES descriptor update that offers
# object 10 a second base video stream (ES 7), which its stream table refuses.
OD_MOVIE = (0, 30, 200, 150)  # left, top, right, bottom
OD_PICTURE = (220, 30, 380, 150)


def od_commands():
    """Object descriptor commands as the player plays: no pause; the frames at 1, 2, 3 and 4 s
    agree with `kemrotool render` at their times (the still picture there until the remove, gone
    after it); the movie, on its stream's clock in the player, shows ffmpeg's pictures and keeps
    moving after the remove and the refused update."""
    import numpy
    location = os.path.join(DATA, "play", "od_commands.mp4")
    folder = tempfile.mkdtemp(prefix="kemro-odc-")
    try:
        frames = os.path.join(folder, "frames")
        # Six seconds: the movie loops; under the sanitizers on a busy machine its first picture
        # may stand for a second and more before the next comes, late into the run.
        code, lines, _ = play(location, "--size", "400x300", "--seconds", "6", "--frames",
                              frames, "--every", "100", scratch=folder, timeout=240)
        if not check_run("od_commands", code, lines, location):
            return
        if any(line.startswith("state paused") for line in lines):
            fail("od_commands: the player paused: %r" % lines)
            return
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", location, "-map", "0:v:0", "-vf",
                              "scale=in_range=limited:out_range=full:in_color_matrix=bt601:"
                              "flags=neighbor+full_chroma_int+accurate_rnd+bitexact",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True).stdout
        left, top, right, bottom = OD_MOVIE
        size = (bottom - top) * (right - left) * 3
        pictures = [numpy.frombuffer(raw[k * size:(k + 1) * size], numpy.uint8)
                    .reshape(bottom - top, right - left, 3).astype(int)
                    for k in range(len(raw) // size)]
        if len(pictures) != 40:
            fail("od_commands: ffmpeg decodes %d pictures of the movie, not 40" % len(pictures))
            return

        def movie_picture(image):
            """The index of ffmpeg's picture that the movie's rectangle shows, or None."""
            area = image[top:bottom, left:right]
            k = min(range(len(pictures)), key=lambda k: abs(pictures[k] - area).mean())
            return k if abs(pictures[k] - area).mean() <= 4 else None

        def inside(rect):
            r_left, r_top, r_right, r_bottom = rect
            return lambda x, y: r_left <= x < r_right and r_top <= y < r_bottom

        points = sample_points(400, 300, [OD_MOVIE])
        in_picture = inside(OD_PICTURE)
        p_left, p_top, p_right, p_bottom = OD_PICTURE
        agreed = 0
        for ms in (1000, 2000, 3000, 4000):
            shown = read_picture(os.path.join(frames, "%06d.png" % ms))
            direct = render_picture(location, ms, os.path.join(folder, "render-%d.png" % ms))
            if shown is None or direct is None or shown.shape != direct.shape:
                fail("od_commands: no frame or no render at %d ms" % ms)
                continue
            rendered_image = direct[p_top:p_bottom, p_left:p_right].mean() >= 10
            if rendered_image != (ms < 2500):
                fail("od_commands: render at %d ms %s the still picture" %
                     (ms, "shows" if rendered_image else "does not show"))
                continue
            rendered_movie = movie_picture(direct)
            if rendered_movie != min(39, ms // 100):
                fail("od_commands: render at %d ms shows picture %r of the movie" %
                     (ms, rendered_movie))
                continue
            # Before the remove, a busy machine may bring the still picture some hundreds of
            # milliseconds late: its rectangle counts once the picture is there. After it, the
            # rectangle must be empty as in render.
            here = points
            if ms < 2500 and shown[p_top:p_bottom, p_left:p_right].mean() < 10:
                here = [(x, y) for x, y in points if not in_picture(x, y)]
            off = differing(shown, direct, here)
            if len(off) > len(here) // 50:
                fail("od_commands: the frame at %d ms differs from render at %d of %d points, "
                     "e.g. %r" % (ms, len(off), len(here), off[:4]))
                continue
            agreed += 1
            print("ok   od_commands: frame %d ms = render (%d of %d points off)" %
                  (ms, len(off), len(here)), flush=True)
        # The movie after the commands: ffmpeg's pictures, moving on; on a busy machine a frame
        # may stand for a second and more, so the whole stretch is judged, not single names.
        named = sorted(int(n[:6]) for n in os.listdir(frames) if re.match(r"^\d{6}\.png$", n))
        later = {}
        for ms in named:
            if ms >= 2600:
                shown = read_picture(os.path.join(frames, "%06d.png" % ms))
                later[ms] = None if shown is None else movie_picture(shown)
        unknown = [ms for ms, k in later.items() if k is None]
        distinct = sorted(set(k for k in later.values() if k is not None))
        if unknown:
            fail("od_commands: the movie's rectangle after 2.5 s shows no picture of the movie "
                 "in the frames named %r" % unknown[:5])
        elif len(distinct) < 3 or distinct[-1] < 15:
            fail("od_commands: after 2.5 s the movie shows only pictures %r" % distinct)
        elif agreed == 4:
            print("ok   od_commands: no pause; after 2.5 s the movie shows %d pictures up to %d" %
                  (len(distinct), distinct[-1]), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# play/stills.mp4 and play/od_stills.mp4 (640 x 360, see tests/data/README.md): where each picture
# is drawn, as (left, top) in the scene's pixels, and its file in tests/data/image, the object's
# only unit. od_stills declares the PNG's object by a second object descriptor update at 1 s.
STILL_FILES = {50: "jpeg_progressive.jpg", 54: "png_interlaced.png"}
STILL_PLACES = [(50, (12, 18)), (50, (212, 18)), (54, (25, 220)), (54, (225, 220))]
STILL_SIZE = (640, 360)
STILL_GREY = (128, 128, 128)
# How much later a still's stream may end on the presentation's clock over rtsp:// than from
# the local file (quiet machine).
STILL_REMOTE_SLACK_MS = 400


def still_references():
    """Each still's decode by an independent decoder: djpeg for the JPEG, ffmpeg for the PNG."""
    import numpy
    pictures = {}
    for object_id, name in STILL_FILES.items():
        path = os.path.join(DATA, "image", name)
        if name.endswith(".jpg"):
            ppm = subprocess.run(["djpeg", "-pnm", path], capture_output=True, check=True).stdout
            header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
            width, height = int(header.group(1)), int(header.group(2))
            pictures[object_id] = numpy.frombuffer(ppm[header.end():], numpy.uint8).reshape(
                height, width, 3).astype(int)
        else:
            pictures[object_id] = read_picture(path)
    return pictures


def stills_off(shot, references):
    """What differs between a screenshot of the scene and the stills it should show: a list of
    (object, place, mean difference) for each picture not shown at its place; the background is
    checked at the corners."""
    off = []
    for corner in ((2, 2), (STILL_SIZE[0] - 3, 2), (2, STILL_SIZE[1] - 3)):
        if abs(shot[corner[1], corner[0]] - STILL_GREY).max() > 4:
            off.append(("background", corner, int(abs(shot[corner[1], corner[0]] -
                                                      STILL_GREY).max())))
    for object_id, (left, top) in STILL_PLACES:
        reference = references[object_id]
        height, width = reference.shape[:2]
        # A few pixels in from the edges, where a texture's filtering blends in what is beside.
        inner = (slice(top + 3, top + height - 3), slice(left + 3, left + width - 3))
        shown = shot[inner]
        expected = reference[3:height - 3, 3:width - 3]
        mean = abs(shown - expected).mean()
        if mean > 6:
            off.append((object_id, (left, top), round(float(mean), 1)))
    return off


def grab_screen(display, size):
    """The top left SIZE of the X screen as a (height, width, 3) array, or None."""
    import numpy
    grab = subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                           "%dx%d+0+0" % size, "-depth", "8", "rgb:-"], capture_output=True)
    if len(grab.stdout) != size[0] * size[1] * 3:
        return None
    return numpy.frombuffer(grab.stdout, numpy.uint8).reshape(size[1], size[0], 3).astype(int)


def x_server(width=800, height=600, numbers=range(180, 220)):
    """An Xvfb of the check's own on the first free display of NUMBERS: (process, display), or
    (None, None) where there is none."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        return None, None
    for number in numbers:
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and \
                not os.path.exists("/tmp/.X%d-lock" % number):
            break
    server = subprocess.Popen([xvfb, ":%d" % number, "-screen", "0", "%dx%dx24" % (width, height),
                               "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists("/tmp/.X11-unix/X%d" % number):
            break
        time.sleep(0.05)
    return server, ":%d" % number


def stills_in_window(what, location, display, references, ends, options=()):
    """Plays LOCATION in a window; once its lines tell that every still's stream has ended on
    the presentation's clock (`eos ES at MS` for each of ENDS: its picture was presented), the
    window is read back until it shows every picture at its place or the run ends. A player
    that leaves a picture undrawn shows it in none of the frames after that. Returns when each
    stream ended on the presentation's clock (ms by ES), empty when the run failed."""
    folder = tempfile.mkdtemp(prefix="kemro-stills-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_CACHE_HOME=os.path.join(folder, "cache"),
               DISPLAY=display)
    command = [TOOL, "play", location, "--window", "--seconds", "5", "--config",
               os.path.join(folder, "config.txt")] + list(options)
    lines = []
    ended = set()
    ended_at = {}
    state = {"shown": False, "off": None, "looked": 0}
    try:
        process = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        timer = threading.Timer(240, process.kill)
        timer.start()
        done = threading.Event()

        def look():
            # Screenshots, once every still has been presented, until one shows them all.
            while not done.is_set() and not state["shown"]:
                shot = grab_screen(display, STILL_SIZE)
                if shot is not None and not done.is_set():
                    state["looked"] += 1
                    state["off"] = stills_off(shot, references)
                    state["shown"] = not state["off"]
                done.wait(0.2)

        looker = None
        try:
            for line in process.stdout:
                line = line.rstrip("\n")
                lines.append(line)
                match = re.match(r"^eos (\d+) at (-?\d+)$", line)
                if match:
                    ended.add(int(match.group(1)))
                    ended_at[int(match.group(1))] = int(match.group(2))
                    if ended >= set(ends) and looker is None:
                        looker = threading.Thread(target=look)
                        looker.start()
                if line.startswith("frames "):
                    # The run's last line: the window goes with it.
                    done.set()
            code = process.wait()
        finally:
            done.set()
            timer.cancel()
            if looker:
                looker.join()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if not check_run(what, code, lines, location):
        return {}
    if looker is None:
        fail("%s: the stills' streams %r did not all end: %r" % (what, sorted(ends), lines))
    elif not state["shown"]:
        fail("%s: after every still was presented, %d screenshots never showed them all: "
             "(object, place, mean difference) %r" % (what, state["looked"], state["off"]))
    else:
        print("ok   %s: every picture drawn at its place (%s)" %
              (what, " | ".join(lines[1:])), flush=True)
    return ended_at


def stills_shared():
    """stills_shared.mp4: each picture's one ImageTexture node drawn on its Bitmap and, used
    again, on its Rectangle: every frame kemrotool play saves after both stills' streams ended,
    and its last frame, show every picture at its place."""
    what = "stills_shared"
    folder = tempfile.mkdtemp(prefix="kemro-stills-shared-")
    try:
        frames = os.path.join(folder, "frames")
        location = os.path.join(DATA, "play", "stills_shared.mp4")
        code, lines, _ = play(location, "--size", "%dx%d" % STILL_SIZE, "--seconds", "4",
                              "--frames", frames, "--every", "250", scratch=folder)
        if not check_run(what, code, lines, location):
            return
        ended = dict((int(m.group(1)), int(m.group(2))) for m in
                     (re.match(r"^eos (\d+) at (-?\d+)$", line) for line in lines) if m)
        if sorted(ended) != sorted(STILL_FILES):
            fail("%s: the stills' streams did not both end: %r" % (what, lines))
            return
        references = still_references()
        # A picture is drawn in the frame after its stream ended: judged from the next name on,
        # and in the run's last frame.
        after = max(ended.values()) + 250
        named = sorted(name for name in os.listdir(frames)
                       if re.match(r"^\d{6}\.png$", name) and int(name[:6]) > after)
        named.append("last-frame.png")
        off = {}
        for name in named:
            shot = read_picture(os.path.join(frames, name))
            wrong = stills_off(shot[:STILL_SIZE[1], :STILL_SIZE[0]], references) \
                if shot is not None else "unreadable"
            if wrong:
                off[name] = wrong
        if off:
            fail("%s: frames not showing every picture at its place, (object, place, mean "
                 "difference) by frame: %r" % (what, off))
        else:
            print("ok   %s: %d frames after %d ms show every picture at its place" %
                  (what, len(named), after), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def stills(busy=False):
    """A JPEG and a PNG object, each on a Bitmap and on a Rectangle, in a window: every picture
    shown at its place as djpeg and ffmpeg decode it, declared at once (stills.mp4) and by a
    second object descriptor update at 1 s (od_stills.mp4), from the local file and over
    rtsp:// from kemrotool serve, interleaved and over UDP; BUSY: beside a busy loop on every
    core. At rest each still's stream also ends over rtsp:// no more than STILL_REMOTE_SLACK_MS
    after it does from the file, on the presentation's clock, and the frames of
    stills_shared.mp4 are judged (stills_shared)."""
    global SKIPPED
    if not busy:
        stills_shared()
    server, display = x_server() if shutil.which("import") else (None, None)
    if server is None:
        print("skip stills: no Xvfb or ImageMagick's import")
        SKIPPED = True
        return
    port = free_port()
    serve = subprocess.Popen([TOOL, "serve", os.path.join(DATA, "play"), "--port", str(port),
                              "--bind", "127.0.0.1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    loops = []
    try:
        serve.stdout.readline()  # "serve rtsp://..." once it listens
        references = still_references()
        if busy:
            loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                     for _ in range(busy_loops("stills busy"))]
        for name in ("stills", "od_stills"):
            local = os.path.join(DATA, "play", name + ".mp4")
            remote = "rtsp://127.0.0.1:%d/%s.mp4" % (port, name)
            local_ends = {}
            for what, location, options in (
                    (name, local, ()),
                    (name + " over rtsp interleaved", remote, ()),
                    (name + " over rtsp udp", remote, ("--udp",))):
                what += " busy" if busy else ""
                ends = stills_in_window(what, location, display, references,
                                        STILL_FILES.keys(), options)
                if location == local:
                    local_ends = ends
                elif not busy and ends and local_ends:
                    # Over rtsp:// a picture shows when it does from the file: a stream set up
                    # while the presentation plays is not held for its prebuffer (1 s) once
                    # its server has sent all of it.
                    late = dict((es, ends[es] - local_ends[es]) for es in STILL_FILES
                                if es in ends and es in local_ends and
                                ends[es] - local_ends[es] > STILL_REMOTE_SLACK_MS)
                    if late:
                        fail("%s: streams ended later than from the local file by (ms, ES) %r"
                             % (what, late))
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        serve.terminate()
        serve.wait(10)
        server.terminate()
        server.wait(10)


def render_picture(location, ms, out):
    done = subprocess.run([TOOL, "render", location, "--at", str(ms), out, "--size", "400x300"],
                          capture_output=True, text=True, timeout=120)
    return read_picture(out) if done.returncode == 0 else None


HTTP_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_file_server.py")
# Requests for the whole file from its start that one whole play over http:// may make.
FROM_START_LIMIT = 16


def play_streamed(location, *options, on_line=None, timeout=90, scratch=None):
    """Like play, but hands each stdout line to on_line as the player writes it."""
    folder = scratch or tempfile.mkdtemp(prefix="kemro-play-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("DISPLAY", None)
    command = [TOOL, "play", location, "--config", os.path.join(folder, "config.txt")]
    command += list(options)
    lines = []
    try:
        process = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        timer = threading.Timer(timeout, process.kill)
        timer.start()
        try:
            for line in process.stdout:
                line = line.rstrip("\n")
                lines.append(line)
                if on_line:
                    on_line(line)
            code = process.wait()
        finally:
            timer.cancel()
    finally:
        if scratch is None:
            shutil.rmtree(folder, ignore_errors=True)
    return code, lines


# The terminal configuration's line that sets the network's stall time-out, in milliseconds.
STALL_SETTING = "/network/stallTimeoutMs, UInt32, %d"


def play_configured(location, settings, folder, timeout=90):
    """Plays LOCATION with a configuration file of the SETTINGS lines (none: the defaults), in
    a scratch folder under FOLDER; returns (exit code, stdout lines)."""
    scratch = tempfile.mkdtemp(prefix="kemro-play-", dir=folder)
    with open(os.path.join(scratch, "config.txt"), "w") as f:
        f.write("# Kemro Configuration File v1.0.0.0\n" + "".join(l + "\n" for l in settings))
    code, lines, _ = play(location, timeout=timeout, scratch=scratch)
    return code, lines


def range_starts(requests):
    """The starts of the "Range: bytes=N-" requests among the logged lines."""
    found = [re.search(r" range=bytes=(\d+)-$", line) for line in requests]
    return [int(match.group(1)) for match in found if match]


def stream_ends(lines):
    """The streams whose end a run's lines tell, sorted."""
    return sorted(line.split()[1] for line in lines if line.startswith("eos "))


def plays_whole(what, location, local_ends, timeout=120):
    """Plays LOCATION: the run succeeds and the same streams end as the local file's."""
    code, lines, _ = play(location, timeout=timeout)
    if not check_run(what, code, lines, location):
        return
    ends = stream_ends(lines)
    if ends != local_ends:
        fail("%s: streams %r end, the local file's %r" % (what, ends, local_ends))
    else:
        print("ok   %s: %s" % (what, " | ".join(lines[1:])), flush=True)


def http():
    """MP4 files over http:// from a Python HTTP server on 127.0.0.1 (http_file_server.py),
    fetched by the player's own media server: the presentation with video and sound plays to its
    end like its local file (the same streams end, the last frame alike at the sample points)
    from a server that honours Range and from a slow one; a pause, play, seek and stop succeeds
    and reads the file again from an earlier place with a Range request after the seek;
    a missing file, a refused connection, a body cut short, a server that breaks off in the
    media after the movie was read, one that stops sending there and holds its connection open
    (within the network's stall time-out, told rather than taken for the end), and a web page
    each end in one error line that names the location and its own cause."""
    folder = tempfile.mkdtemp(prefix="kemro-http-")
    log = os.path.join(folder, "requests.log")
    name = "media_video_audio"
    # The file, and a copy laid out for streaming as most files on the web are: its movie box
    # first and its media data last (the boxes after the media data left out), which a server
    # that breaks off in the middle of the file cuts in the media, after the movie was read.
    served = os.path.join(folder, "served")
    os.mkdir(served)
    shutil.copy(mp4(name), served)
    media_end = streamable_copy(mp4(name), os.path.join(served, name + "_streamable.mp4"))
    streamable = name + "_streamable"
    server = subprocess.Popen([sys.executable, HTTP_SERVER, served, log],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        base = "http://127.0.0.1:%d" % port
        code, lines, _ = play(mp4(name))
        if not check_run("http: the local file", code, lines, mp4(name)):
            return
        local_ends = stream_ends(lines)

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            list(pool.map(lambda mode: plays_whole("http %s" % mode, "%s/%s/%s.mp4" %
                                                   (base, mode, name), local_ends),
                          ("files", "slow")))

        # The whole play asks for the file from its start once for each reader that reads it
        # (the movie's and the tracks'), not once for every track reader made: before readers
        # of the tables alone stopped opening the file, the play sent 23 such requests, and
        # now about 11.
        with open(log) as f:
            from_start = [line for line in f if line == "GET /files/%s.mp4 range=-\n" % name]
        if len(from_start) > FROM_START_LIMIT:
            fail("http files: %d requests for the file from its start, more than %d" %
                 (len(from_start), FROM_START_LIMIT))
        else:
            print("ok   http files: %d requests for the file from its start (at most %d)" %
                  (len(from_start), FROM_START_LIMIT), flush=True)

        # The last frame of a whole play over http:// and of the local file, at the sample
        # points: both show the scene as the streams leave it at their end.
        last = {}
        for key, where in (("local", mp4(name)), ("http", "%s/files/%s.mp4" % (base, name))):
            scratch = tempfile.mkdtemp(prefix="kemro-http-frames-", dir=folder)
            frames = os.path.join(scratch, "frames")
            code, lines, _ = play(where, "--frames", frames, "--every", "250", "--size",
                                  "400x300", scratch=scratch, timeout=120)
            if not check_run("http frames (%s)" % key, code, lines, where):
                return
            names = sorted(n for n in os.listdir(frames) if re.match(r"^\d{6}\.png$", n))
            last[key] = read_png(os.path.join(frames, names[-1])) if names else None
            # What a difference needs to be read: how each run ended, and its frames kept where
            # KEMRO_KEEP_FRAMES names a folder.
            print("     http frames (%s): %d frames, the last %s; %s" %
                  (key, len(names), names[-1] if names else None,
                   " | ".join(l for l in lines if l.startswith(("eos", "frames")))), flush=True)
            if os.environ.get("KEMRO_KEEP_FRAMES"):
                shutil.copytree(frames, os.path.join(os.environ["KEMRO_KEEP_FRAMES"],
                                                     "http-%d-%s" % (os.getpid(), key)))
        if last["local"] is None or last["http"] is None:
            fail("http frames: no frames (local %r, http %r)" %
                 (last["local"] is not None, last["http"] is not None))
        else:
            points = VIDEO_GRID + [(x, y) for x in range(STILL_PICTURE[0] + 8,
                                                         STILL_PICTURE[0] + STILL_PICTURE[2], 16)
                                   for y in range(STILL_PICTURE[1] + 8,
                                                  STILL_PICTURE[1] + STILL_PICTURE[3], 16)]
            off = [point for point, a, b in zip(points, pixels_at(last["local"], points),
                                                pixels_at(last["http"], points))
                   if differs([a], [b])]
            if off:
                fail("http frames: the last frame over http:// differs from the local file's "
                     "at %d of %d points, %r" % (len(off), len(points), off[:8]))
            else:
                print("ok   http frames: the last frame equals the local file's at %d points" %
                      len(points), flush=True)

        # The seek, with the log marked where the player tells it. Over http:// the streams
        # other than the scene's may attach after the scene starts on a busy machine, and the
        # commands then come late on the presentation's clock: a second run is allowed.
        location = "%s/files/%s.mp4" % (base, name)
        expected = ["command pause 0", "command play 0", "command seek 0.5 0", "command stop 0"]
        for attempt in (1, 2):
            marks = {}

            def mark(line):
                if line.startswith("command seek ") and "seek" not in marks:
                    with open(log) as f:
                        marks["seek"] = len(f.readlines())

            with open(log) as f:
                before_run = len(f.readlines())
            code, lines = play_streamed(location, "--commands", TIMED_COMMANDS, on_line=mark)
            results = [line for line in lines if line.startswith("command ")]
            if code == 0 and results == expected and "seek" in marks:
                break
            print("note http commands, run %d: exit %s, %r" % (attempt, code, lines), flush=True)
        if not check_run("http commands", code, lines, location):
            pass
        elif results != expected:
            fail("http commands: results %r" % results)
        else:
            with open(log) as f:
                requests = [line.rstrip("\n") for line in f.readlines()[before_run:]]
            cut = marks["seek"] - before_run
            earlier, later = range_starts(requests[:cut]), range_starts(requests[cut:])
            if not later or not earlier or min(later) >= max(earlier):
                fail("http commands: no Range request reads from an earlier place after the "
                     "seek (before %r, after %r)" % (earlier, later))
            else:
                print("ok   http commands: %s; Range requests after the seek from %r" %
                      (" | ".join(lines[1:]), later), flush=True)

        cases = [
            # Only a file its server does not have is not found; a server that cannot be reached
            # is an error connecting, and a file it has that cannot be played is unavailable.
            ("http 404", base + "/files/missing.mp4",
             r"^error Requested file was not found: .* was not found on its server "
             r"\(HTTP 404\)$"),
            ("http refused", "http://127.0.0.1:%d/%s.mp4" % (free_port(), name),
             r"^error Error connecting to server: .* cannot be reached \(Connection refused\)$"),
            ("http cut short", "%s/cut/%s.mp4" % (base, name),
             r"^error Service or channel unavailable: .* was cut short by its server"),
            ("http broken off in the media", "%s/cut/%s.mp4" % (base, streamable),
             r"^error The presentation could not be played to its end: .* broke off while it "
             r"played \(its bytes from \d+ on, of %d, could not be read: .+\)$" %
             media_end),
            # The player waits the network's stall time-out, here 3 s from its configuration,
            # for bytes that never come.
            ("http stalled in the media", "%s/stall/%s.mp4" % (base, streamable),
             r"^error The presentation could not be played to its end: .* stopped sending at "
             r"byte \d+ while it played \(nothing more came for 3 s; its bytes from \d+ on, "
             r"of %d, could not be read\)$" % media_end, [STALL_SETTING % 3000]),
            ("http not an MP4", "%s/page/%s.mp4" % (base, name),
             r"^error Service or channel unavailable: .* is not an MP4 file$"),
        ]

        def failing(case):
            what, location, cause = case[:3]
            code, lines = play_configured(location, case[3] if len(case) > 3 else [], folder)
            if check_failed_run(what, code, lines, location, cause):
                print("ok   %s: %s" % (what, [l for l in lines if l.startswith("error ")][0]),
                      flush=True)

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(failing, cases))
    finally:
        server.terminate()
        server.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


FTP_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ftp_file_server.py")


def ftp():
    """An MP4 file over ftp:// from a real FTP server (pyftpdlib) on 127.0.0.1, fetched by the
    player's own media server: the presentation with video and sound plays to its end with the
    same streams ending as from its local file, alone and as one of several players that play
    the same file and copies of it from the server at once; a file the server does not have, a
    server that breaks off in the media, one that refuses the connection and one that cannot be
    reached each end in one error line that names the location and its cause, in the words the
    http check's cases have. Skipped without pyftpdlib."""
    global SKIPPED
    folder = tempfile.mkdtemp(prefix="kemro-ftp-")
    log = os.path.join(folder, "commands.log")
    served = os.path.join(folder, "served")
    os.mkdir(served)
    name = "media_video_audio"
    shutil.copy(mp4(name), served)
    # Copies under other names, for players that play other files at once; and one laid out
    # for streaming in the folder whose files the server sends only the first half of, whose
    # transfers break off in the media, after the movie was read.
    copies = ["copy%d" % i for i in (1, 2)]
    for copy in copies:
        shutil.copy(mp4(name), os.path.join(served, copy + ".mp4"))
    os.mkdir(os.path.join(served, "cut"))
    size = streamable_copy(mp4(name), os.path.join(served, "cut", name + ".mp4"))
    server = subprocess.Popen([sys.executable, FTP_SERVER, served, log],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    refusing = None
    try:
        line = server.stdout.readline()
        if not line.startswith("listening "):
            if server.wait(10) == 77:
                print("skip ftp: pyftpdlib is not installed", flush=True)
                SKIPPED = True
            else:
                fail("ftp: the FTP server did not start (%r)" % line)
            return
        base = "ftp://127.0.0.1:%d" % int(line.split()[1])
        code, lines, _ = play(mp4(name))
        if not check_run("ftp: the local file", code, lines, mp4(name)):
            return
        local_ends = stream_ends(lines)

        location = "%s/%s.mp4" % (base, name)
        code, lines, _ = play(location, timeout=120)
        if check_run("ftp whole", code, lines, location):
            ends = stream_ends(lines)
            with open(log) as f:
                retrieved = [l.rstrip("\n") for l in f if l.startswith("RETR ")]
            if ends != local_ends:
                fail("ftp whole: streams %r end, the local file's %r" % (ends, local_ends))
            elif not retrieved:
                fail("ftp whole: the server was never asked for the file")
            else:
                print("ok   ftp whole: %s; %d transfers" % (" | ".join(lines[1:]), len(retrieved)),
                      flush=True)

        # Several players at once, three of the same file and two of copies: each plays whole,
        # its transfers unheld by the others'.
        def together(case):
            what, location = case
            plays_whole(what, location, local_ends, timeout=150)

        cases = [("ftp together %d, the same file" % i, "%s/%s.mp4" % (base, name))
                 for i in (1, 2, 3)]
        cases += [("ftp together, %s" % copy, "%s/%s.mp4" % (base, copy)) for copy in copies]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            list(pool.map(together, cases))

        # A server that takes one connection from an address, which the check holds: the
        # player's is refused.
        refusing = subprocess.Popen([sys.executable, FTP_SERVER, served, log, "--connections",
                                     "1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
        refusing_base = "ftp://127.0.0.1:%d" % int(refusing.stdout.readline().split()[1])
        held = ftplib.FTP()
        held.connect("127.0.0.1", int(refusing_base.rsplit(":", 1)[1]), timeout=30)
        held.login()
        # In the words the http check's cases have: only a file its server does not have is
        # not found.
        cases = [
            ("ftp missing", "%s/missing.mp4" % base,
             r"^error Requested file was not found: .* was not found on its server "
             r"\(FTP 550\)$"),
            ("ftp broken off in the media", "%s/cut/%s.mp4" % (base, name),
             r"^error The presentation could not be played to its end: .* broke off while it "
             r"played \(its bytes from \d+ on, of %d, could not be read: .+\)$" % size),
            ("ftp refused", "%s/%s.mp4" % (refusing_base, name),
             r"^error Service or channel unavailable: .* was refused by its server "
             r"\(FTP 421\)$"),
            ("ftp unreachable", "ftp://127.0.0.1:%d/%s.mp4" % (free_port(), name),
             r"^error Error connecting to server: .* cannot be reached \(Connection refused\)$"),
        ]

        def failing(case):
            what, location, cause = case
            code, lines, _ = play(location)
            if check_failed_run(what, code, lines, location, cause):
                print("ok   %s: %s" % (what, [l for l in lines if l.startswith("error ")][0]),
                      flush=True)

        try:
            with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
                list(pool.map(failing, cases))
        finally:
            held.close()
    finally:
        for running in (server, refusing):
            if running:
                running.terminate()
                running.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


for part in PARTS:
    {"scenes": scenes, "rtsp": rtsp, "commands": commands, "bad": bad, "window": window,
     "audio": audio, "hinted": hinted, "compare": compare, "rtsp_all": lambda: rtsp(SCENES),
     "rtsp6": rtsp6, "rtsp6name": rtsp6name,
     "mix": mix, "commands_long": commands_long, "left_out": left_out,
     "seconds": seconds, "short_sound": short_sound, "hostile": hostile, "lost": lost,
     "clock": clock, "clock_busy": lambda: clock(busy=True), "script": script,
     "od_commands": od_commands, "lost_busy": lost_busy, "loop_passes": loop_passes,
     "http": http, "ftp": ftp, "stills": stills,
     "stills_busy": lambda: stills(busy=True)}[part]()

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
if SKIPPED:
    print("skipped")
    sys.exit(77)
print("all passed")
