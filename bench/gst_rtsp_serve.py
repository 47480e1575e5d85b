#!/usr/bin/python3
"""GStreamer's RTSP server (gst-rtsp-server through python3-gi) over a folder, started the way
rtsp_load starts `kemrotool serve`, so that the load client compares the two like with like.

usage: gst_rtsp_serve.py serve FOLDER

Serves every MP4 file of FOLDER at rtsp://127.0.0.1:PORT/NAME: its MPEG-4 visual and AAC
streams, demuxed and packed as they are (no transcoding), one pipeline per client. Prints
"serve rtsp://127.0.0.1:PORT/ FOLDER" once it listens, as kemrotool serve does, and ends on
SIGTERM or SIGINT.
"""

import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "serve":
        print("usage: gst_rtsp_serve.py serve FOLDER", file=sys.stderr)
        return 2
    folder = os.path.abspath(sys.argv[2])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    mounts = server.get_mount_points()
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".mp4"):
            continue
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(
            "( filesrc location=\"%s\" ! qtdemux name=d "
            "d.video_0 ! queue ! mpeg4videoparse ! rtpmp4vpay name=pay0 pt=96 config-interval=-1 "
            "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )"
            % os.path.join(folder, name))
        factory.set_shared(False)
        mounts.add_factory("/" + name, factory)
    server.attach(None)
    print("serve rtsp://127.0.0.1:%d/ %s" % (server.get_bound_port(), folder), flush=True)
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()
    print("stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
