#!/usr/bin/env python3
"""kemroprobe against the player control (libkemroctl.so) on an X server of its own (Xvfb), in a
fresh registry store, playing the project's test presentations (one of them over http:// from a
server that stops sending in its middle, with a 2 s stall time-out in the terminal
configuration).

Usage: control_check.py KEMROPROBE CONTROL_SERVER TEST_DATA

The control registers itself through its DllRegisterServer; each case feeds the probe a command
script. The engine's own texts (log lines, buffering figures) come as they come, so a case names
the lines that must appear in its output in that order ("first:" the first of its kind, "once:"
the only one), and the lines that must not appear.
"""

import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from mp4boxes import streamable_copy  # noqa: E402
from xsession import XSession  # noqa: E402

HTTP_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                           "http_file_server.py")


def cases(data, long_scene, uneven_scene, stalled):
    clip = os.path.join(data, "m4ff", "media_video_audio.mp4")
    scene = os.path.join(data, "m4ff", "geometry2d.mp4")
    with open(os.path.join(data, "sdp", "media_video_audio.sdp"), "rb") as sdp:
        data_url = "data:application/sdp;base64," + base64.b64encode(sdp.read()).decode()
    return [
        ("a source set before activation opens at activation without SrcChange", """
create KemroTerminal.MP4Player
put Src "%(clip)s"
get Src
activate
expect VisualSizeChange -1 400 300 within 60000
release
""" % locals(), [
            'RESULT Src 0x00000000',
            'RESULT Src 0x00000000 "%s"' % clip,
            'STATUS "Opening media_video_audio.mp4"',
            'RESULT activate 0x00000000',
            'EVENT 5 VisualSizeChange -1 400 300',
            'EXPECT ok',
        ], ['EVENT 6 SrcChange', 'EVENT 2 Error']),
        ("a bag's SRC opens at activation", """
create KemroTerminal.MP4Player
bag SRC="%(clip)s"
activate
expect VisualSizeChange within 60000
""" % locals(), [
            'RESULT bag 0x00000000',
            'STATUS "Opening media_video_audio.mp4"',
            'RESULT activate 0x00000000',
            'EXPECT ok',
        ], ['EVENT 6 SrcChange']),
        ("opening, closing and an empty source", """
create KemroTerminal.MP4Player
activate
put Src "%(clip)s"
expect VisualSizeChange within 60000
put Src "%(scene)s"
expect SrcChange within 10000
put Src ""
expect SrcChange "" "%(scene)s" "" within 10000
get Src
""" % locals(), [
            'STATUS "Opening media_video_audio.mp4"',
            'RESULT Src 0x00000000',
            'EVENT 3 StatusText "Opening media_video_audio.mp4"',
            'EVENT 6 SrcChange "%s" "" ""' % clip,
            'STATUS "Closing the current MPEG-4 presentation. Please wait..."',
            'STATUS ""',
            'STATUS "Opening geometry2d.mp4"',
            'RESULT Src 0x00000000',
            'EVENT 6 SrcChange "%s" "%s" ""' % (scene, clip),
            'STATUS "Closing the current MPEG-4 presentation. Please wait..."',
            'STATUS ""',
            'RESULT Src 0x00000000',
            'EVENT 6 SrcChange "" "%s" ""' % scene,
            'RESULT Src 0x00000000 ""',
        ], ['EVENT 2 Error']),
        ("a missing file is told in a message box and the status bar, never as an error", """
create KemroTerminal.MP4Player
activate
put Src "/nonexistent/a.mp4"
press OK
wait 500
""", [
            'STATUS "Opening a.mp4"',
            'STATUS "Requested file was not found: /nonexistent/a.mp4 does not exist"',
            'DIALOG "Kemro Lumora Player" "Requested file was not found: /nonexistent/a.mp4 '
            'does not exist"',
            'RESULT press 0x00000000',
        ], ['EVENT 2 Error']),
        ("a server that stops sending while it plays is told in a message box, never as an error",
         """
create KemroTerminal.MP4Player
put AutoStart -1
activate
put Src "%(stalled)s"
expect PlayStateChange 1 3 within 60000
wait 3000
press OK
wait 500
""" % locals(), [
            'STATUS "Opening %s"' % os.path.basename(stalled),
            're:DIALOG "Kemro Lumora Player" "The presentation could not be played to its end: '
            '%s stopped sending at byte \\d+ while it played \\(nothing more came for 2 s; its '
            'bytes from \\d+ on, of \\d+, could not be read\\)"$' % re.escape(stalled),
            'RESULT press 0x00000000',
        ], ['EVENT 2 Error']),
        ("an unannounced data: URL is refused in a message box", """
create KemroTerminal.MP4Player
activate
put Src "%(data_url)s"
press OK
wait 500
""" % locals(), [
            'DIALOG "Kemro Lumora Player" "SDP is not in the program guide, please refresh your program guide"',
            'RESULT press 0x00000000',
        ], ['EVENT 2 Error', 'EVENT 5 VisualSizeChange']),
        ("without a sound device the log and the status bar say so once", """
create KemroTerminal.MP4Player
activate
put Src "%(clip)s"
expect LogText "no audio device, playing without sound\\n" within 60000
wait 1000
""" % locals(), [
            'STATUS "no audio device, playing without sound"',
            'EVENT 4 LogText "no audio device, playing without sound\\n"',
            'EXPECT ok',
        ], ["can't find Zelmar.cfg"],
            # No driver named: none opens on a machine without sound (the checks' machines).
            {"SDL_AUDIODRIVER": ""}),
        ("members that need the presentation answer once it is attached", """
create KemroTerminal.MP4Player
put AutoStart 0
activate
get PlayState
get Duration
get StartTime
get StopTime
put StartTime 1
put StopTime 2
put Src "%(clip)s"
expect VisualSizeChange within 60000
wait 500
get PlayState
get Duration
get StartTime
get StopTime
put StopTime 3.5
get StopTime
put StartTime 0.5
get StartTime
get FullScreenMode
call DoMenuCommand 11
""" % locals(), [
            'RESULT PlayState 0x80004005',
            'RESULT Duration 0x80004005',
            'RESULT StartTime 0x80004005',
            'RESULT StopTime 0x80004005',
            'RESULT StartTime 0x80004005',
            'RESULT StopTime 0x80004005',
            'RESULT PlayState 0x00000000 *',
            'RESULT Duration 0x00000000 4.04',
            # The adapter's own values: from the start, up to the largest double (no stop).
            'RESULT StartTime 0x00000000 0',
            'RESULT StopTime 0x00000000 1.7976931348623157e+308',
            'RESULT StopTime 0x00000000',
            'RESULT StopTime 0x00000000 3.5',
            'RESULT StartTime 0x00000000',
            'RESULT StartTime 0x00000000 0.5',
            'RESULT FullScreenMode 0x00000000 0',
            'RESULT DoMenuCommand 0x80004001',
        ], []),
        ("Stop with Play and Pause queued stops once", """
create KemroTerminal.MP4Player
put AutoStart -1
activate
put Src "%(long_scene)s"
expect PlayStateChange 1 3 within 60000
call Pause
call Play
call Stop
expect PlayStateChange 3 1 within 10000
wait 1500
get PlayState
""" % locals(), [
            'EVENT 1 PlayStateChange 1 3',
            'RESULT Pause 0x00000000',
            'RESULT Play 0x00000000',
            'RESULT Stop 0x00000000',
            'EVENT 1 PlayStateChange 3 1',
            'RESULT PlayState 0x00000000 3',
        ], ['EVENT 1 PlayStateChange 2', 'EVENT 1 PlayStateChange 3 3']),
        ("a seek past the end asks two seconds before it, then rewinds and plays again", """
create KemroTerminal.MP4Player
put AutoStart -1
put AutoRewind -1
activate
put Src "%(long_scene)s"
expect PlayStateChange 1 3 within 60000
wait 3000
put MediaPosition 100
expect EndOfStream "" within 30000
expect PlayStateChange 3 1 within 10000
expect PlayStateChange 1 3 within 10000
""" % locals(), [
            'EVENT 7 EndOfStream ""',
            'EVENT 1 PlayStateChange 3 1',
            'EVENT 1 PlayStateChange 1 3',
        ], ['EVENT 2 Error']),
        ("the automatic rewind waits for the sound that ends after the pictures", """
create KemroTerminal.MP4Player
put AutoStart -1
put AutoRewind -1
activate
put Src "%(uneven_scene)s"
expect PlayStateChange 1 3 within 60000
expect PlayStateChange 3 1 within 60000
expect PlayStateChange 1 3 within 30000
""" % locals(), [
            # The pictures end at 3 s, the sound at 4 s: the presentation ends once, with the
            # sound, before the stop.
            'once:EVENT 7 EndOfStream ""',
            'first:EVENT 1 PlayStateChange 3 1',
            'EVENT 1 PlayStateChange 1 3',
        ], ['EVENT 2 Error']),
        ("of quick seeks only the last runs, and a negative one asks 0", """
create KemroTerminal.MP4Player
put AutoStart -1
activate
put Src "%(long_scene)s"
expect PlayStateChange 1 3 within 60000
wait 3000
put MediaPosition 10
put MediaPosition 20
put MediaPosition 40
wait 3000
get MediaPosition
put MediaPosition -5
wait 3000
get MediaPosition
""" % locals(), [
            're:RESULT MediaPosition 0x00000000 4[0-9][.0-9]*$',
            're:RESULT MediaPosition 0x00000000 [0-4]([.][0-9]*)?$',
        ], ['EVENT 2 Error']),
        ("window shapes from geometry texts and bitmaps", """
create KemroTerminal.MP4Player
put RegionImageFile "/nonexistent/skin.bmp"
activate
put FrameGeometry "rect(0,0,320,240)"
put FrameGeometry "polygon(alternate,3,0,0,100,0,50,80)"
put FrameGeometry "circle(0,0,9,9)"
put RegionTransparentColor "#FFFFFF"
get RegionTransparentColor
put RegionImageFile "/nonexistent/skin.bmp"
get RegionImageFile
""", [
            'RESULT RegionImageFile 0x00000000',
            'RESULT activate 0x00000000',
            'RESULT FrameGeometry 0x00000000',
            'RESULT FrameGeometry 0x00000000',
            'RESULT FrameGeometry 0x80070057',
            'RESULT RegionTransparentColor 0x00000000 "#FFFFFF"',
            'RESULT RegionImageFile 0x80004005',
            'RESULT RegionImageFile 0x00000000 "/nonexistent/skin.bmp"',
        ], []),
        ("Quit closes the top-level window", """
create KemroTerminal.MP4Player
activate
call Quit
""", ['RESULT Quit 0x00000000'], []),
    ]


