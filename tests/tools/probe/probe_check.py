#!/usr/bin/env python3
"""kemroprobe against its test control on an X server of its own (Xvfb), in a fresh registry store.

Usage: probe_check.py KEMROPROBE TEST_SERVER

The server registers itself through its DllRegisterServer; each case feeds the probe a command
script and compares its standard output, line by line, and its exit code.
"""

import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from xsession import DISPLAY_RANGE, XSession, display_taken  # noqa: E402

CLSID = "{5B3C9E21-7D4A-4F0B-9C61-2E8A4D7F1B30}"

CASES = [
    ("members by ProgID", """
create KemroProbe.TestControl.1
put Text "hello \\"world\\"\\n"
get text
put Count "5"
get Count
put Ratio 0.1
get Ratio
put Enabled -1
get Enabled
get Size
get Item 3
call Nothing
put Text "a\\tb\\x01\\101"
get Text
""", 0, """
RESULT create 0x00000000
RESULT Text 0x00000000
RESULT text 0x00000000 "hello \\"world\\"\\n"
RESULT Count 0x00000000
RESULT Count 0x00000000 5
RESULT Ratio 0x00000000
RESULT Ratio 0x00000000 0.1
RESULT Enabled 0x00000000
RESULT Enabled 0x00000000 -1
RESULT Size 0x00000000 14
RESULT Item 0x00000000 "item3"
RESULT Nothing 0x00000000
RESULT Text 0x00000000
RESULT Text 0x00000000 "a\\tb\\001A"
"""),
    ("optional arguments and automation errors by CLSID", """
create %s
call Add 5
call Add 5 7
call Greet Bob
call Greet Bob 0 "?"
call Add abc
call Add
call Add 1 2 3
call Subtract 1
put Size 3
""" % CLSID, 0, """
RESULT create 0x00000000
RESULT Add 0x00000000 15
RESULT Add 0x00000000 12
RESULT Greet 0x00000000 "Hello, Bob!"
RESULT Greet 0x00000000 "Hello, Bob.?"
RESULT Add 0x80020005
RESULT Add 0x8002000E
RESULT Add 0x8002000E
RESULT Subtract 0x80020006
RESULT Size 0x80020003
"""),
    # The second Ping is due seconds after the release, which a busy machine still reaches
    # first: once released, the probe must show none.
    ("events in the order fired, none after unadvise", """
create KemroProbe.TestControl
put Count 2
put Text "t"
call FireEvents
expect Measured 0.5
expect changed 2 "t"
expect Toggled 0 within 100
call FireLater 10
expect Ping "later" within 10000
call FireLater 3000
release
wait 3500
""", 0, """
RESULT create 0x00000000
RESULT Count 0x00000000
RESULT Text 0x00000000
EVENT 1 Changed 2 "t"
EVENT 2 Toggled 0
EVENT 3 Measured 0.5
RESULT FireEvents 0x00000000
EXPECT ok
EXPECT ok
EXPECT ok
RESULT FireLater 0x00000000
EVENT 4 Ping "later"
EXPECT ok
RESULT FireLater 0x00000000
RESULT release 0x00000000
"""),
    ("in place: bag, size, status, keys", """
create KemroProbe.TestControl
bag Text="from bag" count=9 _cx=100
activate
get Text
get Count
get WidgetSize
resize 200 100
get WidgetSize
call SetStatus "ready"
key Alt+Return
get LastKey
key F5
key Ctrl+Shift+o
get LastKey
deactivate
get WidgetSize
""", 0, """
RESULT create 0x00000000
RESULT bag 0x00000000
RESULT activate 0x00000000
RESULT Text 0x00000000 "from bag"
RESULT Count 0x00000000 9
RESULT WidgetSize 0x00000000 "320x240"
RESULT resize 0x00000000
RESULT WidgetSize 0x00000000 "200x100"
STATUS "ready"
RESULT SetStatus 0x00000000
RESULT key 0x00000001
RESULT LastKey 0x00000000 "key 0x0D modifiers 4 message 0x0104"
RESULT key 0x00000000
RESULT key 0x00000000
RESULT LastKey 0x00000000 "key 0x4F modifiers 3 message 0x0100"
RESULT deactivate 0x00000000
RESULT WidgetSize 0x00000000 ""
"""),
    ("a member's modal dialog", """
create KemroProbe.TestControl
activate
call ShowDialog "Question" "Go on?"
press OK
call ShowDialog
press Cancel
get Text
""", 0, """
RESULT create 0x00000000
RESULT activate 0x00000000
DIALOG "Question" "Go on?"
RESULT press 0x00000000
RESULT ShowDialog 0x00000000 "OK"
DIALOG "Probe" "Continue?"
RESULT press 0x00000000
RESULT ShowDialog 0x00000000 "Cancel"
RESULT Text 0x00000000 ""
"""),
    ("a mapped window (--show) with its dialog", """
create KemroProbe.TestControl
activate
resize 160 120
get WidgetSize
call ShowDialog "Shown" "Mapped?"
press &OK
""", 0, """
RESULT create 0x00000000
RESULT activate 0x00000000
RESULT resize 0x00000000
RESULT WidgetSize 0x00000000 "160x120"
DIALOG "Shown" "Mapped?"
RESULT press 0x00000000
RESULT ShowDialog 0x00000000 "OK"
""", ["--show"]),
    ("a dialog nothing presses", """
create KemroProbe.TestControl
call ShowDialog "Stuck" ""
press Maybe
""", 1, """
RESULT create 0x00000000
DIALOG "Stuck" ""
RESULT press 0x80070057
RESULT ShowDialog 0x00000000 "Cancel"
"""),
    ("an unregistered class", """
create {00000000-1111-2222-3333-444444444444}
create No.Such.ProgID
get Text
""", 0, """
RESULT create 0x80040154
RESULT create 0x800401F3
RESULT Text 0x8000FFFF
"""),
    ("a failed expectation", """
create KemroProbe.TestControl
expect Ping within 50
get Count
""", 1, """
RESULT create 0x00000000
EXPECT timeout
RESULT Count 0x00000000 0
"""),
    ("labels, buttons of modeless windows and a display change", """
create KemroProbe.TestControl
activate
label nosuch
click Nothing
screen-change
""", 1, """
RESULT create 0x00000000
RESULT activate 0x00000000
LABEL nosuch none
RESULT click 0x80070057
RESULT screen-change 0x00000000
"""),
    ("a malformed command", """
create KemroProbe.TestControl
frobnicate
put Text
key Hyper+A
put Text "unterminated
get Count
""", 1, """
RESULT create 0x00000000
RESULT Count 0x00000000 0
"""),
]


