#!/usr/bin/python3
"""kemrohost end to end: the player program with the real control and engine on an X server of
its own (Xvfb with openbox), its sound through SDL's disk driver, in a network namespace of its
own (so that the program guide's fixed port and the servers' ports clash with nothing).

usage: host_e2e.py KEMROTOOL TESTDATA KEMROHOST ARTIFACTS PART...
    parts: file       media_video_audio.mp4 on screen (background, still picture against
                      djpeg, movie against ffmpeg, the script's status bar against the
                      movie's position) and in the sound, the tone whole; closing the window
                      ends the program
           shapes     shapes2d.mp4's colours on screen
           serve      media_video_audio.mp4 from kemrotool serve, over UDP and interleaved
                      TCP as the Networking preference says; closing while the stream plays;
                      then from a web server over http://
           hinted     media_video_audio and media_asp_video from the hint-track server
           bad        a missing file, an MP4 without a scene, an rtsp:// URL where nothing
                      listens and a truncated file: the message box, then Open File plays
                      (bad_file: the missing and the truncated file; bad_stream: the others)
           fullscreen -fullscreen FILE, its 400x300 scene scaled to fill the screen (the
                      background to the corners, the JPEG's texels at their scaled places), then
                      Escape back to the same content size, drawn there
           support    Help, Support on the Web and Help, Help topics open their pages in the
                      desktop's browser (an xdg-open of the check's own that notes them); the
                      media bar's buttons prompt in the status bar under the pointer
           idle       shapes2d.mp4, a still scene, costs kemrohost under 1 % of a core over a
                      minute (CPU time from /proc), beside kemrotool play --window on the same
           placement  the main window's frame on the screen at the first start, dragged by its
                      title bar, at the same place after a restart; a saved place where it does
                      not fit comes back on the screen
           scaled     QT_SCALE_FACTOR=2: the window fits the screen, and media_video_audio's
                      scene fills the view (background, JPEG against djpeg at twice its size)
           scenes     primitives3d_320x240.mp4 (a 3D scene naming its size) in a 320x240 view
                      as kemrotool play draws it, in a bigger window, and full screen and back
                      in the window, drawn in both each time: View, Full Screen and Escape,
                      Alt+Enter twice, Alt+Enter once more and Escape
           download   File, Download URL of shapes2d.mp4 from an HTTP server: the copy shows
           stills     play/stills.mp4 and play/od_stills.mp4: a JPEG and a PNG, each on a
                      Bitmap and on a Rectangle, all four at their places against djpeg and
                      ffmpeg, the PNG of od_stills declared by a second update at 1 s
           rtsp3d     rtsp/movie_box_3d.hinted.mp4 from kemrotool serve: the movie on the front
                      face of the 3D scene's still box shows ffmpeg's pictures of its stream
           rasteriser media_video_audio.mp4 in kemrohost and in kemrotool play --window: Mesa's
                      software renderer has no rasteriser thread of its own (it draws on the
                      render thread) unless LP_NUM_THREADS given the program says otherwise

Screenshots of every case stay in ARTIFACTS. Exits 77 (skipped) without Xvfb, openbox,
xdotool, ImageMagick, ffmpeg, djpeg or numpy, or where no network namespace can be made.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HTTP_SERVER = os.path.join(HERE, "..", "tools", "http_file_server.py")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from xsession import (SETTINGS_HIVE, XSession, fresh_env, missing_tools, run_x,  # noqa
                      sanitized, stop_process, wait_for)

SKIP = 77
INSIDE = "KEMRO_E2E_NAMESPACE"
TITLE = "Kemro Lumora Player"

failures = []

# What a sanitizer build prints when its leak checker could not run at the exit.
LSAN_BROKE = "LeakSanitizer has encountered a fatal error"


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


timing_failures = []


def check_timing(condition, what):
    """A check of the presentation's progress in time: the movie moving on, the bar growing,
    the sound lasting."""
    if not condition:
        timing_failures.append(what)
    return check(condition, what)


def twice_if_busy(what, case):
    """Runs CASE; when only checks of the presentation's timing failed, runs it once more and
    keeps that run's results: a machine busy with other builds and players may starve a
    sanitizer build's frame loop or sound for a moment in one run."""
    before = len(failures)
    case()
    new = failures[before:]
    if new and all(failure in timing_failures for failure in new):
        del failures[before:]
        print("     %s: only timing checks failed; once more" % what, flush=True)
        case()


def enter_namespace():
    """Runs this script again in a user and network namespace of its own with loopback up;
    returns its exit status, or None when no namespace can be made here."""
    # Root needs no user namespace: in one, the leak checker's tracer failed at the exit.
    flags = "-n" if os.geteuid() == 0 else "-rn"
    if subprocess.call(["unshare", flags, "true"], stderr=subprocess.DEVNULL) != 0:
        return None
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.call(["unshare", flags, "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                            sys.executable] + sys.argv, env=env)


# ---------------------------------------------------------------------------------------------
# What the scenes show, in content coordinates (see tests/data/README.md for the files).

# media_video_audio: a 400x300 pixel-metric scene; its movie (176x144, 15 pictures a second, 3 s)
# centred at (110, 110), its JPEG (160x120) on a rectangle of that size centred at (310, 90), a
# status bar 176x12 centred at (110, 230) that a script scales by the movie's media time over
# its duration and colours green while the movie plays; a 1000 Hz tone of 4.04 s.
BACKGROUND = (26, 26, 38)
GREEN = (0, 204, 0)
MVA = {"size": (400, 300), "movie": (22, 38, 176, 144), "still": (230, 30, 160, 120),
       "bar": (110, 230), "bar_length": 176, "movie_seconds": 3.0, "rate": 15.0}
# media_asp_video: a 320x240 movie filling its scene; a sound of 440 Hz and 660 Hz.
ASP = {"size": (320, 240), "movie": (0, 0, 320, 240), "rate": 25.0}


def mp4(name):
    return os.path.join(DATA, "m4ff", name + ".mp4")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# ---------------------------------------------------------------------------------------------
# References: the pictures ffmpeg and djpeg decode from the same file.

def stream_index(path, codec):
    import json
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=index,codec_name",
                            "-of", "json", path], capture_output=True, text=True, timeout=60)
    for stream in json.loads(probe.stdout or "{}").get("streams", []):
        if stream.get("codec_name") == codec:
            return stream["index"]
    return None


_movies = {}


def movie_pictures(path, width, height):
    """Every picture ffmpeg decodes from the file's MPEG-4 visual stream, as RGB by the engine's
    conversion (studio-range BT.601 to full range)."""
    import numpy
    if path not in _movies:
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map",
                              "0:%d" % stream_index(path, "mpeg4"), "-vf",
                              "scale=in_range=limited:out_range=full:in_color_matrix=bt601:"
                              "flags=neighbor+full_chroma_int+accurate_rnd+bitexact",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, timeout=120).stdout
        frame = width * height * 3
        _movies[path] = [numpy.frombuffer(raw[k * frame:(k + 1) * frame], numpy.uint8)
                         .reshape(height, width, 3).astype(int) for k in range(len(raw) // frame)]
    return _movies[path]


def still_picture(path, folder):
    """The file's JPEG as djpeg decodes it."""
    import numpy
    jpeg = os.path.join(folder, "still.jpg")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-map",
                    "0:%d" % stream_index(path, "mjpeg"), "-c", "copy", "-frames:v", "1", "-f",
                    "image2", jpeg], capture_output=True, timeout=60)
    ppm = subprocess.run(["djpeg", "-pnm", jpeg], capture_output=True, timeout=60).stdout
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    if not match:
        return None
    width, height = int(match.group(1)), int(match.group(2))
    pixels = ppm[match.end():match.end() + width * height * 3]
    return numpy.frombuffer(pixels, numpy.uint8).reshape(height, width, 3).astype(int)


def flat_points(picture, step=6, spread=4):
    """Sample points of PICTURE on a grid, away from its edges and from any edge inside it: the
    3x3 neighbourhood differs by at most SPREAD, so that a texel's half-pixel placement does
    not count."""
    height, width = picture.shape[:2]
    points = []
    for y in range(3, height - 3, step):
        for x in range(3, width - 3, step):
            block = picture[y - 1:y + 2, x - 1:x + 2].reshape(-1, 3)
            if (block.max(axis=0) - block.min(axis=0)).max() <= spread:
                points.append((x, y))
    return points


def off_points(shown, reference, points, tolerance):
    return [(x, y) for x, y in points if abs(shown[y, x] - reference[y, x]).max() > tolerance]


def near(pixel, colour, tolerance):
    return all(abs(int(a) - b) <= tolerance for a, b in zip(pixel, colour))


# ---------------------------------------------------------------------------------------------
# Screenshots fast enough to follow a 3 s movie on a busy machine: XGetImage through libX11
# (ImageMagick's import, a process per screenshot, takes up to a second there).

