#!/usr/bin/env python3
"""kemrohost on an X server of its own (Xvfb with openbox), each case in fresh HOME and XDG
folders: the command line, full screen, a dropped file, the log window's menu, the .mp4
association through xdg-mime, the 8-bit display refusal and the media bar's chord through real
key presses, with the real player control; with the fake control (registered under the
control's class in the run's store), a slider drag that seeks; and the content browser's
Program Guide against the real guide, with the fake control (an announced session's link
plays) and with the real control (an unannounced one brings the control's message box).

Usage: host_check.py KEMROHOST TEST_DATA [--tool KEMROTOOL] [--probe KEMROPROBE --fake LIBRARY]
                     [--artifacts DIR]

The run moves into a network namespace of its own (unshare -rn) where it can, so that the
guide's fixed port 127.0.0.1:22222, which every real control opens, is its own; without one the
guide cases are skipped. Exits 77 (skipped) without Xvfb, openbox or xdotool. Screenshots go to
ARTIFACTS (default: the run's temporary folder, removed at the end).
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import (DISPLAY_RANGE, SKIP, XSession, display_taken, fresh_env,  # noqa: E402
                      missing_tools, wait_for)

TITLE = "Kemro Lumora Player"
GUIDE = "http://127.0.0.1:22222/programGuide"
SAP_GROUP = "224.2.127.254"
FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)
    return condition


def guide_page():
    try:
        with urllib.request.urlopen(GUIDE, timeout=5) as answer:
            return answer.read().decode("latin-1")
    except OSError:
        return ""


class Run:
    """One kemrohost process in fresh folders (FILES copied into its working folder)."""

    def __init__(self, program, display, top, name, args, check_association=False, env=None,
                 files=(), before=None):
        self.folder = os.path.join(top, name)
        os.makedirs(self.folder)
        self.env = fresh_env(self.folder, display, check_association, env)
        self.env.setdefault("SDL_AUDIODRIVER", "dummy")
        for source, target in files:
            shutil.copy(source, os.path.join(self.folder, target))
        if before:
            before(self)
        self.log = open(os.path.join(self.folder, "kemrohost.log"), "w")
        self.process = subprocess.Popen([program] + args, env=self.env, cwd=self.folder,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def x(self, *args):
        try:
            return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                  timeout=60).stdout
        except subprocess.TimeoutExpired:
            return ""

    def windows(self, name):
        return self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
                      "--name", name).split()

    def window_named(self, title, seconds=60.0):
        def exact():
            # Qt keeps small helper windows of the same title: the largest is the main window.
            best, area = None, 0
            for window in self.windows(title):
                if self.x("xdotool", "getwindowname", window).strip() != title:
                    continue
                size = self.geometry(window)
                if size.get("WIDTH", 0) * size.get("HEIGHT", 0) > area:
                    best, area = window, size.get("WIDTH", 0) * size.get("HEIGHT", 0)
            return best if area > 1 else None
        return wait_for(exact, seconds)

    def window_types(self, window):
        return self.x("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")

    def dialog_named(self, title):
        """A visible dialog of the program titled TITLE, or None."""
        for window in self.windows("^%s$" % title.replace(".", "\\.")):
            if "_NET_WM_WINDOW_TYPE_DIALOG" in self.window_types(window):
                return window
        return None

    def splash_gone(self):
        return not any("_NET_WM_WINDOW_TYPE_SPLASH" in self.window_types(window)
                       for window in self.windows("."))

    def states(self, window):
        return self.x("xprop", "-id", window, "_NET_WM_STATE")

    def any_state(self, state):
        for window in self.windows("."):
            if state in self.states(window):
                return window
        return None

    def geometry(self, window):
        """WIDTH, HEIGHT and the absolute X and Y of WINDOW's client area (xwininfo's: xdotool
        counts the frame's offset twice under a reparenting window manager)."""
        values = {}
        names = {"Absolute upper-left X": "X", "Absolute upper-left Y": "Y", "Width": "WIDTH",
                 "Height": "HEIGHT"}
        for line in self.x("xwininfo", "-id", window).splitlines():
            key, _, value = line.strip().partition(":")
            if key in names and value.strip().lstrip("-").isdigit():
                values[names[key]] = int(value)
        return values

    def activate(self, window):
        self.x("xdotool", "windowactivate", "--sync", window)
        wait_for(lambda: self.x("xdotool", "getactivewindow").strip() == window, 20)

    def menu(self, window, *keys):
        """Opens a menu of WINDOW by its mnemonic and goes through it with KEYS."""
        self.activate(window)
        self.x("xdotool", "key", "--delay", "100", *keys)

    def screenshot(self, name, artifacts):
        subprocess.run(["import", "-window", "root", os.path.join(artifacts, name)], env=self.env,
                       capture_output=True, timeout=60)

    def tail(self):
        self.log.flush()
        with open(os.path.join(self.folder, "kemrohost.log"), errors="replace") as log:
            return log.read()[-3000:]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def window_ready(r, title=TITLE):
    """The main window titled TITLE once it is up and the splash has gone (it takes the first
    key press or click while it is up). On a busy machine the splash may show a while after the
    main window: it is waited for before its end is."""
    window = r.window_named(title)
    if window is not None:
        wait_for(lambda: not r.splash_gone(), 10)
        wait_for(r.splash_gone, 60)
    return window