def silent_display():
    """(listener, ":N"): a socket that takes X connections in the X server's place and never
    answers them, on a display number no server holds."""
    for _ in range(50):
        number = random.randrange(*DISPLAY_RANGE)
        if display_taken(number):
            continue
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            listener.close()
            continue
        # A queue of one: the probe's later connections find it full.
        listener.listen(1)
        return listener, ":%d" % number
    raise RuntimeError("no free display number")


def check_silent_display(probe, env):
    """A server that takes the connection but never answers ends the probe with its reason,
    instead of holding it for ever."""
    listener, display = silent_display()
    try:
        run = subprocess.run([probe], input="create KemroProbe.TestControl\n",
                             env=dict(env, DISPLAY=display, KEMROPROBE_DISPLAY_WAIT_MS="300"),
                             capture_output=True, text=True, timeout=120)
    finally:
        listener.close()
    wanted = "kemroprobe: the X server of display %s does not answer a new connection" % display
    if run.returncode != 3 or run.stdout != "" or wanted not in run.stderr:
        print("FAIL a silent X server: exit %d %r %r" % (run.returncode, run.stdout, run.stderr))
        return 1
    print("ok   a silent X server")
    return 0


def check_unusable_displays(probe, env):
    """A display named where nothing can be shown (an X display number no server holds, a
    Wayland display in a Wayland session with no compositor there) ends the probe with one line
    and exit 2, never with Qt's abort and its core dump."""
    failures = 0
    number = next(n for n in iter(lambda: random.randrange(*DISPLAY_RANGE), None)
                  if not display_taken(n))
    bare = {name: value for name, value in env.items()
            if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for what, named in (("DISPLAY :%d with no X server" % number, {"DISPLAY": ":%d" % number}),
                        ("WAYLAND_DISPLAY without a compositor",
                         {"WAYLAND_DISPLAY": "kemro-no-compositor", "XDG_SESSION_TYPE": "wayland"})):
        where = tempfile.mkdtemp(prefix="display-")
        try:
            run = subprocess.run([probe], input="create KemroProbe.TestControl\n",
                                 env=dict(bare, **named), cwd=where, capture_output=True,
                                 text=True, timeout=120)
            lines = run.stderr.strip().splitlines()
            left = os.listdir(where)
        finally:
            shutil.rmtree(where, ignore_errors=True)
        if run.returncode != 2 or run.stdout != "" or len(lines) != 1 or \
                not lines[0].startswith("kemroprobe: cannot open the display") or left:
            print("FAIL %s: exit %d %r %r, left %r" % (what, run.returncode, run.stdout,
                                                       run.stderr[-2000:], left))
            failures += 1
        else:
            print("ok   %s: %s" % (what, lines[0]))
    return failures


def main():
    probe, server_library = sys.argv[1], sys.argv[2]
    if not shutil.which("Xvfb"):
        print("skip: no Xvfb")
        return 77
    folder = tempfile.mkdtemp(prefix="kemro-probe-")
    xsession = XSession(size="800x600", window_manager=False)
    env = dict(os.environ, XDG_CONFIG_HOME=folder, DISPLAY=xsession.display, QT_QPA_PLATFORM="xcb",
               XDG_RUNTIME_DIR=folder)
    failures = 0
    try:
        registered = subprocess.run([probe, "--register", server_library], env=env,
                                    capture_output=True, text=True, timeout=60)
        if registered.returncode != 0 or registered.stdout != "RESULT register 0x00000000\n":
            print("FAIL register: %r %r" % (registered.stdout, registered.stderr))
            return 1
        if not os.path.isfile(os.path.join(folder, "Kemro", "registry-HKCR.txt")):
            print("FAIL register: no HKCR hive in the fresh store")
            return 1
        for case in CASES:
            name, script, code, expected = case[:4]
            options = list(case[4]) if len(case) > 4 else []
            run = subprocess.run([probe] + options, input=script.lstrip(), env=env,
                                 capture_output=True, text=True, timeout=120)
            want = expected.strip().split("\n")
            got = run.stdout.rstrip("\n").split("\n")
            if got != want or run.returncode != code:
                failures += 1
                print("FAIL %s: exit %d (want %d)" % (name, run.returncode, code))
                for line in want:
                    print("  want: " + line)
                for line in got:
                    print("  got:  " + line)
                print("  stderr: " + run.stderr.replace("\n", "\n          "))
            else:
                print("ok   " + name)
        unregistered = subprocess.run([probe, "--unregister", server_library], env=env,
                                      capture_output=True, text=True, timeout=60)
        gone = subprocess.run([probe], input="create KemroProbe.TestControl\n", env=env,
                              capture_output=True, text=True, timeout=60)
        if unregistered.returncode != 0 or gone.stdout != "RESULT create 0x800401F3\n":
            failures += 1
            print("FAIL unregister: %r %r" % (unregistered.stdout, gone.stdout))
        else:
            print("ok   unregister")
        failures += check_silent_display(probe, env)
        failures += check_unusable_displays(probe, env)
    finally:
        xsession.close()
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
