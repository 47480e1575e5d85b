#!/usr/bin/env python3
"""kemrotool live against a simulated encoder board.

    live_check.py KEMROTOOL DATA_DIR

The board answers its web interface on port 80 of 127.0.0.7 and streams units
cut from the project's m4v at 25 per second. Runs inside a network namespace
of its own (as root with iproute2, else inside `unshare -rn`); exits 77
(skipped) where neither can be had. One line per failed check; exit 1.
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def outer(arguments):
    inside = [sys.executable, __file__, "--inside"] + arguments
    if os.geteuid() == 0 and shutil.which("ip"):
        name = "kemro-live-%d" % os.getpid()
        if subprocess.call(["ip", "netns", "add", name], stderr=subprocess.DEVNULL) == 0:
            try:
                subprocess.check_call(["ip", "-n", name, "link", "set", "lo", "up"])
                return subprocess.call(["ip", "netns", "exec", name] + inside)
            finally:
                subprocess.call(["ip", "netns", "del", name])
    if shutil.which("unshare") and shutil.which("ip"):
        script = "ip link set lo up && exec " + " ".join("'%s'" % a for a in inside)
        if subprocess.call(["unshare", "-rn", "true"], stderr=subprocess.DEVNULL) == 0:
            return subprocess.call(["unshare", "-rn", "sh", "-c", script])
    print("skipped: neither a network namespace nor `unshare -rn` can be had here")
    return SKIP


def m4v_units(stream):
    codes = [i for i in range(len(stream) - 3) if stream[i:i + 3] == b"\x00\x00\x01"]
    units, start = [], 0
    for k, code in enumerate(codes):
        if stream[code + 3] != 0xB6:
            continue
        end = codes[k + 1] if k + 1 < len(codes) else len(stream)
        units.append(stream[start:end])
        start = end
    return units


def packet(payload, stamp, video=True):
    kind = b"MP4V" if video else b"MP4A"
    return kind + struct.pack(">IHBBI", 16 + len(payload), 0, 0, 0, stamp) + payload


class Board:
    def __init__(self, units):
        self.units = units
        self.requests = []
        self.connections = 0
        self.web = socket.socket()
        self.web.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.web.bind(("127.0.0.7", 80))
        self.web.listen(4)
        self.stream = socket.socket()
        self.stream.bind(("127.0.0.7", 0))
        self.stream.listen(4)
        self.port = self.stream.getsockname()[1]
        for target in (self.serve_web, self.serve_stream):
            threading.Thread(target=target, daemon=True).start()

    def serve_web(self):
        while True:
            connection, _ = self.web.accept()
            data = b""
            while b"\r\n\r\n" not in data:
                data += connection.recv(4096)
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
            while len(body) < length:
                body += connection.recv(4096)
            self.requests.append(head + b"\r\n\r\n" + body)
            connection.sendall(b"HTTP/1.0 200 OK\r\n\r\n<HTML><!-- OK --></HTML>")
            connection.close()

    def serve_stream(self):
        while True:
            connection, _ = self.stream.accept()
            self.connections += 1
            threading.Thread(target=self.send_units, args=(connection,), daemon=True).start()

    def send_units(self, connection):
        try:
            for i in range(100000):
                connection.sendall(packet(self.units[i % len(self.units)], i * 3600))
                time.sleep(0.04)
        except OSError:
            pass


def inside(kemrotool, data_dir):
    with open(os.path.join(data_dir, "vdec", "mp4v_sp_176x144.m4v"), "rb") as source:
        units = m4v_units(source.read())
    board = Board(units)
    template = os.path.join(data_dir, "server", "live", "channelTemplateAV_CIFtoCIF_PAL.mp4")
    with tempfile.TemporaryDirectory() as folder:
        configuration = os.path.join(folder, "news.cfg")
        with open(configuration, "w") as out:
            out.write("# Kemro Configuration File v1.0.0.0\n"
                      "/channelType, String, Veltra\n"
                      "/channelName, String, news\n"
                      "/uplink/source/address, String, 127.0.0.7:%d\n"
                      "/scene/templateMp4FileName, String, %s\n"
                      "/streamCount, UInt32, 1\n"
                      "/uplink/streams/1/esid, UInt32, 3\n"
                      "/uplink/streams/1/encoder/type, String, video\n"
                      "/uplink/streams/1/encoder/video/inputFormat, String, PAL\n"
                      "/downlinks/count, UInt32, 1\n"
                      "/downlinks/1/type, String, unicast\n" % (board.port, template))
        started = time.monotonic()
        done = subprocess.run([kemrotool, "live", configuration, "--seconds", "2"],
                              capture_output=True, text=True, timeout=60)
        took = time.monotonic() - started
    lines = done.stdout.splitlines()
    check(done.returncode == 0, "kemrotool live exits 0 (%d: %s)" % (done.returncode, done.stderr))
    check(lines == ["live news probe 0", "live news start 0", "live news stop"],
          "the three lines: %r" % lines)
    check(took < 30, "stops in time (%.1f s)" % took)
    check(len(board.requests) == 2, "the board is configured for the probe and the start")
    check(all(r.startswith(b"POST /webcontrol.cgi HTTP/1.0\r\n") for r in board.requests),
          "each configuration is the board's POST")
    check(board.connections == 2, "one stream connection for the probe, one for the start")

    # A board that does not answer makes the probe fail and nothing start.
    with tempfile.TemporaryDirectory() as folder:
        configuration = os.path.join(folder, "none.cfg")
        with open(configuration, "w") as out:
            out.write("# Kemro Configuration File v1.0.0.0\n"
                      "/channelType, String, Veltra\n"
                      "/channelName, String, none\n"
                      "/uplink/source/address, String, 127.0.0.9:1234\n")
        done = subprocess.run([kemrotool, "live", configuration], capture_output=True,
                              text=True, timeout=60)
    check(done.returncode == 1, "a board that cannot be reached fails the tool")
    check(done.stdout.splitlines() == ["live none probe -3"], "only the probe's line: %r"
          % done.stdout)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    result = outer(sys.argv[1:])
    if result == 0:
        print("all checks passed")
    sys.exit(result)
