"""An X session of a check's own: Xvfb (24-bit) managed by openbox, fresh folders for each
program run, and waits on the X server's own state instead of fixed sleeps.

    from xsession import XSession, fresh_env, wait_for, missing_tools

    if missing_tools("Xvfb", "openbox", "xdotool"):
        sys.exit(77)
    with XSession() as x:
        env = fresh_env(folder, x.display)
        ...

Import it by putting this folder on sys.path, e.g.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
"""

import os
import shutil
import subprocess
import time

SKIP = 77

# The player's settings key; a run that is not about the .mp4 association presets it off so
# that the question does not come at every start in fresh folders.
SETTINGS_HIVE = ("kemro-registry 1\n[HKCU\\Software]\n[HKCU\\Software\\Kemro]\n"
                 "[HKCU\\Software\\Kemro\\Kemro Lumora Player]\n"
                 "[HKCU\\Software\\Kemro\\Kemro Lumora Player\\Settings]\n"
                 "\"CheckFileAssociation\"=dword:00000000\n")


def missing_tools(*tools):
    """The first of TOOLS not on the PATH (print "skip: no TOOL" and exit SKIP), or None."""
    for tool in tools:
        if not shutil.which(tool):
            print("skip: no " + tool, flush=True)
            return tool
    return None


def wait_for(predicate, seconds=60.0, step=0.1):
    """PREDICATE's first true value within SECONDS, or None."""
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


def run_x(env, *command, timeout=30):
    """COMMAND's standard output on ENV's display ("" when it fails to run in time)."""
    try:
        return subprocess.run(list(command), env=env, capture_output=True, text=True,
                              timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return ""


def start_xvfb(size="1024x768"):
    """(process, ":N"): an Xvfb of 24-bit depth on a display number it picks itself."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24",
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
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number.decode().strip()


def window_manager_running(env):
    """True once a window manager announces itself on the root window (EWMH check window)."""
    return "window id" in run_x(env, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK")


class XSession:
    """Xvfb with openbox (unless window_manager=False); closed with the with-block."""

    def __init__(self, size="1024x768", window_manager=True, seconds=60.0):
        self.processes = []
        self.server, self.display = start_xvfb(size)
        self.processes.append(self.server)
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        if window_manager:
            self.processes.append(subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            if not wait_for(lambda: window_manager_running(self.env), seconds):
                self.close()
                raise RuntimeError("openbox did not start")

    def screenshot(self, path):
        """The whole screen into PATH (ImageMagick's import); True when written."""
        subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True,
                       timeout=60)
        return os.path.exists(path)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def fresh_env(folder, display, check_association=False, extra=None):
    """An environment whose HOME and XDG folders are new under FOLDER, on DISPLAY. Unless
    CHECK_ASSOCIATION, the player's .mp4 association question is preset off."""
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "run")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env.update({"DISPLAY": display, "HOME": home, "QT_QPA_PLATFORM": "xcb",
                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_RUNTIME_DIR": runtime})
    env.pop("WAYLAND_DISPLAY", None)
    if not check_association:
        store = os.path.join(env["XDG_CONFIG_HOME"], "Kemro")
        os.makedirs(store, exist_ok=True)
        hive = os.path.join(store, "registry-HKCU.txt")
        if not os.path.exists(hive):
            with open(hive, "w") as out:
                out.write(SETTINGS_HIVE)
    env.update(extra or {})
    return env
