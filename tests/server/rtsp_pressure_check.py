#!/usr/bin/env python3
"""Presses `kemrotool serve` the way crowds and careless or hostile clients do, over raw sockets
on 127.0.0.1, and checks that no client holds the others up.

usage: rtsp_pressure_check.py KEMROTOOL FIXTURE.mp4 [unittest arguments]

KEMRO_PRESSURE_SESSIONS sets how many interleaved sessions report while one client stops reading
(80 by default; the slow run takes 200). KEMRO_FLOOD_CONNECTIONS, KEMRO_FLOOD_SETUPS and
KEMRO_FLOOD_DESCRIPTORS set the SETUP flood: its connections, the SETUPs each sends and the
server's limit of open descriptors (10, 20 and 600 by default; the slow run takes 33, 300 and
20000).
"""

import fcntl
import os
import re
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rtsp_server_check as base  # noqa: E402  (its server and connection helpers)

Connection = base.Connection
Server = base.Server
value = base.value


def make_long_media(folder):
    """A 60 s MPEG-4 visual + AAC file ("long.mp4"): the sessions play for all of the check."""
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "60",
                    "-c:v", "mpeg4", "-bf", "0", "-c:a", "aac", "-skip_iods", "0", "-y",
                    os.path.join(folder, "long.mp4")], check=True)


def receiver_report(ssrc, channel):
    report = struct.pack("!BBHI", 0x80, 201, 1, ssrc)
    return b"$" + bytes([channel]) + struct.pack("!H", len(report)) + report


class Player:
    """An interleaved session of long.mp4 that reads its frames without waiting, and knows how
    far its video's time stamps have come."""

    def __init__(self, server, receive_buffer=None):
        self.connection = Connection(server.port, receive_buffer=receive_buffer)
        self.sock = self.connection.sock
        url = server.url("long.mp4")
        status, _, body, _ = self.connection.request("DESCRIBE", url)
        assert status == 200, status
        tracks = []
        self.clocks = {}
        for section in body.decode().split("\r\nm=")[1:]:
            track = re.search(r"a=control:(group\d+/trackid=\d+)", section).group(1)
            clock = re.search(r"a=rtpmap:\d+ [^/]+/(\d+)", section).group(1)
            self.clocks[2 * len(tracks)] = float(clock)
            tracks.append(track)
        session = None
        for i, track in enumerate(tracks):
            headers = ["Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d" % (2 * i, 2 * i + 1)]
            if session:
                headers.append("Session: " + session)
            status, answer, _, _ = self.connection.request("SETUP", url + "/" + track, *headers)
            assert status == 200, status
            session = value(answer, "session").split(";")[0]
        self.channels = len(tracks)
        self.session = session
        status, _, _, _ = self.connection.request("PLAY", url, "Session: " + session)
        assert status == 200, status
        self.buffer = self.connection.buffer
        self.first_stamp = {}
        self.last_stamp = {}

    def fileno(self):
        return self.sock.fileno()

    def read(self):
        try:
            chunk = self.sock.recv(262144, socket.MSG_DONTWAIT)
        except BlockingIOError:
            return
        if not chunk:
            raise EOFError("the server closed a reading client's connection")
        self.buffer += chunk
        at = 0
        while len(self.buffer) - at >= 4 and self.buffer[at:at + 1] == b"$":
            length = int.from_bytes(self.buffer[at + 2:at + 4], "big")
            if len(self.buffer) - at < 4 + length:
                break
            channel = self.buffer[at + 1]
            if channel % 2 == 0 and length >= 12:
                stamp = int.from_bytes(self.buffer[at + 8:at + 12], "big")
                self.first_stamp.setdefault(channel, stamp)
                self.last_stamp[channel] = stamp
            at += 4 + length
        self.buffer = self.buffer[at:]

    def media_seconds(self):
        """How far the first stream's time stamps have come since its first packet."""
        if 0 not in self.last_stamp:
            return 0.0
        return ((self.last_stamp[0] - self.first_stamp[0]) & 0xffffffff) / self.clocks[0]

    def report(self, ssrc):
        data = b"".join(receiver_report(ssrc, 2 * i + 1) for i in range(self.channels))
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