def matches(line, want):
    for mark in ("first:", "once:"):
        if want.startswith(mark):
            want = want[len(mark):]
    if want.startswith("re:"):
        return re.match(want[3:], line) is not None
    return line.startswith(want[:-1]) if want.endswith("*") else line == want


def in_order(lines, wanted):
    """The first wanted line not found after the previous one, or None. STATUS and RESULT lines
    are checked in order among themselves, and the events among themselves: events the control
    keeps while it waits for its session come after the call that waited."""
    for group in (("STATUS", "RESULT", "DIALOG", "EXPECT"), ("EVENT",)):
        missing = in_sequence(lines, [w for w in wanted
                                      if re.sub(r"^(first:|once:)?(re:)?", "", w).startswith(group)])
        if missing is not None:
            return missing
    return None


def in_sequence(lines, wanted):
    """A wanted line marked "first:" must be the first of its kind in the output, after the
    lines wanted before it; one marked "once:" must be the only one of its kind."""
    position = 0
    for want in wanted:
        if want.startswith("once:") and sum(matches(line, want) for line in lines) != 1:
            return want
        if want.startswith("first:"):
            earliest = next((i for i, line in enumerate(lines) if matches(line, want)), None)
            if earliest is None or earliest < position:
                return want
            position = earliest + 1
            continue
        while position < len(lines) and not matches(lines[position], want):
            position += 1
        if position == len(lines):
            return want
        position += 1
    return None


