#!/usr/bin/env python3
"""The player control's display modes under a real window manager: kemroprobe hosts the control
(libkemroctl.so) on an X server of its own (Xvfb) managed by openbox, keys come from the X server
(xdotool), the window states are read back from it (xprop, xwininfo), and the screen saver
service is a test service on a message bus of the test's own.

Usage: display_check.py KEMROPROBE CONTROL_SERVER TEST_DATA [CASE]

Checked: the logo picked by the client area, centred; frame geometries and a skin's opaque runs
as the container window's shape; Alt+Enter enters full screen (_NET_WM_STATE_FULLSCREEN on the shown window), Escape
leaves it; the statistics window closes on entering; the screen saver is inhibited while full
screen and handed back on leaving; a new source opened in full screen leaves it and sizes the
control to the scene's pixel size; picture-in-picture shows a frameless window at the screen's
top-left corner, on top, with the container hidden until it ends.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from probelines import Lines, Probe  # noqa: E402
from xsession import XSession  # noqa: E402

SKIP = 77


SERVICE = r'''
import sys
from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.ScreenSaver">
<method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""

cookies = [0]

def call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Inhibit":
        cookies[0] += 1
        print("Inhibit %d" % cookies[0], flush=True)
        invocation.return_value(GLib.Variant("(u)", (cookies[0],)))
    else:
        print("UnInhibit %d" % parameters.unpack()[0], flush=True)
        invocation.return_value(None)

bus = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
    Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/org/freedesktop/ScreenSaver", info, call, None, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", ("org.freedesktop.ScreenSaver", 4)),
              None, Gio.DBusCallFlags.NONE, -1, None)
print("ready", flush=True)
GLib.MainLoop().run()
'''


def x(env, *command):
    return subprocess.run(list(command), env=env, capture_output=True, text=True,
                          timeout=60).stdout


def windows(env, pid):
    # Qt names no process on its windows here: the program's class finds them (one probe runs
    # at a time).
    del pid
    found = x(env, "xdotool", "search", "--class", "kemroprobe")
    return [w for w in found.split()
            if "IsViewable" in x(env, "xwininfo", "-id", w)]


def fullscreen_windows(env, pid):
    return [w for w in windows(env, pid)
            if "_NET_WM_STATE_FULLSCREEN" in x(env, "xprop", "-id", w, "_NET_WM_STATE")]


def eventually(check, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.2)


def probe_window(env, pid):
    found = eventually(lambda: [w for w in windows(env, pid)
                                if x(env, "xdotool", "getwindowname", w).strip() == "kemroprobe"])
    assert found, "no kemroprobe window"
    return found[0]


def geometry(env, window):
    info = x(env, "xwininfo", "-id", window)
    values = dict(re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info))
    return (int(values.get("Absolute upper-left X", -1)), int(values.get("Absolute upper-left Y", -1)),
            int(values.get("Width", 0)), int(values.get("Height", 0)))


def child_sizes(env, window):
    tree = x(env, "xwininfo", "-tree", "-id", window)
    return [(int(w), int(h)) for w, h in re.findall(r"\s(\d+)x(\d+)\+-?\d+\+-?\d+", tree)]


def has_focus(env, window):
    """True when the X server's input focus is on WINDOW or inside it."""
    focus = x(env, "xdotool", "getwindowfocus", "-f").strip()
    if not focus.isdigit():
        return False
    if focus == window:
        return True
    # A child of the window: its tree lists the focused one.
    return ("0x%x " % int(focus)) in x(env, "xwininfo", "-tree", "-id", window)


def key(env, window, keys):
    """KEYS to WINDOW once it has the input focus: on a busy machine the window manager's
    activation can reach the server after xdotool's own wait, and a key sent before it goes to
    another window."""
    x(env, "xdotool", "windowactivate", "--sync", window)
    if not eventually(lambda: has_focus(env, window), 60):
        x(env, "xdotool", "windowactivate", "--sync", window)
        assert eventually(lambda: has_focus(env, window), 60), "the window never got the focus"
    x(env, "xdotool", "key", "--clearmodifiers", keys)


