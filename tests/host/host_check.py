#!/usr/bin/env python3
"""kemrohost with the real player control on an X server of its own (Xvfb with openbox), each
case in fresh HOME and XDG folders: the command line, full screen, the .mp4 association through
xdg-mime, the 8-bit display refusal, and the media bar's chord through real key presses.

Usage: host_check.py KEMROHOST TEST_DATA [ARTIFACTS]

Exits 77 (skipped) without Xvfb, openbox or xdotool. Screenshots go to ARTIFACTS (default: the
run's temporary folder, removed at the end).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        sys.exit("host_check: Xvfb did not start")
    return server, ":" + number.decode().strip()


def wait_for(predicate, seconds=60.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return None


class Run:
    """One kemrohost process in fresh folders."""

    def __init__(self, program, display, top, name, args, check_association=False, env=None):
        self.folder = os.path.join(top, name)
        home = os.path.join(self.folder, "home")
        os.makedirs(home)
        self.env = dict(os.environ)
        self.env.update({"DISPLAY": display, "HOME": home,
                         "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                         "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                         "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
                         "XDG_RUNTIME_DIR": self.folder})
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.update(env or {})
        if not check_association:
            store = os.path.join(home, ".config", "Kemro")
            os.makedirs(store)
            with open(os.path.join(store, "registry-HKCU.txt"), "w") as hive:
                hive.write("kemro-registry 1\n[HKCU\\Software]\n[HKCU\\Software\\Kemro]\n"
                           "[HKCU\\Software\\Kemro\\Kemro Lumora Player]\n"
                           "[HKCU\\Software\\Kemro\\Kemro Lumora Player\\Settings]\n"
                           "\"CheckFileAssociation\"=dword:00000000\n")
        self.log = open(os.path.join(self.folder, "kemrohost.log"), "w")
        self.process = subprocess.Popen([program] + args, env=self.env, cwd=self.folder,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True).stdout

    def windows(self, name):
        found = self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
                       "--name", name).split()
        return found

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

    def states(self, window):
        return self.x("xprop", "-id", window, "_NET_WM_STATE")

    def any_state(self, state):
        for window in self.windows("."):
            if state in self.states(window):
                return window
        return None

    def geometry(self, window):
        values = {}
        for line in self.x("xdotool", "getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.isdigit() else value
        return values

    def screenshot(self, name, artifacts):
        subprocess.run(["import", "-window", "root", os.path.join(artifacts, name)], env=self.env,
                       capture_output=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, data = os.path.abspath(sys.argv[1]), sys.argv[2]
    for tool in ("Xvfb", "openbox", "xdotool", "xprop"):
        if not shutil.which(tool):
            print("skip: no " + tool)
            return 77
    top = tempfile.mkdtemp(prefix="kemro-host-check-")
    artifacts = sys.argv[3] if len(sys.argv) > 3 else top
    os.makedirs(artifacts, exist_ok=True)
    clip = os.path.join(top, "clip.mp4")
    shutil.copy(os.path.join(data, "m4ff", "media_video_audio.mp4"), clip)
    server, display = start_xvfb()
    wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    runs = []

    def run(name, args, **options):
        r = Run(program, display, top, name, args, **options)
        runs.append(r)
        return r

    try:
        # Without a display: one line and exit 2.
        bare = dict(os.environ)
        bare.pop("DISPLAY", None)
        bare.pop("WAYLAND_DISPLAY", None)
        bare.pop("QT_QPA_PLATFORM", None)
        result = subprocess.run([program, clip], env=bare, capture_output=True, text=True, timeout=60)
        check(result.returncode == 2 and len(result.stderr.strip().splitlines()) == 1,
              "without a display: exit 2 with one line (%d, %r)" % (result.returncode, result.stderr))

        # Fresh folders and no control beside the program: one line and exit 1.
        alone = os.path.join(top, "alone")
        os.makedirs(os.path.join(alone, "home"))
        shutil.copy(program, os.path.join(alone, "kemrohost"))
        env = dict(os.environ, DISPLAY=display, HOME=os.path.join(alone, "home"),
                   XDG_CONFIG_HOME=os.path.join(alone, "home", ".config"),
                   XDG_DATA_HOME=os.path.join(alone, "home", ".local", "share"),
                   XDG_RUNTIME_DIR=alone)
        env.pop("QT_QPA_PLATFORM", None)
        result = subprocess.run([os.path.join(alone, "kemrohost")], env=env, capture_output=True,
                                text=True, timeout=120)
        lines = [l for l in result.stderr.splitlines() if l.startswith("kemrohost:")]
        check(result.returncode == 1 and len(lines) == 1,
              "without a registered or installed control: exit 1 with one line (%d, %r)"
              % (result.returncode, lines))

        # -FULLSCREEN clip.mp4: the title, then full screen.
        r = run("fullscreen", ["-FULLSCREEN", clip])
        check(r.window_named("clip.mp4 - Kemro Lumora Player") is not None,
              "-FULLSCREEN clip.mp4 titles the window clip.mp4 - Kemro Lumora Player")
        # The program sends Full Screen to the control once the file is open; the control
        # switches once the presentation's size is known.
        check(wait_for(lambda: r.any_state("_NET_WM_STATE_FULLSCREEN"), 30) is not None,
              "-FULLSCREEN clip.mp4 shows the presentation full screen")
        r.screenshot("fullscreen.png", artifacts)
        r.stop()

        # -fullscreen alone: nothing opened, windowed; then Ctrl+M shows the media bar.
        r = run("switch_only", ["-fullscreen"])
        window = r.window_named("Kemro Lumora Player")
        check(window is not None, "-fullscreen alone opens the window titled Kemro Lumora Player")
        time.sleep(3)
        check(r.any_state("_NET_WM_STATE_FULLSCREEN") is None, "-fullscreen alone stays windowed")
        if window:
            before = r.geometry(window).get("HEIGHT", 0)
            r.x("xdotool", "windowactivate", "--sync", window)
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
            r.x("xdotool", "windowactivate", "--sync", window)
            r.x("xdotool", "key", "alt+f", "Down", "Down", "Return")
            check(wait_for(lambda: r.windows("^Download URL$"), 30) is not None,
                  "Download URL opens the control's download dialog")
            r.x("xdotool", "key", "Escape")
            wait_for(lambda: not r.windows("^Download URL$"), 20)
            # View, Always On Top.
            r.x("xdotool", "windowactivate", "--sync", window)
            r.x("xdotool", "key", "alt+v", "a")
            above = wait_for(lambda: r.any_state("_NET_WM_STATE_ABOVE"), 20)
            check(above is not None, "Always On Top sets _NET_WM_STATE_ABOVE")
        r.stop()

        # Fresh folders: the association question; Yes makes kemrohost.desktop the default.
        r = run("association", [], check_association=True)
        window = r.window_named("Kemro Lumora Player")
        dialogs = wait_for(lambda: len(r.windows("^Kemro Lumora Player$")) >= 2, 30)
        check(dialogs is not None, "fresh folders: the association question comes")
        # The splash takes the first key press while it is up (two seconds).
        time.sleep(3)
        r.screenshot("association_question.png", artifacts)
        r.x("xdotool", "key", "Return")
        desktop = os.path.join(r.env["XDG_DATA_HOME"], "applications", "kemrohost.desktop")
        check(wait_for(lambda: os.path.exists(desktop), 30) is not None, "Yes writes the desktop entry")
        answer = wait_for(lambda: r.x("xdg-mime", "query", "default", "video/mp4").strip(), 30)
        check(answer == "kemrohost.desktop", "xdg-mime answers kemrohost.desktop (%r)" % answer)
        r.stop()

        # An 8-bit display: the refusal, then the program ends.
        r = run("depth8", [], env={"KEMRO_HOST_SCREEN_DEPTH": "8"})
        check(wait_for(lambda: len(r.windows("^Kemro Lumora Player$")) >= 2, 60) is not None,
              "an 8-bit display brings a message box")
        time.sleep(3)
        r.screenshot("colour_mode.png", artifacts)
        r.x("xdotool", "key", "Return")
        try:
            code = r.process.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "after the message the program ends (%r)" % code)
        r.stop()
        if code != 0:
            with open(os.path.join(r.folder, "kemrohost.log")) as log:
                print(log.read()[-3000:])
    finally:
        for r in runs:
            r.stop()
        wm.terminate()
        server.terminate()
        wm.wait()
        server.wait()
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
