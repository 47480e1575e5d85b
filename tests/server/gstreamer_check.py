#!/usr/bin/env python3
"""GStreamer against the server and the client, on 127.0.0.1.

usage: gstreamer_check.py KEMROTOOL [unittest arguments]

- gst-discoverer reads a file that `kemrotool serve` sends: both its streams, its duration and
  that it can seek.
- gst-rtsp-server (through python3-gi) serves a live test stream, whose description has
  `a=range:npt=now-` and whose session ids may hold "+": `kemrotool rtspdump` reads the
  description and the attach ends with the initial-object-descriptor message, not a parse failure.

Exits 77 (skipped) when GStreamer's tools or its RTSP server bindings are missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None
WORK = None

SERVER_SCRIPT = r"""
import sys
import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gst, GstRtspServer, GLib

Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service("0")
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch("( videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1"
                   " ! avenc_mpeg4 ! rtpmp4vpay name=pay0 pt=96 config-interval=1 )")
factory.set_shared(True)
server.get_mount_points().add_factory("/live", factory)
server.attach(None)
print("port %d" % server.get_bound_port(), flush=True)
GLib.MainLoop().run()
"""


def gstreamer_missing():
    if not shutil.which("gst-discoverer-1.0") or not shutil.which("ffmpeg"):
        return "gst-discoverer-1.0 or ffmpeg missing"
    for element in ("videotestsrc", "avenc_mpeg4", "rtpmp4vpay"):
        if subprocess.run(["gst-inspect-1.0", element], capture_output=True).returncode != 0:
            return "GStreamer element %s missing" % element
    probe = subprocess.run(["/usr/bin/python3", "-c",
                            "import gi; gi.require_version('GstRtspServer', '1.0'); "
                            "from gi.repository import GstRtspServer"],
                           capture_output=True, text=True)
    return probe.stderr.strip() if probe.returncode != 0 else None


class Serve:
    def __init__(self):
        self.process = subprocess.Popen([TOOL, "serve", WORK], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"serve rtsp://([0-9.]+):(\d+)/", line)
        if not match:
            self.process.kill()
            raise RuntimeError("no listening line: %r" % line)
        self.port = int(match.group(2))

    def stop(self):
        self.process.terminate()
        self.process.communicate(timeout=20)


class Discoverer(unittest.TestCase):
    def test_discoverer_reads_both_streams_the_duration_and_can_seek(self):
        server = Serve()
        self.addCleanup(server.stop)
        out = subprocess.run(["gst-discoverer-1.0", "-v", "-t", "30",
                              "rtsp://127.0.0.1:%d/test.mp4" % server.port],
                             capture_output=True, text=True, timeout=60).stdout
        self.assertIn("video", out.lower(), out)
        self.assertIn("audio", out.lower(), out)
        self.assertRegex(out, r"Duration: 0:00:10\.0", out)
        self.assertIn("Seekable: yes", out)


class GstServer(unittest.TestCase):
    def test_rtspdump_reads_the_description_and_names_the_missing_descriptor(self):
        server = subprocess.Popen(["/usr/bin/python3", "-c", SERVER_SCRIPT],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.kill(), server.wait()))
        line = server.stdout.readline()
        match = re.match(r"port (\d+)", line)
        self.assertIsNotNone(match, line + server.stderr.read() if not line else line)
        url = "rtsp://127.0.0.1:%s/live" % match.group(1)
        # Several attaches: gst-rtsp-server's ids hold "+" now and then, and each must pass.
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                dump = subprocess.run([TOOL, "rtspdump", url], capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(dump.returncode, 1, dump.stderr)
                self.assertIn("The session has no MPEG-4 initial object descriptor", dump.stderr)
                self.assertNotIn("Failed to parse the SDP", dump.stderr)


def main():
    global TOOL, WORK
    TOOL = os.path.abspath(sys.argv[1])
    missing = gstreamer_missing()
    if missing:
        print("skipped: " + missing)
        return 77
    top = tempfile.mkdtemp(prefix="kemro-gst-")
    WORK = os.path.join(top, "media")
    os.mkdir(WORK)
    try:
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc=size=176x144:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "10", "-c:v", "mpeg4",
                        "-bf", "0", "-c:a", "aac", "-skip_iods", "0", "-y",
                        os.path.join(WORK, "test.mp4")], check=True)
        program = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
