#!/usr/bin/env python3
"""The player control's context menu, statistics reset and display changes with the real control
on an X server of its own: kemroprobe hosts the control (libkemroctl.so) on Xvfb managed by
openbox (tests/support/xsession.py), the mouse and keys come from the X server (xdotool) and the
windows are read back from it (xwininfo).

Usage: window_check.py KEMROPROBE CONTROL_SERVER TEST_DATA [CASE]

Checked: a right click opens the context menu that MenuItems asks for (the full menu, "&Help
topics" with "&About...", "&Help topics" alone, none at all), and a choice in it reaches the
control (its Statistics window opens); the Statistics window's Reset clears the figures of a
presentation that has ended; a change of the display resets the presenter's device once (the
graphics engine is initialised once more, as its log lines tell); Quit closes the top-level
window. Xvfb offers one fixed screen
mode, so the display change is the one Qt tells after a mode change, raised in the host process.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from probelines import Probe  # noqa: E402
from xsession import SKIP, XSession, fresh_env, missing_tools, run_x, wait_for  # noqa: E402


def shown_windows(env):
    """The probe's windows that are on the screen (one probe runs at a time)."""
    found = run_x(env, "xdotool", "search", "--class", "kemroprobe")
    return [w for w in found.split() if "IsViewable" in run_x(env, "xwininfo", "-id", w)]


def name_of(env, window):
    return run_x(env, "xdotool", "getwindowname", window).strip()


def size_of(env, window):
    info = run_x(env, "xwininfo", "-id", window)
    values = dict(re.findall(r"(Width|Height):\s+(\d+)", info))
    return int(values.get("Width", 0)), int(values.get("Height", 0))


def probe_window(env):
    found = wait_for(lambda: [w for w in shown_windows(env) if name_of(env, w) == "kemroprobe"])
    assert found, "no kemroprobe window"
    return found[0]


def open_menu(env, top):
    """Right-clicks the control and returns the menu window that opened, or None."""
    before = set(shown_windows(env))
    run_x(env, "xdotool", "mousemove", "--window", top, "60", "60")
    run_x(env, "xdotool", "click", "3")
    opened = wait_for(lambda: [w for w in shown_windows(env) if w not in before], 10)
    return opened[0] if opened else None


def check_menu(probe, env, data):
    top = probe_window(env)
    probe.ask("resize 320 240", r"RESULT resize 0x00000000")
    heights = {}
    for mask in (1, 6, 2):
        probe.ask("put MenuItems %d" % mask, r"RESULT MenuItems 0x00000000")
        menu = open_menu(env, top)
        assert menu, "MenuItems %d: no menu opened" % mask
        heights[mask] = size_of(env, menu)[1]
        run_x(env, "xdotool", "key", "Escape")
        assert wait_for(lambda: menu not in shown_windows(env), 30), "the menu stayed open"
    # Ten items and three separators, then two items and a separator, then one item.
    assert heights[1] > heights[6] > heights[2] > 0, heights
    probe.ask("put MenuItems 0", r"RESULT MenuItems 0x00000000")
    assert open_menu(env, top) is None, "MenuItems 0 opened a menu"
    print("ok   the context menu holds the items MenuItems asks for, none for 0")

    probe.ask("put MenuItems 1", r"RESULT MenuItems 0x00000000")
    menu = open_menu(env, top)
    assert menu, "no menu to choose from"
    run_x(env, "xdotool", "key", "t")  # S&tatistics
    assert wait_for(lambda: any(name_of(env, w) == "Statistics" for w in shown_windows(env)), 30), \
        "choosing Statistics opened no Statistics window"
    print("ok   a choice in the context menu reaches the control")


