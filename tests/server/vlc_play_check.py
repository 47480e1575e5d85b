#!/usr/bin/env python3
"""Plays a 10 s MPEG-4 visual + AAC file from `kemrotool serve` with VLC, over UDP and over
interleaved TCP, to the end: VLC must exit 0 without "connection failed", a 454 or 460, or a
transport warning in its -vv log.

usage: vlc_play_check.py KEMROTOOL

VLC refuses to run as root, so as root it runs as "nobody" through runuser, with HOME in a
temporary folder. Exits 77 (skipped) when VLC or its live555 RTSP client is not there.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FORBIDDEN = re.compile(r"connection failed|\b454\b|\b460\b|transport.*(warning|unsupported)|"
                       r"(warning|error).*transport", re.IGNORECASE)


def main():
    tool = os.path.abspath(sys.argv[1])
    cvlc = shutil.which("cvlc")
    if not cvlc:
        print("SKIP: cvlc is not installed (vlc-bin)")
        return SKIP
    top = tempfile.mkdtemp(prefix="kemro-vlc-")
    os.chmod(top, 0o777)
    prefix = []
    if os.geteuid() == 0:
        if not shutil.which("runuser"):
            print("SKIP: running as root without runuser, and VLC refuses root")
            return SKIP
        prefix = ["runuser", "-u", "nobody", "--"]
    environment = ["env", "HOME=" + top]
    try:
        modules = subprocess.run(prefix + environment + ["vlc", "--list"], capture_output=True,
                                 text=True, timeout=60).stdout
        if not re.search(r"^\s*live555\s", modules, re.MULTILINE):
            print("SKIP: this VLC has no live555 RTSP client (the distribution builds it "
                  "without live555); only its SAT>IP and Real RTSP clients are there")
            return SKIP
        media = os.path.join(top, "media")
        os.mkdir(media)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc=size=176x144:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "10", "-c:v", "mpeg4",
                        "-bf", "0", "-c:a", "aac", "-skip_iods", "0",
                        os.path.join(media, "test.mp4")], check=True)
        server = subprocess.Popen([tool, "serve", media], stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        url = re.match(r"serve (rtsp://\S+/) ", line).group(1) + "test.mp4"
        failed = 0
        for name, extra in (("udp", []), ("tcp", ["--rtsp-tcp"])):
            run = subprocess.run(prefix + environment + [
                cvlc, "-I", "dummy", "--vout=dummy", "--aout=dummy", "--play-and-exit", "-vv"] +
                extra + [url], capture_output=True, text=True, timeout=120)
            bad = [l for l in run.stderr.splitlines() if FORBIDDEN.search(l)]
            played = "live555" in run.stderr and "end of stream" in run.stderr.lower() or \
                "EOF reached" in run.stderr
            print("%s: exit %d, %d bad lines, played to the end: %s" %
                  (name, run.returncode, len(bad), played))
            for l in bad[:10]:
                print("  " + l)
            if run.returncode != 0 or bad or not played:
                failed = 1
        server.terminate()
        server.wait(timeout=20)
        return failed
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
