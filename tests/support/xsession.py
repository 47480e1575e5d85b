"""An X session of a check's own: Xvfb (24-bit) managed by openbox, fresh folders for each
program run, and waits on the X server's own state instead of fixed sleeps. Each session's
display number is its own among all checks running at once, in network namespaces or not.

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
import random
import re
import select
import shutil
import socket
import struct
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


# Display numbers are taken from this range, far above the numbers a server picks for itself
# (counting up from 0), so that checks run in parallel, in network namespaces of their own or
# not, never share one.
DISPLAY_RANGE = (1000, 30000)
UNIX_DIR = "/tmp/.X11-unix"


def display_taken(number):
    """True while a server holds NUMBER: its lock file or its socket exists."""
    return os.path.exists("/tmp/.X%d-lock" % number) or \
        os.path.exists(os.path.join(UNIX_DIR, "X%d" % number))


def read_ready_line(read, server, seconds):
    """The line the server writes to its ready pipe READ ("" when it exits or stays silent for
    SECONDS)."""
    end = time.monotonic() + seconds
    line = b""
    while not line.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or server.poll() is not None and not select.select([read], [], [], 0)[0]:
            return ""
        if not select.select([read], [], [], min(left, 0.5))[0]:
            continue
        chunk = os.read(read, 64)
        if not chunk:
            return ""
        line += chunk
    return line.decode(errors="replace").strip()


def x_server_answers(number, seconds=30.0):
    """True when the X server of display NUMBER answers a connection's setup within SECONDS: the
    first byte of its reply is 1 (accepted). Tries the abstract socket, as the X library does
    first, then the socket file."""
    for address in ("\0" + UNIX_DIR + "/X%d" % number, UNIX_DIR + "/X%d" % number):
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            connection.settimeout(seconds)
            connection.connect(address)
            # Byte order "l", protocol 11.0, no authorisation.
            connection.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
            reply = connection.recv(1)
            return reply == b"\x01"
        except OSError:
            continue
        finally:
            connection.close()
    return False


def start_xvfb(size="1024x768", attempts=20, seconds=60.0):
    """(process, ":N"): an Xvfb of 24-bit depth that answers on display N.

    N is chosen at random in DISPLAY_RANGE among the numbers no server holds; the server locks it
    by its lock file, which servers in every network namespace respect (unlike the abstract
    socket), and tells on its ready pipe when it accepts clients; a number another server took
    meanwhile makes it exit, and the next number is tried. The server runs with -noreset: it
    does not rebuild itself (keymap compiler included) each time its last client leaves, so a
    client arriving then is never kept waiting on that."""
    randomness = random.Random()
    for _ in range(attempts):
        number = randomness.randrange(*DISPLAY_RANGE)
        if display_taken(number):
            continue
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write), "-screen", "0",
                                   size + "x24", "-nolisten", "tcp", "-noreset"],
                                  pass_fds=(write,), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        try:
            ready = read_ready_line(read, server, seconds)
        finally:
            os.close(read)
        if ready == str(number) and x_server_answers(number, seconds):
            return server, ":%d" % number
        stop_process(server)
    raise RuntimeError("Xvfb did not start")


def stop_process(process):
    """Ends PROCESS: terminated, killed when it does not end in 10 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def sanitized(pid):
    """True when process PID runs under a sanitizer's runtime."""
    try:
        with open("/proc/%d/maps" % pid) as maps:
            return re.search(r"lib(a|t|ub)san", maps.read()) is not None
    except OSError:
        return False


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
            stop_process(process)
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
