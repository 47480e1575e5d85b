#!/usr/bin/env python3
"""The player control with the real engine, end to end, as kemroprobe sees it: events, member
results and message boxes while presentations play from local files and from RTSP servers in
other processes (kemrotool serve and tests/tools/hinted_rtsp_server.py).

usage: probe_e2e.py KEMROPROBE CONTROL_SERVER KEMROTOOL TEST_DATA [part ...]
    parts: play     a local file plays: status, source and size events, the play state within
                    2 s of the source event, a position that follows the wall clock, pause and
                    play again
           loop     automatic rewind: three ends, each followed by a stop and a new play, with
                    the probe's threads and resident memory no larger after the third than
                    after the first; one EndOfStream each end of the two-stream presentation,
                    one PlayStateChange each change
           short_sound
                    a six-second movie with a one-second tone plays its pictures to their end:
                    the position passes 5 s before the one EndOfStream
           bad      a missing file, a directory, a text file, an MP4 without an initial object
                    descriptor, one whose descriptor names no scene, rtsp:// URLs where nothing
                    listens, a truncated file and an http:// file whose server breaks off in
                    its media each bring the engine's message box within 10 s (the broken-off
                    file 30 s), its text the engine's followed by the location and its cause
                    (each its own), the same in the status bar for those that fail to open, no
                    Error event, and the next source plays
           serve    rtsp:// from kemrotool serve over UDP and interleaved TCP (the Networking
                    preference in the store): plays, the position grows; on the next source the
                    server's connection closes and its datagrams stop (serve_udp and serve_tcp:
                    one transport each)
           hinted   the same with the hint-track server's media_video_audio and media_asp_video
                    (not in the default run: the media streams, set up while the scene's
                    streams play, start at the scene's time, their sound comes too late to be
                    played, and the presentation never reports that it plays)

Every part runs in a network namespace of its own (loopback only), on an X server of its own
(Xvfb and openbox), with fresh HOME and XDG folders: the program guide each control session
opens on 127.0.0.1:22222 clashes with nobody's. Times are judged from the probe's own events
(the play state from the source event), with bounds a busy machine meets. Exits 77 (skipped)
without Xvfb, openbox or a namespace.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HTTP_SERVER = os.path.join(os.path.dirname(HERE), "tools", "http_file_server.py")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.dont_write_bytecode = True
from xsession import SETTINGS_HIVE, XSession, fresh_env, missing_tools, sanitized  # noqa: E402

SKIP = 77
CAPTION = "Kemro Lumora Player"
OK = "0x00000000"
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory)Sanitizer|WARNING: ThreadSanitizer|"
                              r"runtime error:|ERROR: ThreadSanitizer")
# The play state after the source event: the presentation's own promise, kept on a busy
# machine under the sanitizers.
PLAYING_WITHIN = 2.0
# A build under the sanitizers runs the engine several times slower.
SANITIZED_SLOWER = 4
# The position against the wall clock over two seconds.
POSITION_SPAN = 2.0
POSITION_TOLERANCE = 0.2
# Growth allowed between the first loop's end and the third's: a thread that comes and goes
# with the work of the moment, and the allocator's reserve.
THREADS_SLACK = 2
RSS_BOUND_KB = 8 * 1024

failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text, flush=True)


def check(condition, what, detail=""):
    if condition:
        print("ok   " + what, flush=True)
    else:
        fail(what + (": " + detail if detail else ""))
    return condition


# --- The network namespace -------------------------------------------------------------------


def outer(arguments):
    """Runs this script again inside a network namespace of its own, loopback up."""
    inside = [sys.executable, os.path.abspath(__file__), "--inside"] + arguments
    if shutil.which("unshare") and shutil.which("ip"):
        if subprocess.call(["unshare", "-rn", "true"], stderr=subprocess.DEVNULL) == 0:
            script = "ip link set lo up && exec " + " ".join("'%s'" % a for a in inside)
            return subprocess.call(["unshare", "-rn", "sh", "-c", script])
    print("skip: no network namespace (`unshare -rn`) can be had here")
    return SKIP


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def udp_sent():
    """Datagrams sent by every process of this namespace so far."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("OutDatagrams")])