def main():
    probe, server_library, data = sys.argv[1], sys.argv[2], sys.argv[3]
    if not shutil.which("Xvfb"):
        print("skip: no Xvfb")
        return 77
    folder = tempfile.mkdtemp(prefix="kemro-control-")
    import make_long_scene
    long_scene = make_long_scene.long_scene(60, folder)
    uneven_scene = make_long_scene.uneven_scene(3, 4, folder)
    xsession = XSession(size="800x600", window_manager=False)
    env = dict(os.environ, XDG_CONFIG_HOME=folder, DISPLAY=xsession.display, QT_QPA_PLATFORM="xcb",
               XDG_RUNTIME_DIR=folder, SDL_AUDIODRIVER="dummy")
    os.chmod(folder, 0o700)
    only = sys.argv[4] if len(sys.argv) > 4 else None
    failures = 0
    # The terminal configuration the control reads: a server that stops sending is given up on
    # after 2 s.
    os.makedirs(os.path.join(folder, "Kemro"))
    with open(os.path.join(folder, "Kemro", "kemroconfig.txt"), "w") as f:
        f.write("# Kemro Configuration File v1.0.0.0\n/network/stallTimeoutMs, UInt32, 2000\n")
    # The movie laid out for streaming, from a server that stops sending once half of it went
    # out: in its media, after the movie was read.
    served = os.path.join(folder, "served")
    os.mkdir(served)
    streamable_copy(os.path.join(data, "m4ff", "media_video_audio.mp4"),
                    os.path.join(served, "streamable.mp4"))
    http_server = subprocess.Popen([sys.executable, HTTP_SERVER, served,
                                    os.path.join(folder, "requests.log")],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    stalled = "http://127.0.0.1:%d/stall/streamable.mp4" % int(
        http_server.stdout.readline().split()[1])
    try:
        registered = subprocess.run([probe, "--register", server_library], env=env,
                                    capture_output=True, text=True, timeout=120)
        if registered.returncode != 0 or registered.stdout != "RESULT register 0x00000000\n":
            print("FAIL register: %r %r" % (registered.stdout, registered.stderr))
            return 1
        for case in cases(data, long_scene, uneven_scene, stalled):
            name, script, wanted, unwanted = case[:4]
            if only and only not in name:
                continue
            case_env = dict(env, **(case[4] if len(case) > 4 else {}))
            run = subprocess.run([probe], input=script.lstrip(), env=case_env,
                                 capture_output=True, text=True, timeout=240)
            lines = run.stdout.rstrip("\n").split("\n")
            missing = in_order(lines, wanted)
            present = [line for line in lines for bad in unwanted if line.startswith(bad)]
            if missing is not None or present or run.returncode != 0:
                failures += 1
                print("FAIL %s: exit %d" % (name, run.returncode))
                if missing is not None:
                    print("  missing (in order): " + missing)
                for line in present:
                    print("  unwanted: " + line)
                for line in lines:
                    print("  got:  " + line[:200])
                print("  stderr: " + run.stderr[-3000:].replace("\n", "\n          "))
            else:
                print("ok   " + name)
    finally:
        xsession.close()
        http_server.terminate()
        http_server.wait(10)
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