class Screen:
    def __init__(self, display):
        import ctypes
        import ctypes.util

        class XImage(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                        ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                        ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                        ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                        ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p)]

        self.ctypes = ctypes
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.destroy = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(XImage))

        class XWindowAttributes(ctypes.Structure):
            _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                        ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                        ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                        ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                        ("your_event_mask", ctypes.c_long),
                        ("do_not_propagate_mask", ctypes.c_long),
                        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

        self.attributes_type = XWindowAttributes
        self.x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(XWindowAttributes)]
        self.x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.x11.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong)]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        # A window may go between listing it and asking about it: ignore the X error rather
        # than let libX11's default handler end the check.
        handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.ignore = handler(lambda display, event: 0)
        self.x11.XSetErrorHandler(self.ignore)
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def viewable(self, size):
        """(x, y) on the screen of each viewable window of SIZE (width, height)."""
        ctypes = self.ctypes
        found = []
        pending = [self.root]
        while pending:
            window = pending.pop()
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children = ctypes.POINTER(ctypes.c_ulong)()
            count = ctypes.c_uint()
            if not self.x11.XQueryTree(self.display, window, ctypes.byref(root),
                                       ctypes.byref(parent), ctypes.byref(children),
                                       ctypes.byref(count)):
                continue
            kids = [children[i] for i in range(count.value)]
            if children:
                self.x11.XFree(children)
            for kid in kids:
                attributes = self.attributes_type()
                if not self.x11.XGetWindowAttributes(self.display, kid,
                                                     ctypes.byref(attributes)):
                    continue
                if attributes.map_state != 2:  # IsViewable
                    continue
                pending.append(kid)
                if (attributes.width, attributes.height) == tuple(size):
                    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
                    if self.x11.XTranslateCoordinates(self.display, kid, self.root, 0, 0,
                                                      ctypes.byref(x), ctypes.byref(y),
                                                      ctypes.byref(child)):
                        found.append((x.value, y.value))
        return found

    def grab(self, box):
        """The rectangle (x, y, width, height) of the screen as a (height, width, 3) RGB array;
        None where it is not on the screen."""
        import numpy
        x, y, width, height = box
        image = self.x11.XGetImage(self.display, self.root, x, y, width, height, 0xffffffff,
                                   2)  # ZPixmap
        if not image:
            return None
        try:
            info = image.contents
            if info.bits_per_pixel != 32 or info.red_mask != 0xff0000:
                return None
            raw = self.ctypes.string_at(info.data, info.bytes_per_line * height)
            rows = numpy.frombuffer(raw, numpy.uint8).reshape(height, info.bytes_per_line)
            pixels = rows[:, :width * 4].reshape(height, width, 4)
            return pixels[:, :, 2::-1].astype(int)  # B, G, R, unused in memory
        finally:
            self.destroy(info.destroy_image)(image)

    def close(self):
        self.x11.XCloseDisplay(self.display)


# ---------------------------------------------------------------------------------------------
# One kemrohost process.

class Host:
    """kemrohost in fresh folders on the session's display; its sound goes to a raw file."""

    def __init__(self, session, folder, args, transport=None, extra=None, settings_kept=False):
        self.session = session
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.sound = os.path.join(folder, "sound.raw")
        hive = os.path.join(folder, "home", ".config", "Kemro", "registry-HKCU.txt")
        os.makedirs(os.path.dirname(hive), exist_ok=True)
        if not (settings_kept and os.path.exists(hive)):
            with open(hive, "w") as out:
                out.write(SETTINGS_HIVE)
                if transport is not None:  # the Networking preference: 1 interleaved, 2 UDP
                    out.write("\"RTPTransportType\"=dword:%08x\n" % transport)
        self.env = fresh_env(folder, session.display, extra=dict({
            "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": self.sound}, **(extra or {})))
        self.log = open(os.path.join(folder, "kemrohost.log"), "w")
        self.origin = None
        self.started = time.monotonic()
        self.process = subprocess.Popen([HOST] + args, env=self.env, cwd=folder,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def x(self, *args):
        return run_x(self.env, *args)

    def windows(self, name="."):
        return self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
                      "--name", name).split()

    def geometry(self, window):
        """(x, y, width, height) of WINDOW on the screen."""
        info = self.x("xwininfo", "-id", window)
        values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):"
                                 r"\s*(-?\d+)", info, re.M))
        if len(values) < 4:
            return None
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def main_window(self):
        """The largest window titled "... Kemro Lumora Player" (Qt keeps small helpers) that is
        neither the splash nor a dialog: the splash, bigger than a window around a small view,
        bears the title too while it is up."""
        best, area = None, 0
        for window in self.windows(TITLE + "$"):
            kind = self.x("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")
            if "_NET_WM_WINDOW_TYPE_SPLASH" in kind or "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
                continue
            # A window the window manager manages (a top-level one), not the control's view
            # inside it, which bears the title too.
            if "window state" not in self.x("xprop", "-id", window, "WM_STATE"):
                continue
            box = self.geometry(window)
            if box and box[2] * box[3] > area:
                best, area = window, box[2] * box[3]
        return best

    def content(self, size):
        """Where the control's content area of SIZE is on the screen, as (x, y)."""
        for window in self.windows():
            box = self.geometry(window)
            if box and box[2:] == tuple(size):
                return box[:2]
        return None

    def content(self, size):
        """Where a viewable window of SIZE is on the screen (the control's content area: the
        only such window in the session), looked up each time: on a busy machine the window
        manager may still move the main window after the content first shows. Where it is not
        found now, where it was last."""
        found = SCREEN.viewable(size)
        if found:
            self.origin = found[0]
        return self.origin

    def grab(self, box):
        """The screen's rectangle (x, y, width, height) as a (height, width, 3) array."""
        return SCREEN.grab(box)

    def screenshot(self, name):
        self.session.screenshot(os.path.join(ARTIFACTS, name))

    def close(self):
        """Closes the main window as a user does (Alt+F4 through the window manager); the exit
        status and the seconds it took, or (None, seconds) when it did not end in 20 s."""
        window = self.main_window()
        if window:
            self.x("xdotool", "windowactivate", "--sync", window)
            self.x("xdotool", "key", "--clearmodifiers", "alt+F4")
        started = time.monotonic()
        try:
            code = self.process.wait(20)
        except subprocess.TimeoutExpired:
            code = None
        return code, time.monotonic() - started

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        # The program's output stays beside the screenshots.
        shutil.copyfile(os.path.join(self.folder, "kemrohost.log"),
                        os.path.join(ARTIFACTS, os.path.basename(self.folder) + "_kemrohost.log"))

    def tail(self):
        with open(os.path.join(self.folder, "kemrohost.log"), errors="replace") as log:
            return log.read()[-2000:]


# ---------------------------------------------------------------------------------------------
# Pictures on screen.

def playing_movie(host, scene, seconds=60.0):
    """Waits until the content area shows a picture in the movie's rectangle on the scene's
    background; (x, y) of the content area, or None."""
    def ready():
        origin = host.content(scene["size"])
        if origin is None:
            return None
        left, top, width, height = scene["movie"]
        shot = host.grab((origin[0], origin[1]) + tuple(scene["size"]))
        if shot is None:
            return None
        movie = shot[top:top + height, left:left + width]
        return origin if movie.mean() > 40 else None
    return wait_for(ready, seconds, 0.2)


def save_picture(picture, name):
    """PICTURE as a PNG in the artifacts."""
    height, width = picture.shape[:2]
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "rgb:-",
                    os.path.join(ARTIFACTS, name)], input=picture.astype("uint8").tobytes(),
                   capture_output=True)


def best_picture(shot, scene, pictures):
    """(index, the sample points off by more than 6) of the ffmpeg picture the movie's rectangle
    agrees with best."""
    left, top, width, height = scene["movie"]
    area = shot[top:top + height, left:left + width]
    best = None
    for k, picture in enumerate(pictures):
        points = flat_points(picture)
        off = off_points(area, picture, points, 6)
        if best is None or len(off) < len(best[1]) or \
                (len(off) == len(best[1]) and abs(picture - area).mean() < best[2]):
            best = (k, off, abs(picture - area).mean(), len(points))
    return best


def bar_width(shot, scene):
    x, y = scene["bar"]
    return sum(1 for pixel in shot[y] if near(pixel, GREEN, 8))


