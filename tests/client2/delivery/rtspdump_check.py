#!/usr/bin/env python3
"""kemrotool rtspdump against an RTSP server scripted here on 127.0.0.1.

    rtspdump_check.py KEMROTOOL FILE.mp4 [--udp]

The server answers DESCRIBE with the SDP `kemrotool sdp` makes of the file, SETUP with the
interleaved channels asked for, PLAY with RTP-Info, then sends ten MPEG-4 visual units on the video
stream's channel: an I-VOP, then P-VOPs, the fifth sent without its first part, as if that packet
were lost (its unit arrives short, flagged 3). The stream's range runs on past them, so the last
unit stays held for more data as a live stream's would. rtspdump must print one line per unit, in
order, with its size, MD5 and flags, then delete the channels with one TEARDOWN and exit 0.
"""

import hashlib
import re
import socket
import struct
import subprocess
import sys
import threading

tool, movie = sys.argv[1], sys.argv[2]
udp = "--udp" in sys.argv[3:]
sdp = subprocess.run([tool, "sdp", movie], check=True, capture_output=True).stdout

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
port = listener.getsockname()[1]
base = "rtsp://127.0.0.1:%d/x.mp4/" % port
methods = []
units = []


def vop(kind, n):
    # A VOP start code and its coding type (0 I, 1 P), then bytes that tell units apart.
    return b"\x00\x00\x01\xb6" + bytes([kind << 6]) + bytes((n * 7 + i) & 0xFF for i in range(60))


def rtp(seq, ts, marker, payload, channel):
    header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | 97, seq, ts, 0x11223344)
    packet = header + payload
    return b"$" + bytes([channel]) + struct.pack("!H", len(packet)) + packet


server_rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server_rtp.bind(("127.0.0.1", 0))
stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
stranger.bind(("127.0.0.1", 0))


def send_udp(client_port, n, seq, ts, payload):
    packet = rtp(seq, ts, True, payload, 0)[4:]
    server_rtp.sendto(packet, ("127.0.0.1", client_port))


def serve():
    connection, _ = listener.accept()
    data = b""
    channels = {}
    client_ports = {}
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            return
        data += chunk
        while True:
            if data.startswith(b"$"):
                if len(data) < 4 or len(data) < 4 + struct.unpack("!H", data[2:4])[0]:
                    break
                data = data[4 + struct.unpack("!H", data[2:4])[0]:]
                continue
            end = data.find(b"\r\n\r\n")
            if end < 0:
                break
            request, data = data[:end].decode(), data[end + 4:]
            method = request.split(" ", 1)[0]
            methods.append(method)
            cseq = re.search(r"cseq: (\d+)", request).group(1)
            head = "RTSP/1.0 200 OK\r\ncseq: %s\r\n" % cseq
            if method == "DESCRIBE":
                connection.sendall((head + "content-base: %s\r\ncontent-length: %d\r\n\r\n"
                                    % (base, len(sdp))).encode() + sdp)
                continue
            if method == "SETUP":
                track = re.search(r"trackid=(\d+)", request).group(1)
                interleaved = re.search(r"interleaved=(\d+)", request)
                if interleaved:
                    channels[track] = int(interleaved.group(1))
                else:
                    client_ports[track] = int(re.search(r"client_port=(\d+)", request).group(1))
                    head += "transport: RTP/AVP/UDP;unicast;client_port=%d-%d;server_port=%d-%d\r\n" % (
                        client_ports[track], client_ports[track] + 1,
                        server_rtp.getsockname()[1], server_rtp.getsockname()[1] + 1)
            head += "session: 4711\r\n"
            if method == "PLAY":
                head += "rtp-info: url=%sgroup1/trackid=1;seq=1000;rtptime=0\r\n" % base
            connection.sendall((head + "\r\n").encode())
            if method == "PLAY" and udp:
                port = client_ports["1"]
                sends = []
                for n in range(10):
                    payload = vop(0 if n == 0 else 1, n)
                    if n == 4:
                        payload = payload[30:]
                        sends.append((n, 1000 + n + 1, n * 1536, payload))
                    else:
                        sends.append((n, 1000 + n + (1 if n > 4 else 0), n * 1536, payload))
                    units.append(payload)
                sends[2], sends[3] = sends[3], sends[2]
                sends.insert(2, sends[1])
                for i, (n, seq, ts, payload) in enumerate(sends):
                    send_udp(port, n, seq, ts, payload)
                    if i == 1:
                        server_rtp.sendto(b"", ("127.0.0.1", port))
                        stranger.sendto(rtp(seq + 50, ts, True, b"intruder", 0)[4:],
                                        ("127.0.0.1", port))
                        other = bytearray(rtp(seq + 60, ts, True, b"other source", 0)[4:])
                        other[8:12] = b"\x55\x55\x55\x55"
                        server_rtp.sendto(bytes(other), ("127.0.0.1", port))
            elif method == "PLAY":
                seq = 1000
                for n in range(10):
                    payload = vop(0 if n == 0 else 1, n)
                    ts = n * 1536
                    if n == 4:
                        seq += 1  # the first half is lost
                        connection.sendall(rtp(seq, ts, True, payload[30:], channels["1"]))
                        units.append(payload[30:])
                    else:
                        connection.sendall(rtp(seq, ts, True, payload, channels["1"]))
                        units.append(payload)
                    seq += 1


threading.Thread(target=serve, daemon=True).start()
run = subprocess.run([tool, "rtspdump", base.rstrip("/")] + (["--udp"] if udp else []),
                     capture_output=True, text=True, timeout=60)
lines = [l for l in run.stdout.splitlines() if l.startswith("es ")]
failures = []
if run.returncode != 0:
    failures.append("exit %d: %s" % (run.returncode, run.stderr))
if len(lines) < 9:
    failures.append("%d units: %s" % (len(lines), run.stdout))
for n, line in enumerate(lines):
    fields = line.split()
    want = units[n]
    if fields[1] != "1" or int(fields[7]) != len(want) or fields[11] != hashlib.md5(want).hexdigest():
        failures.append("unit %d: %s" % (n, line))
    # The short unit lost its VOP header: nothing says it cannot start decoding.
    if fields[9] != ("1" if n in (0, 4) else "0"):
        failures.append("unit %d rap: %s" % (n, line))
    if abs(int(fields[5]) - n * 100) > 1:
        failures.append("unit %d cts: %s" % (n, line))
    if line.endswith(" err 3") != (n == 4):
        failures.append("unit %d flags: %s" % (n, line))
if methods.count("TEARDOWN") != 1:
    failures.append("requests: %s" % methods)
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("\n".join(lines))
print("rtspdump printed %d units as sent" % len(lines))
