#!/usr/bin/env python3
"""kemroprobe against the player control's DownloadAndPlay on an X server of its own (Xvfb), in a
fresh registry store and fresh user folders, with download_server.py on 127.0.0.1 as the network
source; and an MP4 file over http:// played as it is fetched, from tests/tools/http_file_server.py.

Usage: download_check.py KEMROPROBE CONTROL_SERVER TEST_DATA [CASE]

Each case feeds the probe a command script and names the lines that must appear in its output in
that order, the lines that must not appear, and a check of the files it leaves.
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_check import in_order  # noqa: E402
from xsession import XSession  # noqa: E402

E_FAIL = "-2147467259"


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def padded_clip(source, target, size):
    """The clip with a free box appended, so that it is a playable MP4 of exactly size bytes."""
    with open(source, "rb") as f:
        body = f.read()
    pad = size - len(body)
    with open(target, "wb") as f:
        f.write(body + struct.pack(">I", pad) + b"free" + b"\0" * (pad - 8))


def progress_lines_are_sound(lines):
    """Every "Downloading... N% ..." StatusText names N from 1 to 100, at most once per download."""
    seen = []
    for line in lines:
        m = re.match(r'EVENT 3 StatusText "Downloading\.\.\. (\d+)%( \d\d:\d\d(:\d\d)? remaining)?"$',
                     line)
        if m:
            if m.group(2) is None or int(m.group(1)) == 0:
                return "a progress text without a remaining time: " + line
            seen.append(int(m.group(1)))
    # One download's percentages rise; a fall starts the next download's.
    for before, after in zip(seen, seen[1:]):
        if after == before:
            return "a percentage shown twice: %r" % seen
    return None


def cases(folders, media, url, ranged=None):
    big = os.path.join(media, "big.mp4")
    small = os.path.join(media, "small.mp4")
    cache = folders["cache"]
    downloads = folders["downloads"]
    first = os.path.join(cache, "00000000.mp4")
    second = os.path.join(cache, "00000001.mp4")

    def no_temporary_left():
        left = os.listdir(cache) if os.path.isdir(cache) else []
        return None if not left else "left in the cache: %r" % left

    def copies_equal(*names):
        def check():
            for name in names:
                path = os.path.join(downloads, name)
                if not os.path.exists(path) or md5(path) != md5(big):
                    return "%s is not the 1 MiB file" % name
            return no_temporary_left()
        return check

    def a_mp4_kept():
        with open(os.path.join(downloads, "a.mp4"), "rb") as f:
            if f.read() != b"keep me":
                return "a.mp4 changed"
        if os.path.exists(os.path.join(folders["root"], "x.mp4")):
            return "../x.mp4 was made"
        return no_temporary_left()

    return [
        ("refusals: a named temporary copy, a path, an existing file", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%(small)s" -1 "x.mp4"
call DownloadAndPlay "%(small)s" 0 "../x.mp4"
call DownloadAndPlay "%(small)s" 0 "a.mp4"
wait 500
""" % locals(), [
            'RESULT DownloadAndPlay 0x80070057',
            'RESULT DownloadAndPlay 0x80070057',
            'RESULT DownloadAndPlay 0x80070050',
            'EVENT 2 Error -2147024809 ""',
            'EVENT 2 Error -2147024809 ""',
            'EVENT 2 Error -2147024816 ""',
        ], ['EVENT 6 SrcChange'], a_mp4_kept),
        ("a second download while one copies is refused; destruction ends the slow copy", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%s"
call DownloadAndPlay "%s"
expect StatusText within 60000
release
""" % (url("/slow/big.mp4"), small), [
            'RESULT DownloadAndPlay 0x00000000',
            'RESULT DownloadAndPlay 0x80004004',
            're:EVENT 3 StatusText "Downloading\\.\\.\\. 1% .*',
        ], ['EVENT 6 SrcChange', 'EVENT 2 Error'], no_temporary_left),
        ("temporary 1 is a permanent copy: the save dialog asks, Cancel aborts", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%(small)s" 1
press Cancel
wait 500
""" % locals(), [
            'DIALOG "Save %s as..." ""' % small,
            'RESULT press 0x00000000',
            'RESULT DownloadAndPlay 0x80004004',
            'EVENT 2 Error -2147467260 ""',
        ], ['EVENT 6 SrcChange'], no_temporary_left),
        ("a 1 MiB local file and the same over HTTP: copies, progress, then play", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%(big)s" 0 "local.mp4"
expect VisualSizeChange within 60000
call DownloadAndPlay "%(http_big)s" 0 "http.mp4"
expect VisualSizeChange within 60000
release
""" % dict(big=big, http_big=url("/files/big.mp4")), [
            'RESULT DownloadAndPlay 0x00000000',
            're:EVENT 3 StatusText "Downloading\\.\\.\\. 1% \\d\\d:\\d\\d remaining"',
            're:EVENT 3 StatusText "Downloading\\.\\.\\. 100% 00:00 remaining"',
            'EVENT 6 SrcChange "%s" "" "%s"' % (os.path.join(downloads, "local.mp4"), big),
            'EVENT 3 StatusText "Download complete.  Playing %s"' % big,
            'EVENT 6 SrcChange "%s" "%s" "%s"' % (os.path.join(downloads, "http.mp4"),
                                                 os.path.join(downloads, "local.mp4"),
                                                 url("/files/big.mp4")),
            'EVENT 3 StatusText "Download complete.  Playing %s"' % url("/files/big.mp4"),
        ], ['EVENT 2 Error', 'EVENT 3 StatusText "Downloading... 0%'],
            copies_equal("local.mp4", "http.mp4")),
        # The run waits for the third source change itself: a size change of the plays before
        # may come late and would satisfy a wait for one.
        ("temporary copies are named from the counter and go at the next Src and at the end", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%(big)s"
expect SrcChange within 60000
put Src "%(small)s"
expect SrcChange within 60000
call DownloadAndPlay "%(http_big)s"
expect SrcChange within 60000
release
""" % dict(big=big, small=small, http_big=url("/files/big.mp4")), [
            'EVENT 6 SrcChange "%s" "" "%s"' % (first, big),
            'EVENT 6 SrcChange "%s" "%s" ""' % (small, first),
            # The first copy went with the source change: its name is free again.
            'EVENT 6 SrcChange "%s" "%s" "%s"' % (first, small, url("/files/big.mp4")),
        ], ['EVENT 2 Error'], no_temporary_left),
        ("an existing temporary name is passed over", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%(small)s"
expect SrcChange within 60000
release
""" % locals(), [
            'EVENT 6 SrcChange "%s" "" "%s"' % (second, small),
        ], ['EVENT 2 Error'], lambda: None if sorted(os.listdir(cache)) == ["00000000.mp4"]
            else "cache holds %r" % os.listdir(cache)),
        ("the menu commands open their dialogs", """
create KemroTerminal.MP4Player
activate
call DoMenuCommand 8
press Cancel
call DoMenuCommand 9
press Cancel
call DoMenuCommand 10
press Cancel
call DoMenuCommand 7
press Cancel
""", [
            'DIALOG "Open URL" ""',
            'RESULT DoMenuCommand 0x00000000',
            'DIALOG "Download URL" ""',
            'RESULT DoMenuCommand 0x00000000',
            'DIALOG "Kemro Lumora Player Preferences" ""',
            'RESULT DoMenuCommand 0x00000000',
            'DIALOG "Open File" ""',
            'RESULT DoMenuCommand 0x00000000',
        ], ['EVENT 6 SrcChange', 'EVENT 2 Error'], no_temporary_left),
        ("a source that ends short of its length fails", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%s"
expect Error within 60000
wait 500
""" % url("/short"), [
            'RESULT DownloadAndPlay 0x00000000',
            're:EVENT 3 StatusText "Downloading\\.\\.\\. 9% .*',
            'EVENT 2 Error %s ""' % E_FAIL,
        ], ['EVENT 6 SrcChange', 'EVENT 3 StatusText "Download complete'], no_temporary_left),
        ("missing and unsized sources", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%(missing)s"
call DownloadAndPlay "%(chunked)s" 0 "chunked.mp4"
expect SrcChange within 60000
wait 500
""" % dict(missing=url("/files/missing.mp4"), chunked=url("/chunked/big.mp4")), [
            'RESULT DownloadAndPlay 0x80004005',
            'RESULT DownloadAndPlay 0x00000000',
            'EVENT 2 Error %s ""' % E_FAIL,
            'EVENT 6 SrcChange "%s" "" "%s"' % (os.path.join(downloads, "chunked.mp4"),
                                               url("/chunked/big.mp4")),
            'EVENT 3 StatusText "Download complete.  Playing %s"' % url("/chunked/big.mp4"),
        ], ['EVENT 3 StatusText "Downloading'], copies_equal("chunked.mp4")),
        ("an MP4 file over http:// plays from a server that honours Range, without a copy", """
create KemroTerminal.MP4Player
put AutoStart -1
activate
put Src "%s"
expect PlayStateChange 1 3 within 90000
wait 1000
release
""" % (ranged("/files/small.mp4") if ranged else ""), [
            'EVENT 1 PlayStateChange 1 3',
        ], ['EVENT 2 Error', 'EVENT 3 StatusText "Downloading'], no_temporary_left),
    ]


def main():
    probe, server_library, data = sys.argv[1], sys.argv[2], sys.argv[3]
    only = sys.argv[4] if len(sys.argv) > 4 else None
    if not shutil.which("Xvfb"):
        print("skip: no Xvfb")
        return 77
    folder = tempfile.mkdtemp(prefix="kemro-download-")
    os.chmod(folder, 0o700)
    media = os.path.join(folder, "media")
    os.mkdir(media)
    padded_clip(os.path.join(data, "m4ff", "media_asp_video.mp4"), os.path.join(media, "big.mp4"),
                1 << 20)
    shutil.copy(os.path.join(data, "m4ff", "media_video_audio.mp4"),
                os.path.join(media, "small.mp4"))
    server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "download_server.py"), media], stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    ranged_server = subprocess.Popen(
        [sys.executable, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                      "tools", "http_file_server.py"), media,
         os.path.join(folder, "requests.log")], stdout=subprocess.PIPE, text=True)
    ranged_port = int(ranged_server.stdout.readline().split()[1])

    def url(path):
        return "http://127.0.0.1:%d%s" % (port, path)

    def ranged(path):
        return "http://127.0.0.1:%d%s" % (ranged_port, path)

    xsession = XSession(size="800x600", window_manager=False)
    env = dict(os.environ, XDG_CONFIG_HOME=folder, DISPLAY=xsession.display, QT_QPA_PLATFORM="xcb",
               XDG_RUNTIME_DIR=folder, SDL_AUDIODRIVER="dummy", no_proxy="*", NO_PROXY="*")
    failures = 0
    try:
        registered = subprocess.run([probe, "--register", server_library], env=env,
                                    capture_output=True, text=True, timeout=120)
        if registered.returncode != 0:
            print("FAIL register: %r %r" % (registered.stdout, registered.stderr))
            return 1
        for index, (name, script, wanted, unwanted, check) in enumerate(
                cases({"root": folder, "cache": "", "downloads": ""}, media, url, ranged)):
            if only and only not in name:
                continue
            # Fresh user folders for every case.
            root = os.path.join(folder, "case%d" % index)
            folders = {"root": root, "cache": os.path.join(root, "cache", "Kemro", "downloads"),
                       "downloads": os.path.join(root, "downloads")}
            os.makedirs(folders["downloads"])
            os.makedirs(folders["cache"], mode=0o700)
            with open(os.path.join(folders["downloads"], "a.mp4"), "wb") as f:
                f.write(b"keep me")
            if "passed over" in name:
                open(os.path.join(folders["cache"], "00000000.mp4"), "wb").close()
            name, script, wanted, unwanted, check = cases(folders, media, url, ranged)[index]
            case_env = dict(env, XDG_CACHE_HOME=os.path.join(root, "cache"),
                            XDG_DOWNLOAD_DIR=folders["downloads"])
            run = subprocess.run([probe], input=script.lstrip(), env=case_env,
                                 capture_output=True, text=True, timeout=240)
            lines = run.stdout.rstrip("\n").split("\n")
            missing = in_order(lines, wanted)
            present = [line for line in lines for bad in unwanted if line.startswith(bad)]
            problem = check() or progress_lines_are_sound(lines)
            if missing is not None or present or problem or run.returncode != 0:
                failures += 1
                print("FAIL %s: exit %d" % (name, run.returncode))
                if missing is not None:
                    print("  missing (in order): " + missing)
                for line in present:
                    print("  unwanted: " + line)
                if problem:
                    print("  files: " + problem)
                for line in lines:
                    print("  got:  " + line[:200])
                print("  stderr: " + run.stderr[-3000:].replace("\n", "\n          "))
            else:
                print("ok   " + name)
    finally:
        xsession.close()
        server.stdin.close()
        server.terminate()
        server.wait()
        ranged_server.terminate()
        ranged_server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