def tcp_connections(port):
    """The established TCP connections whose local end is PORT (a server's side)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                        count += 1
        except OSError:
            pass
    return count


# --- The probe -------------------------------------------------------------------------------


def process_figures(pid):
    """(threads, resident kB) of a running process, from /proc."""
    threads = rss = None
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    threads = int(line.split()[1])
                elif line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
    except OSError:
        pass
    return threads, rss


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Probe:
    """kemroprobe --show, fed commands one at a time; its output lines are taken with the
    monotonic time each arrived."""

    def __init__(self, program, env, folder, name):
        self.errors_path = os.path.join(folder, name + ".stderr.txt")
        self.errors = open(self.errors_path, "w")
        self.process = subprocess.Popen([program, "--show"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.errors, env=env,
                                        text=True, bufsize=1)
        self.lines = []  # (monotonic time, text)
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.closed = False

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.changed.notify_all()
        with self.changed:
            self.closed = True
            self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def send(self, command):
        """Sends one command; returns the index of the first line that can answer it."""
        at = self.mark()
        try:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass
        return at

    def wait(self, matches, after, seconds):
        """(index, time, text) of the first line from AFTER on that MATCHES, or None."""
        if isinstance(matches, str):
            wanted = matches
            matches = lambda text: text == wanted  # noqa: E731
        end = time.monotonic() + seconds
        with self.changed:
            position = after
            while True:
                while position < len(self.lines):
                    at, text = self.lines[position]
                    if matches(text):
                        return position, at, text
                    position += 1
                left = end - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self.changed.wait(left)

    def call(self, command, seconds=60):
        """Sends a get, put or call and waits for its result: (code, value, sent, answered)."""
        words = command.split()
        member = words[1] if words[0] in ("get", "put", "call") else words[0]
        sent = time.monotonic()
        at = self.send(command)
        found = self.wait(lambda text: text.startswith("RESULT %s " % member), at, seconds)
        if not found:
            return None, None, sent, None
        words = found[2].split(" ", 3)
        return words[2], (words[3] if len(words) > 3 else None), sent, found[1]

    def position(self):
        """(seconds, the moment it was true) of the MediaPosition the control answers, or
        None: the moment is halfway through the call."""
        code, value, sent, answered = self.call("get MediaPosition")
        if code != OK or value is None:
            return None
        return float(value), (sent + answered) / 2

    def events(self, name, after=0):
        with self.changed:
            return [text for _, text in self.lines[after:]
                    if text.startswith("EVENT ") and text.split()[2] == name]

    def text(self, after=0):
        with self.changed:
            return "\n".join(text for _, text in self.lines[after:])

    def timed_text(self):
        with self.changed:
            start = self.lines[0][0] if self.lines else 0
            return "\n".join("%7.3f %s" % (at - start, text) for at, text in self.lines)

    def close(self, seconds=120):
        """Ends input; (exit code, standard error). The control is released first."""
        self.send("release")
        try:
            self.process.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        try:
            code = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.reader.join(10)
        self.errors.close()
        with open(self.errors_path, errors="replace") as f:
            return code, f.read()


def clean_end(probe, what):
    """The probe ends with exit 0 and no sanitizer report; its output is shown otherwise."""
    code, errors = probe.close()
    report = SANITIZER_REPORT.search(errors)
    if report:
        at = report.start()
        fail("%s: a sanitizer report:\n%s" % (what, errors[max(0, at - 200):at + 4000]))
    if code != 0:
        fail("%s: the probe ends with %d; standard error ends:\n%s" % (what, code, errors[-3000:]))
    if report or code != 0 or failures:
        # The log texts repeat what the status says; the rest, in order, with its times.
        lines = [line for line in probe.timed_text().splitlines()
                 if " EVENT 4 LogText " not in line and " EVENT 3 StatusText " not in line]
        print("  output of %s:\n    %s" % (what, "\n    ".join(lines[-150:])), flush=True)


class Run:
    """The folders, X session and store of one part."""

    def __init__(self, probe, server, tool, data, x, folder):
        self.probe_program, self.tool, self.data, self.x, self.folder = probe, tool, data, x, folder
        self.env = fresh_env(os.path.join(folder, "session"), x.display, extra={
            "SDL_AUDIODRIVER": "dummy"})
        # ASan's quarantine would hold freed memory for many loops whatever the program does
        # (see play_soak.py): a small one fills in the first loop and lets the program's own
        # memory show.
        asan = self.env.get("ASAN_OPTIONS", "")
        extra = [option for option in ("quarantine_size_mb=16", "thread_local_quarantine_size_kb=64")
                 if option.split("=")[0] not in asan]
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [asan] + extra))
        self.hive = os.path.join(self.env["XDG_CONFIG_HOME"], "Kemro", "registry-HKCU.txt")
        registered = subprocess.run([probe, "--register", server], env=self.env,
                                    capture_output=True, text=True, timeout=240)
        self.ready = registered.returncode == 0 and \
            registered.stdout == "RESULT register 0x00000000\n"
        if not self.ready:
            fail("the control does not register: %r %r" % (registered.stdout,
                                                           registered.stderr[-2000:]))
        self.count = 0

    def transport(self, kind):
        """The Networking preference as the preferences sheet stores it: 1 interleaved TCP, 2
        UDP."""
        with open(self.hive) as f:
            text = f.read()
        text = re.sub(r'(?m)^"RTPTransportType"=.*\n', "", text)
        settings = "[HKCU\\Software\\Kemro\\Kemro Lumora Player\\Settings]\n"
        if settings not in text:
            text = SETTINGS_HIVE
        text = text.replace(settings, settings + '"RTPTransportType"=dword:%08x\n' % kind)
        with open(self.hive, "w") as f:
            f.write(text)

    def probe(self, *commands):
        """A new probe with the player control made and activated, and COMMANDS given."""
        self.count += 1
        probe = Probe(self.probe_program, self.env, self.folder, "probe%d" % self.count)
        for command in ("create KemroTerminal.MP4Player",) + commands + ("activate",):
            code = probe.call(command, seconds=240)[0]
            if code != OK:
                fail("%s: %s" % (command, code))
        return probe

    def clip(self):
        return os.path.join(self.data, "m4ff", "media_video_audio.mp4")


def event(name, *args):
    return "EVENT %s %s" % ({"PlayStateChange": 1, "Error": 2, "StatusText": 3,
                             "VisualSizeChange": 5, "SrcChange": 6, "EndOfStream": 7}[name],
                            " ".join((name,) + args))


def opens_and_plays(probe, location, what, seconds=60):
    """Sets LOCATION as the source and waits for its source event, then for playing; returns
    the time of the source event and that of the play state (None when either lacks)."""
    at = probe.send("put Src " + quote(location))
    changed = probe.wait(lambda text: text.startswith(event("SrcChange", quote(location))),
                         at, seconds)
    if not changed:
        fail("%s: no SrcChange within %d s" % (what, seconds))
        return None, None
    playing = probe.wait(lambda text: text.startswith(event("PlayStateChange", "1")), at,
                         seconds)
    if not playing:
        fail("%s: not playing within %d s of its source" % (what, seconds))
        return changed[1], None
    return changed[1], playing[1]


def position_follows_clock(probe, what, span=POSITION_SPAN):
    first = probe.position()
    time.sleep(span)
    second = probe.position()
    if not first or not second:
        return fail("%s: MediaPosition is not S_OK (%r, %r)" % (what, first, second))
    moved, took = second[0] - first[0], second[1] - first[1]
    check(abs(moved - took) <= POSITION_TOLERANCE,
          "%s: the position grows with the wall clock (%.3f s in %.3f s, from %.3f)" %
          (what, moved, took, first[0]))


# --- Parts -----------------------------------------------------------------------------------


def part_play(run):
    clip = run.clip()
    probe = run.probe("put AutoStart -1")
    at = probe.mark()
    changed, playing = opens_and_plays(probe, clip, "media_video_audio.mp4")
    status = probe.wait('STATUS "Opening media_video_audio.mp4"', at, 1)
    check(status is not None, 'the status "Opening media_video_audio.mp4" comes')
    check(probe.wait(event("SrcChange", quote(clip), '""', '""'), at, 1) is not None,
          "SrcChange names the path, with no old source and no title")
    check(probe.wait(event("VisualSizeChange", "-1", "400", "300"), at, 30) is not None,
          "VisualSizeChange (-1, 400, 300) comes")
    if changed and playing:
        bound = PLAYING_WITHIN * (SANITIZED_SLOWER if sanitized(probe.process.pid) else 1)
        check(playing - changed <= bound,
              "playing %.2f s after the source event (at most %.1f s)" %
              (playing - changed, bound))
    code, value, _, _ = probe.call("get Duration")
    check(code == OK and value is not None and abs(float(value) - 4.04) < 0.05,
          "Duration S_OK, 4.04 s", "%s %s" % (code, value))
    # The state is playing once the streams are asked to play; the media clock starts when
    # their first units are buffered, a moment later.
    moving = wait_until(lambda: (probe.position() or (0,))[0] > 0, 10)
    check(moving, "the position moves")
    if playing:
        print("     the media clock runs %.2f s after the playing state" %
              (time.monotonic() - playing), flush=True)
    position_follows_clock(probe, "playing")

    at = probe.mark()
    check(probe.call("call Pause")[0] == OK, "Pause S_OK")
    check(probe.wait(event("PlayStateChange", "2", "1"), at, 10) is not None,
          "PlayStateChange (2, 1) after Pause")
    held = probe.position()
    time.sleep(1.0)
    later = probe.position()
    check(held and later and abs(later[0] - held[0]) <= 0.05,
          "the position stays while paused", "%r then %r" % (held, later))

    at = probe.mark()
    check(probe.call("call Play")[0] == OK, "Play S_OK")
    check(probe.wait(event("PlayStateChange", "1", "2"), at, 10) is not None,
          "PlayStateChange (1, 2) after Play")
    position_follows_clock(probe, "playing again", span=1.0)
    check(not probe.events("Error"), "no Error event")

    # The container lets go of the control while its deactivation waits for the presentation
    # to close: the second deactivation (the release's close) answers at once, and the first
    # ends as usual.
    at = probe.send("deactivate")
    closing = probe.wait('STATUS "Closing the current MPEG-4 presentation. Please wait..."',
                         at, 30)
    probe.send("release")
    released = probe.wait("RESULT release " + OK, at, 60)
    deactivated = probe.wait("RESULT deactivate " + OK, at, 60)
    check(closing and released and deactivated,
          "a release while the deactivation waits for the presentation: both S_OK")
    if released and deactivated and released[0] > deactivated[0]:
        print("     (the deactivation ended before the release came)", flush=True)
    clean_end(probe, "play")


def part_loop(run):
    clip = run.clip()
    probe = run.probe("put AutoStart -1", "put AutoRewind -1")
    at = probe.send("put Src " + quote(clip))
    first = at
    figures = []
    for loop in (1, 2, 3):
        ended = probe.wait(event("EndOfStream", '""'), at, 60)
        if not ended:
            fail("loop %d: no EndOfStream within 60 s" % loop)
            break
        figures.append(process_figures(probe.process.pid))
        stopped = probe.wait(event("PlayStateChange", "3", "1"), ended[0], 20)
        again = stopped and probe.wait(event("PlayStateChange", "1", "3"), stopped[0], 20)
        if not check(stopped and again, "loop %d: EndOfStream, PlayStateChange (3, 1), then "
                     "(1, 3)" % loop):
            break
        at = again[0] + 1
        print("     loop %d: threads %s, resident %s kB" % ((loop,) + figures[-1]), flush=True)
    if len(figures) == 3:
        # Two main streams (the movie and its sound) end each pass: the presentation ends once,
        # and each state is told once as it changes.
        with probe.changed:
            told = [" ".join(text.split()[2:]) for _, text in probe.lines[first:at]
                    if text.startswith(("EVENT 1 PlayStateChange ", "EVENT 7 EndOfStream "))]
        expected = ["PlayStateChange 1 3"] + \
            ['EndOfStream ""', "PlayStateChange 3 1", "PlayStateChange 1 3"] * 3
        check(told == expected, "three loops: one EndOfStream a pass and one PlayStateChange a "
              "change", "told %r" % told)
    if len(figures) == 3 and None not in figures[0] + figures[2]:
        (threads1, rss1), (threads3, rss3) = figures[0], figures[2]
        check(threads3 <= threads1 + THREADS_SLACK,
              "threads after the third loop (%d) no more than after the first (%d)" %
              (threads3, threads1))
        check(rss3 - rss1 <= RSS_BOUND_KB,
              "resident memory after the third loop within %d kB of the first's (%+d kB)" %
              (RSS_BOUND_KB, rss3 - rss1))
    check(not probe.events("Error"), "no Error event over the loops")
    clean_end(probe, "loop")


def part_short_sound(run):
    """media_video_audio's scene with a six-second movie and a one-second tone
    (tests/data/make_long_scene.py): the pictures play to their end after the sound's, the
    position passing 5 s before the one EndOfStream."""
    sys.path.insert(0, run.data)
    import make_long_scene
    folder = os.path.join(run.folder, "short")
    os.makedirs(folder, exist_ok=True)
    location = make_long_scene.uneven_scene(6, 1, folder)
    probe = run.probe("put AutoStart -1")
    at = probe.mark()
    changed, playing = opens_and_plays(probe, location, "short sound")
    furthest = 0.0
    ended = None
    if playing:
        deadline = time.monotonic() + 60
        while ended is None and time.monotonic() < deadline:
            position = probe.position()
            if position:
                furthest = max(furthest, position[0])
            ended = probe.wait(event("EndOfStream", '""'), at, 0.25)
    check(ended is not None, "short sound: EndOfStream comes")
    check(furthest >= 5.0, "short sound: the position passes 5 s before the end (%.2f s)" %
          furthest)
    clean_end(probe, "short sound")
    # Once the probe has ended, every event the control sent is in.
    check(len(probe.events("EndOfStream", at)) == 1 and not probe.events("Error", at),
          "short sound: one EndOfStream and no Error event")


class Silence:
    """Where nothing listens: a port this process holds bound but never listens on, so that no
    other server takes it."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]