def command_line_cases(run, clip):
    # -FULLSCREEN clip.mp4, in either spelling: the title, then full screen.
    for switch in ("-FULLSCREEN", "-fullscreen"):
        r = run("fullscreen" + switch, [switch, clip])
        check(r.window_named("clip.mp4 - " + TITLE) is not None,
              "%s clip.mp4 titles the window clip.mp4 - %s" % (switch, TITLE))
        # The program sends Full Screen to the control once the file is open; the control
        # switches once the presentation's size is known.
        check(wait_for(lambda: r.any_state("_NET_WM_STATE_FULLSCREEN"), 60) is not None,
              "%s clip.mp4 shows the presentation full screen" % switch)
        r.screenshot("fullscreen%s.png" % switch, run.artifacts)
        r.stop()

    # A plain "fullscreen" is a file name, not the switch.
    r = run("fullscreen_file", ["fullscreen"], files=[(clip, "fullscreen")])
    window = window_ready(r, "fullscreen - " + TITLE)
    check(window is not None, "kemrohost fullscreen opens the file named fullscreen")
    r.stop()


def thread_names(pid):
    names = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                names.append(f.read().strip())
    except OSError:
        pass
    return names


def quiet_case(run, clip):
    """kemrohost FILE in fresh folders, with no sound driver named (none opens here): it plays
    and writes nothing on standard output or error, no trace configuration notice and nothing
    about the sound, which goes to its log window and status bar instead."""
    r = run("quiet", [clip], env={"SDL_AUDIODRIVER": ""})
    window = window_ready(r, "clip.mp4 - " + TITLE)
    # The sound's output opens with the presentation's first sound (SDL's audio thread).
    sounding = wait_for(lambda: any(name.startswith("SDLAudio")
                                    for name in thread_names(r.process.pid)), 60)
    # What the engine would print comes around its start: a few seconds of play after it.
    time.sleep(3)
    said = r.tail()
    check(window is not None and sounding is not None and said == "" and
          r.process.poll() is None,
          "kemrohost FILE in fresh folders plays and prints nothing (%r)" % said)
    r.stop()