def check_full_screen(probe, env, clip, scene, service):
    top = probe_window(env, probe.process.pid)
    probe.ask('put Src "%s"' % scene, r"RESULT Src 0x00000000")
    probe.out.wait_for(r"EVENT 5 VisualSizeChange")
    probe.ask("call DoMenuCommand 4", r"RESULT DoMenuCommand 0x00000000")  # statistics
    assert eventually(lambda: any(x(env, "xdotool", "getwindowname", w).strip() == "Statistics"
                                  for w in windows(env, probe.process.pid))), "no statistics window"

    key(env, top, "alt+Return")
    full = eventually(lambda: fullscreen_windows(env, probe.process.pid))
    assert full, "Alt+Enter left no window full screen"
    assert geometry(env, full[0])[2:] == (1024, 768), geometry(env, full[0])
    assert probe.ask("get FullScreenMode", r"RESULT FullScreenMode").endswith(" -1")
    assert eventually(lambda: not any(x(env, "xdotool", "getwindowname", w).strip() == "Statistics"
                                      for w in windows(env, probe.process.pid))), \
        "the statistics window stayed"
    service.wait_for(r"Inhibit 1$")
    print("ok   Alt+Enter enters full screen, closes the statistics and inhibits the saver")

    key(env, full[0], "Escape")
    assert eventually(lambda: not fullscreen_windows(env, probe.process.pid)), \
        "Escape did not leave full screen"
    assert probe.ask("get FullScreenMode", r"RESULT FullScreenMode").endswith(" 0")
    service.wait_for(r"UnInhibit 1$")
    print("ok   Escape leaves full screen and hands the saver back")

    key(env, top, "alt+Return")
    full = eventually(lambda: fullscreen_windows(env, probe.process.pid))
    assert full, "Alt+Enter did not enter full screen again"
    probe.ask('put Src "%s"' % clip, r"RESULT Src 0x00000000")
    probe.out.wait_for(r"EVENT 5 VisualSizeChange -1 400 300")
    assert eventually(lambda: not fullscreen_windows(env, probe.process.pid)), \
        "a new source left full screen on"
    assert eventually(lambda: (400, 300) in child_sizes(env, top)), child_sizes(env, top)
    print("ok   a source opened in full screen leaves it and sizes the control 400x300")


def control_window(env, top, width, height):
    """The control's own window: the child of that size under the container's."""
    tree = x(env, "xwininfo", "-tree", "-id", top)
    for window, w, h in re.findall(r"\s(0x[0-9a-f]+) .*?: \(.*?\)\s+(\d+)x(\d+)\+", tree):
        if (int(w), int(h)) == (width, height):
            return window
    return None


