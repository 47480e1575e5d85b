#!/usr/bin/env python3
"""kemroprobe against the player control's DownloadAndPlay on an X server of its own (Xvfb), in a
fresh registry store and fresh user folders, with download_server.py on 127.0.0.1 as the network
source.

Usage: download_check.py KEMROPROBE CONTROL_SERVER TEST_DATA [CASE]

Each case feeds the probe a command script and names the lines that must appear in its output in
that order, the lines that must not appear, and a check of the files it leaves. A case may also
run the probe with its download folder on a small disk (a 300 KiB tmpfs in a mount namespace of
its own when this runs as root, else a 300 KiB file size limit), on a read-only mount (root) or
with its write permission taken away, or kill the probe in the middle of a download.
"""

import hashlib
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_check import in_order  # noqa: E402
from xsession import XSession  # noqa: E402

E_FAIL = "-2147467259"
SMALL_DISK = 300 * 1024


def as_root_in_namespace():
    """Whether the probe can run in a mount namespace of its own with mounts of its own."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


ROOT_MOUNTS = as_root_in_namespace()
# The text of a write past the small disk: a full tmpfs, or the file size limit standing in.
FULL_DISK = ("the disk is full" if ROOT_MOUNTS
             else "the file grew past the largest size allowed here")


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


def cases(folders, media, url):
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

    def listing():
        """The download folder's names, as the probe's own mount namespace saw them when there
        was one."""
        seen = os.path.join(folders["root"], "listing")
        if os.path.exists(seen):
            with open(seen) as f:
                return sorted(f.read().split())
        return sorted(os.listdir(downloads))

    def only_a_mp4():
        names = listing()
        if names != ["a.mp4"]:
            return "the download folder holds %r" % names
        return a_mp4_kept()

    def nothing_named(name):
        def check():
            names = listing()
            partial = [n for n in names if n.startswith("." + name + ".") and n.endswith(".part")]
            if name in names or sorted(set(names) - set(partial)) != ["a.mp4"] or len(partial) > 1:
                return "the download folder holds %r" % names
            return a_mp4_kept()
        return check

    def a_mp4_kept():
        kept = os.path.join(folders["root"], "a.mp4.seen")
        with open(kept if os.path.exists(kept) else os.path.join(downloads, "a.mp4"), "rb") as f:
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
            'EVENT 2 Error -2147024809 "Download of %s refused: a temporary copy takes no file '
            'name"' % small,
            'EVENT 2 Error -2147024809 "Download of %s refused: the name ../x.mp4 is not a plain '
            'file name"' % small,
            'EVENT 2 Error -2147024816 "Download of %s refused: a file named a.mp4 exists in %s"'
            % (small, downloads),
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
            'EVENT 2 Error -2147467260 "Download of %s cancelled: no file was chosen"' % small,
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
            're:EVENT 2 Error %s "Download of %s failed: the source ended after 102400 of '
            '1048576 bytes( \\(.*\\))?"$' % (E_FAIL, re.escape(url("/short"))),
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
            'EVENT 2 Error %s "Download of %s failed: the server answered 404 Not Found"'
            % (E_FAIL, url("/files/missing.mp4")),
            'EVENT 6 SrcChange "%s" "" "%s"' % (os.path.join(downloads, "chunked.mp4"),
                                               url("/chunked/big.mp4")),
            'EVENT 3 StatusText "Download complete.  Playing %s"' % url("/chunked/big.mp4"),
        ], ['EVENT 3 StatusText "Downloading'], copies_equal("chunked.mp4")),
        ("a redirection loop names its cause and leaves no file", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%s" 0 "loop.mp4"
wait 500
""" % url("/loop/0"), [
            'RESULT DownloadAndPlay 0x80004005',
            'EVENT 2 Error %s "Download of %s failed: too many redirects"' % (E_FAIL,
                                                                          url("/loop/0")),
        ], ['EVENT 6 SrcChange'], only_a_mp4),
        ("release stops a named copy and leaves nothing of it", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%s" 0 "slow.mp4"
expect StatusText within 60000
release
""" % url("/slow/big.mp4"), [
            'RESULT DownloadAndPlay 0x00000000',
            're:EVENT 3 StatusText "Downloading\\.\\.\\. 1% .*',
        ], ['EVENT 6 SrcChange', 'EVENT 2 Error'], only_a_mp4),
        # The source announces 50 GiB; the small disk fills at 300 KiB.
        ("a source larger than the disk fails with its cause and leaves no file", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%s" 0 "huge.mp4"
expect Error within 60000
wait 500
""" % url("/huge"), [
            'RESULT DownloadAndPlay 0x00000000',
            'EVENT 2 Error %s "Download of %s failed: %s"' % (E_FAIL, url("/huge"), FULL_DISK),
        ], ['EVENT 6 SrcChange', 'EVENT 3 StatusText "Download complete'], only_a_mp4,
            {"disk": "small"}),
        ("a read-only download folder names its cause", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%s" 0 "ro.mp4"
wait 500
""" % url("/files/big.mp4"), [
            'RESULT DownloadAndPlay 0x80004005',
            'EVENT 2 Error %s "Download of %s failed: the folder %s is read-only"'
            % (E_FAIL, url("/files/big.mp4"), downloads),
        ], ['EVENT 6 SrcChange'], only_a_mp4, {"disk": "read-only"}),
        # Killed, the program removes nothing: the hidden partial file stays, the name stays
        # free.
        ("a killed download leaves nothing under its name", """
create KemroTerminal.MP4Player
activate
call DownloadAndPlay "%s" 0 "slow.mp4"
expect StatusText within 60000
wait 60000
""" % url("/slow/big.mp4"), [
            'RESULT DownloadAndPlay 0x00000000',
            're:EVENT 3 StatusText "Downloading\\.\\.\\. 1% .*',
        ], ['EVENT 6 SrcChange', 'EVENT 2 Error'], nothing_named("slow.mp4"),
            {"kill_after": r'EVENT 3 StatusText "Downloading\.\.\. 1% '}),
    ]


def run_probe(probe, script, env, root, downloads, options):
    """Runs the probe on the script as the case's options say: its output, its standard error and
    its exit status (the signal's negative number for a killed probe)."""
    disk = options.get("disk")
    argv = [probe]
    limit = None
    if disk and ROOT_MOUNTS:
        # A mount namespace of its own, whose mount and files end with it: the folder's names and
        # a.mp4 are saved from inside for the case's check.
        mount = ('mount -t tmpfs -o size=%d tmpfs "$1" && printf "keep me" > "$1/a.mp4"'
                 % SMALL_DISK if disk == "small"
                 else 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"')
        argv = ["unshare", "-m", "sh", "-c",
                '%s || exit 3; "$2"; status=$?; ls -A "$1" > "$3/listing"; '
                'cat "$1/a.mp4" > "$3/a.mp4.seen"; exit $status' % mount,
                "sh", downloads, probe, root]
    elif disk == "small":
        limit = SMALL_DISK
    elif disk == "read-only":
        os.chmod(downloads, 0o555)

    def limited():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE,
                               (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    try:
        if "kill_after" not in options:
            run = subprocess.run(argv, input=script.lstrip(), env=env, capture_output=True,
                                 text=True, timeout=240, preexec_fn=limited)
            return run.stdout, run.stderr, run.returncode
        # Killed without warning once the line is out: nothing of the program's own cleaning runs.
        child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, text=True,
                                 start_new_session=True)
        child.stdin.write(script.lstrip())
        child.stdin.close()
        child.stdin = None  # nothing more for communicate to send
        output = []
        for line in child.stdout:
            output.append(line)
            if re.match(options["kill_after"], line):
                os.killpg(child.pid, signal.SIGKILL)
                break
        rest, errors = child.communicate(timeout=240)
        return "".join(output) + rest, errors, child.returncode
    finally:
        if disk == "read-only" and not ROOT_MOUNTS:
            os.chmod(downloads, 0o700)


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

    def url(path):
        return "http://127.0.0.1:%d%s" % (port, path)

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
        for index, case in enumerate(cases({"root": folder, "cache": "", "downloads": ""},
                                           media, url)):
            name = case[0]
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
            name, script, wanted, unwanted, check, *more = cases(folders, media, url)[index]
            options = more[0] if more else {}
            case_env = dict(env, XDG_CACHE_HOME=os.path.join(root, "cache"),
                            XDG_DOWNLOAD_DIR=folders["downloads"])
            stdout, stderr, status = run_probe(probe, script, case_env, root,
                                               folders["downloads"], options)
            lines = stdout.rstrip("\n").split("\n")
            missing = in_order(lines, wanted)
            present = [line for line in lines for bad in unwanted if line.startswith(bad)]
            problem = check() or progress_lines_are_sound(lines)
            expected_status = -signal.SIGKILL if "kill_after" in options else 0
            if missing is not None or present or problem or status != expected_status:
                failures += 1
                print("FAIL %s: exit %d" % (name, status))
                if missing is not None:
                    print("  missing (in order): " + missing)
                for line in present:
                    print("  unwanted: " + line)
                if problem:
                    print("  files: " + problem)
                for line in lines:
                    print("  got:  " + line[:200])
                print("  stderr: " + stderr[-3000:].replace("\n", "\n          "))
            else:
                print("ok   " + name)
    finally:
        xsession.close()
        server.stdin.close()
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