def window_cases(run, clip, artifacts):
    """-fullscreen alone, then the chords and menus."""
    r = run("switch_only", ["-fullscreen"])
    window = window_ready(r)
    check(window is not None, "-fullscreen alone opens the window titled " + TITLE)
    if window is None:
        r.stop()
        return
    before = r.geometry(window).get("HEIGHT", 0)
    r.activate(window)
    r.x("xdotool", "key", "ctrl+m")
    grown = wait_for(lambda: r.geometry(window).get("HEIGHT", 0) > before, 20)
    check(grown is not None, "Ctrl+M shows the media bar (the window grows by it)")
    # Ctrl+O: the control's open-file dialog.
    r.x("xdotool", "key", "ctrl+o")
    check(wait_for(lambda: r.windows("^Open File$"), 30) is not None,
          "Ctrl+O opens the control's Open File dialog")
    r.x("xdotool", "key", "Escape")
    wait_for(lambda: not r.windows("^Open File$"), 20)
    # File, third item: Download URL, the control's download dialog.
    r.menu(window, "alt+f", "Down", "Down", "Return")
    check(wait_for(lambda: r.windows("^Download URL$"), 30) is not None,
          "Download URL opens the control's download dialog")
    r.x("xdotool", "key", "Escape")
    wait_for(lambda: not r.windows("^Download URL$"), 20)
    # View, Always On Top.
    r.menu(window, "alt+v", "a")
    above = wait_for(lambda: r.any_state("_NET_WM_STATE_ABOVE"), 20)
    check(above is not None, "Always On Top sets _NET_WM_STATE_ABOVE")
    # By now the window has gone through several round trips with the window manager.
    check(r.any_state("_NET_WM_STATE_FULLSCREEN") is None, "-fullscreen alone stays windowed")
    # Qt makes the window anew for the stays-on-top hint.
    window = r.window_named(TITLE) or window

    r.stop()


def association_case(run, artifacts):
    # Fresh folders: the association question; Yes makes kemrohost.desktop the default.
    r = run("association", [], check_association=True)
    question = wait_for(lambda: r.dialog_named(TITLE), 60)
    check(question is not None, "fresh folders: the association question comes")
    wait_for(r.splash_gone, 30)
    r.screenshot("association_question.png", artifacts)
    if question:
        r.activate(question)
    r.x("xdotool", "key", "Return")
    desktop = os.path.join(r.env["XDG_DATA_HOME"], "applications", "kemrohost.desktop")
    check(wait_for(lambda: os.path.exists(desktop), 30) is not None, "Yes writes the desktop entry")
    answer = wait_for(lambda: r.x("xdg-mime", "query", "default", "video/mp4").strip(), 30)
    check(answer == "kemrohost.desktop", "xdg-mime answers kemrohost.desktop (%r)" % answer)
    r.stop()


def depth_case(run, artifacts):
    # An 8-bit display: the refusal, then the program ends.
    r = run("depth8", [], env={"KEMRO_HOST_SCREEN_DEPTH": "8"})
    refusal = wait_for(lambda: r.dialog_named(TITLE), 60)
    check(refusal is not None, "an 8-bit display brings a message box")
    wait_for(r.splash_gone, 30)
    r.screenshot("colour_mode.png", artifacts)
    if refusal:
        r.activate(refusal)
    r.x("xdotool", "key", "Return")
    try:
        code = r.process.wait(60)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "after the message the program ends (%r)" % code)
    if code != 0:
        print(r.tail())
    r.stop()


def register_fake(probe, fake, what="the fake control"):
    """What a run does before it starts: kemroprobe registers the control FAKE (named WHAT)."""
    def register(r):
        done = subprocess.run([probe, "--register", fake], env=r.env, capture_output=True,
                              text=True, timeout=120)
        if done.stdout.strip() != "RESULT register 0x00000000":
            raise RuntimeError("%s did not register: %r %r" % (what, done.stdout, done.stderr))
    return register


def read_calls(path):
    try:
        with open(path) as calls:
            return calls.read().splitlines()
    except OSError:
        return []


def url_argument_case(run, clip, probe, fake):
    """With the fake control: an rtsp:// argument goes the Open URL way, a second argument is
    ignored."""
    calls = os.path.join(run.top, "url_calls.txt")
    r = run("url", ["rtsp://127.0.0.1/x", clip], env={"KEMRO_FAKE_CALLS": calls},
            before=register_fake(probe, fake))
    window_ready(r)
    # The file way would look for a file of that name and open nothing.
    asked = wait_for(lambda: "Src=rtsp://127.0.0.1/x" in read_calls(calls), 60)
    seen = read_calls(calls)
    check(asked is not None, "kemrohost rtsp://127.0.0.1/x goes the Open URL way (%r)" % seen)
    check(not [c for c in seen if c == "Src=" + clip], "a second file argument is ignored")
    r.stop()