def check_logos(probe, env):
    top = probe_window(env, probe.process.pid)
    # The client area picks the logo; it sits centred, the rest of the window black.
    for width, height, logo in ((500, 400, (352, 288)), (640, 479, (352, 288)),
                                (351, 600, (176, 144))):
        probe.ask("resize %d %d" % (width, height), r"RESULT resize 0x00000000")
        window = eventually(lambda: control_window(env, top, width, height))
        assert window, "no control window of %dx%d" % (width, height)
        expected = "%dx%d+%d+%d" % (logo[0], logo[1], (width - logo[0]) // 2,
                                    (height - logo[1]) // 2)

        def trimmed():
            shot = subprocess.run(["import", "-window", window, "png:-"], env=env,
                                  capture_output=True, timeout=60).stdout
            info = subprocess.run(["convert", "png:-", "-trim", "-format", "%wx%h%O", "info:"],
                                  input=shot, capture_output=True, timeout=60).stdout.decode()
            return info.strip().replace("+-", "-")

        found = eventually(lambda: trimmed() == expected, 20)
        assert found, "%dx%d shows %s, not the logo at %s" % (width, height, trimmed(), expected)
    print("ok   the logo of each client area, centred")


def shapes(env, pid):
    """The shape extents of the program's windows that have one."""
    found = []
    for window in windows(env, pid):
        info = x(env, "xwininfo", "-shape", "-id", window)
        found += re.findall(r"Window shape extents:\s+(\S+)", info)
    return found


def check_shapes(probe, env, folder):
    pid = probe.process.pid
    probe_window(env, pid)
    probe.ask("resize 320 240", r"RESULT resize 0x00000000")
    probe.ask('put FrameGeometry "polygon(alternate,3,0,0,100,0,50,80)"',
              r"RESULT FrameGeometry 0x00000000")
    assert eventually(lambda: shapes(env, pid) == ["100x80+0+0"]), ("triangle", shapes(env, pid))
    probe.ask('put FrameGeometry "rect(10,20,300,200)"', r"RESULT FrameGeometry 0x00000000")
    assert eventually(lambda: shapes(env, pid) == ["290x180+10+20"]), ("rect", shapes(env, pid))
    # A skin: black is see-through, the white rectangle stays.
    skin = os.path.join(folder, "skin.bmp")
    subprocess.run(["convert", "-size", "60x40", "xc:black", "-fill", "white", "-draw",
                    "rectangle 10,5 49,34", "bmp3:" + skin], check=True, timeout=60)
    probe.ask('put RegionImageFile "%s"' % skin, r"RESULT RegionImageFile 0x00000000")
    assert eventually(lambda: shapes(env, pid) == ["40x30+10+5"]), ("skin", shapes(env, pid))
    probe.ask('put RegionImageFile "%s"' % os.path.join(folder, "missing.bmp"),
              r"RESULT RegionImageFile 0x80004005")
    print("ok   frame geometries and a skin's opaque runs shape the container's window")


def check_pip(probe, env):
    top = probe_window(env, probe.process.pid)
    probe.ask("put PIP -1", r"RESULT PIP 0x00000000")
    frames = eventually(lambda: [w for w in windows(env, probe.process.pid)
                                 if w != top and geometry(env, w)[:2] == (0, 0)])
    assert frames, "no window at the top-left corner"
    state = x(env, "xprop", "-id", frames[0], "_NET_WM_STATE", "_MOTIF_WM_HINTS")
    assert "_NET_WM_STATE_ABOVE" in state, state
    assert "_MOTIF_WM_HINTS" in state and "not found" not in state.split("_MOTIF_WM_HINTS")[1], state
    assert eventually(lambda: top not in windows(env, probe.process.pid)), "the container stayed"
    probe.ask("put PIP 0", r"RESULT PIP 0x00000000")
    assert eventually(lambda: top in windows(env, probe.process.pid)), "the container came not back"
    print("ok   picture-in-picture: frameless, on top, at (0,0), the container hidden meanwhile")


def main():
    probe_path, server_library, data = sys.argv[1], sys.argv[2], sys.argv[3]
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "dbus-daemon"):
        if not shutil.which(tool):
            print("skip: no " + tool)
            return SKIP
    clip = os.path.join(data, "m4ff", "media_video_audio.mp4")
    scene = os.path.join(data, "m4ff", "geometry2d.mp4")
    folder = tempfile.mkdtemp(prefix="kemro-display-")
    os.chmod(folder, 0o700)
    processes = []
    failures = 0
    xsession = None
    try:
        xsession = XSession()
        display = xsession.display
        env = dict(os.environ, XDG_CONFIG_HOME=folder, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR=folder, SDL_AUDIODRIVER="dummy", HOME=folder)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=env, stdout=subprocess.PIPE, text=True)
        processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        service_process = subprocess.Popen(["/usr/bin/python3", "-c", SERVICE,
                                            env["DBUS_SESSION_BUS_ADDRESS"]],
                                           env=env, stdout=subprocess.PIPE, text=True)
        processes.append(service_process)
        service = Lines(service_process.stdout)
        service.wait_for(r"ready$", 60)
        registered = subprocess.run([probe_path, "--register", server_library], env=env,
                                    capture_output=True, text=True, timeout=120)
        if registered.stdout != "RESULT register 0x00000000\n":
            print("FAIL register: %r %r" % (registered.stdout, registered.stderr))
            return 1
        only = sys.argv[4] if len(sys.argv) > 4 else None
        for name, check, args in (("logos", check_logos, ()),
                                  ("shapes", check_shapes, (folder,)),
                                  ("full screen", check_full_screen, (clip, scene, service)),
                                  ("picture-in-picture", check_pip, ())):
            if only and only != name:
                continue
            probe = Probe(probe_path, env)
            try:
                probe.ask("create KemroTerminal.MP4Player", r"RESULT create 0x00000000")
                probe.ask("activate", r"RESULT activate 0x00000000")
                check(probe, env, *args)
            except AssertionError as error:
                failures += 1
                print("FAIL %s: %s" % (name, error))
                print("  got: " + "\n  got: ".join(probe.out.lines[-30:]))
                print("  stderr: " + "\n          ".join(probe.err.lines[-30:]))
            finally:
                probe.close()
    finally:
        for process in reversed(processes):
            process.kill()
            process.wait()
        if xsession:
            xsession.close()
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