def check_reset(probe, env, data):
    top = probe_window(env)
    clip = os.path.join(data, "m4ff", "media_video_audio.mp4")
    probe.ask('put Src "%s"' % clip, r"RESULT Src 0x00000000")
    probe.out.wait_for(r"EVENT 1 PlayStateChange 1 3", 60)
    # One end of the presentation, for its movie and its sound together.
    probe.out.wait_for(r'EVENT 7 EndOfStream ""', 60)
    menu = open_menu(env, top)
    assert menu, "no menu"
    run_x(env, "xdotool", "key", "t")

    def summary():
        probe.send("label summary")
        line = probe.out.wait_for(r"LABEL summary ", 30)
        found = re.match(r'LABEL summary "(\d+) streams? at ([0-9.]+) kbps"$', line)
        return (int(found.group(1)), float(found.group(2))) if found else None

    # The figures of the presentation that ended stay as they were: what it decoded over its
    # time.
    before = wait_for(lambda: (lambda s: s if s and s[1] > 0 else None)(summary()), 30)
    assert before, "the statistics show no figures: %r" % probe.out.seen[-5:]
    probe.ask("click Reset", r"RESULT click 0x00000000")
    after = wait_for(lambda: (lambda s: s if s and s[1] == 0 else None)(summary()), 30)
    assert after and after[0] == before[0], (before, after)
    print("ok   the statistics' Reset clears the figures through the control (%d streams, "
          "%.1f kbps before)" % before)


def check_display_change(probe, env, data):
    probe_window(env)
    clip = os.path.join(data, "m4ff", "geometry2d.mp4")
    probe.ask('put Src "%s"' % clip, r"RESULT Src 0x00000000")
    probe.out.wait_for(r"EVENT 5 VisualSizeChange", 60)
    # The sizes the scene brings settle first.
    probe.out.settle(3)

    def inits():
        return sum(1 for line in probe.out.seen if "zelDirect3D::init" in line)

    start = inits()
    probe.ask("screen-change", r"RESULT screen-change 0x00000000")
    assert wait_for(lambda: inits() > start or (probe.out.settle(0.5) and False), 30), \
        "the display change reset nothing"
    probe.out.settle(3)
    assert inits() == start + 1, "%d device resets for one display change" % (inits() - start)
    print("ok   a display change resets the presenter's device once")


def check_quit(probe, env, data):
    top = probe_window(env)
    probe.ask("call Quit", r"RESULT Quit 0x00000000")
    assert wait_for(lambda: top not in shown_windows(env), 30), "Quit left the window open"
    print("ok   Quit closes the top-level window")


def main():
    probe_path, server_library, data = sys.argv[1], sys.argv[2], sys.argv[3]
    if missing_tools("Xvfb", "openbox", "xdotool", "xwininfo"):
        return SKIP
    only = sys.argv[4] if len(sys.argv) > 4 else None
    failures = 0
    with tempfile.TemporaryDirectory(prefix="kemro-window-") as folder, XSession() as x:
        env = fresh_env(folder, x.display, extra={"SDL_AUDIODRIVER": "dummy"})
        registered = subprocess.run([probe_path, "--register", server_library], env=env,
                                    capture_output=True, text=True, timeout=120)
        if registered.stdout != "RESULT register 0x00000000\n":
            print("FAIL register: %r %r" % (registered.stdout, registered.stderr))
            return 1
        for name, check in (("menu", check_menu), ("reset", check_reset),
                            ("display change", check_display_change), ("quit", check_quit)):
            if only and only != name:
                continue
            probe = Probe(probe_path, env)
            try:
                probe.ask("create KemroTerminal.MP4Player", r"RESULT create 0x00000000")
                probe.ask("put AutoStart -1", r"RESULT AutoStart 0x00000000")
                probe.ask("activate", r"RESULT activate 0x00000000")
                check(probe, env, data)
            except AssertionError as error:
                failures += 1
                probe.err.settle(1)
                print("FAIL %s: %s" % (name, error))
                print("  got: " + "\n  got: ".join(probe.out.seen[-30:]))
                print("  stderr: " + "\n          ".join(probe.err.seen[-30:]))
            finally:
                probe.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