def fake_control_cases(run, clip, probe, fake):
    """With the fake control, which plays every source at once as 60 s long: a file dropped on
    the window opens, a drag of the slider's handle to its middle seeks to 30 s, and the log
    window's menu sets the log file."""
    calls = os.path.join(run.top, "fake_calls.txt")
    r = run("fake", [], env={"KEMRO_FAKE_CALLS": calls, "KEMRO_FAKE_DURATION": "60"},
            before=register_fake(probe, fake))
    window = window_ready(r)
    check(window is not None, "the program starts around the fake control")
    if window is None:
        print(r.tail())
        r.stop()
        return

    # A file dropped on the window opens.
    dropped = os.path.join(r.folder, "dropped.mp4")
    shutil.copy(clip, dropped)
    try:
        from xdnd import drop_files
    except ImportError:
        drop_files = None
        print("skip: dropping a file needs python3-xlib")
    if drop_files:
        accepted = finished = False
        for _ in range(3):
            # The window as it is now (Qt may have made it anew since it was first seen).
            window = r.window_named(TITLE) or window
            r.activate(window)
            place = r.geometry(window)
            accepted, finished = drop_files(r.env["DISPLAY"], int(window), [dropped],
                                            place["X"] + place["WIDTH"] // 2,
                                            place["Y"] + place["HEIGHT"] // 3)
            if accepted:
                break
        check(accepted and finished, "the window takes a dropped file (%s, %s)"
              % (accepted, finished))
        check(wait_for(lambda: "Src=" + dropped in read_calls(calls), 30) is not None,
              "a file dropped on the window opens (%r)" % read_calls(calls)[-3:])
    else:
        r.x("xdotool", "key", "ctrl+o")

    # Room for a long slider, the media bar shown and the status bar hidden: the bar is the
    # client area's last 32 pixels, the slider runs from x = 95 to 63 pixels before the right.
    r.x("xdotool", "windowsize", "--sync", window, "1000", "600")
    r.menu(window, "alt+v", "m")
    r.menu(window, "alt+v", "s")
    wait_for(lambda: r.geometry(window).get("WIDTH") == 1000, 20)
    place = r.geometry(window)
    left, width = 95, place["WIDTH"] - 158
    y = place["Y"] + place["HEIGHT"] - 16
    # Pressed a few pixels into the handle (at 0), released where the handle's left edge is
    # half the slider's travel on: the travel is the slider less the handle's length (about
    # 15 pixels in the styles Qt ships).
    press = left + 5
    release = press + (width - 15) / 2
    before = len(read_calls(calls))
    r.activate(window)
    r.x("xdotool", "mousemove", "--sync", str(place["X"] + press), str(y), "mousedown", "1")
    for step in range(1, 11):
        r.x("xdotool", "mousemove", "--sync",
            str(int(place["X"] + press + (release - press) * step / 10)), str(y))
    r.x("xdotool", "mouseup", "1")
    seek = wait_for(lambda: [c for c in read_calls(calls)[before:]
                             if c.startswith("MediaPosition=")], 30)
    check(seek == ["MediaPosition=30"], "a slider drag to 50 %% of 60 s seeks to 30 (%r)" % seek)

    # View, Log Window; its menu's Set Log Filename asks where and starts the chosen file.
    r.menu(window, "alt+v", "l")
    log = r.window_named("Log", 30)
    check(log is not None, "View, Log Window shows the log window")
    if log:
        r.activate(log)
        place = r.geometry(log)
        r.x("xdotool", "mousemove", "--sync", str(place["X"] + place["WIDTH"] // 2),
            str(place["Y"] + place["HEIGHT"] // 2), "click", "3")
        # The menu's first item, Set Log Filename.
        r.x("xdotool", "key", "--delay", "200", "Down", "Return")
        asked = wait_for(lambda: r.dialog_named("Save log file as..."), 30)
        check(asked is not None, "Set Log Filename offers Save log file as...")
        if asked:
            chosen = os.path.join(r.folder, "chosen log.txt")
            r.activate(asked)
            r.x("xdotool", "key", "ctrl+a")
            r.x("xdotool", "type", "--delay", "20", chosen)
            r.x("xdotool", "key", "Return")
            check(wait_for(lambda: os.path.exists(chosen), 30) is not None,
                  "the chosen log file is started")
    r.stop()


def lowest_link(r, window):
    """The screen position of the lowest link drawn in WINDOW (links are drawn blue on the
    guide's black page), or None."""
    shot = os.path.join(r.folder, "links.ppm")
    subprocess.run(["import", "-window", window, "-depth", "8", shot], env=r.env, capture_output=True,
                   timeout=60)
    try:
        with open(shot, "rb") as image:
            data = image.read()
    except OSError:
        return None
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) > 255:
        return None
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    blue = [(x, y) for y in range(height) for x in range(width)
            if pixels[3 * (y * width + x) + 2] > 160 and pixels[3 * (y * width + x)] < 90
            and pixels[3 * (y * width + x) + 1] < 90]
    if not blue:
        return None
    bottom = max(y for _, y in blue)
    row = [x for x, y in blue if y >= bottom - 2]
    place = r.geometry(window)
    return place["X"] + (min(row) + max(row)) // 2, place["Y"] + bottom - 4


def open_program_guide(r, window):
    """View, Program Guide (the seventh item); the content browser once it shows the guide."""
    r.menu(window, "alt+v", *(["Down"] * 6), "Return")
    browser = r.window_named("Content browser", 30)
    return browser


def guide_cases(run, tool, probe, fake, artifacts):
    """The content browser's Program Guide against the real guide."""
    sdp = os.path.join(run.top, "announced.sdp")
    with open(sdp, "w", newline="") as out:
        out.write("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Announced session\r\n"
                  "c=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                  "a=mpeg4-iod: \"data:application/mpeg4-iod;base64,AoJrAE8BAQEBAQ==\"\r\n"
                  "m=video 5004 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n")

    def listen_config(r):
        folder = os.path.join(r.env["XDG_CONFIG_HOME"], "Kemro")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "kemroconfig.txt"), "w") as config:
            config.write("# Kemro Configuration File v1.0.0.0\n"
                         "/sap/listen/address, String, %s:9875\n" % SAP_GROUP)

    # The fake control with kemrotool guide and an announced session: its link plays.
    if probe and fake:
        calls = os.path.join(run.top, "guide_calls.txt")
        helpers = []

        def before(r):
            register_fake(probe, fake)(r)
            listen_config(r)
            helpers.append(subprocess.Popen([tool, "guide"], env=r.env,
                                            stdout=subprocess.DEVNULL))
            helpers.append(subprocess.Popen([tool, "sap", "announce", sdp, SAP_GROUP,
                                             "--period", "0.5"], env=r.env,
                                            stdout=subprocess.DEVNULL))

        r = None
        try:
            r = run("guide_fake", [], env={"KEMRO_FAKE_CALLS": calls}, before=before)
            listed = wait_for(lambda: "Announced session" in guide_page(), 60)
            check(listed is not None, "kemrotool guide lists the announced session")
            page = guide_page()
            start = page.find('HREF="data:')
            link = page[start + 6:page.find('"', start + 6)] if start >= 0 else ""
            window = window_ready(r)
            browser = open_program_guide(r, window) if window else None
            check(browser is not None, "Program Guide shows the content browser")
            if browser and link:
                # The whole page in view: the sessions are the page's last links.
                r.x("xdotool", "windowsize", "--sync", browser, "900", "700")
                r.activate(browser)
                spot = wait_for(lambda: lowest_link(r, browser), 30)
                if spot:
                    r.x("xdotool", "mousemove", "--sync", str(spot[0]), str(spot[1]), "click", "1")
                played = wait_for(lambda: "Src=" + link in read_calls(calls), 30)
                r.screenshot("guide_fake.png", artifacts)
                check(played is not None,
                      "the announced session's data: link in the guide page plays (%r)"
                      % read_calls(calls)[-3:])
        finally:
            if r:
                r.stop()
            for helper in helpers:
                helper.terminate()
                helper.wait(30)

    # The real control: its session serves the guide; an unannounced data: URL brings its box.
    r = run("guide_real", [], before=listen_config)
    window = window_ready(r)
    answered = wait_for(lambda: "Program Guide" in guide_page(), 60)
    check(answered is not None, "the real control's session serves the guide")
    browser = open_program_guide(r, window) if window else None
    if browser:
        r.activate(browser)
        r.x("xdotool", "key", "ctrl+a")
        address = "data:application/sdp;base64,dj0wDQpzPVVuYW5ub3VuY2VkDQo="
        r.x("xdotool", "type", "--delay", "10", address)
        r.x("xdotool", "key", "Return")
        box = wait_for(lambda: r.dialog_named(TITLE), 60)
        r.screenshot("guide_unannounced.png", artifacts)
        check(box is not None, "an unannounced data: link brings the control's message box")
        if box:
            r.activate(box)
            r.x("xdotool", "key", "Return")
    r.stop()


def other_build_case(program, session, top, clip, probe, runs):
    """A copy of the build in another folder runs the control beside it, though the store
    names the first build's (which registered first): the process maps its own
    libkemroctl.so, and the store names that one from then on."""
    first = os.path.join(os.path.dirname(program), "libkemroctl.so")
    other = os.path.join(top, "other-build")
    os.makedirs(other)
    for name in ("kemrohost", "libkemroctl.so"):
        try:
            os.link(os.path.join(os.path.dirname(program), name), os.path.join(other, name))
        except OSError:
            shutil.copy2(os.path.join(os.path.dirname(program), name), os.path.join(other, name))
    own = os.path.join(other, "libkemroctl.so")

    r = Run(os.path.join(other, "kemrohost"), session.display, top, "other_build", [clip],
            before=register_fake(probe, first, "the first build's control"))
    runs.append(r)
    window = window_ready(r, "clip.mp4 - " + TITLE)
    try:
        with open("/proc/%d/maps" % r.process.pid) as f:
            controls = sorted({line.split()[-1] for line in f if "libkemroctl.so" in line})
    except OSError:
        controls = []
    hive = os.path.join(r.env["XDG_CONFIG_HOME"], "Kemro", "registry-HKCR.txt")
    with open(hive, errors="replace") as f:
        store = f.read()
    check(window is not None and controls == [own],
          "a copy of the build elsewhere maps its own libkemroctl.so (%r)" % controls)
    check(own in store and first not in store, "the store names the copy's control from then on")
    r.stop()


def unusable_displays():
    """(what, environment) of displays that are named but cannot be used: an X display number
    no server holds, and a Wayland display in a Wayland session with no compositor there (and
    no Wayland plugin in Qt where none is installed)."""
    number = next(n for n in iter(lambda: random.randrange(*DISPLAY_RANGE), None)
                  if not display_taken(n))
    return [("DISPLAY :%d with no X server" % number, {"DISPLAY": ":%d" % number}),
            ("WAYLAND_DISPLAY in a Wayland session without a compositor",
             {"WAYLAND_DISPLAY": "kemro-no-compositor", "XDG_SESSION_TYPE": "wayland"})]


def in_own_network(args):
    """Runs this check again inside a network namespace with loopback up; None when none can
    be made (the caller goes on where it is)."""
    if os.environ.get("KEMRO_HOST_CHECK_NETNS") or not shutil.which("unshare") \
            or not shutil.which("ip"):
        return None
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    script = ("ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$@\"")
    env = dict(os.environ, KEMRO_HOST_CHECK_NETNS="1")
    return subprocess.call(["unshare", "-rn", "sh", "-c", script, sys.executable,
                            os.path.abspath(__file__)] + args, env=env)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("program")
    parser.add_argument("data")
    parser.add_argument("--tool")
    parser.add_argument("--probe")
    parser.add_argument("--fake")
    parser.add_argument("--artifacts")
    parser.add_argument("--only", help="run only the cases of one group: command, window, "
                        "association, depth, fake or guide")
    options = parser.parse_args()
    if missing_tools("Xvfb", "openbox", "xdotool", "xprop"):
        return SKIP
    inside = os.environ.get("KEMRO_HOST_CHECK_NETNS") == "1"
    if not inside:
        code = in_own_network(sys.argv[1:])
        if code is not None:
            return code
        print("note: no network namespace; the guide cases are skipped")
    program, data = os.path.abspath(options.program), options.data
    top = tempfile.mkdtemp(prefix="kemro-host-check-")
    artifacts = options.artifacts or top
    os.makedirs(artifacts, exist_ok=True)
    clip = os.path.join(top, "clip.mp4")
    shutil.copy(os.path.join(data, "m4ff", "media_video_audio.mp4"), clip)
    runs = []
    session = XSession()

    def run(name, args, **more):
        r = Run(program, session.display, top, name, args, **more)
        runs.append(r)
        return r
    run.top = top
    run.artifacts = artifacts

    try:
        # Without a display: one line and exit 2.
        bare = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            bare.pop(name, None)
        result = subprocess.run([program, clip], env=bare, capture_output=True, text=True,
                                timeout=60)
        check(result.returncode == 2 and len(result.stderr.strip().splitlines()) == 1,
              "without a display: exit 2 with one line (%d, %r)" % (result.returncode,
                                                                    result.stderr))
        # A display named where nothing can be shown: one line and exit 2, never Qt's abort
        # (a core dump and lines that advise a reinstall).
        for what, named in unusable_displays():
            where = tempfile.mkdtemp(prefix="display-", dir=top)
            result = subprocess.run([program, clip], env=dict(bare, **named), cwd=where,
                                    capture_output=True, text=True, timeout=120)
            lines = result.stderr.strip().splitlines()
            check(result.returncode == 2 and result.stdout == "" and len(lines) == 1 and
                  lines[0].startswith("kemrohost: cannot open the display") and
                  not os.listdir(where),
                  "%s: exit 2 with one line and no core file (%d, %r, %r)" %
                  (what, result.returncode, result.stderr[-2000:], os.listdir(where)))

        # Fresh folders and no control beside the program: one line and exit 1.
        alone = os.path.join(top, "alone")
        os.makedirs(alone)
        shutil.copy(program, os.path.join(alone, "kemrohost"))
        env = fresh_env(alone, session.display)
        result = subprocess.run([os.path.join(alone, "kemrohost")], env=env, capture_output=True,
                                text=True, timeout=120)
        lines = [line for line in result.stderr.splitlines() if line.startswith("kemrohost:")]
        check(result.returncode == 1 and len(lines) == 1,
              "without a registered or installed control: exit 1 with one line (%d, %r)"
              % (result.returncode, lines))

        if options.probe and options.only in (None, "command"):
            other_build_case(program, session, top, clip, options.probe, runs)

        def wanted(group):
            return options.only in (None, group)
        if wanted("command"):
            quiet_case(run, clip)
            command_line_cases(run, clip)
        if wanted("window"):
            window_cases(run, clip, artifacts)
        if wanted("association"):
            association_case(run, artifacts)
        if wanted("depth"):
            depth_case(run, artifacts)
        if wanted("fake") and options.probe and options.fake:
            url_argument_case(run, clip, options.probe, options.fake)
            fake_control_cases(run, clip, options.probe, options.fake)
        if wanted("guide") and inside and options.tool:
            guide_cases(run, options.tool, options.probe, options.fake, artifacts)
    finally:
        for r in runs:
            r.stop()
        session.close()
        if artifacts != top:
            shutil.rmtree(top, ignore_errors=True)
    if FAILURES:
        print("host_check: %d failed" % len(FAILURES))
        return 1
    if artifacts == top:
        shutil.rmtree(top, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