def check_movie_scene(host, what, path, scene, shots=10, scene_known=None):
    """Screenshots of a scene with a movie while it plays: the movie's rectangle equals one of
    ffmpeg's pictures at sample points and moves on; for media_video_audio also the background,
    the JPEG against djpeg and the status bar against the movie's position. SCENE_KNOWN: why
    the bar's growth is known to be off for this source (it is checked and printed, and does
    not fail the run)."""
    origin = playing_movie(host, scene)
    if not check(origin is not None, "%s: the movie shows in the %dx%d content area" %
                 ((what,) + tuple(scene["size"]))):
        host.screenshot(re.sub(r"\W+", "_", what) + "_never.png")
        print(host.tail())
        return
    width, height = scene["size"]
    print("     %s: the movie shows %.1f s after the start" % (what, time.monotonic() -
                                                             host.started), flush=True)
    taken = []
    start = time.monotonic()
    while len(taken) < shots and time.monotonic() - start < 20:
        origin = host.content(scene["size"])
        shot = host.grab((origin[0], origin[1], width, height))
        if shot is not None:
            taken.append((time.monotonic() - start, shot))
        time.sleep(0.25)
    for k, (_, shot) in enumerate(taken):
        save_picture(shot, "%s_%02d.png" % (re.sub(r"\W+", "_", what), k))
    pictures = movie_pictures(path, scene["movie"][2], scene["movie"][3])
    matched = []
    for at, shot in taken:
        left, top, w, h = scene["movie"]
        if shot[top:top + h, left:left + w].mean() < 40:
            continue
        k, off, mean, count = best_picture(shot, scene, pictures)
        matched.append((at, k, off, count, shot))
    check(len(matched) >= 2, "%s: %d screenshots show the movie" % (what, len(matched)))
    if not matched:
        return
    agree = [m for m in matched if not m[2]]
    check(len(agree) == len(matched),
          "%s: the movie equals ffmpeg's picture at its sample points (+-6) in %d of %d "
          "screenshots %s" % (what, len(agree), len(matched),
                              [(k, len(off), count) for _, k, off, count, _ in matched]))
    # A second apart, the movie shows another picture.
    apart = [(a, b) for a in matched for b in matched if b[0] - a[0] >= 0.9]
    if apart:
        (t1, k1, _, _, s1), (t2, k2, _, _, s2) = apart[0]
        left, top, w, h = scene["movie"]
        moved = abs(s1[top:top + h, left:left + w] - s2[top:top + h, left:left + w]).mean()
        check_timing(k1 != k2 and moved > 2, "%s: the movie moves on between screenshots %.1f s apart "
              "(pictures %d and %d)" % (what, t2 - t1, k1, k2))
    else:
        check_timing(False, "%s: no two screenshots of the movie a second apart" % what)
    if scene is not MVA:
        return
    # The still is a stream of its own: on a busy machine it may come a frame or two after the
    # movie's first picture, so the last screenshot of the movie playing judges it.
    shot = matched[-1][4]
    for corner in ((4, 4), (396, 4), (4, 296), (396, 296), (200, 200)):
        x, y = corner
        check(near(shot[y, x], BACKGROUND, 3),
              "%s: background %r at %r" % (what, list(shot[y, x]), corner))
    still = still_picture(path, host.folder)
    if check(still is not None, "%s: djpeg decodes the file's JPEG" % what):
        left, top, w, h = scene["still"]
        points = flat_points(still)
        off = off_points(shot[top:top + h, left:left + w], still, points, 3)
        check(len(points) >= 50 and not off, "%s: the JPEG's rectangle equals djpeg's decode at "
              "%d sample texels (+-3), off at %r" % (what, len(points), off[:5]))
    # The bar: green at its centre while the movie plays, its width the movie's time over its
    # duration times 176, so it grows by 176 / duration pixels per second of the presentation.
    # The scene's script sets the width from the media sensor's time, which reaches it on the
    # script thread a frame or two after the movie's first picture (until then the bar keeps its
    # authored full width): the pictures of the first 0.2 s are left out of the bar's checks.
    bx, by = scene["bar"]
    playing = [(k / scene["rate"], bar_width(s, scene), s[by, bx]) for _, k, _, _, s in matched
               if 0.2 <= k / scene["rate"] < scene["movie_seconds"] - 0.2]
    check_timing(playing and all(near(pixel, GREEN, 8) for _, _, pixel in playing),
          "%s: the status bar at (110, 230) is green while the movie plays: %r" %
          (what, [list(p) for _, _, p in playing]))
    if len(playing) >= 2 and playing[-1][0] - playing[0][0] >= 0.5:
        import numpy
        times = numpy.array([t for t, _, _ in playing])
        widths = numpy.array([w for _, w, _ in playing])
        slope = numpy.polyfit(times, widths, 1)[0]
        expected = scene["bar_length"] / scene["movie_seconds"]
        grows = abs(slope - expected) <= 12
        text = ("%s: the bar grows %.1f px per second of the movie (%.1f expected), widths %r "
                "at %r s" % (what, slope, expected, list(widths), [round(t, 2) for t in times]))
        if not grows and scene_known:
            print("known %s (%s)" % (text, scene_known), flush=True)
        else:
            check_timing(grows, text)
    else:
        check_timing(False, "%s: too few screenshots while the movie plays to measure the bar: %r" %
              (what, [(round(t, 2), w) for t, w, _ in playing]))


# ---------------------------------------------------------------------------------------------
# Sound: SDL's disk driver writes what the device is given, in the format the engine opens it
# with whatever the streams' own: 16-bit little-endian samples, 48000 Hz, two channels.

