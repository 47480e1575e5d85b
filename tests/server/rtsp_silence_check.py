#!/usr/bin/env python3
"""The slow checks of `kemrotool serve` (about 80 s, run in parallel): a session whose client
sends neither RTCP nor keep-alives ends about 60 s after its PLAY, while one that sends an RTCP
receiver report on its interleaved channel every 5 s, or an OPTIONS with its session every 30 s,
lives on; ffmpeg over TCP reads 75 s of an 80 s file without stalling at 60 s.

usage: rtsp_silence_check.py KEMROTOOL
"""

import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


class Client:
    """One RTSP connection whose reader drains interleaved frames in the background."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.responses = queue.Queue()
        self.cseq = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buffer = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                buffer += chunk
                while buffer:
                    if buffer[:1] == b"$":
                        if len(buffer) < 4 or len(buffer) < 4 + int.from_bytes(buffer[2:4], "big"):
                            break
                        buffer = buffer[4 + int.from_bytes(buffer[2:4], "big"):]
                        continue
                    end = buffer.find(b"\r\n\r\n")
                    if end < 0:
                        break
                    head = buffer[:end].decode()
                    length = int(re.search(r"content-length: (\d+)", head).group(1)) \
                        if "content-length" in head else 0
                    if len(buffer) < end + 4 + length:
                        break
                    body = buffer[end + 4:end + 4 + length]
                    buffer = buffer[end + 4 + length:]
                    self.responses.put((int(head.split(" ")[1]), head, body))
        except OSError:
            return

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def request(self, method, uri, *headers):
        self.cseq += 1
        text = "%s %s RTSP/1.0\r\nCSeq: %d\r\n" % (method, uri, self.cseq)
        self.send((text + "".join(h + "\r\n" for h in headers) + "\r\n").encode())
        return self.responses.get(timeout=30)

    def receiver_report(self):
        report = bytes([0x80, 201, 0, 1]) + b"\x12\x34\x56\x78"
        self.send(b"$\x01" + len(report).to_bytes(2, "big") + report)


def start_session(port, url):
    c = Client(port)
    _, _, body = c.request("DESCRIBE", url)
    tracks = re.findall(r"a=control:(group\d+/trackid=\d+)", body.decode())
    session = None
    for i, track in enumerate(tracks):
        extra = ["Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d" % (2 * i, 2 * i + 1)]
        if session:
            extra.append("Session: " + session)
        status, head, _ = c.request("SETUP", url + "/" + track, *extra)
        assert status == 200, head
        session = re.search(r"session: ([^;\r]+)", head).group(1)
    status, head, _ = c.request("PLAY", url, "Session: " + session)
    assert status == 200, head
    return c, session


def main():
    tool = os.path.abspath(sys.argv[1])
    top = tempfile.mkdtemp(prefix="kemro-silence-")
    failures = []
    try:
        for name, seconds in (("short.mp4", 10), ("long.mp4", 80)):
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=176x144:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100", "-t", str(seconds),
                            "-c:v", "mpeg4", "-bf", "0", "-c:a", "aac", "-skip_iods", "0",
                            os.path.join(top, name)], check=True)
        server = subprocess.Popen([tool, "serve", top], stdout=subprocess.PIPE, text=True)
        port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
        url = "rtsp://127.0.0.1:%d/short.mp4" % port
        results = {}

        def silent():
            c, session = start_session(port, url)
            time.sleep(50)
            # Still there before the time-out (this PLAY re-arms it; the second session does not).
            results["silent at 50 s"] = c.request("PLAY", url, "Session: " + session)[0] == 200
            other, other_session = start_session(port, url)
            time.sleep(66)
            results["silent gone at 66 s"] = \
                other.request("PLAY", url, "Session: " + other_session)[0] == 454

        def reports():
            c, session = start_session(port, url)
            for _ in range(14):
                c.receiver_report()
                time.sleep(5)
            results["RTCP every 5 s keeps it"] = \
                c.request("PLAY", url, "Session: " + session)[0] == 200

        def options():
            c, session = start_session(port, url)
            for _ in range(2):
                time.sleep(30)
                c.request("OPTIONS", url, "Session: " + session)
            time.sleep(10)
            results["OPTIONS every 30 s keeps it"] = \
                c.request("PLAY", url, "Session: " + session)[0] == 200

        def ffmpeg75():
            begun = time.monotonic()
            run = subprocess.run(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                  "rtsp://127.0.0.1:%d/long.mp4" % port, "-t", "75", "-c", "copy",
                                  "-f", "framemd5", "-"], capture_output=True, text=True,
                                 timeout=150)
            took = time.monotonic() - begun
            video = [l for l in run.stdout.splitlines() if l.startswith("0,") or l.startswith("1,")]
            results["ffmpeg -t 75 ends in 70-90 s (%.1f s), exit %d" % (took, run.returncode)] = \
                run.returncode == 0 and 70 <= took <= 90 and len(video) > 75 * 25

        threads = [threading.Thread(target=f) for f in (silent, reports, options, ffmpeg75)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        server.terminate()
        server.wait(timeout=30)
        for name, ok in sorted(results.items()):
            print("%s: %s" % ("ok  " if ok else "FAIL", name))
            if not ok:
                failures.append(name)
        if len(results) != 5:
            failures.append("a check did not finish")
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
