#!/usr/bin/python3
"""An RTSP proxy for interleaved sessions that holds back the start of one stream, as a congested
path or a slow source does: the first packets of that stream are kept for a while after the
first of them comes, then passed on all at once, the rest on their heels; every other stream and
every RTSP message go through as they come.

usage (from a check): with HoldingProxy(server_port, "picture"|"sound", hold_ms) as proxy:
    ... rtsp://127.0.0.1:proxy.port/NAME ...

The stream is chosen by the server's DESCRIBE: "sound" is the m=audio description, "picture"
the m=video one whose rtpmap is MP4V-ES. Its channels are those the SETUP of its control URL
was answered with (Transport: ...;interleaved=A-B); both are held (RTP and RTCP keep their
order). Only the first play after it was set up is held. Standard library only.
"""

import re
import select
import socket
import threading
import time


def messages(buffer):
    """Splits off the whole messages at the start of buffer: ("frame", channel, bytes) for an
    interleaved frame, ("rtsp", head text, whole bytes) for an RTSP message. Returns (messages,
    the rest)."""
    found = []
    while buffer:
        if buffer[0] == 0x24:
            if len(buffer) < 4:
                break
            length = int.from_bytes(buffer[2:4], "big")
            if len(buffer) < 4 + length:
                break
            found.append(("frame", buffer[1], bytes(buffer[:4 + length])))
            buffer = buffer[4 + length:]
            continue
        end = buffer.find(b"\r\n\r\n")
        if end < 0:
            break
        head = bytes(buffer[:end]).decode("latin-1")
        match = re.search(r"(?im)^content-length:\s*(\d+)", head)
        total = end + 4 + (int(match.group(1)) if match else 0)
        if len(buffer) < total:
            break
        found.append(("rtsp", head, bytes(buffer[:total])))
        buffer = buffer[total:]
    return found, buffer


def receive(sock, pending):
    """Reads what sock has into pending (a bytearray) and takes the whole messages off its start
    (as messages() gives them); None once the peer has closed."""
    data = sock.recv(65536)
    if not data:
        return None
    pending += data
    found, rest = messages(pending)
    pending[:] = rest
    return found


def header(head, name):
    match = re.search(r"(?im)^%s:\s*(.*?)\s*$" % name, head)
    return match.group(1) if match else None


def held_control(sdp, kind):
    """The control URL (as written) of the stream of kind in an SDP, or None."""
    for section in re.split(r"\r?\nm=", sdp)[1:]:
        media = section.split(None, 1)[0]
        control = re.search(r"(?m)^a=control:(\S+)", section)
        if not control:
            continue
        if kind == "sound" and media == "audio":
            return control.group(1)
        if kind == "picture" and media == "video" and re.search(r"(?m)^a=rtpmap:\d+ MP4V-ES/",
                                                               section):
            return control.group(1)
    return None


class HoldingProxy:
    def __init__(self, server_port, kind, hold_ms, server_host="127.0.0.1"):
        self.server = (server_host, server_port)
        self.kind = kind
        self.hold = hold_ms / 1000.0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.threads = []
        self.held_frames = 0    # frames of the chosen stream that were held back
        self.lock = threading.Lock()
        self.used = False       # the first play has been held

    def __enter__(self):
        thread = threading.Thread(target=self.accept, daemon=True)
        thread.start()
        self.threads.append(thread)
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(5)

    def accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(self.server, timeout=10)
            except OSError:
                client.close()
                continue
            upstream.settimeout(None)
            thread = threading.Thread(target=self.relay, args=(client, upstream), daemon=True)
            thread.start()
            self.threads.append(thread)

    def relay(self, client, upstream):
        """Both directions of one connection, on one thread: requests are read for their
        SETUP URLs, answers for the chosen stream's control and channels."""
        setups = {}       # CSeq -> URL of the client's SETUP requests
        control = None    # the chosen stream's control URL, from DESCRIBE
        channels = set()  # its interleaved channels
        queue = []        # the frames held back
        held_since = None  # when the first of them came
        armed = False      # the next frame of the chosen stream starts the hold
        from_client, from_server = bytearray(), bytearray()
        try:
            while not self.stopping.is_set():
                timeout = 0.2
                if held_since is not None:
                    timeout = max(0.0, held_since + self.hold - time.monotonic())
                readable, _, _ = select.select([client, upstream], [], [], timeout)
                if held_since is not None and time.monotonic() >= held_since + self.hold:
                    client.sendall(b"".join(queue))
                    queue, held_since = [], None
                if client in readable:
                    found = receive(client, from_client)
                    if found is None:
                        return
                    for what, text, whole in found:
                        if what == "rtsp" and text.startswith("SETUP "):
                            setups[header(text, "CSeq")] = text.split()[1]
                        if what == "rtsp" and text.startswith("PLAY "):
                            with self.lock:
                                armed = not self.used and bool(channels)
                                self.used = self.used or armed
                        upstream.sendall(whole)
                if upstream in readable:
                    found = receive(upstream, from_server)
                    if found is None:
                        return
                    out = []
                    for what, text, whole in found:
                        if what == "rtsp":
                            body = whole[len(text) + 4:].decode("latin-1")
                            if control is None and body.startswith("v="):
                                control = held_control(body, self.kind)
                            url = setups.get(header(text, "CSeq"))
                            transport = header(text, "Transport") or ""
                            pair = re.search(r"interleaved=(\d+)-(\d+)", transport)
                            if url and control and pair and url.endswith(control):
                                channels = {int(pair.group(1)), int(pair.group(2))}
                        elif text in channels and (armed or held_since is not None):
                            if armed:
                                armed, held_since = False, time.monotonic()
                            queue.append(whole)
                            self.held_frames += 1
                            continue
                        out.append(whole)
                    client.sendall(b"".join(out))
        except OSError:
            return
        finally:
            client.close()
            upstream.close()