def read_sound(path, channels=2):
    import numpy
    if not os.path.exists(path):
        return None
    with open(path, "rb") as raw:
        data = raw.read()
    samples = numpy.frombuffer(data[:len(data) // (2 * channels) * 2 * channels], "<i2")
    return samples.reshape(-1, channels).astype(float)


def loud_span(channel, rate):
    """(seconds from the first loud 10 ms block to the last, loud blocks in seconds)."""
    import numpy
    block = rate // 100
    count = len(channel) // block
    if count == 0:
        return 0.0, 0.0
    levels = numpy.sqrt((channel[:count * block].reshape(count, block) ** 2).mean(axis=1))
    loud = numpy.nonzero(levels > 300)[0]
    if len(loud) == 0:
        return 0.0, 0.0
    return (loud[-1] - loud[0] + 1) / 100.0, len(loud) / 100.0


def spectrum_peaks(channel, rate):
    import numpy
    spectrum = numpy.abs(numpy.fft.rfft(channel * numpy.hanning(len(channel))))
    return numpy.fft.rfftfreq(len(channel), 1.0 / rate), spectrum


def check_tone(what, path):
    """media_video_audio: a 1000 Hz tone, non-silent for its 4.04 s."""
    import numpy
    rate = 48000
    sound = read_sound(path)
    if not check(sound is not None and len(sound) > rate, "%s: the disk driver wrote sound" %
                 what):
        return
    check(numpy.abs(sound[:, 0] - sound[:, 1]).max() <= 2,
          "%s: the output is two channels of the mono tone" % what)
    left = sound[:, 0]
    span, loud = loud_span(left, rate)
    check_timing(abs(span - 4.04) <= 0.2 and loud >= span - 0.2,
          "%s: the sound is non-silent for %.2f s (%.2f s of it loud), the stream 4.04 s" %
          (what, span, loud))
    level = numpy.abs(left)
    start = int(numpy.argmax(level > 300))
    middle = left[start + rate // 2:start + rate // 2 + rate]
    freqs, spectrum = spectrum_peaks(middle, rate)
    peak = freqs[spectrum.argmax()]
    check_timing(abs(peak - 1000) <= 5, "%s: the strongest frequency is %.1f Hz (1000 Hz)" % (what, peak))


def sound_seconds(left, rate, level=1000):
    """The sound's length in seconds, from its first sample above LEVEL to its last."""
    import numpy
    loud = numpy.nonzero(numpy.abs(left) > level)[0]
    return (int(loud[-1]) - int(loud[0]) + 1) / rate if len(loud) else 0.0


def check_whole_tone(what, path):
    """check_tone, and none of the tone lost: as long, to 20 ms, as ffmpeg's decoding of it (the
    player starts the sound while its window still takes the scene's size)."""
    check_tone(what, path)
    sound = read_sound(path)
    if sound is None:
        return
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", mp4("media_video_audio"), "-vn",
                              "-ar", "48000", "-ac", "2", "-f", "s16le", "-"],
                             capture_output=True, timeout=60).stdout
    import numpy
    reference = numpy.frombuffer(decoded[:len(decoded) // 4 * 4], "<i2").reshape(-1, 2)
    tone = sound_seconds(reference[:, 0].astype(float), 48000)
    played = sound_seconds(sound[:, 0], 48000)
    check_timing(abs(played - tone) <= 0.020, "%s: %.4f s of sound for a %.4f s tone" %
                 (what, played, tone))


def check_two_tones(what, path):
    """media_asp_video: 440 Hz and 660 Hz."""
    import numpy
    rate = 48000
    sound = read_sound(path)
    if not check(sound is not None and len(sound) > rate, "%s: the disk driver wrote sound" %
                 what):
        return
    mixed = sound.sum(axis=1)
    level = numpy.abs(mixed)
    start = int(numpy.argmax(level > 300))
    part = mixed[start + rate // 4:start + rate // 4 + rate]
    freqs, spectrum = spectrum_peaks(part, rate)
    noise = numpy.median(spectrum)
    found = {}
    for tone in (440, 660):
        band = (freqs >= tone - 5) & (freqs <= tone + 5)
        found[tone] = spectrum[band].max() / max(noise, 1e-9)
    check_timing(all(v > 50 for v in found.values()),
          "%s: the sound holds 440 Hz and 660 Hz (peaks over the median: %r)" %
          (what, {k: round(v) for k, v in found.items()}))


# ---------------------------------------------------------------------------------------------
# The parts.

def play_and_close(session, name, location, scene, sound_check, transport=None,
                   close_what=None, scene_known=None):
    runs = []

    def case():
        runs.append(None)
        play_once(session, "%s%s" % (name, "" if len(runs) == 1 else "_again"), location,
                  scene, sound_check, transport, close_what, scene_known)
    twice_if_busy(name, case)


def play_once(session, name, location, scene, sound_check, transport, close_what,
              scene_known=None):
    folder = os.path.join(TOP, name)
    host = Host(session, folder, [location], transport)
    try:
        check_movie_scene(host, name, location if os.path.exists(location) else
                          mp4(os.path.basename(location)[:-4]), scene,
                          scene_known=scene_known)
        # The sound is judged after the presentation's end: the tone lasts 4.04 s.
        time.sleep(3)
        host.screenshot(name + "_end.png")
        code, seconds = host.close()
        what = "%s: closing the window ends kemrohost with %r in %.1f s" % (
            close_what or name, code, seconds)
        if code != 0 and LSAN_BROKE in host.tail():
            # The leak checker itself failed at the exit (its tracer thread crashed while it
            # stopped the process's threads): no leak was reported, and none could be looked
            # for, so the case runs once more.
            timing_failures.append(what)
        check(code == 0 and seconds <= 5, what)
        sound_check(name, host.sound)
        if code != 0:
            print(host.tail())
    finally:
        host.stop()


def part_file(session):
    play_and_close(session, "file", mp4("media_video_audio"), MVA, check_whole_tone,
                   close_what="file: with a file playing,")


def part_shapes(session):
    host = Host(session, os.path.join(TOP, "shapes"), [mp4("shapes2d")])
    try:
        def colours():
            origin = host.content((320, 240))
            if origin is None:
                return None
            shot = host.grab(origin + (320, 240))
            if shot is None or not near(shot[4, 4], (242, 242, 216), 2):
                return None
            return (shot,)
        shot = (wait_for(colours, 90, 0.3) or (None,))[0]
        host.screenshot("shapes.png")
        if check(shot is not None, "shapes2d: the 320x240 content shows its background"):
            for (x, y), colour in (((4, 4), (242, 242, 216)), ((315, 235), (242, 242, 216)),
                                   ((60, 70), (229, 25, 25))):
                check(near(shot[y, x], colour, 2), "shapes2d: %r at (%d, %d), %r expected" %
                      (list(shot[y, x]), x, y, colour))
    finally:
        host.stop()



# play/stills.mp4 and play/od_stills.mp4 (640 x 360): a JPEG (object 50) and a PNG (object 54),
# each on a Bitmap and on a Rectangle of its size, at (left, top) in the scene; od_stills
# declares the PNG by a second object descriptor update at 1 s.
STILL_PLACES = [("jpeg_progressive.jpg", (12, 18)), ("jpeg_progressive.jpg", (212, 18)),
                ("png_interlaced.png", (25, 220)), ("png_interlaced.png", (225, 220))]


def still_file(name):
    """A picture file as djpeg (JPEG) or ffmpeg (PNG) decodes it."""
    import numpy
    path = os.path.join(DATA, "image", name)
    if name.endswith(".jpg"):
        ppm = subprocess.run(["djpeg", "-pnm", path], capture_output=True, timeout=60).stdout
    else:
        ppm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "image2pipe",
                              "-c:v", "ppm", "-pix_fmt", "rgb24", "-"], capture_output=True,
                             timeout=60).stdout
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    width, height = int(match.group(1)), int(match.group(2))
    pixels = ppm[match.end():match.end() + width * height * 3]
    return numpy.frombuffer(pixels, numpy.uint8).reshape(height, width, 3).astype(int)


def stills_missing(shot, references):
    """The (file, place, mean difference) of each still not shown at its place, a few pixels
    in from its edges."""
    missing = []
    for name, (left, top) in STILL_PLACES:
        reference = references[name]
        height, width = reference.shape[:2]
        shown = shot[top + 3:top + height - 3, left + 3:left + width - 3]
        mean = abs(shown - reference[3:height - 3, 3:width - 3]).mean()
        if mean > 6:
            missing.append((name, (left, top), round(float(mean), 1)))
    return missing


def part_stills(session):
    """Both still scenes: all four pictures come at their places and stay (the second object
    descriptor update's PNG too), as djpeg and ffmpeg decode them."""
    references = {name: still_file(name) for name, _ in STILL_PLACES}
    for name in ("stills", "od_stills"):
        host = Host(session, os.path.join(TOP, name), [os.path.join(DATA, "play", name + ".mp4")])
        try:
            last = {}

            def shown():
                origin = host.content((640, 360))
                shot = host.grab(origin + (640, 360)) if origin else None
                if shot is None or not near(shot[2, 2], (128, 128, 128), 4):
                    return None
                last["missing"] = stills_missing(shot, references)
                return not last["missing"]
            # A picture left undrawn never comes: the scene stands still after its last unit.
            ok = wait_for(shown, 90, 0.3)
            host.screenshot(name + ".png")
            check(ok, "%s: the four stills at their places%s" % (
                name, "" if ok else "; (file, place, mean difference) of those missing: %r" %
                (last.get("missing"),)))
        finally:
            host.stop()

def part_serve(session):
    port = free_port()
    server = subprocess.Popen([TOOL, "serve", os.path.join(DATA, "m4ff"), "--port", str(port)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        if not check(line.startswith("serve rtsp://"), "kemrotool serve starts: %r" % line):
            return
        location = "rtsp://127.0.0.1:%d/media_video_audio.mp4" % port
        for transport, label in ((2, "udp"), (1, "interleaved")):
            play_and_close(session, "serve_" + label, location, MVA, check_tone, transport,
                           "serve_%s: with an RTSP stream playing," % label)
    finally:
        server.terminate()
        server.wait(10)
    # The same movie from a web server: the player reads the file over http:// as it plays.
    log = os.path.join(TOP, "http-requests.log")
    server = subprocess.Popen([sys.executable, HTTP_SERVER, os.path.join(DATA, "m4ff"), log],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        if not check(line.startswith("listening "), "the web server starts: %r" % line):
            return
        location = "http://127.0.0.1:%d/files/media_video_audio.mp4" % int(line.split()[1])
        play_and_close(session, "serve_http", location, MVA, check_tone,
                       close_what="serve_http: with an http:// movie playing,")
        with open(log) as f:
            check("GET /files/media_video_audio.mp4" in f.read(),
                  "serve_http: the player asked the web server for the file")
    finally:
        server.terminate()
        server.wait(10)


# The player sets up the media streams once the scene's object descriptors name them, a second
# or more after the scene's own, and plays them from the time those descriptors were due; a
# server that sends in real time (the hint track's transmission times) delivers their units no
# earlier than that, so the streams start together on a line of their own a moment later (our
# own server sends ahead of time), and their sound and the status bar (the movie's media time)
# run whole.


# The hint-track server's description gives the presentation's length (4.06 s, the sound's) as
# the range of every stream, and the player takes it as the movie's duration (3 s in the file):
# the script's bar, the movie's time over that duration, grows by 176 / 4.06 pixels a second.
HINTED_DURATION = ("the movie's duration over RTSP is the description's range, the "
                   "presentation's 4.06 s")


def part_hinted(session):
    hinted(session)


def hinted(session):
    script = os.path.join(HERE, "..", "tools", "hinted_rtsp_server.py")
    for name, scene, sound in (("media_video_audio", MVA, check_tone),
                               ("media_asp_video", ASP, check_two_tones)):
        server = subprocess.Popen([sys.executable, script, "--port", "0",
                                   os.path.join(DATA, "m4ff", name + ".hinted.mp4")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = server.stdout.readline().strip()
            match = re.match(r"serve rtsp://127\.0\.0\.1:(\d+)/$", line)
            if not check(match is not None, "the hint-track server starts: %r" % line):
                continue
            location = "rtsp://127.0.0.1:%s/%s.mp4" % (match.group(1), name)
            play_and_close(session, "hinted_" + name, location, scene, sound,
                           scene_known=HINTED_DURATION if scene is MVA else None)
        finally:
            server.terminate()
            server.wait(10)


def message_box(host, seconds=30):
    """The control's message box: a dialog window titled "Kemro Lumora Player" (the splash and
    the main window bear the title too)."""
    def box():
        for window in host.windows("^" + TITLE + "$"):
            kind = host.x("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")
            if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
                return window
        return None
    return wait_for(box, seconds, 0.3)


def splash_gone(host, seconds=20):
    """Waits until the splash is down: while it is up it takes the first key press."""
    def gone():
        return all("_NET_WM_WINDOW_TYPE_SPLASH" not in
                   host.x("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")
                   for window in host.windows(TITLE))
    return wait_for(gone, seconds, 0.3)


def open_file(host, path):
    """File, Open File (Ctrl+O): the control's dialog, the path typed into it."""
    # While a message box comes and goes, the window manager may list the main window a
    # moment later than the box: look for it until it is there.
    window = wait_for(host.main_window, 30, 0.2)
    if not window:
        return False
    host.x("xdotool", "windowactivate", "--sync", window)
    host.x("xdotool", "key", "--clearmodifiers", "ctrl+o")
    dialog = wait_for(lambda: host.windows("^Open File$"), 30)
    if not dialog:
        return False
    host.x("xdotool", "windowactivate", "--sync", dialog[0])
    host.x("xdotool", "key", "--clearmodifiers", "ctrl+a")
    host.x("xdotool", "type", "--delay", "20", path)
    host.x("xdotool", "key", "Return")
    return True


def part_bad(session, which=("missing", "noscene", "nobody", "truncated")):
    truncated = os.path.join(TOP, "truncated.mp4")
    with open(mp4("media_video_audio"), "rb") as whole:
        data = whole.read()
    with open(truncated, "wb") as out:
        out.write(data[:len(data) // 2])
    cases = [("missing", os.path.join(TOP, "no_such_file.mp4")),
             ("noscene", mp4("mp4_sp_aac_noiods")),
             ("nobody", "rtsp://127.0.0.1:%d/media_video_audio.mp4" % free_port()),
             ("truncated", truncated)]
    for name, location in cases:
        if name not in which:
            continue
        started = time.monotonic()
        host = Host(session, os.path.join(TOP, "bad_" + name), [location])
        try:
            found = message_box(host)
            host.screenshot("bad_%s_box.png" % name)
            if not check(found is not None, "bad %s: the message box titled %r shows" %
                         (name, TITLE)):
                print(host.tail())
                continue
            window = found
            check(splash_gone(host) is not None, "bad %s: the splash goes" % name)
            host.x("xdotool", "windowactivate", "--sync", window)
            host.x("xdotool", "key", "Return")
            if not check(wait_for(lambda: window not in host.windows(), 20) is not None,
                         "bad %s: the box closes with Return" % name):
                continue
            if check(open_file(host, mp4("media_video_audio")),
                     "bad %s: Open File comes with Ctrl+O" % name):
                origin = playing_movie(host, MVA)
                host.screenshot("bad_%s_then.png" % name)
                check(origin is not None, "bad %s: then media_video_audio.mp4 plays" % name)
            print("     bad %s: %.1f s" % (name, time.monotonic() - started), flush=True)
        finally:
            host.stop()


def part_fullscreen(session):
    host = Host(session, os.path.join(TOP, "fullscreen"), ["-fullscreen",
                                                           mp4("media_video_audio")])
    try:
        def full():
            for window in host.windows():
                if "_NET_WM_STATE_FULLSCREEN" in host.x("xprop", "-id", window,
                                                          "_NET_WM_STATE"):
                    return window
            return None
        window = wait_for(full, 90, 0.3)
        if not check(window is not None, "fullscreen: -fullscreen FILE enters full screen"):
            host.screenshot("fullscreen_on.png")
            print(host.tail())
            return

        def background(box):
            """Whether the rectangle (x, y, width, height) of the screen shows the scene's
            background at its corners."""
            shot = host.grab(box)
            if shot is None:
                return False
            height, width = shot.shape[:2]
            return all(near(shot[y, x], BACKGROUND, 3) for x, y in (
                (4, 4), (width - 5, 4), (4, height - 5), (width - 5, height - 5)))
        def shown_full():
            import numpy
            shot = host.grab((0, 0, 1024, 768))
            return shot is not None and float(
                (abs(shot - numpy.array(BACKGROUND)).max(axis=2) <= 3).mean()) > 0.05
        shown = wait_for(shown_full, 30, 0.3)
        check(shown is not None, "fullscreen: the scene shows on the screen (its background)")
        # The 400x300 scene is drawn at its own size and scaled onto the screen, which has its
        # shape: 2.56 screen pixels to the scene's pixel each way, from the screen's corner.
        filled = wait_for(lambda: background((0, 0, 1024, 768)), 20, 0.3)
        host.screenshot("fullscreen_on.png")
        check(filled is not None, "fullscreen: the scene's background fills the screen to its "
              "corners")
        scale = 1024.0 / MVA["size"][0]
        still = still_picture(mp4("media_video_audio"), host.folder)
        if check(still is not None, "fullscreen: djpeg decodes the file's JPEG"):
            left, top = MVA["still"][:2]
            points = flat_points(still, step=12)
            # The screen pixel under each sample texel's centre, and a background point of the
            # scene between the movie and the bar.
            places = [((x, y), (int((left + x + 0.5) * scale), int((top + y + 0.5) * scale)),
                       still[y, x]) for x, y in points]
            places.append(((200, 200), (int(200.5 * scale), int(200.5 * scale)), BACKGROUND))

            def scaled():
                shot = host.grab((0, 0, 1024, 768))
                if shot is None:
                    return None
                off = [(texel, place, list(shot[place[1], place[0]])) for texel, place, colour
                       in places if abs(shot[place[1], place[0]] - colour).max() > 6]
                return (shot, off) if not off else None
            found = wait_for(scaled, 20, 0.5)
            shot = host.grab((0, 0, 1024, 768))
            if shot is not None:
                save_picture(shot, "fullscreen_on_screen.png")
            off = [] if found else [(t, p, list(shot[p[1], p[0]])) for t, p, c in places
                                    if shot is not None and abs(shot[p[1], p[0]] - c).max() > 6]
            check(len(points) >= 20 and found is not None, "fullscreen: the scene is scaled "
                  "%.2f times onto the screen: the JPEG's %d sample texels at their scaled places "
                  "equal djpeg's decode (+-6), and the scene's (200, 200) shows the background; "
                  "off (texel, screen, shown): %r" % (scale, len(points), off[:5]))
        # A key pressed before the window manager has handed the focus over goes elsewhere:
        # as a user would, press again (at most three times), and say where the focus was.
        left = None
        for attempt in range(3):
            host.x("xdotool", "windowactivate", "--sync", window)
            focus = host.x("xdotool", "getwindowfocus").strip()
            host.x("xdotool", "key", "Escape")
            left = wait_for(lambda: full() is None, 10, 0.3)
            if left is not None:
                break
            print("     fullscreen: Escape %d did not leave (focus on %s, full screen %s)" %
                  (attempt + 1, focus, window), flush=True)
        if not check(left is not None, "fullscreen: Escape leaves full screen"):
            print(host.tail())
        origin = wait_for(lambda: host.content(MVA["size"]), 30, 0.3)
        if not check(origin is not None, "fullscreen: back in the window the content is 400x300 "
                     "again"):
            host.screenshot("fullscreen_off.png")
            return
        drawn = wait_for(lambda: background(host.content(MVA["size"]) + MVA["size"]), 30, 0.3)
        host.screenshot("fullscreen_off.png")
        check(drawn is not None, "fullscreen: back in the window the scene is drawn in its "
              "400x300 view (its background at the corners)")
    finally:
        host.stop()


def fake_browser(folder):
    """A folder holding an xdg-open that writes each target it is given as a line of
    FOLDER/opened.txt, in place of the desktop's browser (which Qt starts through xdg-open):
    (the environment that puts it first on the PATH, the file)."""
    tools = os.path.join(folder, "tools")
    os.makedirs(tools, exist_ok=True)
    opened = os.path.join(folder, "opened.txt")
    with open(os.path.join(tools, "xdg-open"), "w") as script:
        script.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % opened)
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    return {"PATH": tools + os.pathsep + os.environ.get("PATH", "")}, opened


def opened_lines(path):
    try:
        with open(path) as lines:
            return lines.read().split()
    except OSError:
        return []


def ink_right(strip):
    """The rightmost column of the status bar's left three quarters holding text (dark pixels on
    the bar's light background), -1 without any."""
    import numpy
    left = strip[:, :strip.shape[1] * 3 // 4]
    dark = numpy.nonzero((left.max(axis=2) < 120).any(axis=0))[0]
    return int(dark[-1]) if len(dark) else -1


def part_support(session):
    folder = os.path.join(TOP, "support")
    extra, opened = fake_browser(folder)
    host = Host(session, folder, [], extra=extra)
    try:
        window = wait_for(host.main_window, 60, 0.3)
        if not check(window is not None and splash_gone(host) is not None,
                     "support: the main window shows"):
            print(host.tail())
            return
        # Help, Support on the Web, then Help, Help topics, from the keyboard.
        for key, what, wanted in (("s", "Support on the Web", r"^https://\S+$"),
                                  ("h", "Help topics", r"WebHelp/index\.htm$")):
            before = len(opened_lines(opened))
            host.x("xdotool", "windowactivate", "--sync", window)
            host.x("xdotool", "key", "--clearmodifiers", "alt+h")
            time.sleep(0.5)
            host.x("xdotool", "key", key)
            lines = wait_for(lambda: opened_lines(opened)[before:], 20, 0.2) or []
            check(len(lines) == 1 and re.search(wanted, lines[0]) is not None,
                  "support: Help, %s opens %r in the desktop's browser" % (what, lines))
        # The media control bar's buttons prompt in the status bar under the pointer.
        # The window's size is taken before Ctrl+M: the bar may show before a look after it.
        view = wait_for(lambda: host.content((640, 480)), 20, 0.3)
        before = host.geometry(window)
        if not check(view is not None and before is not None, "support: the 640x480 view shows"):
            return
        bar = view[1] + 480  # the bar's top; 32 high, the status bar below it

        def grown():
            return (host.geometry(window) or before)[3] >= before[3] + 32 or None
        for press in range(2):
            host.x("xdotool", "windowactivate", "--sync", window)
            host.x("xdotool", "key", "--clearmodifiers", "ctrl+m")
            if wait_for(grown, 20, 0.2):
                break
            # The key went astray (the window manager may still be giving the focus back after
            # the browser's start): the bar is asked for once more, as a user would press again.
            print("     the window did not grow with Ctrl+M (%r, now %r)%s" %
                  (before, host.geometry(window), ": pressed again" if press == 0 else ""),
                  flush=True)
        frame = host.geometry(window)
        status = (view[0], bar + 32, 640, frame[1] + frame[3] - bar - 32)
        if not check(status[3] > 0, "support: Ctrl+M shows the media control bar above the "
                     "status bar (the window %r, the view at %r)" % (frame, view)):
            host.screenshot("support_no_bar.png")
            return

        def strip():
            return host.grab(status)
        host.x("xdotool", "mousemove", str(view[0] + 320), str(view[1] + 240))
        time.sleep(0.5)
        idle = strip()
        shown = {}
        def idle_again():
            return wait_for(lambda: (lambda s: s is not None and abs(s - idle).max() <= 60)(
                strip()) or None, 10, 0.1)
        for name, x in (("Play", 3), ("Pause", 33), ("Stop", 63)):
            # From the view, where no prompt shows, onto the button.
            host.x("xdotool", "mousemove", str(view[0] + 320), str(view[1] + 240))
            idle_again()
            host.x("xdotool", "mousemove", str(view[0] + x + 14), str(bar + 16))
            # Taken as soon as the prompt shows: the button's tool tip, 0.7 s later, may lie
            # over the status bar.
            shot = wait_for(lambda: (lambda s: (s,) if s is not None and idle is not None and
                                     abs(s - idle).max() > 60 else None)(strip()), 10, 0.03)
            shown[name] = shot[0] if shot else None
            if shot:
                save_picture(shot[0], "support_prompt_%s.png" % name.lower())
            check(shot is not None, "support: the status bar changes under the %s button" % name)
        if all(value is not None for value in shown.values()):
            edges = {name: ink_right(value) for name, value in shown.items()}
            # "Play the media", "Pause the media", "Stop the media and go back to its start".
            check(edges["Play"] < edges["Pause"] < edges["Stop"],
                  "support: the three prompts differ, as long as their texts (text ends at %r, "
                  "the version text at %d)" % (edges, ink_right(idle)))
        host.x("xdotool", "mousemove", str(view[0] + 320), str(view[1] + 240))
        check(idle_again() is not None, "support: the prompt goes when the pointer leaves the bar")
    finally:
        host.stop()


# A still scene's cost to its player, in CPU time over a minute of showing it (the player's own
# process, from /proc; a sanitizer's build runs several times slower).
IDLE_SECONDS = 60
IDLE_BOUND = 1.0  # per cent of a core
SANITIZED_SLOWER = 4


def cpu_seconds(pid):
    """The user and system CPU time of process PID so far, in seconds (None once it is gone)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def part_idle(session):
    """shapes2d.mp4, a still 2D scene, in kemrohost and in kemrotool play --window side by side:
    what each costs over a minute once shown."""
    location = mp4("shapes2d")
    host = Host(session, os.path.join(TOP, "idle"), [location])
    tool_log = open(os.path.join(TOP, "idle", "kemrotool.log"), "w")
    tool = subprocess.Popen([TOOL, "play", "--window", location, "--seconds",
                             str(IDLE_SECONDS + 120)], env=host.env, stdout=tool_log,
                            stderr=subprocess.STDOUT)
    try:
        def shown():
            origin = host.content((320, 240))
            shot = host.grab(origin + (320, 240)) if origin else None
            return shot is not None and near(shot[4, 4], (242, 242, 216), 2)
        if not check(wait_for(shown, 90, 0.3) is not None,
                     "idle: kemrohost shows shapes2d's background"):
            print(host.tail())
            return
        # Once the start (its status texts, the splash) is behind.
        time.sleep(5)
        started = {pid: cpu_seconds(pid) for pid in (host.process.pid, tool.pid)}
        began = time.monotonic()
        time.sleep(IDLE_SECONDS)
        span = time.monotonic() - began
        cost = {}
        for name, pid in (("kemrohost", host.process.pid), ("kemrotool play", tool.pid)):
            now = cpu_seconds(pid)
            if now is not None and started[pid] is not None:
                cost[name] = 100.0 * (now - started[pid]) / span
        host.screenshot("idle.png")
        bound = IDLE_BOUND * (SANITIZED_SLOWER if sanitized(host.process.pid) else 1)
        if check("kemrohost" in cost, "idle: kemrohost ran the whole minute"):
            check(cost["kemrohost"] < bound,
                  "idle: the still scene costs kemrohost %.2f %% of a core over %.0f s (under "
                  "%.1f %%)" % (cost["kemrohost"], span, bound))
        if "kemrotool play" in cost:
            print("     idle: kemrotool play --window %.2f %% of a core; kemrohost / kemrotool "
                  "%.2f" % (cost["kemrotool play"], cost.get("kemrohost", 0) /
                             max(cost["kemrotool play"], 0.01)), flush=True)
    finally:
        stop_process(tool)
        tool_log.close()
        host.stop()


def rasteriser_threads(pid):
    """The names of process PID's threads that are Mesa's software renderer's own rasterisers
    ("llvmpipe-0"...), sorted; None once the process is gone."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    names = []
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        if name.startswith("llvmpipe-"):
            names.append(name)
    return sorted(names)


# A number of rasteriser threads the renderer would not choose itself on a machine of 8 cores.
RASTERISERS_GIVEN = 3


def part_rasteriser(session):
    """media_video_audio.mp4 drawn in kemrohost (the control loaded from the program's main) and
    in kemrotool play --window: the software renderer rasterises on the render thread (it has no
    rasteriser thread of its own) where the program's environment has no LP_NUM_THREADS, and
    keeps the number one gives it. Where the number given starts no rasteriser thread, the
    renderer is not Mesa's software one, and nothing is judged."""
    os.environ.pop("LP_NUM_THREADS", None)
    location = mp4("media_video_audio")
    seen = {}
    for program in ("kemrohost", "kemrotool play"):
        for given in (None, str(RASTERISERS_GIVEN)):
            name = "rasteriser_%s_%s" % (program.split()[-1], given or "unset")
            folder = os.path.join(TOP, name)
            extra = {"LP_NUM_THREADS": given} if given else {}
            what = "rasteriser: %s with %s" % (
                program, "LP_NUM_THREADS=" + given if given else "no LP_NUM_THREADS")
            if program == "kemrohost":
                player = Host(session, folder, [location], extra=extra)
                process = player.process
                drawn = playing_movie(player, MVA) is not None
            else:
                os.makedirs(folder, exist_ok=True)
                env = fresh_env(folder, session.display,
                                extra=dict({"SDL_AUDIODRIVER": "dummy"}, **extra))
                log_path = os.path.join(folder, "kemrotool.log")
                log = open(log_path, "w")
                process = subprocess.Popen([TOOL, "play", "--window", "--size", "400x300",
                                            location, "--seconds", "120"], env=env, cwd=folder,
                                           stdout=log, stderr=subprocess.STDOUT)

                def first_frame():
                    with open(log_path, errors="replace") as out:
                        return "first-frame " in out.read()
                drawn = wait_for(first_frame, 90, 0.2) is not None
            try:
                if not check(drawn, what + ": the presentation is drawn"):
                    continue
                seen[(program, given)] = rasteriser_threads(process.pid)
            finally:
                if program == "kemrohost":
                    player.stop()
                else:
                    stop_process(process)
                    log.close()
    print("     rasteriser: threads %r" % seen, flush=True)
    for program in ("kemrohost", "kemrotool play"):
        kept = seen.get((program, str(RASTERISERS_GIVEN)))
        own = seen.get((program, None))
        if kept is None or own is None:
            continue
        if not kept:
            print("     rasteriser: %s: LP_NUM_THREADS=%d starts no rasteriser thread: not "
                  "Mesa's software renderer, nothing judged" % (program, RASTERISERS_GIVEN))
            continue
        check(len(kept) == RASTERISERS_GIVEN,
              "rasteriser: %s keeps LP_NUM_THREADS=%d given it (its rasteriser threads: %r)" %
              (program, RASTERISERS_GIVEN, kept))
        check(own == [], "rasteriser: %s without LP_NUM_THREADS rasterises on its render thread "
                         "(rasteriser threads of its own: %r)" % (program, own))


# The player's settings, where the main window keeps its place.
SETTINGS_KEY = "HKCU\\Software\\Kemro\\Kemro Lumora Player\\Settings"


def setting(host, name):
    """A DWORD of the player's settings as a signed number, None when it is not there."""
    line = run_x(host.env, TOOL, "reg", "get", SETTINGS_KEY, name)
    match = re.search(r"=dword:([0-9a-f]{8})", line)
    if not match:
        return None
    value = int(match.group(1), 16)
    return value - (1 << 32) if value >= 1 << 31 else value


def set_setting(host_env, name, value):
    run_x(host_env, TOOL, "reg", "set", SETTINGS_KEY, name, "dword", str(value & 0xFFFFFFFF))


def frame_of(host, window):
    """The main window's frame on the screen, title bar included, as (x, y, width, height): its
    inner area widened by the frame extents the window manager gives it."""
    inner = host.geometry(window)
    extents = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)",
                        host.x("xprop", "-id", window, "_NET_FRAME_EXTENTS"))
    if inner is None or extents is None:
        return None
    left, right, top, bottom = (int(v) for v in extents.groups())
    return (inner[0] - left, inner[1] - top, inner[2] + left + right, inner[3] + top + bottom)


def on_screen(frame, size=(1024, 768)):
    x, y, width, height = frame
    return x >= 0 and y >= 0 and x + width <= size[0] and y + height <= size[1]


def framed_window(host, seconds=60):
    """The main window once the window manager has framed it (and the splash is down), with its
    frame: (window, frame), or (None, None)."""
    window = wait_for(host.main_window, seconds, 0.3)
    if window is None:
        print("     no main window in %d s" % seconds, flush=True)
        return None, None
    if splash_gone(host) is None:
        print("     the splash still up 20 s after the main window showed", flush=True)
        return None, None
    frame = wait_for(lambda: frame_of(host, window), 20, 0.2)
    if frame is None:
        print("     no frame of the main window in 20 s: geometry %r, %s" %
              (host.geometry(window), host.x("xprop", "-id", window, "_NET_FRAME_EXTENTS").strip()),
              flush=True)
    return window, frame


def settled_frame(host, window):
    """The frame once it has kept still for half a second (the player may still place it)."""
    last = [None]

    seen = []

    def still():
        frame = frame_of(host, window)
        seen.append(frame)
        same = frame is not None and frame == last[0]
        last[0] = frame
        return frame if same else None
    settled = wait_for(still, 20, 0.5)
    if settled is None:
        print("     the frame did not keep still for half a second in 20 s: %r" % seen[-8:],
              flush=True)
    return settled


def part_placement(session):
    """The main window's frame on the screen at the first start, draggable by its title bar, and
    at the same place after a restart; a saved place partly off the screen comes back on it."""
    folder = os.path.join(TOP, "placement")
    host = Host(session, folder, [])
    try:
        window, frame = framed_window(host)
        if not check(window is not None and frame is not None,
                     "placement: the main window shows framed"):
            # Which step failed: the window, the splash or the frame the window manager gives.
            host.screenshot("placement_unframed.png")
            window = host.main_window()
            print("     the main window %r, the splash %s, its frame extents %r; the windows %r" %
                  (window, "gone" if splash_gone(host, 1) else "up",
                   window and host.x("xprop", "-id", window, "_NET_FRAME_EXTENTS").strip(),
                   [(w, host.geometry(w), host.x("xprop", "-id", w, "WM_NAME").strip())
                    for w in host.windows()]))
            print(host.tail())
            return
        frame = settled_frame(host, window)
        host.screenshot("placement_first.png")
        check(frame is not None and on_screen(frame),
              "placement: at the first start the frame %r, title bar included, lies on the "
              "1024x768 screen" % (frame,))
        if frame is None:
            return
        # Dragged by its title bar as a user would.
        x, y = frame[0] + frame[2] // 2, frame[1] + 8
        host.x("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
        for step in range(1, 11):
            host.x("xdotool", "mousemove", str(x + 12 * step), str(y + 9 * step))
        host.x("xdotool", "mouseup", "1")
        moved = wait_for(lambda: (lambda f: f if f and f[:2] != frame[:2] else None)(
            frame_of(host, window)), 10, 0.2)
        moved = settled_frame(host, window) if moved else None
        check(moved is not None and abs(moved[0] - frame[0] - 120) <= 2 and
              abs(moved[1] - frame[1] - 90) <= 2,
              "placement: the title bar drags the window by (120, 90): from %r to %r" %
              (frame[:2], moved and moved[:2]))
        code, _ = host.close()
        saved = (setting(host, "WindowPosX"), setting(host, "WindowPosY"))
        check(code == 0 and moved is not None and saved == moved[:2],
              "placement: at the exit the frame's place is saved: %r (the frame at %r)" %
              (saved, moved and moved[:2]))
        host.stop()
        # The next start in the same folders puts the frame where it was.
        host = Host(session, folder, [], settings_kept=True)
        window, frame = framed_window(host)
        frame = settled_frame(host, window) if window else None
        host.screenshot("placement_again.png")
        check(frame is not None and frame[:2] == saved,
              "placement: after a restart the frame is at the saved %r: %r" % (saved, frame))
        host.close()
        host.stop()
        # A place saved near the screen's corner, where the window does not fit.
        set_setting(host.env, "WindowPosX", 900)
        set_setting(host.env, "WindowPosY", 700)
        host = Host(session, folder, [], settings_kept=True)
        window, frame = framed_window(host)
        frame = settled_frame(host, window) if window else None
        host.screenshot("placement_corner.png")
        if not check(frame is not None and on_screen(frame),
                     "placement: a place saved at (900, 700) comes back on the screen: %r" %
                     (frame,)):
            # Which step failed: the window, the splash, the frame or its settling.
            window = host.main_window()
            print("     the main window %r, the splash %s, its frame now %r" %
                  (window, "gone" if splash_gone(host, 1) else "up",
                   window and frame_of(host, window)))
            print(host.tail())
    finally:
        host.stop()


def part_scaled(session):
    """QT_SCALE_FACTOR=2: the window fits the 1024x768 screen, with nothing opened and with
    media_video_audio.mp4, whose scene fills the view twice its size each way."""
    for name, args in (("scaled_empty", []), ("scaled_file", [mp4("media_video_audio")])):
        host = Host(session, os.path.join(TOP, name), args, extra={"QT_SCALE_FACTOR": "2"})
        try:
            window, frame = framed_window(host)
            frame = settled_frame(host, window) if window else None
            if not args:
                host.screenshot(name + ".png")
                check(frame is not None and on_screen(frame),
                      "%s: at twice the scale the frame %r fits the screen" % (name, frame))
                continue
            size = tuple(2 * v for v in MVA["size"])
            scene = dict(MVA, size=size)
            scene["movie"] = tuple(2 * v for v in MVA["movie"])
            origin = playing_movie(host, scene)
            host.screenshot(name + ".png")
            frame = settled_frame(host, window) if window else None
            check(frame is not None and on_screen(frame),
                  "%s: at twice the scale the frame %r fits the screen" % (name, frame))
            if not check(origin is not None, "%s: the movie shows in the %dx%d view" %
                         ((name,) + size)):
                print(host.tail())
                continue
            shot = host.grab(origin + size)
            save_picture(shot, name + "_view.png")
            corners = ((4, 4), (size[0] - 5, 4), (4, size[1] - 5), (size[0] - 5, size[1] - 5),
                       (400, 400))
            off = [(c, list(shot[c[1], c[0]])) for c in corners
                   if not near(shot[c[1], c[0]], BACKGROUND, 3)]
            check(not off, "%s: the scene's background reaches the view's corners (off: %r)" %
                  (name, off))
            still = still_picture(mp4("media_video_audio"), host.folder)
            if check(still is not None, "%s: djpeg decodes the file's JPEG" % name):
                left, top, w, h = (2 * v for v in MVA["still"])
                points = flat_points(still)
                # Each texel covers 2x2 pixels; at flat points all of them show its colour.
                wrong = [(x, y) for x, y in points
                         if any(abs(shot[top + 2 * y + dy, left + 2 * x + dx] -
                                    still[y, x]).max() > 3 for dx in (0, 1) for dy in (0, 1))]
                check(len(points) >= 50 and not wrong,
                      "%s: the JPEG drawn twice its size equals djpeg's decode at %d sample "
                      "texels (+-3), off at %r" % (name, len(points), wrong[:5]))
        finally:
            host.stop()


# primitives3d_320x240: a 3D scene in meter metrics whose configuration names 320x240 (see
# tests/data/README.md); its Background's first sky colour clears the picture, its Box is red.
SKY = (12, 12, 76)
RED_BOX = (143, 15, 14)


def read_png(path):
    import numpy
    sys.path.insert(0, os.path.join(HERE, "..", "tools"))
    from pngread import read_png as read
    width, height, rows, depth = read(path)
    pixels = numpy.frombuffer(b"".join(rows), numpy.uint8).reshape(height, width, depth)
    return pixels[:, :, :3].astype(int)


def tool_picture(location, folder):
    """The last frame kemrotool play draws of LOCATION, off screen (None when it drew none)."""
    frames = os.path.join(folder, "tool_frames")
    os.makedirs(frames, exist_ok=True)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["SDL_AUDIODRIVER"] = "dummy"
    subprocess.run([TOOL, "play", location, "--seconds", "3", "--frames", frames, "--every",
                    "1000"], env=env, capture_output=True, timeout=120)
    path = os.path.join(frames, "last-frame.png")
    return read_png(path) if os.path.exists(path) else None


def red_share(picture):
    """The share of PICTURE's pixels near the box's red."""
    import numpy
    return float((abs(picture - numpy.array(RED_BOX)).max(axis=2) <= 24).mean())


def drawn_3d(picture):
    """Whether PICTURE shows primitives3d's scene: its sky at the corners, some of its box."""
    height, width = picture.shape[:2]
    corners = [picture[y, x] for x, y in ((3, 3), (width - 4, 3), (3, height - 4),
                                          (width - 4, height - 4))]
    return all(near(pixel, SKY, 3) for pixel in corners) and red_share(picture) > 0.005


def full_screen_window(host):
    for window in host.windows():
        if "_NET_WM_STATE_FULLSCREEN" in host.x("xprop", "-id", window, "_NET_WM_STATE"):
            return window
    return None


def part_scenes(session):
    """A 3D scene that names its own size, and a download: the player draws them, in its window
    at the scene's size, at a size the user gives the window and full screen."""
    location = os.path.join(DATA, "m4ff", "primitives3d_320x240.mp4")
    folder = os.path.join(TOP, "scenes")
    os.makedirs(folder, exist_ok=True)
    reference = tool_picture(location, folder)
    if not check(reference is not None and reference.shape[:2] == (240, 320),
                 "scenes: kemrotool play draws primitives3d_320x240 at 320x240"):
        return
    save_picture(reference, "scenes_tool.png")
    host = Host(session, folder, [location])
    try:
        def off(shot):
            return float((abs(shot - reference).max(axis=2) > 8).mean())

        def shown():
            origin = host.content((320, 240))
            shot = host.grab(origin + (320, 240)) if origin else None
            return (shot,) if shot is not None and drawn_3d(shot) and off(shot) <= 0.01 else None
        found = wait_for(shown, 90, 0.3)
        host.screenshot("scenes_window.png")
        if not check(found is not None, "scenes: primitives3d_320x240 shows in a 320x240 view as "
                     "kemrotool play draws it (+-8, all but 1 % of its pixels)"):
            print(host.tail())
            return
        save_picture(found[0], "scenes_player.png")

        # A bigger window: the scene in meter metrics follows it. The scene may show before the
        # splash is down, which takes the first key press.
        window = wait_for(host.main_window, 20, 0.3)
        if not check(window is not None and splash_gone(host) is not None,
                     "scenes: the main window shows, the splash gone"):
            return
        outer = host.geometry(window)
        # The size is asked again every few seconds: on a busy machine the window manager can
        # take the first request before the window is ready for it.
        asked = [0.0]

        def grown_view():
            if time.monotonic() - asked[0] > 5:
                host.x("xdotool", "windowsize", window, str(outer[2] + 160), str(outer[3] + 120))
                asked[0] = time.monotonic()
            origin = host.content((480, 360))
            return (origin,) if origin else None
        bigger = wait_for(grown_view, 30, 0.3)
        grown = wait_for(lambda: (lambda s: (s,) if s is not None and drawn_3d(s) else None)(
            host.grab(bigger[0] + (480, 360))) if bigger else None, 20, 0.3)
        host.screenshot("scenes_bigger.png")
        check(grown is not None, "scenes: a window made bigger shows the scene in its 480x360 "
              "view")

        # Full screen and back, the scene drawn each time in both: from View, Full Screen, back
        # with Escape; with Alt+Enter, back with Alt+Enter; with Alt+Enter once more, back with
        # Escape.
        view = (480, 360) if grown is not None else (320, 240)
        for way, keys, back, name in (
                ("View, Full Screen", ("alt+v", "f"), "Escape", "menu"),
                ("Alt+Enter", ("alt+Return",), "alt+Return", "alt_enter"),
                ("a second Alt+Enter", ("alt+Return",), "Escape", "alt_enter_again")):
            host.x("xdotool", "windowactivate", "--sync", window)
            for key in keys:
                host.x("xdotool", "key", "--clearmodifiers", key)
                time.sleep(0.3)
            full = wait_for(lambda: full_screen_window(host), 30, 0.3)
            drawn = full and wait_for(lambda: (lambda s: s is not None and drawn_3d(s))(
                host.grab((0, 0, 1024, 768))) or None, 30, 0.3)
            host.screenshot("scenes_full_%s.png" % name)
            check(full is not None and drawn is not None,
                  "scenes: %s shows the scene over the whole screen" % way)
            if full is None:
                continue
            for attempt in range(3):
                host.x("xdotool", "windowactivate", "--sync", full)
                host.x("xdotool", "key", "--clearmodifiers", back)
                if wait_for(lambda: full_screen_window(host) is None, 10, 0.3):
                    break
            check(full_screen_window(host) is None, "scenes: %s leaves the full screen of %s" %
                  (back, way))
            again = wait_for(lambda: (lambda o: (lambda s: (s,) if s is not None and drawn_3d(s)
                                                 else None)(host.grab(o + view)) if o else None)(
                host.content(view)), 30, 0.3)
            host.screenshot("scenes_back_%s.png" % name)
            if again:
                save_picture(again[0], "scenes_back_%s_view.png" % name)
            check(again is not None, "scenes: back from the full screen of %s, the %dx%d view "
                  "shows the scene" % ((way,) + view))
    finally:
        host.stop()


def part_download(session):
    """File, Download URL from an HTTP server on loopback: the copy plays, drawn."""
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind",
                               "127.0.0.1", "--directory", os.path.join(DATA, "m4ff")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    host = Host(session, os.path.join(TOP, "download"), [])
    try:
        window = wait_for(host.main_window, 60, 0.3)
        if not check(window is not None and splash_gone(host) is not None,
                     "download: the main window shows"):
            return
        host.x("xdotool", "windowactivate", "--sync", window)
        host.x("xdotool", "key", "--clearmodifiers", "alt+f")
        time.sleep(0.5)
        host.x("xdotool", "key", "Down", "Down", "Return")  # the third item: Download URL...
        dialog = wait_for(lambda: host.windows("^Download URL$"), 30)
        if not check(bool(dialog), "download: File, Download URL asks for the URL"):
            return
        host.x("xdotool", "windowactivate", "--sync", dialog[0])
        host.x("xdotool", "key", "--clearmodifiers", "ctrl+a")
        host.x("xdotool", "type", "--delay", "20", "http://127.0.0.1:%d/shapes2d.mp4" % port)
        host.x("xdotool", "key", "Return")

        def colours():
            origin = host.content((320, 240))
            shot = host.grab(origin + (320, 240)) if origin else None
            return (shot,) if shot is not None and near(shot[4, 4], (242, 242, 216), 2) and \
                near(shot[70, 60], (229, 25, 25), 2) else None
        shot = wait_for(colours, 90, 0.3)
        host.screenshot("download.png")
        check(shot is not None, "download: the downloaded shapes2d.mp4 shows its background and "
              "its red rectangle in the 320x240 view")
    finally:
        host.stop()
        server.terminate()
        server.wait(10)


# movie_box_3d.hinted.mp4: a 3D scene without a size (the view takes the window's 640x480), its
# viewpoint at (0, 0.5, 7) with the default field of view, a still box of 2 x 2 x 2 at (1.6, 0, 0)
# whose faces show the 200x120 movie (10 pictures a second, 4 s, looped), a sphere with a PNG
# beside it (see tests/data/README.md).
BOX_VIEW = (640, 480)
BOX_MOVIE = os.path.join("vdec", "mp4v_sp_200x120.m4v")


def box_face(view):
    """(left, top, right, bottom) of the box's front face (z = 1) in the view: x from 0.6 to 2.6,
    y from -1 to 1, 6 units in front of the viewpoint; the field of view spans the smaller side."""
    import math
    width, height = view
    scale = min(width, height) / 2 / (6 * math.tan(0.785398 / 2))
    return (int(round(width / 2 + 0.6 * scale)), int(round(height / 2 - 0.5 * scale)),
            int(round(width / 2 + 2.6 * scale)), int(round(height / 2 + 1.5 * scale)))


def face_blocks(picture, rows=12, columns=20):
    """The mean colour of each of ROWS x COLUMNS blocks of PICTURE, as (rows * columns, 3)."""
    import numpy
    height, width = picture.shape[:2]
    ys = numpy.linspace(0, height, rows + 1).astype(int)
    xs = numpy.linspace(0, width, columns + 1).astype(int)
    return numpy.array([picture[ys[r]:ys[r + 1], xs[c]:xs[c + 1]].reshape(-1, 3).mean(axis=0)
                        for r in range(rows) for c in range(columns)])


def face_match(face, pictures):
    """(index, residual, gains) of the ffmpeg picture the face's blocks follow best: each channel
    fitted as gain * picture + offset (the face is lit), residual the mean absolute difference
    left after the fit."""
    import numpy
    shown = face_blocks(face)
    best = None
    for k, picture in enumerate(pictures):
        reference = face_blocks(picture)
        residual, gains = 0.0, []
        for channel in range(3):
            x, y = reference[:, channel], shown[:, channel]
            design = numpy.stack([x, numpy.ones_like(x)], axis=1)
            (gain, offset), *_ = numpy.linalg.lstsq(design, y, rcond=None)
            residual += abs(design @ numpy.array([gain, offset]) - y).mean() / 3
            gains.append(round(float(gain), 2))
        if best is None or residual < best[1]:
            best = (k, residual, gains)
    return best


def part_rtsp3d(session):
    """A hinted 3D presentation from kemrotool serve, its movie on a still box: the face shows
    the movie's pictures as ffmpeg decodes them, and moves on."""
    port = free_port()
    server = subprocess.Popen([TOOL, "serve", os.path.join(DATA, "rtsp"), "--port", str(port)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    host = None
    try:
        line = server.stdout.readline()
        if not check(line.startswith("serve rtsp://"), "rtsp3d: kemrotool serve starts: %r" % line):
            return
        pictures = movie_pictures(os.path.join(DATA, BOX_MOVIE), 200, 120)
        if not check(len(pictures) == 40, "rtsp3d: ffmpeg decodes %d pictures of the movie, 40 "
                     "expected" % len(pictures)):
            return
        location = "rtsp://127.0.0.1:%d/movie_box_3d.hinted.mp4" % port
        host = Host(session, os.path.join(TOP, "rtsp3d"), [location])
        left, top, right, bottom = box_face(BOX_VIEW)
        inset = 6
        seen = []

        def movie_on_face():
            origin = host.content(BOX_VIEW)
            shot = host.grab(origin + BOX_VIEW) if origin else None
            if shot is None:
                return None
            face = shot[top + inset:bottom - inset, left + inset:right - inset]
            k, residual, gains = face_match(face, pictures)
            if residual <= 8 and all(0.6 <= g <= 1.4 for g in gains):
                seen.append((time.monotonic(), k, face))
                return (shot, k, residual, gains)
            return None
        found = wait_for(movie_on_face, 90, 0.3)
        host.screenshot("rtsp3d.png")
        if not check(found is not None, "rtsp3d: the box's front face shows the movie's pictures as "
                     "ffmpeg decodes them (block means, lit: gain and offset per channel, "
                     "residual <= 8)"):
            origin = host.content(BOX_VIEW)
            shot = host.grab(origin + BOX_VIEW) if origin else None
            if shot is not None:
                save_picture(shot, "rtsp3d_view.png")
                face = shot[top + inset:bottom - inset, left + inset:right - inset]
                print("     rtsp3d: the face's best fit %r, its mean colour %r" %
                      (face_match(face, pictures), list(face.reshape(-1, 3).mean(axis=0))))
            print(host.tail())
            return
        shot, k, residual, gains = found
        save_picture(shot, "rtsp3d_view.png")
        print("     rtsp3d: the movie shows on the box %.1f s after the start (picture %d, "
              "residual %.1f, gains %r)" % (time.monotonic() - host.started, k, residual, gains),
              flush=True)
        # It moves on: another picture within the next seconds (the movie lasts 4 s and loops).
        moved = wait_for(lambda: movie_on_face() and abs(seen[-1][2] - seen[0][2]).mean() > 2,
                         30, 0.3)
        # A movie that stops on one picture is no matter of timing: every picture made
        # current asks for a frame, whichever stream brings it.
        check(moved is not None, "rtsp3d: the face shows another of the movie's pictures "
                     "after picture %d: %r" % (k, [(round(t - seen[0][0], 1), j)
                                                   for t, j, _ in seen[:12]]))
    finally:
        if host is not None:
            host.stop()
        server.terminate()
        server.wait(10)


PARTS = {"file": part_file, "shapes": part_shapes, "serve": part_serve, "hinted": part_hinted,
         "bad": part_bad, "bad_file": lambda s: part_bad(s, ("missing", "truncated")),
         "bad_stream": lambda s: part_bad(s, ("noscene", "nobody")),
         "fullscreen": part_fullscreen, "support": part_support, "idle": part_idle,
         "placement": part_placement, "scaled": part_scaled,
         "scenes": lambda session: twice_if_busy("scenes", lambda: part_scenes(session)),
         "download": part_download, "stills": part_stills, "rasteriser": part_rasteriser,
         "rtsp3d": lambda session: twice_if_busy("rtsp3d", lambda: part_rtsp3d(session))}


def main():
    global TOOL, DATA, HOST, ARTIFACTS, TOP
    if len(sys.argv) < 6 or any(part not in PARTS for part in sys.argv[5:]):
        sys.exit(__doc__)
    TOOL, DATA, HOST, ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:5])
    if os.environ.get(INSIDE) != "1":
        if missing_tools("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "convert",
                         "ffmpeg", "ffprobe", "djpeg", "unshare", "ip"):
            return SKIP
        try:
            import numpy  # noqa: F401
        except ImportError:
            print("skip: no numpy")
            return SKIP
        code = enter_namespace()
        if code is None:
            print("skip: no network namespace can be made here (unshare -rn)")
            return SKIP
        return code
    os.makedirs(ARTIFACTS, exist_ok=True)
    TOP = tempfile.mkdtemp(prefix="kemro-host-e2e-")
    global SCREEN
    try:
        with XSession() as session:
            SCREEN = Screen(session.display)
            try:
                for part in sys.argv[5:]:
                    PARTS[part](session)
            finally:
                SCREEN.close()
    finally:
        shutil.rmtree(TOP, ignore_errors=True)
    if failures:
        print("host_e2e: %d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
