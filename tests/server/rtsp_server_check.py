#!/usr/bin/env python3
"""Talks to `kemrotool serve` over raw sockets on 127.0.0.1 and checks its answers byte for byte,
then plays its files with ffprobe and ffmpeg over TCP and UDP.

usage: rtsp_server_check.py KEMROTOOL FIXTURE.mp4 [unittest arguments]

Each test starts a fresh server over a temporary folder that holds a 10 s MPEG-4 visual + AAC
file made here with ffmpeg ("test.mp4") and the fixture ("fixture.mp4").
"""

import hashlib
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = None
FIXTURE = None
WORK = None

SERVER = "Kemro/3.0.5.86 Kemro Server/3.0.5.86 (Release)"
DATE = r"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT"


def make_media(folder):
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "10",
                    "-c:v", "mpeg4", "-bf", "0", "-c:a", "aac",
                    # The player's MP4 reader starts from the initial object descriptor.
                    "-skip_iods", "0", "-y", os.path.join(folder, "test.mp4")], check=True)
    # Two videos of different sizes and rates, each its own stream of one kind.
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                    "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=15", "-t", "3",
                    "-map", "0", "-map", "1", "-c:v", "mpeg4", "-bf", "0", "-skip_iods", "0",
                    "-y", os.path.join(folder, "two_videos.mp4")], check=True)
    # ffmpeg's own default: an MP4 without an initial object descriptor ('iods').
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                    "-t", "1", "-c:v", "mpeg4", "-y", os.path.join(folder, "no_iods.mp4")],
                   check=True)
    shutil.copy(FIXTURE, os.path.join(folder, "fixture.mp4"))
    os.mkdir(os.path.join(folder, "sub"))
    os.mkfifo(os.path.join(folder, "fifo.mp4"))
    outside = os.path.join(os.path.dirname(folder), os.path.basename(folder) + "-outside.mp4")
    shutil.copy(FIXTURE, outside)
    os.symlink(outside, os.path.join(folder, "escape.mp4"))


class Server:
    def __init__(self, *arguments):
        self.process = subprocess.Popen([TOOL, "serve", WORK] + list(arguments),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"serve rtsp://([0-9.]+|\[[0-9a-f:]+\]):(\d+)/ (.*)$", line)
        if not match:
            self.process.kill()
            raise RuntimeError("no listening line: %r %s" % (line, self.process.stderr.read()))
        self.host, self.port = match.group(1), int(match.group(2))
        self.base = "rtsp://%s:%d/" % (self.host, self.port)

    def url(self, name):
        return self.base + name

    def stop(self):
        self.process.terminate()
        try:
            out, err = self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        return self.process.returncode, out, err


