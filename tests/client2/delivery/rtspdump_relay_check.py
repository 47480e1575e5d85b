#!/usr/bin/env python3
"""kemrotool rtspdump --udp against kemrotool serve through a relay that damages the stream.

    rtspdump_relay_check.py KEMROTOOL FILE.mp4

The relay passes RTSP on, giving the server its own UDP ports as the client's and the client its
own ports as the server's, and forwards RTP and RTCP between them. On the way it drops the middle
packet of a video unit split over three or more, drops one AAC packet, swaps two video packets,
sends one video packet twice, and sends the client an empty datagram, a packet from another port
and a packet of another SSRC. rtspdump must print every unit as the file stores it but these: the
damaged video unit short with err 3; the AAC units of the dropped packet missing and the unit
after them with err 2.
"""

import hashlib
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

TOOL, MOVIE = sys.argv[1], sys.argv[2]


def samples_of(path):
    text = subprocess.run([TOOL, "mp4", path, "--samples"], check=True, capture_output=True,
                          text=True).stdout
    out = {}
    for m in re.finditer(r"^track (\d+) sample \d+ size (\d+) dts -?\d+ cts -?\d+ sync \d md5 (\w+)",
                         text, re.M):
        out.setdefault(int(m.group(1)), []).append((int(m.group(2)), m.group(3)))
    return out


def udp_pair():
    """Two sockets on 127.0.0.1, on an even port and the next."""
    while True:
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(("127.0.0.1", 0))
        port = rtp.getsockname()[1]
        if port % 2 == 0:
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind(("127.0.0.1", port + 1))
                return rtp, rtcp
            except OSError:
                rtcp.close()
        rtp.close()


class track:
    """The relay's four sockets of one stream: toward the server, and toward the client."""

    def __init__(self, client_port):
        self.server_side = udp_pair()  # the server sends here, and gets the client's RTCP
        self.client_side = udp_pair()  # the client gets RTP from here, and sends RTCP here
        self.client_port = client_port
        self.server_port = None
        self.kind = None
        self.units = 0          # units whose last packet went through (markers)
        self.packets = 0
        self.damaged = None     # video: the unit whose middle packet was dropped
        self.fragments = []     # video: the packets of the unit being sent
        self.aus = 0            # audio: access units passed on or dropped so far
        self.dropped = None     # audio: the indices of the access units dropped
        self.held = None        # video: a packet held back to swap with the next
        self.swapped = self.doubled = self.strangers = False


def forward(t, stop):
    server_rtp, server_rtcp = t.server_side
    client_rtp, client_rtcp = t.client_side
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("127.0.0.1", 0))
    to_client = ("127.0.0.1", t.client_port)
    while not stop.is_set():
        ready, _, _ = select.select([server_rtp, server_rtcp, client_rtcp], [], [], 0.1)
        for s in ready:
            data, sender = s.recvfrom(65536)
            if s is client_rtcp:
                server_rtcp.sendto(data, ("127.0.0.1", t.server_port + 1))
            elif s is server_rtcp:
                client_rtcp.sendto(data, ("127.0.0.1", t.client_port + 1))
            else:
                relay_rtp(t, data, client_rtp, stranger, to_client)


def relay_rtp(t, data, out, stranger, to_client):
    t.packets += 1
    marker = data[1] & 0x80
    if t.kind == "video":
        if not marker:
            t.fragments.append(data)
            return
        unit = t.fragments + [data]
        t.fragments = []
        index = t.units
        t.units += 1
        if t.damaged is None and len(unit) >= 3 and index >= 5:
            t.damaged = index
            del unit[1]
        for packet in unit:
            if t.held is not None:
                out.sendto(packet, to_client)
                out.sendto(t.held, to_client)
                t.held = None
                continue
            if not t.swapped and index >= 10:
                t.swapped = True
                t.held = packet
                continue
            out.sendto(packet, to_client)
            if not t.doubled and index >= 15:
                t.doubled = True
                out.sendto(packet, to_client)
        if not t.strangers and index >= 20:
            t.strangers = True
            out.sendto(b"", to_client)
            forged = bytearray(data)
            forged[2:4] = struct.pack("!H", (struct.unpack("!H", data[2:4])[0] + 1) & 0xFFFF)
            stranger.sendto(bytes(forged), to_client)
            forged[8:12] = b"\x5a\x5a\x5a\x5a"
            out.sendto(bytes(forged), to_client)
        return
    # AAC: AU-headers-length in bits, 16 bits per header.
    count = struct.unpack("!H", data[12:14])[0] // 16
    first = t.aus
    t.aus += count
    if t.dropped is None and first >= 40 and count > 0:
        t.dropped = range(first, first + count)
        return
    out.sendto(data, to_client)