def queued_bytes(sock):
    """The bytes waiting in the socket's receive queue."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


class Pressure(unittest.TestCase):
    def test_reports_and_a_stalled_reader_hold_no_one_else_up_and_stop_ends_the_server(self):
        count = int(os.environ.get("KEMRO_PRESSURE_SESSIONS", "80"))
        server = Server()
        stopped = False

        def stop_if_running():
            if not stopped:
                server.process.kill()
                server.process.wait()
        self.addCleanup(stop_if_running)

        # One client plays and never reads again: its socket fills and the server's sends to
        # it find no room.
        stalled = Player(server, receive_buffer=4096)
        self.addCleanup(stalled.close)
        players = []
        for _ in range(count):
            players.append(Player(server))
            self.addCleanup(players[-1].close)
        while queued_bytes(stalled.sock) < 2048:
            for p in select.select(players, [], [], 0.1)[0]:
                p.read()

        # Every reading session reports in bursts (many reports a round, as a crowd of clients
        # does at once) while its video goes on. Each must see another 5 s of its video's media
        # time come in: a generous bound in real time, as the server paces at the file's rate.
        begun = {id(p): p.media_seconds() for p in players}
        deadline = time.monotonic() + 120
        rounds = 0
        while time.monotonic() < deadline:
            for p in select.select(players, [], [], 0.05)[0]:
                p.read()
            rounds += 1
            for i, p in enumerate(players):
                for _ in range(4):
                    p.report(0x1000 + i)
            if all(p.media_seconds() - begun[id(p)] >= 5.0 for p in players):
                break
        behind = [round(p.media_seconds() - begun[id(p)], 2) for p in players
                  if p.media_seconds() - begun[id(p)] < 5.0]
        self.assertEqual(behind, [], "sessions that fell behind (media seconds received)")

        # A new client is answered while the crowd still plays and reports: within a generous
        # bound, as the crowd keeps every thread of a sanitized server on a busy machine busy.
        newcomer = Connection(server.port)
        self.addCleanup(newcomer.close)
        newcomer.sock.settimeout(60)
        self.assertEqual(newcomer.request("DESCRIBE", server.url("long.mp4"))[0], 200)

        # The stop ends every thread however the queues stand: the server exits by itself on
        # SIGTERM, with the crowd still connected and reporting.
        for i, p in enumerate(players):
            p.report(0x1000 + i)
        asked = time.monotonic()
        server.process.send_signal(signal.SIGTERM)
        try:
            out, err = server.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the server did not end on SIGTERM")
        stopped = True
        print("the server ended %.2f s after SIGTERM" % (time.monotonic() - asked),
              file=sys.stderr)
        self.assertEqual(server.process.returncode, 0, err)
        self.assertIn("stopped", out)


class Flood(unittest.TestCase):
    def test_a_setup_flood_is_capped_a_newcomer_is_served_and_the_descriptors_come_back(self):
        connections = int(os.environ.get("KEMRO_FLOOD_CONNECTIONS", "10"))
        setups = int(os.environ.get("KEMRO_FLOOD_SETUPS", "20"))
        limit = int(os.environ.get("KEMRO_FLOOD_DESCRIPTORS", "600"))
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < limit:
            self.skipTest("the hard limit of open files is %d" % hard)

        def limited():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        process = subprocess.Popen([base.TOOL, "serve", base.WORK, "--request-timeout-ms", "1000"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                   preexec_fn=limited)
        self.addCleanup(process.wait)
        self.addCleanup(process.terminate)
        port = int(re.match(r"serve rtsp://127\.0\.0\.1:(\d+)/", process.stdout.readline()).group(1))
        url = "rtsp://127.0.0.1:%d/test.mp4" % port
        fds = "/proc/%d/fd" % process.pid
        quiet = len(os.listdir(fds))
        most = quiet

        # Each attacker sets up session after session over UDP and never plays one.
        statuses = {}
        attackers = []
        for a in range(connections):
            c = Connection(port)
            self.addCleanup(c.close)
            attackers.append(c)
            for i in range(setups):
                first = 20000 + 2 * (a * setups + i)
                status, headers, _, _ = c.request(
                    "SETUP", url + "/group1/trackid=1",
                    "Transport: RTP/AVP;unicast;client_port=%d-%d" % (first, first + 1))
                statuses[status] = statuses.get(status, 0) + 1
                if status == 503:
                    self.assertIsNotNone(value(headers, "retry-after"))
                most = max(most, len(os.listdir(fds)))
        print("SETUP answers: %s; descriptors %d quiet, at most %d of %d"
              % (sorted(statuses.items()), quiet, most, limit), file=sys.stderr)
        self.assertEqual(set(statuses) - {200, 453, 503}, set())
        self.assertIn(453, statuses)  # the connections' own bound
        # The server kept to its descriptors, with room for newcomers to spare.
        self.assertLess(most, limit - 16)

        # A new client is answered in full meanwhile: a SETUP beyond the bound hears when to
        # come back.
        newcomer = Connection(port)
        self.addCleanup(newcomer.close)
        self.assertEqual(newcomer.request("OPTIONS", "*")[0], 200)
        self.assertEqual(newcomer.request("DESCRIBE", url)[0], 200)
        status, headers, _, _ = newcomer.request(
            "SETUP", url + "/group1/trackid=1", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1")
        self.assertIn(status, (200, 503))
        newcomer.close()

        # The attackers go: the sessions they never played go with them, within a generous
        # bound (the server's own is its request time-out, a second here).
        for c in attackers:
            c.close()
        deadline = time.monotonic() + 60
        while len(os.listdir(fds)) > quiet and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(len(os.listdir(fds)), quiet)


def main():
    def prepare(folder):
        base.make_media(folder)
        make_long_media(folder)
    return base.main(prepare, "kemro-pressure-")


if __name__ == "__main__":
    sys.exit(main())