def part_bad(run):
    folder = os.path.join(run.folder, "bad")
    os.makedirs(folder, exist_ok=True)
    truncated = os.path.join(folder, "cut.mp4")
    with open(run.clip(), "rb") as f:
        head = f.read(1500)
    with open(truncated, "wb") as f:
        f.write(head)
    directory = os.path.join(folder, "folder.mp4")
    os.makedirs(directory, exist_ok=True)
    text = os.path.join(folder, "notes.mp4")
    with open(text, "w") as f:
        f.write("this is a text file, not a movie\n" * 20)
    silence = Silence()
    # A copy that ends with its media, the movie box first: the server's connection breaks off
    # halfway, inside the media, after the movie was read.
    sys.path.insert(0, run.data)
    from mp4boxes import streamable_copy
    served = os.path.join(folder, "served")
    os.makedirs(served, exist_ok=True)
    media_end = streamable_copy(run.clip(), os.path.join(served, "streamable.mp4"))
    server = subprocess.Popen([sys.executable, HTTP_SERVER, served,
                               os.path.join(folder, "requests.log")],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    base = "http://127.0.0.1:%s" % server.stdout.readline().split()[1]
    broken_off = base + "/cut/streamable.mp4"
    # (what, location, the box's text after the engine's own: a text, or a pattern it matches)
    cases = [
        ("a missing file", os.path.join(folder, "missing.mp4"), "does not exist"),
        ("a directory", directory, "is a directory"),
        ("a text file named .mp4", text, "is not an MP4 file"),
        ("an MP4 without a scene", os.path.join(run.data, "m4ff", "mp4_sp_aac_noiods.mp4"),
         "is not an MPEG-4 presentation (its movie has no initial object descriptor)"),
        ("an MP4 whose initial object descriptor names no scene",
         os.path.join(run.data, "play", "no_scene.mp4"), "has no scene description"),
        ("an rtsp:// URL where nothing listens", "rtsp://127.0.0.1:%d/a.mp4" % silence.port,
         "cannot be reached (Connection refused)"),
        ("a truncated copy of media_video_audio.mp4", truncated,
         "is truncated (its 'moov' box runs past the end)"),
        ("an http:// file its server does not have", base + "/files/missing.mp4",
         "was not found on its server (HTTP 404)"),
        ("an http:// file whose server breaks off in its media", broken_off,
         re.compile(r"broke off while it played \(its bytes from \d+ on, of %d, could not be "
                    r"read: .+\)" % media_end)),
    ]
    probe = run.probe("put AutoStart -1")
    told = {}
    for what, location, cause in cases:
        at = probe.send("put Src " + quote(location))
        asked = time.monotonic()
        # A file that breaks off while it plays is told once its media has been asked for.
        within = 10 if isinstance(cause, str) else 30
        box = probe.wait(lambda text: text.startswith("DIALOG "), at, within)
        if not check(box and box[2].startswith("DIALOG %s " % quote(CAPTION)),
                     "%s: the message box within %d s (%s)" %
                     (what, within, box[2] if box else "none")):
            continue
        print("     after %.1f s: %s" % (box[1] - asked, box[2]), flush=True)
        # The engine's text, then the location and what is wrong with it.
        said = box[2][len("DIALOG %s " % quote(CAPTION)):]
        if isinstance(cause, str):
            named = said.endswith(quote(": %s %s" % (location, cause))[1:])
        else:
            named = re.search(re.escape(": %s " % location) + cause.pattern + '"$',
                              said) is not None
        check(named, "%s: the box names the location and its cause (%s)" % (what, said))
        told.setdefault(said.replace(location, "LOCATION"), []).append(what)
        # The status bar says why an open failed, not the open it began with (a presentation
        # that broke off while it played had opened: its box alone tells it).
        statuses = [text for text in probe.text(at).splitlines() if text.startswith("STATUS ")]
        if isinstance(cause, str):
            check(statuses and statuses[-1] == "STATUS " + said,
                  "%s: the status bar says the failure (%s)" % (what, statuses[-1:]))
        pressed = probe.send("press OK")
        check(probe.wait("RESULT press " + OK, pressed, 10) is not None, "%s: OK pressed" % what)
        mark = probe.mark()
        changed, playing = opens_and_plays(probe, run.clip(), "media_video_audio.mp4 after " +
                                           what)
        check(playing is not None, "%s: the next source plays" % what)
        check(not probe.events("Error", at), "%s: no Error event" % what)
        check(not [text for text in probe.text(mark).splitlines() if text.startswith("DIALOG")],
              "%s: no message box for the next source" % what)
    alike = [whats for whats in told.values() if len(whats) > 1]
    check(not alike, "each kind of location has a text of its own (%s)" % alike)
    # The same movie whole over http:// plays as the local file does, its position running.
    whole = base + "/files/streamable.mp4"
    at = probe.mark()
    changed, playing = opens_and_plays(probe, whole, "an http:// file")
    if check(playing is not None, "an http:// file: plays"):
        moving = wait_until(lambda: (probe.position() or (0,))[0] > 0, 30)
        check(moving, "an http:// file: the position moves")
    check(not probe.events("Error", at), "an http:// file: no Error event")
    check(not [text for text in probe.text(at).splitlines() if text.startswith("DIALOG")],
          "an http:// file: no message box")
    silence.socket.close()
    server.terminate()
    server.wait(10)
    clean_end(probe, "bad")


def switch_away(run, probe, what, port, transport, server_log=None):
    """Sets the next source (the local clip) while an rtsp:// one plays: the server sees
    TEARDOWN or its connection closed, and sends no more."""
    at = probe.send("put Src " + quote(run.clip()))
    if transport == "tcp":
        closed = wait_until(lambda: tcp_connections(port) == 0, 20)
        check(closed, "%s: the server's connection is closed after the next source" % what,
              "%d still open" % tcp_connections(port))
    else:
        # The next source plays from the control's own server, which sends no datagrams: what
        # is sent in the namespace comes from the server left behind.
        changed = probe.wait(lambda text: text.startswith(event("SrcChange", quote(run.clip()))),
                             at, 30)
        time.sleep(1.0)
        before = udp_sent()
        time.sleep(2.0)
        sent = udp_sent() - before
        check(changed and sent <= 2, "%s: no datagrams sent 1 s after the next source" % what,
              "%d in 2 s" % sent)
    if server_log is not None:
        seen = wait_until(lambda: "TEARDOWN" in server_log() or "closed" in server_log(), 10)
        check(seen, "%s: the server sees TEARDOWN" % what)
    playing = probe.wait(lambda text: text.startswith(event("PlayStateChange", "1")), at, 60)
    check(playing is not None, "%s: the next source plays" % what)


def wait_until(predicate, seconds):
    end = time.monotonic() + seconds
    while True:
        if predicate():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.1)


