#!/usr/bin/python3
"""kemrotool play through the whole engine: every scene file of the test data from its local
path, a few over rtsp:// from kemrotool serve in another process (interleaved and UDP), timed
player commands, and bad locations that must end in one error line.

usage: play_check.py KEMROTOOL TESTDATA [part ...]   (parts: scenes, rtsp, commands, bad)
"""

import concurrent.futures
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
DATA = sys.argv[2]
PARTS = sys.argv[3:] or ["scenes", "rtsp", "commands", "bad", "window", "audio"]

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
    r"eos \d+ at -?\d+|error .+|command (play|pause|stop) -?\d+|command seek \S+ -?\d+|"
    r"frames \d+ dropped \d+ late \d+)$")

failures = []
lock = threading.Lock()


def fail(text):
    with lock:
        failures.append(text)
        print("FAIL " + text, flush=True)


def mp4(name):
    return os.path.join(DATA, "m4ff", name + ".mp4")


def play(location, *options, timeout=90, scratch=None, display=None):
    """Runs one play; returns (exit code, stdout lines, seconds taken)."""
    folder = scratch or tempfile.mkdtemp(prefix="kemro-play-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rtsp():
    port = free_port()
    server = subprocess.Popen([TOOL, "serve", os.path.join(DATA, "m4ff"), "--port", str(port)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        server.stdout.readline()  # "serve rtsp://..." once it listens
        cases = [(name, transport) for name in ("media_video_audio", "shapes2d", "commands_nodes")
                 for transport in ([], ["--udp"])]

        def one(case):
            name, transport = case
            location = "rtsp://127.0.0.1:%d/%s.mp4" % (port, name)
            code, lines, _ = play(location, *transport)
            what = "%s over rtsp %s" % (name, "udp" if transport else "interleaved")
            if check_run(what, code, lines, location):
                print("ok   %s: %s" % (what, " | ".join(lines[1:])), flush=True)

        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            list(pool.map(one, cases))
    finally:
        server.terminate()
        server.wait(10)


def commands():
    folder = tempfile.mkdtemp(prefix="kemro-play-")
    try:
        location = mp4("media_video_audio")
        frames = os.path.join(folder, "frames")
        code, lines, _ = play(location, "--frames", frames, "--every", "250", "--commands",
                              "1000 pause; 2000 play; 3000 seek 0.5; 5000 stop", scratch=folder)
        if not check_run("commands", code, lines, location):
            return
        expected = ["command pause 0", "command play 0", "command seek 0.5 0", "command stop 0"]
        if [line for line in lines if line.startswith("command ")] != expected:
            fail("commands: results %r" % lines)
        states = [line for line in lines if line.startswith("state ")]
        for state in ("state paused", "state playing"):
            if state not in states:
                fail("commands: no %r in %r" % (state, states))
        if not states or states[-1] != "state stopped":
            fail("commands: the run does not end stopped: %r" % states)
        # While paused (from shortly after 1000 ms to 2000 ms) the picture stays.
        paused = []
        for ms in (1250, 1500, 1750):
            path = os.path.join(frames, "%06d.png" % ms)
            if not os.path.exists(path):
                fail("commands: no frame at %d ms" % ms)
                return
            with open(path, "rb") as f:
                paused.append(f.read())
        if len(set(paused)) != 1:
            fail("commands: the frames while paused differ")
        check_seek_frame(location, frames, folder, 3000)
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


def read_png(path):
    """(width, height, rows of bytes, bytes per pixel) of an 8-bit RGB or RGBA PNG."""
    import struct
    import zlib
    data = open(path, "rb").read()
    at, idat, width, height, colour = 8, b"", 0, 0, 2
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError("%s: depth %d colour %d" % (path, depth, colour))
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows, bpp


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
    """Within two seconds of the seek a frame shows the content at 0.5 s (compared with
    `kemrotool render --at 500` at the sample points), and none before it shows the key frame at
    1 s after it (the whole video compared with `kemrotool render --at 1000`)."""
    names = sorted(n for n in os.listdir(frames) if re.match(r"^\d{6}\.png$", n))
    after = [(int(n[:6]), os.path.join(frames, n)) for n in names
             if seek_ms < int(n[:6]) <= seek_ms + 2000]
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
    fail("commands: no frame within 2 s of the seek shows the content at 0.5 s %r" % want)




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
            code, lines, seconds = play(location, timeout=30)
            errors = [line for line in lines if line.startswith("error ")]
            if code != 1 or len(errors) != 1:
                fail("%s: exit %s, lines %r" % (what, code, lines))
            elif seconds > limit:
                fail("%s: took %.1f s" % (what, seconds))
            else:
                print("ok   %s: %s (%.1f s)" % (what, errors[0], seconds), flush=True)

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(one, cases))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def window():
    """A window on an X server of the check's own (skipped where Xvfb is missing)."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        print("skip window: no Xvfb")
        return
    for number in range(140, 180):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and \
                not os.path.exists("/tmp/.X%d-lock" % number):
            break
    server = subprocess.Popen([xvfb, ":%d" % number, "-screen", "0", "800x600x24", "-nolisten",
                               "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
            time.sleep(0.05)
        for name in ("shapes2d", "media_video_audio"):
            location = mp4(name)
            code, lines, _ = play(location, "--window", display=":%d" % number)
            if check_run(name + " in a window", code, lines, location):
                print("ok   %s in a window: %s" % (name, " | ".join(lines[1:])), flush=True)
        # What the window shows: shapes2d's background colour, in the window the scene sized.
        grabber = shutil.which("import")
        if grabber:
            result = {}

            def run():
                result["play"] = play(mp4("shapes2d"), "--window", "--seconds", "4",
                                      display=":%d" % number)

            player = threading.Thread(target=run)
            player.start()
            time.sleep(2.5)
            grab = subprocess.run([grabber, "-display", ":%d" % number, "-window", "root",
                                   "-crop", "1x1+4+4", "-depth", "8", "txt:-"],
                                  capture_output=True, text=True)
            player.join()
            colour = re.search(r"\((\d+),(\d+),(\d+)", grab.stdout)
            pixel = tuple(int(v) for v in colour.groups()) if colour else None
            if pixel is None or any(abs(a - b) > 2 for a, b in zip(pixel, (242, 242, 216))):
                fail("shapes2d in a window shows %r at (4, 4), not its background" % (pixel,))
            else:
                print("ok   shapes2d's window shows its background %r" % (pixel,), flush=True)
    finally:
        server.terminate()
        server.wait(10)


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


for part in PARTS:
    {"scenes": scenes, "rtsp": rtsp, "commands": commands, "bad": bad, "window": window,
     "audio": audio}[part]()

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all passed")