class Connection:
    def __init__(self, port, host="127.0.0.1", receive_buffer=None):
        if receive_buffer:
            # The receive buffer is sized before the socket connects, as the window is set then.
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            self.sock.settimeout(10)
            self.sock.connect((host, port))
        else:
            self.sock = socket.create_connection((host, port), timeout=10)
        self.buffer = b""
        self.cseq = 0
        self.frames = {}
        self.kept = None  # a list: the frames themselves are kept too, as (channel, bytes)

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)

    def fill(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk

    def skip_frames(self):
        """Takes the interleaved frames in front of the next response, counted per channel."""
        while True:
            self.fill(1)
            if self.buffer[:1] != b"$":
                return
            self.fill(4)
            length = int.from_bytes(self.buffer[2:4], "big")
            self.fill(4 + length)
            self.take_frame(length)

    def take_frame(self, length):
        """Counts (and keeps, when asked) the whole frame at the buffer's start, and drops it."""
        channel = self.buffer[1]
        self.frames[channel] = self.frames.get(channel, 0) + 1
        if self.kept is not None:
            self.kept.append((channel, self.buffer[4:4 + length]))
        self.buffer = self.buffer[4 + length:]

    def take_frames(self, seconds, until=None):
        """Reads interleaved frames for that long (no response may come meanwhile), or until
        `until()` holds."""
        end = time.time() + seconds
        self.sock.settimeout(0.1)
        try:
            while True:
                # What came with the last response is read first: a frame sent right behind
                # it (the scene's one unit, say) is already in the buffer, and no more may come.
                while len(self.buffer) >= 4 and self.buffer[:1] == b"$":
                    length = int.from_bytes(self.buffer[2:4], "big")
                    if len(self.buffer) < 4 + length:
                        break
                    self.take_frame(length)
                if time.time() >= end or (until and until()):
                    break
                try:
                    chunk = self.sock.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break  # closed: nothing more comes
                self.buffer += chunk
        finally:
            self.sock.settimeout(10)

    def response(self):
        """One response: (status, [(name, value)...], body, raw head)."""
        self.skip_frames()
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        head = head.decode()
        lines = head.split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
        length = int(dict(headers).get("content-length", "0"))
        while len(self.buffer) < length:
            self.buffer += self.sock.recv(65536)
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return status, headers, body, head

    def request(self, method, uri, *headers, cseq=None):
        self.cseq = cseq if cseq is not None else self.cseq + 1
        text = "%s %s RTSP/1.0\r\nCSeq: %d\r\n" % (method, uri, self.cseq)
        text += "".join(h + "\r\n" for h in headers) + "\r\n"
        self.send(text)
        return self.response()

    def closed(self):
        self.sock.settimeout(5)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.buffer += chunk
        except (ConnectionResetError, socket.timeout):
            return False

    def close(self):
        self.sock.close()


def value(headers, name):
    for key, text in headers:
        if key == name:
            return text
    return None


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.connections = []

    def tearDown(self):
        for c in self.connections:
            c.close()
        code, _, err = self.server.stop()
        self.assertEqual(code, 0, err)

    def connect(self):
        c = Connection(self.server.port)
        self.connections.append(c)
        return c

    def setup_both(self, c, transport="RTP/AVP/TCP;unicast;interleaved=%d-%d"):
        """SETUP of both tracks of test.mp4; the session id and the transports answered."""
        status, headers, body, _ = c.request("DESCRIBE", self.server.url("test.mp4"))
        self.assertEqual(status, 200)
        tracks = re.findall(r"a=control:(group\d+/trackid=\d+)", body.decode())
        self.assertEqual(len(tracks), 2)
        session = None
        answered = []
        for i, track in enumerate(tracks):
            first = 2 * i + (6000 if "client_port" in transport else 0)
            spec = transport % (first, first + 1) if "%d" in transport else transport
            extra = ["Transport: " + spec] + (["Session: " + session] if session else [])
            status, headers, _, _ = c.request("SETUP", self.server.url("test.mp4/" + track), *extra)
            self.assertEqual(status, 200)
            session = value(headers, "session").split(";")[0]
            answered.append(value(headers, "transport"))
        return session, tracks, answered


class ExactAnswers(ServerCase):
    def test_options_answers_with_the_common_headers_and_public(self):
        c = self.connect()
        c.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n")
        _, _, _, head = c.response()
        self.assertRegex(head + "\r\n\r\n",
                         r"^RTSP/1\.0 200 OK\r\ncseq: 1\r\ndate: " + DATE + r"\r\nserver: " +
                         re.escape(SERVER) +
                         r"\r\npublic: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n\r\n$")

    def test_options_with_a_url_gets_the_same_answer(self):
        c = self.connect()
        status, headers, _, _ = c.request("OPTIONS", self.server.url("test.mp4"))
        self.assertEqual(status, 200)
        self.assertEqual(value(headers, "public"),
                         "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER")

    def test_timestamp_and_connection_close_take_their_places(self):
        c = self.connect()
        status, headers, _, _ = c.request("OPTIONS", "*", "Timestamp: 12.5", "Connection: close")
        self.assertEqual(status, 200)
        self.assertEqual([h[0] for h in headers],
                         ["cseq", "connection", "date", "server", "timestamp", "public"])
        self.assertEqual(value(headers, "connection"), "close")
        self.assertRegex(value(headers, "timestamp"), r"^12\.500 0\.\d{3}$")
        self.assertTrue(c.closed())

    def test_csequence_may_skip_numbers_and_is_echoed(self):
        c = self.connect()
        for cseq in (1, 5, 77):
            status, headers, _, _ = c.request("OPTIONS", "*", cseq=cseq)
            self.assertEqual((status, value(headers, "cseq")), (200, str(cseq)))
        status, headers, _, _ = c.request("OPTIONS", "*", cseq=77)
        self.assertEqual((status, value(headers, "cseq")), (400, "77"))

    def test_refusals(self):
        url = self.server.url("test.mp4")
        cases = [
            ("RECORD %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url, 501, {}),
            ("ANNOUNCE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url, 501, {}),
            ("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nRequire: funky\r\n\r\n" % url, 551,
             {"unsupported": "funky"}),
            ("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/plain\r\n\r\n" % url, 456, {}),
            ("DESCRIBE * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 405, {"allow": "OPTIONS"}),
            ("PLAY %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url, 454, {}),
            ("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept-Encoding: gzip\r\n\r\n" % url, 406, {}),
            ("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: text/html\r\n\r\n" % url, 406, {}),
            ("OPTIONS * RTSP/1.1\r\nCSeq: 1\r\n\r\n", 505, {}),
            ("PLAY %s RTSP/1.0\r\nCSeq: 1\r\nSession: 12345\r\n\r\n" % url, 454, {}),
        ]
        for text, status, expected in cases:
            with self.subTest(text=text.split("\r\n")[0]):
                c = self.connect()
                c.send(text)
                got, headers, _, _ = c.response()
                self.assertEqual(got, status)
                self.assertEqual(value(headers, "cseq"), "1")
                for name, want in expected.items():
                    self.assertEqual(value(headers, name), want)
                # The connection stays usable.
                self.assertEqual(c.request("OPTIONS", "*", cseq=2)[0], 200)

    def test_what_cannot_be_served_is_answered_with_its_own_status(self):
        url = self.server.url
        track = url("test.mp4/group1/trackid=1")
        cases = [
            # A file that is there but not a presentation: 415, and the body says why.
            ("DESCRIBE", url("no_iods.mp4"), [], 415, "'iods'"),
            # An escaped zero byte would cut the name short, to a file that is there.
            ("DESCRIBE", url("test.mp4%00.txt"), [], 400, None),
            ("DESCRIBE", url("sub%00/../test.mp4"), [], 400, None),
            ("SETUP", track + "%00", ["Transport: RTP/AVP/TCP;unicast;interleaved=0-1"], 400, None),
            # Port 0 is no port to receive on.
            ("SETUP", track, ["Transport: RTP/AVP;unicast;client_port=0-1"], 461, None),
            ("SETUP", track, ["Transport: RTP/AVP;unicast;client_port=0"], 461, None),
        ]
        c = self.connect()
        for method, uri, headers, status, says in cases:
            with self.subTest(method=method, uri=uri, headers=headers):
                got, answer, body, _ = c.request(method, uri, *headers)
                self.assertEqual(got, status)
                if says:
                    self.assertEqual(value(answer, "content-type"), "text/plain")
                    self.assertIn(says, body.decode())
        # Nothing refused here spoils the connection.
        self.assertEqual(c.request("DESCRIBE", url("test.mp4"))[0], 200)

    def test_oversized_requests_get_413_and_the_connection_closes(self):
        cases = [
            "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " + "a" * 4100,
            "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 70000\r\n\r\n"
            % self.server.url("test.mp4"),
            "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 4000000000\r\n\r\n"
            % self.server.url("test.mp4"),
        ]
        for text in cases:
            with self.subTest(text=text[:60]):
                c = self.connect()
                c.send(text)
                status, headers, _, _ = c.response()
                self.assertEqual(status, 413)
                self.assertEqual(value(headers, "connection"), "close")
                self.assertTrue(c.closed())

    def test_describe_answers_in_order_with_a_description_that_parses(self):
        c = self.connect()
        status, headers, body, _ = c.request("DESCRIBE", self.server.url("test.mp4"),
                                             "Accept: text/html, application/sdp")
        self.assertEqual(status, 200)
        self.assertEqual([h[0] for h in headers],
                         ["cseq", "date", "server", "content-base", "content-length",
                          "content-language", "content-type"])
        self.assertEqual(value(headers, "content-base"), self.server.url("test.mp4/"))
        self.assertEqual(value(headers, "content-language"), "en-US")
        self.assertEqual(value(headers, "content-type"), "application/sdp")
        self.assertEqual(int(value(headers, "content-length")), len(body))
        sdp = os.path.join(WORK, "..", os.path.basename(WORK) + "-answer.sdp")
        with open(sdp, "wb") as f:
            f.write(body)
        parsed = subprocess.run([TOOL, "sdp", "--parse", sdp], capture_output=True, text=True)
        self.assertEqual(parsed.returncode, 0, parsed.stderr)

    def test_anything_but_a_regular_file_under_the_root_is_not_found(self):
        names = ["missing.mp4", "../" + os.path.basename(WORK) + "-outside.mp4",
                 "%2e%2e/" + os.path.basename(WORK) + "-outside.mp4", "escape.mp4", "fifo.mp4",
                 "sub", "..%2f..%2f..%2fdev%2fzero", "http://127.0.0.1/x.mp4",
                 "zivevudi&path=/etc/passwd", "zivevudi&path=/dev/zero"]
        c = self.connect()
        for name in names:
            with self.subTest(name=name):
                self.assertEqual(c.request("DESCRIBE", self.server.url(name))[0], 404)
        self.assertEqual(c.request("DESCRIBE", self.server.url("fixture.mp4"))[0], 200)


class Sessions(ServerCase):
    def test_first_setup_gets_an_id_and_the_next_gets_it_back(self):
        c = self.connect()
        session, tracks, transports = self.setup_both(c)
        self.assertRegex(session, r"^[0-9a-f]{26}$")
        self.assertEqual(transports, ["RTP/AVP/TCP;unicast;interleaved=0-1",
                                      "RTP/AVP/TCP;unicast;interleaved=2-3"])

    def test_session_header_carries_the_timeout_once(self):
        c = self.connect()
        c.request("DESCRIBE", self.server.url("test.mp4"))
        status, headers, _, _ = c.request(
            "SETUP", self.server.url("test.mp4/group1/trackid=1"),
            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1")
        session = value(headers, "session")
        self.assertRegex(session, r"^[0-9a-f]{26};timeout=60$")
        status, headers, _, _ = c.request(
            "SETUP", self.server.url("test.mp4/group1/trackid=2"),
            "Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + session.split(";")[0])
        self.assertEqual(value(headers, "session"), session)

    def test_setup_refusals(self):
        track = self.server.url("test.mp4/group1/trackid=1")
        cases = [
            (self.server.url("test.mp4/group1/trackid=0"),
             "RTP/AVP/TCP;unicast;interleaved=0-1", 400),
            (self.server.url("test.mp4/trackid=1"), "RTP/AVP/TCP;unicast;interleaved=0-1", 400),
            (track, "RTP/AVP;multicast;destination=232.1.1.1;port=5000-5001", 461),
            (track, "RTP/AVP/TCP;unicast;interleaved=0-1;mode=\"RECORD\"", 451),
            # One method bare, as clients send it.
            (track, "RTP/AVP/TCP;unicast;interleaved=0-1;mode=record", 451),
            (track, "RTP/AVP/TCP;unicast;interleaved=0-1;mode=PLAY", 200),
            (track, "RTP/AVP/TCP;unicast;client_port=5000-5001", 400),
            (track, "RTP/AVP;unicast;client_port=5000-5001;destination=10.0.0.1", 462),
            (track, "RTP/AVP;unicast;client_port=5000-5001;destination=localhost", 462),
        ]
        for uri, transport, status in cases:
            with self.subTest(uri=uri, transport=transport):
                c = self.connect()
                self.assertEqual(c.request("SETUP", uri, "Transport: " + transport)[0], status)

    def test_udp_server_ports_are_even_pairs_in_range(self):
        c = self.connect()
        _, _, transports = self.setup_both(c, "RTP/AVP;unicast;client_port=%d-%d")
        for transport in transports:
            match = re.search(r"server_port=(\d+)-(\d+)", transport)
            self.assertIsNotNone(match, transport)
            first, second = int(match.group(1)), int(match.group(2))
            self.assertEqual((first % 2, second), (0, first + 1))
            self.assertTrue(8000 <= first <= 40766, first)
            self.assertIn("client_port=", transport)

    def test_play_answers_rtp_info_and_range_then_teardown_ends_the_session(self):
        c = self.connect()
        session, tracks, _ = self.setup_both(c)
        status, headers, _, _ = c.request("PLAY", self.server.url("test.mp4"),
                                          "Session: " + session)
        self.assertEqual(status, 200)
        # Media follows the response: a client that skips interleaved data while it waits for a
        # reply (ffmpeg does) would lose what came before it.
        self.assertEqual(c.frames, {})
        self.assertEqual(value(headers, "session"), session)
        info = value(headers, "rtp-info").split(",")
        self.assertEqual(len(info), 2)
        for entry, track in zip(info, tracks):
            self.assertRegex(entry, r"^url=" + re.escape(self.server.url("test.mp4/" + track)) +
                             r";seq=\d+;rtptime=\d+$")
        match = re.match(r"^npt=0\.000-(\d+\.\d+)$", value(headers, "range"))
        self.assertIsNotNone(match, value(headers, "range"))
        # The end is where the presentation ends, not where its last unit starts.
        self.assertGreaterEqual(float(match.group(1)), 9.9995)
        self.assertLess(float(match.group(1)), 10.1)
        status, _, _, _ = c.request("TEARDOWN", self.server.url("test.mp4"), "Session: " + session)
        self.assertEqual(status, 200)
        self.assertEqual(c.request("PLAY", self.server.url("test.mp4"),
                                   "Session: " + session)[0], 454)

    def test_play_range_refusals(self):
        c = self.connect()
        session, _, _ = self.setup_both(c)
        url = self.server.url("test.mp4")
        cases = [("Range: npt=-5", 457), ("Range: clock=20200101T000000Z-", 501),
                 ("Range: npt=1-2, npt=3-4", 501)]
        for header, status in cases:
            with self.subTest(header=header):
                self.assertEqual(c.request("PLAY", url, "Session: " + session, header)[0], status)
        self.assertEqual(c.request("PLAY", url, "Session: " + session)[0], 200)
        self.assertEqual(c.request("PAUSE", url, "Session: " + session, "Range: npt=2-")[0], 501)
        self.assertEqual(c.request("PLAY", url, "Session: " + session, "Range: npt=30-")[0], 457)

    def test_play_with_a_range_while_playing_seeks(self):
        c = self.connect()
        session, _, _ = self.setup_both(c)
        url = self.server.url("test.mp4")
        self.assertEqual(c.request("PLAY", url, "Session: " + session)[0], 200)
        c.take_frames(0.3)
        status, headers, _, _ = c.request("PLAY", url, "Session: " + session, "Range: npt=6-")
        self.assertEqual(status, 200)
        start = float(re.match(r"^npt=(\d+\.\d+)-", value(headers, "range")).group(1))
        self.assertAlmostEqual(start, 6.0, delta=0.5)
        status, headers, _, _ = c.request("PLAY", url, "Session: " + session, "Range: npt=1-")
        self.assertEqual(status, 200)
        start = float(re.match(r"^npt=(\d+\.\d+)-", value(headers, "range")).group(1))
        self.assertAlmostEqual(start, 1.0, delta=0.5)
        self.assertEqual(c.request("PAUSE", url, "Session: " + session)[0], 200)
        self.assertEqual(c.request("PAUSE", url, "Session: " + session)[0], 200)

    def test_aggregate_control_takes_the_setup_base_and_the_presentation_only(self):
        c = self.connect()
        session, tracks, _ = self.setup_both(c)
        base = self.server.url("test.mp4/" + tracks[0].split("/")[0])
        self.assertEqual(c.request("PLAY", self.server.url("test.mp4/" + tracks[0]),
                                   "Session: " + session)[0], 460)
        self.assertEqual(c.request("PLAY", base, "Session: " + session)[0], 200)
        self.assertEqual(c.request("PAUSE", self.server.url("test.mp4/"),
                                   "Session: " + session)[0], 200)

    def test_a_teardown_of_one_stream_leaves_the_other_playing(self):
        c = self.connect()
        session, tracks, _ = self.setup_both(c)
        url = self.server.url("test.mp4")
        self.assertEqual(c.request("PLAY", url, "Session: " + session)[0], 200)
        c.take_frames(30, until=lambda: c.frames.get(0) and c.frames.get(2))
        self.assertTrue(c.frames.get(0) and c.frames.get(2), c.frames)
        # A URL that is neither the session's nor one of its streams' still needs the whole.
        self.assertEqual(c.request("TEARDOWN", self.server.url("other.mp4/" + tracks[0]),
                                   "Session: " + session)[0], 460)
        status, headers, _, _ = c.request("TEARDOWN", self.server.url("test.mp4/" + tracks[0]),
                                          "Session: " + session)
        self.assertEqual(status, 200)
        self.assertEqual(value(headers, "session"), session)
        c.frames = {}
        c.take_frames(30, until=lambda: c.frames.get(2, 0) > 10)
        self.assertNotIn(0, c.frames, "the stream torn down sends nothing more")
        self.assertGreater(c.frames.get(2, 0), 10, "the other stream plays on")
        # The session lives on with its other stream: pause and play it again, then end it.
        self.assertEqual(c.request("PAUSE", url, "Session: " + session)[0], 200)
        status, headers, _, _ = c.request("PLAY", url, "Session: " + session)
        self.assertEqual(status, 200)
        self.assertEqual(len(value(headers, "rtp-info").split(",")), 1)
        c.frames = {}
        c.take_frames(30, until=lambda: c.frames.get(2, 0) > 0)
        c.take_frames(0.3)
        self.assertNotIn(0, c.frames)
        self.assertGreater(c.frames.get(2, 0), 0)
        self.assertEqual(c.request("TEARDOWN", url, "Session: " + session)[0], 200)
        self.assertEqual(c.request("PLAY", url, "Session: " + session)[0], 454)

    def test_a_session_answers_only_on_its_connection(self):
        c = self.connect()
        session, _, _ = self.setup_both(c)
        other = self.connect()
        url = self.server.url("test.mp4")
        for method in ("PLAY", "PAUSE", "TEARDOWN"):
            with self.subTest(method=method):
                self.assertEqual(other.request(method, url, "Session: " + session)[0], 454)
        self.assertEqual(other.request(
            "SETUP", self.server.url("test.mp4/group1/trackid=1"),
            "Transport: RTP/AVP/TCP;unicast;interleaved=4-5", "Session: " + session)[0], 454)
        self.assertEqual(c.request("PLAY", url, "Session: " + session)[0], 200)

    def test_a_reconnecting_client_takes_its_session_over(self):
        c = self.connect()
        session, _, _ = self.setup_both(c, "RTP/AVP;unicast;client_port=%d-%d")
        c.close()
        self.connections.remove(c)
        time.sleep(0.3)
        again = self.connect()
        self.assertEqual(again.request("PLAY", self.server.url("test.mp4"),
                                       "Session: " + session)[0], 200)

    def test_a_second_setup_of_a_track_is_refused(self):
        c = self.connect()
        session, tracks, _ = self.setup_both(c)
        status = c.request("SETUP", self.server.url("test.mp4/" + tracks[0]),
                           "Transport: RTP/AVP/TCP;unicast;interleaved=4-5",
                           "Session: " + session)[0]
        self.assertEqual(status, 455)
        self.assertEqual(c.request("TEARDOWN", self.server.url("test.mp4"),
                                   "Session: " + session)[0], 200)

    def test_keep_alives_are_answered(self):
        c = self.connect()
        session, _, _ = self.setup_both(c)
        url = self.server.url("test.mp4")
        self.assertEqual(c.request("OPTIONS", url, "Session: " + session)[0], 200)
        c.send("GET_PARAMETER %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\nContent-Type: "
               "text/parameters\r\nContent-Length: 5\r\n\r\nping\n" % (url, c.cseq + 1, session))
        c.cseq += 1
        self.assertEqual(c.response()[0], 200)

    def test_a_stream_set_up_into_a_playing_session_starts_where_the_session_stands(self):
        c = self.connect()
        c.kept = []
        url = self.server.url("test.mp4")
        status, _, body, _ = c.request("DESCRIBE", url)
        self.assertEqual(status, 200)
        media = {}
        for section in body.decode().split("m=")[1:]:
            media[section.split(" ")[0]] = re.search(r"a=control:(group\d+/trackid=(\d+))",
                                                     section).groups()
        audio, video = media["audio"][0], media["video"][0]
        status, headers, _, _ = c.request("SETUP", self.server.url("test.mp4/" + audio),
                                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1")
        self.assertEqual(status, 200)
        session = value(headers, "session").split(";")[0]
        self.assertEqual(c.request("PLAY", url, "Session: " + session, "Range: npt=0.000-")[0],
                         200)
        c.take_frames(1.0)
        status = c.request("SETUP", self.server.url("test.mp4/" + video),
                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3",
                           "Session: " + session)[0]
        self.assertEqual(status, 200)
        self.assertNotIn(2, c.frames, "nothing before the PLAY that starts it")
        # The PLAY that adds it: what plays goes on, the new stream starts where the session is.
        status, headers, _, _ = c.request("PLAY", url, "Session: " + session)
        self.assertEqual(status, 200)
        info = value(headers, "rtp-info").split(",")
        self.assertEqual(len(info), 2)
        first_seq = int(re.search(r"seq=(\d+)", info[1]).group(1))
        start_rtptime = int(re.search(r"rtptime=(\d+)", info[1]).group(1))
        start = float(re.match(r"^npt=(\d+\.\d+)-", value(headers, "range")).group(1))
        self.assertGreaterEqual(start, 0.9)
        self.assertLess(start, 3.0)
        c.take_frames(2.0)
        self.assertEqual(c.request("TEARDOWN", url, "Session: " + session)[0], 200)

        def rtp(channel):
            out = []
            for ch, packet in c.kept:
                if ch == channel:
                    skip = 12 + 4 * (packet[0] & 0x0F)
                    out.append((int.from_bytes(packet[2:4], "big"), packet[1] >> 7,
                                packet[skip:], int.from_bytes(packet[4:8], "big")))
            return out
        # The audio went on without a break.
        sequences = [p[0] for p in rtp(0)]
        self.assertGreater(len(sequences), 10)
        self.assertEqual(sequences, [(sequences[0] + i) % 65536 for i in range(len(sequences))])
        # The video: consecutive samples from the sync sample at or before the range's start,
        # whose RTP time lies before RTP-Info's (the start's) by the time between them.
        packets = rtp(2)
        self.assertEqual(packets[0][0], first_seq)
        units, unit = [], b""
        for _, marker, payload, _ in packets:
            unit += payload
            if marker:
                units.append(unit)
                unit = b""
        listing = subprocess.run([TOOL, "mp4", os.path.join(WORK, "test.mp4"), "--samples"],
                                 capture_output=True, text=True, check=True).stdout
        track = media["video"][1]
        scale = int(re.search(r"^track %s handler vide timescale (\d+)" % track, listing,
                              re.M).group(1))
        samples = re.findall(r"^track %s sample \d+ size (\d+) dts \d+ cts (\d+) sync (\d) "
                             r"md5 ([0-9a-f]+)$" % track, listing, re.M)
        at = [i for i, s in enumerate(samples)
              if s[2] == "1" and int(s[1]) / scale <= start + 0.0005]
        self.assertTrue(at, start)
        first = at[-1]
        self.assertGreater(len(units), 30)
        for i, data in enumerate(units):
            size, _, _, md5 = samples[first + i]
            self.assertEqual((len(data), hashlib.md5(data).hexdigest()), (int(size), md5), i)
        lead = (start_rtptime - packets[0][3]) % (1 << 32)
        self.assertAlmostEqual(lead / scale, start - int(samples[first][1]) / scale, delta=0.002)

    def test_nothing_listens_beyond_loopback(self):
        listening = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
        ours = [line for line in listening.splitlines()
                if line.split()[3].endswith(":%d" % self.server.port)]
        self.assertEqual(len(ours), 1, listening)
        self.assertEqual(ours[0].split()[3], "127.0.0.1:%d" % self.server.port)


class Robustness(ServerCase):
    def test_session_ids_are_distinct_and_unpredictable(self):
        c = self.connect()
        url = self.server.url("test.mp4/group1/trackid=1")
        secrets = []
        for i in range(200):
            status, headers, _, _ = c.request("SETUP", url,
                                              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1")
            self.assertEqual(status, 200)
            session = value(headers, "session").split(";")[0]
            self.assertRegex(session, r"^[0-9A-Za-z$_.+-]{8,}$")
            secrets.append(int(session[-16:], 16))
            self.assertEqual(c.request("TEARDOWN", self.server.url("test.mp4"),
                                       "Session: " + session)[0], 200)
        self.assertEqual(len(set(secrets)), len(secrets))
        steps = {(b - a) % (1 << 64) for a, b in zip(secrets, secrets[1:])}
        self.assertGreater(len(steps), 190)
        # No simple recurrence guesses the next one: neither the last step nor a linear fit.
        hits = sum(1 for a, b, n in zip(secrets, secrets[1:], secrets[2:])
                   if (2 * b - a) % (1 << 64) == n)
        self.assertEqual(hits, 0)
        # The bits look drawn: every bit position varies across the ids.
        for bit in range(64):
            ones = sum((x >> bit) & 1 for x in secrets)
            self.assertTrue(40 < ones < 160, (bit, ones))

    def test_a_guessed_or_altered_id_reaches_nothing(self):
        c = self.connect()
        session, _, _ = self.setup_both(c, "RTP/AVP;unicast;client_port=%d-%d")
        url = self.server.url("test.mp4")
        last = "0" if session[-1] != "0" else "1"
        for guess in (session[:-1] + last, session[:10], session + "0", "12345"):
            with self.subTest(guess=guess):
                self.assertEqual(c.request("PLAY", url, "Session: " + guess)[0], 454)
        self.assertEqual(c.request("PLAY", url, "Session: " + session)[0], 200)

    def test_csequence_zero_is_taken_and_a_missing_one_is_not_made_up(self):
        c = self.connect()
        status, headers, _, _ = c.request("OPTIONS", "*", cseq=0)
        self.assertEqual((status, value(headers, "cseq")), (200, "0"))
        c.send("OPTIONS * RTSP/1.0\r\n\r\n")
        status, headers, _, _ = c.response()
        self.assertEqual(status, 400)
        self.assertIsNone(value(headers, "cseq"))

    def test_an_interleaved_session_ends_with_its_connection(self):
        c = self.connect()
        session, _, _ = self.setup_both(c)
        self.assertEqual(c.request("PLAY", self.server.url("test.mp4"), "Session: " + session)[0],
                         200)
        c.close()
        self.connections.remove(c)
        again = self.connect()
        deadline = time.monotonic() + 10
        status = 200
        while status != 454 and time.monotonic() < deadline:
            time.sleep(0.1)
            status = again.request("PAUSE", self.server.url("test.mp4"), "Session: " + session)[0]
        self.assertEqual(status, 454)


class Timeouts(unittest.TestCase):
    """A server with short time-outs, so that what takes a minute by default takes seconds."""

    def start(self, *arguments):
        self.server = Server(*arguments)
        self.addCleanup(self.server.stop)

    def test_a_udp_session_whose_connection_closed_stops_when_its_receiver_is_silent(self):
        self.start("--session-timeout", "2")
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(("127.0.0.1", 0))
        port = rtp.getsockname()[1]
        self.addCleanup(rtp.close)
        c = Connection(self.server.port)
        self.addCleanup(c.close)
        url = self.server.url("test.mp4")
        c.request("DESCRIBE", url)
        status, headers, _, _ = c.request(
            "SETUP", url + "/group1/trackid=1",
            "Transport: RTP/AVP;unicast;client_port=%d-%d" % (port, port + 1))
        self.assertEqual(status, 200)
        session = value(headers, "session").split(";")[0]
        self.assertEqual(c.request("PLAY", url, "Session: " + session)[0], 200)
        rtp.settimeout(5)
        rtp.recv(2048)
        c.close()
        closed_at = time.monotonic()
        # The receiver says nothing from here on: the packets stop within the time-out (2 s),
        # with a generous margin for a busy machine; a gap of 1.5 s marks the stop.
        rtp.settimeout(1.5)
        last = closed_at
        while True:
            try:
                rtp.recv(2048)
                last = time.monotonic()
            except socket.timeout:
                break
            self.assertLess(time.monotonic() - closed_at, 15, "still sending")
        self.assertLess(last - closed_at, 8)

    def test_idle_and_half_sent_connections_are_dropped_and_others_are_served(self):
        # The slow run (KEMRO_IDLE_CONNECTIONS=1000 KEMRO_SLOW_CONNECTIONS=200) fills the
        # connection cap too: new clients are still served, the quietest idle ones give way.
        idle_count = int(os.environ.get("KEMRO_IDLE_CONNECTIONS", "30"))
        slow_count = int(os.environ.get("KEMRO_SLOW_CONNECTIONS", "30"))
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = idle_count + slow_count + 200
        if soft < wanted:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
        self.start("--request-timeout-ms", "1000", "--idle-timeout-ms", "2000")
        descriptors = "/proc/%d/fd" % self.server.process.pid
        quiet_count = len(os.listdir(descriptors))
        idle = [socket.create_connection(("127.0.0.1", self.server.port))
                for _ in range(idle_count)]
        slow = [socket.create_connection(("127.0.0.1", self.server.port))
                for _ in range(slow_count)]
        for s in idle + slow:
            self.addCleanup(s.close)
        for s in slow:
            s.sendall(b"OPTIONS * RTSP/1.0\r\n")
        c = Connection(self.server.port)
        self.addCleanup(c.close)
        started = time.monotonic()
        open_slow = list(slow)
        open_idle = list(idle)
        while (open_slow or open_idle) and time.monotonic() - started < 30:
            # The slow ones trickle a byte now and then, as a slow-loris does.
            for s in list(open_slow):
                try:
                    s.sendall(b"X")
                except OSError:
                    open_slow.remove(s)
            for group in (open_slow, open_idle):
                for s in list(group):
                    s.settimeout(0)
                    try:
                        if s.recv(1) == b"":
                            group.remove(s)
                    except BlockingIOError:
                        pass
                    except OSError:
                        group.remove(s)
            # A real client is answered throughout, each answer within a second: it describes,
            # sets up, plays and tears down a session.
            url = self.server.url("test.mp4")

            def play_once(connection):
                answers = []
                began = time.monotonic()
                status, _, body, _ = connection.request("DESCRIBE", url)
                answers.append((status, time.monotonic() - began))
                track = re.search(r"a=control:(group\d+/trackid=\d+)", body.decode()).group(1)
                began = time.monotonic()
                status, headers, _, _ = connection.request(
                    "SETUP", url + "/" + track, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1")
                answers.append((status, time.monotonic() - began))
                session = "Session: " + value(headers, "session").split(";")[0]
                for method in ("PLAY", "TEARDOWN"):
                    began = time.monotonic()
                    status = connection.request(method, url, session)[0]
                    answers.append((status, time.monotonic() - began))
                return answers

            try:
                answers = play_once(c)
            except (EOFError, OSError):
                # At the cap a quiet client may itself have given way: it connects again.
                c.close()
                c = Connection(self.server.port)
                self.addCleanup(c.close)
                answers = play_once(c)
            for status, seconds in answers:
                self.assertEqual(status, 200)
                self.assertLess(seconds, 1.0)
            time.sleep(0.25)
        self.assertEqual(open_slow, [])
        self.assertEqual(open_idle, [])
        # Once the attack ends the server holds what it held before it.
        for s in idle + slow:
            s.close()
        c.close()
        ended = time.monotonic()
        while len(os.listdir(descriptors)) > quiet_count and time.monotonic() - ended < 5:
            time.sleep(0.05)
        print("descriptors: %d before, %d %.2f s after the attack"
              % (quiet_count, len(os.listdir(descriptors)), time.monotonic() - ended),
              file=sys.stderr)
        self.assertLessEqual(len(os.listdir(descriptors)), quiet_count)

    def test_at_the_cap_the_quietest_idle_connection_gives_way(self):
        self.start("--max-connections", "5")
        idle = []
        for _ in range(5):
            idle.append(socket.create_connection(("127.0.0.1", self.server.port)))
            self.addCleanup(idle[-1].close)
        # The server takes connections in the order they came and knows each from then on; of
        # those silent since they opened, the first opened is the quietest.
        c = Connection(self.server.port)
        self.addCleanup(c.close)
        self.assertEqual(c.request("DESCRIBE", self.server.url("test.mp4"))[0], 200)
        idle[0].settimeout(10)
        self.assertEqual(idle[0].recv(1), b"")

    def test_at_the_cap_of_sessions_a_newcomer_hears_503_with_retry_after_and_is_closed(self):
        self.start("--max-connections", "3")
        url = self.server.url("test.mp4")
        holders = []
        for _ in range(3):
            holder = Connection(self.server.port)
            self.addCleanup(holder.close)
            holders.append(holder)
            status = holder.request("SETUP", url + "/group1/trackid=1",
                                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1")[0]
            self.assertEqual(status, 200)

        def refusal(c):
            """The newcomer's one answer, and whether the server closed the connection."""
            status, headers, _, _ = c.response()
            self.assertEqual(status, 503)
            self.assertEqual(value(headers, "retry-after"), "5")
            self.assertEqual(value(headers, "connection"), "close")
            return headers, c.closed()

        # A newcomer that asks hears the answer to its request; one that says nothing hears the
        # status as the server gives up on it; so does each of a crowd larger than the server
        # keeps a moment for their requests.
        for case, crowd, asks in (("asks", 1, True), ("silent", 1, False),
                                  ("crowd", 40, False)):
            with self.subTest(case):
                newcomers = [Connection(self.server.port) for _ in range(crowd)]
                for c in newcomers:
                    self.addCleanup(c.close)
                    if asks:
                        c.send("OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n")
                for c in newcomers:
                    headers, closed = refusal(c)
                    self.assertEqual(value(headers, "cseq"), "7" if asks else None)
                    self.assertTrue(closed)
                    c.close()
        # The clients that hold the sessions are served as before.
        for holder in holders:
            self.assertEqual(holder.request("OPTIONS", "*")[0], 200)

    def test_options_stays_quick_with_many_idle_udp_sessions(self):
        sessions = 1500
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 4 * sessions + 200  # the server's two sockets per session, inherited
        if soft < wanted:
            if hard < wanted:
                self.skipTest("the hard limit of open files is %d" % hard)
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        self.start()
        c = Connection(self.server.port)
        self.addCleanup(c.close)
        url = self.server.url("test.mp4/group1/trackid=1")

        def median_options():
            times = []
            for _ in range(100):
                began = time.perf_counter()
                self.assertEqual(c.request("OPTIONS", "*")[0], 200)
                times.append(time.perf_counter() - began)
            return sorted(times)[len(times) // 2]

        alone = median_options()
        # A connection holds a bounded number of sessions: the idle ones come from many.
        per_connection = 15
        holders = []
        for i in range(sessions):
            if i % per_connection == 0:
                holders.append(Connection(self.server.port))
                self.addCleanup(holders[-1].close)
            status = holders[-1].request("SETUP", url,
                                         "Transport: RTP/AVP;unicast;client_port=%d-%d"
                                         % (20000 + 2 * i, 20001 + 2 * i))[0]
            self.assertEqual(status, 200)
        crowded = median_options()
        print("OPTIONS median: %.3f ms alone, %.3f ms with %d idle UDP sessions"
              % (alone * 1e3, crowded * 1e3, sessions), file=sys.stderr)
        # A request's cost does not grow with the sessions: the answer comes within 2 ms
        # (median of 100), or, on a machine so busy that even a request with no session is
        # slow, within a few times that; a wake-up missed for a whole wait (1 s) or a scan of
        # every session (tens of ms) stays far beyond either.
        self.assertLess(crowded, max(0.002, 8 * alone))


def codec_hashes(framemd5):
    """The MD5 of every packet per codec ("mpeg4", "aac", ...), in order."""
    codecs = {}
    hashes = {}
    for line in framemd5.splitlines():
        if line.startswith("#codec_id"):
            parts = line.split()
            codecs[parts[1].rstrip(":")] = parts[2]
        elif line and not line.startswith("#"):
            fields = [f.strip() for f in line.split(",")]
            hashes.setdefault(codecs.get(fields[0], "?"), []).append(fields[5])
    return hashes


def frame_hashes(framemd5, media):
    """The MD5 of every packet of one media type, in order."""
    kinds = {}
    hashes = []
    for line in framemd5.splitlines():
        if line.startswith("#media_type"):
            parts = line.split()
            kinds[parts[1].rstrip(":")] = parts[2]
        elif line and not line.startswith("#"):
            fields = [f.strip() for f in line.split(",")]
            if kinds.get(fields[0]) == media:
                hashes.append(fields[5])
    return hashes


def play_frames(server, url, transport, video_frames, maps=()):
    """Plays the URL with ffmpeg, which must end by itself: the server's RTCP BYE after each
    stream's last packet tells it that nothing more comes. Returns the frame MD5 text, the errors
    and the seconds between the last frame line and ffmpeg's end."""
    process = subprocess.Popen(["ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i", url]
                               + list(maps) +
                               ["-c", "copy", "-flush_packets", "1", "-f", "framemd5", "-"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []
    last_line = [time.monotonic()]

    def read():
        for line in iter(process.stdout.readline, ""):
            lines.append(line)
            last_line[0] = time.monotonic()

    reader = threading.Thread(target=read)
    reader.start()
    try:
        process.wait(timeout=60)
        ended = time.monotonic()
    except subprocess.TimeoutExpired:
        process.terminate()
        process.wait(timeout=20)
        ended = None
    reader.join()
    code, _, err = server.stop()
    errors = process.stderr.read()
    process.stdout.close()
    process.stderr.close()
    lag = ended - last_line[0] if ended is not None else None
    return "".join(lines), errors + err, lag


class Players(ServerCase):
    def test_ffprobe_sees_both_streams_over_tcp(self):
        probe = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                self.server.url("test.mp4")],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(sorted(probe.stdout.split()), ["aac", "mpeg4"], probe.stderr)

    def test_ffmpeg_gets_every_video_frame_with_its_sample_both_ways(self):
        for name, frames in (("test.mp4", 250), ("fixture.mp4", 45)):
            reference = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(WORK, name),
                                        "-c", "copy", "-f", "framemd5", "-"],
                                       capture_output=True, text=True, check=True).stdout
            want = frame_hashes(reference, "video")
            self.assertEqual(len(want), frames)
            for transport in ("tcp", "udp"):
                with self.subTest(name=name, transport=transport):
                    server = Server()
                    got, err, lag = play_frames(server, server.url(name), transport, frames)
                    self.assertEqual(frame_hashes(got, "video"), want, err)
                    # ffmpeg ends by itself soon after the file's end (generous for busy CI).
                    self.assertIsNotNone(lag, "ffmpeg did not end by itself")
                    self.assertLess(lag, 5.0)

    def test_each_video_of_a_two_video_file_plays_with_its_own_settings(self):
        c = Connection(self.server.port)
        self.addCleanup(c.close)
        status, _, body, _ = c.request("DESCRIBE", self.server.url("two_videos.mp4"))
        self.assertEqual(status, 200)
        sdp = body.decode()
        # One description, and a payload type of its own for each stream.
        self.assertEqual(sdp.count("v=0"), 1, sdp)
        types = re.findall(r"^m=video \d+ RTP/AVP (\d+)", sdp, re.M)
        self.assertEqual(len(types), 2, sdp)
        self.assertEqual(len(set(types)), 2, sdp)
        reference = subprocess.run(["ffmpeg", "-v", "error",
                                    "-i", os.path.join(WORK, "two_videos.mp4"), "-map", "0",
                                    "-c", "copy", "-f", "framemd5", "-"],
                                   capture_output=True, text=True, check=True).stdout

        def per_stream(text):
            streams = {}
            for line in text.splitlines():
                if line and not line.startswith("#"):
                    fields = [f.strip() for f in line.split(",")]
                    streams.setdefault(fields[0], []).append(fields[5])
            return sorted(streams.values(), key=len)

        want = per_stream(reference)
        self.assertEqual([len(s) for s in want], [45, 75])
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                server = Server()
                process = subprocess.run(["ffmpeg", "-v", "error", "-rtsp_transport", transport,
                                          "-i", server.url("two_videos.mp4"), "-map", "0",
                                          "-c", "copy", "-f", "framemd5", "-"],
                                         capture_output=True, text=True, timeout=60)
                server.stop()
                self.assertEqual(per_stream(process.stdout), want, process.stderr)
                # Each stream decodes at its own size.
                if transport == "tcp":
                    probe = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                            "-show_entries", "stream=width,height",
                                            "-of", "csv=p=0", self.server.url("two_videos.mp4")],
                                           capture_output=True, text=True, timeout=60)
                    self.assertEqual(sorted(probe.stdout.split()), ["176,144", "320,240"],
                                     probe.stderr)

    def test_ffmpeg_and_ffprobe_get_every_unit_of_hinted_files_and_end_by_themselves(self):
        # Files with RTP hint tracks and a scene (the server sends from their media tracks, the
        # scene inside the description or as streams of their own), and a file of one track.
        data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "m4ff")
        names = ["media_asp_video.hinted.mp4", "media_video_audio.hinted.mp4"]
        for name in names:
            shutil.copy(os.path.join(data, name), os.path.join(WORK, name))
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi",
                        "-i", "testsrc=size=176x144:rate=25", "-t", "2", "-c:v", "mpeg4",
                        "-skip_iods", "0", "-y", os.path.join(WORK, "video_only.mp4")],
                       check=True)
        names.append("video_only.mp4")
        maps = ["-map", "0:v?", "-map", "0:a?"]
        for name in names:
            reference = codec_hashes(subprocess.run(
                ["ffmpeg", "-v", "error", "-i", os.path.join(WORK, name)] + maps +
                ["-c", "copy", "-f", "framemd5", "-"],
                capture_output=True, text=True, check=True).stdout)
            # The streams an RTSP client of the standard plays: MPEG-4 video and AAC.
            want = {codec: reference[codec] for codec in ("mpeg4", "aac") if codec in reference}
            self.assertIn("mpeg4", want, name)
            # One session description, each stream with a payload type of its own.
            c = Connection(self.server.port)
            self.addCleanup(c.close)
            status, _, body, _ = c.request("DESCRIBE", self.server.url(name))
            self.assertEqual(status, 200)
            sdp = body.decode()
            self.assertEqual(sdp.count("v=0"), 1, sdp)
            types = re.findall(r"^m=\w+ \d+ RTP/\w+ (\d+)", sdp, re.M)
            self.assertEqual(len(types), len(set(types)), sdp)
            if name == "media_video_audio.hinted.mp4":
                # Every client gets the same description, whatever it calls itself: the
                # system's own player too.
                for agent in ("Kemro Player 3.0.5.86 Release", "LibVLC/3.0.18"):
                    own = c.request("DESCRIBE", self.server.url(name),
                                    "User-Agent: " + agent)[2].decode()
                    self.assertEqual(own.count("v=0"), 1, own)
                    self.assertEqual(re.sub(r"o=.*", "", own), re.sub(r"o=.*", "", sdp))
                # A stream set up into a play that its scene streams started runs to its own
                # end: the scene's single units bound nothing.
                session = value(c.request(
                    "SETUP", self.server.url(name + "/group2/trackid=1"),
                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1")[1], "session").split(";")[0]
                self.assertEqual(c.request("PLAY", self.server.url(name), "Session: " + session,
                                           "Range: npt=0-")[0], 200)
                # The scene's unit comes once, and not again when a stream joins the play after
                # the scene has run to its end: the client would read its scene twice.
                # On a busy machine the first unit may take a while: waited for, then what
                # follows it for a second.
                c.take_frames(30, until=lambda: c.frames.get(0, 0) > 0)
                c.take_frames(1.0)
                scene_units = c.frames.get(0, 0)
                self.assertGreater(scene_units, 0)
                self.assertEqual(c.request("SETUP", self.server.url(name + "/group1/trackid=3"),
                                           "Session: " + session,
                                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3")[0],
                                 200)
                status, headers, _, _ = c.request("PLAY", self.server.url(name + "/"),
                                                  "Session: " + session)
                self.assertEqual(status, 200)
                self.assertRegex(value(headers, "range"), r"^npt=[0-9.]+-3\.000$")
                c.take_frames(30, until=lambda: c.frames.get(2, 0) > 5)
                c.take_frames(0.5)
                self.assertGreater(c.frames.get(2, 0), 5)
                self.assertEqual(c.frames.get(0, 0), scene_units)
            for transport in ("tcp", "udp"):
                with self.subTest(name=name, transport=transport):
                    server = Server()
                    got, err, lag = play_frames(server, server.url(name), transport, 0, maps)
                    got = codec_hashes(got)
                    for codec, hashes in want.items():
                        self.assertEqual(got.get(codec), hashes, "%s\n%s" % (codec, err))
                    self.assertIsNotNone(lag, "ffmpeg did not end by itself")
                    print("%s over %s: ffmpeg ended %.2f s after its last unit"
                          % (name, transport, lag), file=sys.stderr)
                    self.assertLess(lag, 2.0)
                    server = Server()
                    probe = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", transport,
                                            "-show_entries", "packet=codec_type,stream_index",
                                            "-of", "csv=p=0", server.url(name)],
                                           capture_output=True, text=True, timeout=60)
                    server.stop()
                    self.assertEqual(probe.returncode, 0, probe.stderr)
                    counts = {}
                    for line in probe.stdout.split():
                        counts[line.split(",")[0]] = counts.get(line.split(",")[0], 0) + 1
                    self.assertEqual(counts.get("video", 0), len(want["mpeg4"]), probe.stdout)
                    self.assertEqual(counts.get("audio", 0), len(want.get("aac", [])),
                                     probe.stdout)

    def test_ffprobe_reads_every_packet_and_ends_by_itself(self):
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                probe = video_packet_times(self.server.url("test.mp4"), transport)
                self.assertEqual(probe.returncode, 0, probe.stderr)
                self.assertEqual(len(probe.stdout.split()), 250, probe.stderr)


def video_packet_times(source, transport=None):
    """ffprobe's run listing the times of SOURCE's video packets (a file, or an rtsp:// URL read
    over TRANSPORT), one a line."""
    command = ["ffprobe", "-v", "error"]
    if transport is not None:
        command += ["-rtsp_transport", transport]
    command += ["-select_streams", "v", "-show_entries", "packet=pts", "-of", "csv=p=0", source]
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def has_ip6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def listening_families(pid):
    """The families ("tcp", "tcp6") in which process PID has a listening TCP socket."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    families = set()
    for family in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, family)) as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    families.add(family)
    return families


@unittest.skipUnless(has_ip6_loopback(), "no IPv6 loopback on this machine")
class Ip6(unittest.TestCase):
    """The server bound to ::1 when told so, and its clients reaching it there."""

    def setUp(self):
        self.server = Server("--bind", "::1")

    def tearDown(self):
        code, _, err = self.server.stop()
        self.assertEqual(code, 0, err)

    def test_it_listens_on_the_ip6_loopback_only_and_answers_there(self):
        self.assertEqual(self.server.host, "[::1]")
        # Another check may hold 127.0.0.1 at the same port number: ask the system which of
        # the server's own sockets listen, and on which family.
        self.assertEqual(listening_families(self.server.process.pid), {"tcp6"})
        c = Connection(self.server.port, "::1")
        self.addCleanup(c.close)
        status, _, body, _ = c.request("DESCRIBE", self.server.url("test.mp4"))
        self.assertEqual(status, 200)
        self.assertIn("m=video", body.decode())
        # A UDP stream goes to the client's own IPv6 address.
        track = re.findall(r"a=control:(group\d+/trackid=\d+)", body.decode())[0]
        status, headers, _, _ = c.request(
            "SETUP", self.server.url("test.mp4/" + track),
            "Transport: RTP/AVP;unicast;client_port=6000-6001")
        self.assertEqual(status, 200)
        self.assertIn("destination=::1;", value(headers, "transport"))

    def test_ffprobe_reads_every_video_packet_over_tcp_and_udp(self):
        direct = video_packet_times(os.path.join(WORK, "test.mp4"))
        self.assertEqual(direct.returncode, 0, direct.stderr)
        reference = direct.stdout.split()
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                probe = video_packet_times(self.server.url("test.mp4"), transport)
                self.assertEqual(probe.returncode, 0, probe.stderr)
                self.assertEqual(len(probe.stdout.split()), len(reference), probe.stderr)


def main(prepare=make_media, prefix="kemro-serve-"):
    """Runs the checks of the __main__ module over a media folder that `prepare` fills."""
    global TOOL, FIXTURE, WORK
    TOOL, FIXTURE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    top = tempfile.mkdtemp(prefix=prefix)
    WORK = os.path.join(top, "media")
    os.mkdir(WORK)
    try:
        prepare(WORK)
        program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