def rtsp_case(run, location, what, port, transport, server_log=None):
    run.transport(2 if transport == "udp" else 1)
    probe = run.probe("put AutoStart -1")
    before = udp_sent()
    changed, playing = opens_and_plays(probe, location, what)
    if check(playing is not None, "%s: plays" % what):
        # The media clock starts once the delivery's buffer (5 s by default) has filled.
        started = time.monotonic()
        moving = wait_until(lambda: (probe.position() or (0,))[0] > 0, 30)
        if check(moving, "%s: the position moves %.1f s after the playing state" %
                 (what, time.monotonic() - started)):
            position_follows_clock(probe, what, span=1.0)
        if transport == "udp":
            check(udp_sent() - before > 20, "%s: comes in datagrams" % what)
        else:
            sent = udp_sent() - before
            check(tcp_connections(port) >= 1 and sent <= 20,
                  "%s: comes over a connection, not in datagrams" % what, "%d datagrams" % sent)
        switch_away(run, probe, what, port, transport, server_log)
    check(not probe.events("Error"), "%s: no Error event" % what)
    clean_end(probe, what)


def part_serve(run, transports=("udp", "tcp")):
    # A long presentation, so that the server still has much to send when the source changes.
    folder = os.path.join(run.folder, "served")
    os.makedirs(folder, exist_ok=True)
    sys.path.insert(0, run.data)
    import make_long_scene
    long_path = make_long_scene.long_scene(30, folder)
    shutil.copy(run.clip(), folder)
    port = free_port()
    server = subprocess.Popen([run.tool, "serve", folder, "--port", str(port)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        if not check(line.startswith("serve rtsp://127.0.0.1:%d/" % port),
                     "kemrotool serve listens", repr(line)):
            return
        for transport in transports:
            for name in ("media_video_audio.mp4", os.path.basename(long_path)):
                location = "rtsp://127.0.0.1:%d/%s" % (port, name)
                rtsp_case(run, location, "%s from kemrotool serve over %s" % (name, transport),
                          port, transport)
    finally:
        server.terminate()
        server.wait(20)


def part_hinted(run):
    script = os.path.join(HERE, "..", "tools", "hinted_rtsp_server.py")
    for name in ("media_video_audio", "media_asp_video"):
        movie = os.path.join(run.data, "m4ff", name + ".hinted.mp4")
        log_path = os.path.join(run.folder, name + ".server.txt")
        with open(log_path, "w") as log:
            server = subprocess.Popen([sys.executable, script, "--port", "0", "-v", movie],
                                      stdout=subprocess.PIPE, stderr=log, text=True)

        def server_log():
            with open(log_path, errors="replace") as f:
                return f.read()
        try:
            line = server.stdout.readline()
            match = re.match(r"serve rtsp://127\.0\.0\.1:(\d+)/$", line.strip())
            if not check(match, "the hint-track server listens for %s" % name, repr(line)):
                continue
            port = int(match.group(1))
            for transport in ("udp", "tcp"):
                mark = len(server_log())
                rtsp_case(run, "rtsp://127.0.0.1:%d/%s.mp4" % (port, name),
                          "%s from the hint-track server over %s" % (name, transport), port,
                          transport, server_log=lambda: server_log()[mark:])
        finally:
            server.terminate()
            server.wait(20)


PARTS = {"play": part_play, "loop": part_loop, "short_sound": part_short_sound,
         "bad": part_bad, "serve": part_serve,
         "serve_udp": lambda run: part_serve(run, ("udp",)),
         "serve_tcp": lambda run: part_serve(run, ("tcp",)), "hinted": part_hinted}


def inside(arguments):
    probe, server, tool, data = (os.path.abspath(a) for a in arguments[:4])
    parts = arguments[4:] or list(PARTS)
    if missing_tools("Xvfb", "openbox", "xprop"):
        return SKIP
    folder = tempfile.mkdtemp(prefix="kemro-e2e-")
    try:
        with XSession() as x:
            run = Run(probe, server, tool, data, x, folder)
            if run.ready:
                for part in parts:
                    print("--- %s" % part, flush=True)
                    PARTS[part](run)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all passed")
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        return inside(sys.argv[2:])
    if len(sys.argv) < 5 or any(part not in PARTS for part in sys.argv[5:]):
        print(__doc__)
        return 2
    return outer(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