def rtsp_proxy(listener, server_port, tracks, stop):
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", server_port))
    pending = {}  # cseq -> the track a SETUP made

    def pump(source, sink, requests):
        buffered = b""
        while not stop.is_set():
            try:
                data = source.recv(65536)
            except OSError:
                return
            if not data:
                sink.close()
                return
            buffered += data
            while True:
                end = buffered.find(b"\r\n\r\n")
                if end < 0:
                    break
                head = buffered[:end].decode()
                length = re.search(r"content-length: *(\d+)", head, re.I)
                total = end + 4 + (int(length.group(1)) if length else 0)
                if len(buffered) < total:
                    break
                body, buffered = buffered[end + 4:total], buffered[total:]
                head = rewrite(head, requests)
                sink.sendall(head.encode() + b"\r\n\r\n" + body)

    def rewrite(head, requests):
        cseq = re.search(r"cseq: *(\d+)", head, re.I).group(1)
        if requests and head.startswith("SETUP"):
            m = re.search(r"client_port=(\d+)-(\d+)", head)
            t = track(int(m.group(1)))
            t.kind = "video" if re.search(r"trackid=1\b", head) else "audio"
            tracks.append(t)
            pending[cseq] = t
            port = t.server_side[0].getsockname()[1]
            return head.replace(m.group(0), "client_port=%d-%d" % (port, port + 1))
        if not requests and cseq in pending:
            t = pending.pop(cseq)
            m = re.search(r"server_port=(\d+)-(\d+)", head)
            t.server_port = int(m.group(1))
            port = t.client_side[0].getsockname()[1]
            head = head.replace(m.group(0), "server_port=%d-%d" % (port, port + 1))
            own = t.server_side[0].getsockname()[1]
            head = head.replace("client_port=%d-%d" % (own, own + 1),
                                "client_port=%d-%d" % (t.client_port, t.client_port + 1))
            threading.Thread(target=forward, args=(t, stop), daemon=True).start()
        return head

    threading.Thread(target=pump, args=(server, client, False), daemon=True).start()
    pump(client, server, True)


def main():
    folder = tempfile.mkdtemp(prefix="kemro-relay-")
    shutil.copy(MOVIE, folder + "/movie.mp4")
    serve = subprocess.Popen([TOOL, "serve", folder], stdout=subprocess.PIPE, text=True)
    stop = threading.Event()
    failures = []
    try:
        line = serve.stdout.readline()
        server_port = int(re.search(r":(\d+)/", line).group(1))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        tracks = []
        threading.Thread(target=rtsp_proxy, args=(listener, server_port, tracks, stop),
                         daemon=True).start()
        run = subprocess.run([TOOL, "rtspdump", "rtsp://127.0.0.1:%d/movie.mp4" %
                              listener.getsockname()[1], "--udp"],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            failures.append("exit %d: %s" % (run.returncode, run.stderr))
        got = {}
        for line in run.stdout.splitlines():
            f = line.split()
            if f[0] == "es":
                got.setdefault(int(f[1]), []).append((int(f[7]), f[11], f[13] if len(f) > 13 else None))
        samples = samples_of(MOVIE)
        video = next(t for t in tracks if t.kind == "video")
        audio = next(t for t in tracks if t.kind == "audio")
        if None in (video.damaged, audio.dropped) or not (video.swapped and video.doubled and
                                                          video.strangers):
            failures.append("the relay did not get to do everything: %s %s" % (
                video.damaged, audio.dropped))
        else:
            want_video = [(size, md5, None) for size, md5 in samples[1]]
            size = want_video[video.damaged][0]
            units = got.get(1, [])
            if len(units) != len(want_video):
                failures.append("video: %d units, the file has %d" % (len(units), len(want_video)))
            for n, (unit, want) in enumerate(zip(units, want_video)):
                if n == video.damaged:
                    if not (unit[0] < size and unit[2] == "3"):
                        failures.append("video unit %d (damaged): %s, whole %d" % (n, unit, size))
                elif unit != want:
                    failures.append("video unit %d: %s, sample %s" % (n, unit, want))
            want_audio = [(s, m, None) for i, (s, m) in enumerate(samples[2])
                          if i not in audio.dropped]
            after = audio.dropped[0]
            want_audio[after] = (want_audio[after][0], want_audio[after][1], "2")
            units = got.get(2, [])
            if units != want_audio:
                diff = [(i, u, w) for i, (u, w) in enumerate(zip(units, want_audio)) if u != w]
                failures.append("audio: %d units, %d expected; first differences %s" % (
                    len(units), len(want_audio), diff[:3]))
        print("video unit %s lost its middle packet, audio units %s were dropped" % (
            video.damaged, audio.dropped))
    finally:
        stop.set()
        serve.terminate()
        serve.wait(timeout=30)
        shutil.rmtree(folder)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("every unit as the file stores it, but the damaged ones, flagged")


main()
