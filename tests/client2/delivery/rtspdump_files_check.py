#!/usr/bin/env python3
"""kemrotool rtspdump of real files, served by our own server, against the files' own samples.

    rtspdump_files_check.py KEMROTOOL DATA_DIR

Each file plays three ways: as a local path (through the in-process server the delivery starts),
and as an rtsp:// URL on `kemrotool serve` over interleaved TCP and over UDP. The first also plays
from a folder and under a name with blanks, "#", "?", "%", "~" and a non-ASCII letter, which the
delivery escapes in its request and the server must find again. Per stream, the units
must be the file's samples in order as `kemrotool mp4 --samples` prints them (object descriptor
units in their delivery form, as `kemrotool mp4 --od` prints them): same size, same MD5, rap equal
to the sync flag, the composition time that of the sample less the stream's first, in ms (within
1 ms; after a rebuffering hold, which moves the play-out line on, at most three times per stream,
later by the hold and within 1 ms of the samples from there), and decoding times never above the
composition time nor decreasing. More files (a scene
with images, files another tool hinted) play as local paths only.

Then the same file once more through a data:application/sdp URL holding the server's description,
its control URLs made absolute: the units must be the same and the server must see no DESCRIBE (a
proxy between them records the requests). And --play-range 1-2 must give, per media stream, one
run of consecutive samples as above, starting at the last sync sample composed at or before 1 s
(the server starts a range where a decoder can; a sound one unit before that, the unit its first
heard frame overlaps) and reaching 2 s (or the end of the file) within
a sample, not stopping short of it.
"""

import base64
import concurrent.futures
import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

TOOL, DATA = sys.argv[1], sys.argv[2]
FILES = ["server/mp4_sp_aac_iods.mp4", "m4ff/media_video_audio.mp4", "m4ff/media_asp_video.mp4"]
# Played as local files only: a scene with images, and files another tool hinted.
MORE_FILES = ["m4ff/media_png_3d.mp4", "m4ff/media_png_3d.hinted.mp4",
              "m4ff/media_video_audio.hinted.mp4", "m4ff/media_asp_video.hinted.mp4"]


def samples_of(path):
    """{track: {"timescale": n, "units": [(size, md5, sync, cts)]}} as the file stores them."""
    text = subprocess.run([TOOL, "mp4", path, "--samples", "--od"], check=True,
                          capture_output=True, text=True).stdout
    tracks = {}
    for m in re.finditer(r"^track (\d+) handler (\w+) timescale (\d+)", text, re.M):
        tracks[int(m.group(1))] = {"handler": m.group(2), "timescale": int(m.group(3)),
                                   "units": []}
    for m in re.finditer(r"^track (\d+) sample \d+ size (\d+) dts (-?\d+) cts (-?\d+) sync (\d) "
                         r"md5 (\w+)", text, re.M):
        track = tracks[int(m.group(1))]
        if track["handler"] != "odsm":
            track["units"].append((int(m.group(2)), m.group(6), int(m.group(5)),
                                   int(m.group(4))))
    # Object descriptor units travel in their delivery form (ES descriptors in place of their
    # references).
    for m in re.finditer(r"^track (\d+) unit \d+ cts (-?\d+) delivery (\w*)", text, re.M):
        data = bytes.fromhex(m.group(3))
        tracks[int(m.group(1))]["units"].append((len(data), hashlib.md5(data).hexdigest(), 1,
                                                 int(m.group(2))))
    return tracks


def dump(url, *options):
    run = subprocess.run([TOOL, "rtspdump", url] + list(options), capture_output=True, text=True,
                         timeout=120)
    streams = {}
    for line in run.stdout.splitlines():
        f = line.split()
        if f[0] != "es":
            continue
        streams.setdefault(int(f[1]), []).append({
            "dts": int(f[3]), "cts": int(f[5]), "size": int(f[7]), "rap": int(f[9]),
            "md5": f[11], "err": f[13] if len(f) > 13 else None})
    return run, streams


RANGE = (1.0, 2.0)
# Rebuffering holds a stream may take on a busy machine, each moving its later units on.
MAX_HOLDS = 3


def compare(label, run, streams, tracks, ranged=False):
    failures = []
    if run.returncode != 0:
        return ["%s: exit %d: %s" % (label, run.returncode, run.stderr.strip())]
    if not streams:
        return ["%s: no units" % label]
    for es, units in sorted(streams.items()):
        track = tracks.get(es)
        if track is None:
            failures.append("%s: es %d is no track of the file" % (label, es))
            continue
        want = track["units"]
        if ranged:
            if len(want) < 3:
                continue  # scene and object descriptor streams come whole from the IOD
            starts = [i for i, w in enumerate(want) if w[1] == units[0]["md5"]]
            if not starts:
                failures.append("%s: es %d starts with no sample of the file" % (label, es))
                continue
            start = starts[0]
            scale = track["timescale"]
            times = sorted(w[3] for w in want)
            run_want = want[start:start + len(units)]
            first_time = want[start][3] / scale
            last_time = max(w[3] for w in run_want) / scale
            step = max(b - a for a, b in zip(times, times[1:])) / scale
            reaches = min(RANGE[1], times[-1] / scale)
            syncs = [w[3] / scale for w in want if w[2] and w[3] / scale <= RANGE[0] + 0.0005]
            expected_start = max(syncs) if syncs else times[0] / scale
            where = "the sync sample at"
            if track["handler"] == "soun":
                # A sound starts a unit earlier: the decoder completes the first heard frame
                # with the one before it.
                earlier = [t / scale for t in times if t / scale < expected_start - 0.0005]
                if earlier:
                    expected_start = max(earlier)
                    where = "the unit before the one playing at"
            if abs(first_time - expected_start) > 0.0005:
                failures.append("%s: es %d starts at %.3f s, not at %s %.3f s" %
                                (label, es, first_time, where, expected_start))
            if not reaches - step - 0.001 <= last_time <= RANGE[1] + step:
                failures.append("%s: es %d ends at %.3f s (the range %s, the file %.3f s)" % (
                    label, es, last_time, RANGE, times[-1] / scale))
            want = run_want
        if len(units) != len(want):
            failures.append("%s: es %d: %d units, the file has %d" % (label, es, len(units),
                                                                      len(want)))
        first = want[0][3] if want else 0
        last_dts = None
        # Composition times lie on the stream's play-out line: a rebuffering hold on a busy
        # machine moves every later unit on by the hold's length, never back. Within a stretch
        # between holds they follow the samples to the millisecond; a stream has few holds.
        offset = None
        holds = 0
        for n, (got, (size, md5, sync, cts)) in enumerate(zip(units, want)):
            where = "%s: es %d unit %d" % (label, es, n)
            if (got["size"], got["md5"]) != (size, md5):
                failures.append("%s: size %d md5 %s, sample %d %s" % (where, got["size"],
                                                                      got["md5"], size, md5))
                break
            if got["rap"] != sync:
                failures.append("%s: rap %d, sync %d" % (where, got["rap"], sync))
            ms = (cts - first) * 1000 / track["timescale"]
            off = got["cts"] - ms
            if offset is None and abs(off) > 1:
                failures.append("%s: cts %d, sample %.1f ms" % (where, got["cts"], ms))
            elif offset is not None and abs(off - offset) > 1:
                holds += 1
                if off < offset or holds > MAX_HOLDS:
                    failures.append("%s: cts %d, sample %.1f ms (%.1f ms on before it)" %
                                    (where, got["cts"], ms, offset))
            if offset is None or abs(off - offset) > 1:
                offset = off
            if got["dts"] > got["cts"] or (last_dts is not None and got["dts"] < last_dts):
                failures.append("%s: dts %d (cts %d, previous %s)" % (where, got["dts"],
                                                                      got["cts"], last_dts))
            last_dts = got["dts"]
            if got["err"]:
                failures.append("%s: err %s" % (where, got["err"]))
    return failures


def serve(folder):
    server = subprocess.Popen([TOOL, "serve", folder], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    m = re.match(r"serve (rtsp://127\.0\.0\.1:\d+/)", line)
    if not m:
        server.kill()
        raise SystemExit("serve did not start: %r" % line)
    return server, m.group(1)


class proxy:
    """Passes RTSP connections on to the server and records the requests' methods."""

    def __init__(self, port):
        self.methods = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.target = port
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            upstream = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self.pipe, args=(client, upstream, True), daemon=True).start()
            threading.Thread(target=self.pipe, args=(upstream, client, False), daemon=True).start()

    def pipe(self, source, sink, requests):
        buffered = b""
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if not data:
                for s in (source, sink):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            sink.sendall(data)
            if not requests:
                continue
            buffered += data
            while buffered:
                if buffered[:1] == b"$":
                    if len(buffered) < 4 or len(buffered) < 4 + struct.unpack(
                            "!H", buffered[2:4])[0]:
                        break
                    buffered = buffered[4 + struct.unpack("!H", buffered[2:4])[0]:]
                    continue
                end = buffered.find(b"\r\n\r\n")
                if end < 0:
                    break
                self.methods.append(buffered[:buffered.find(b" ")].decode())
                buffered = buffered[end + 4:]


def describe(base, name):
    with socket.create_connection(("127.0.0.1", int(base.split(":")[2].rstrip("/")))) as s:
        s.sendall(("DESCRIBE %s%s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % (base, name)).encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += s.recv(65536)
        head, body = answer.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"content-length: (\d+)", head).group(1))
        while len(body) < length:
            body += s.recv(65536)
        content_base = re.search(rb"content-base: (\S+)", head).group(1).decode()
        return body.decode(), content_base


def main():
    folder = tempfile.mkdtemp(prefix="kemro-rtspdump-")
    failures = []
    try:
        for name in FILES + MORE_FILES:
            shutil.copy(os.path.join(DATA, name), folder)
        odd = os.path.join(folder, "a b#1", "~\u00e9%41?.mp4")
        os.mkdir(os.path.dirname(odd))
        shutil.copy(os.path.join(DATA, FILES[0]), odd)
        server, base = serve(folder)
        try:
            # The description as a data: URL, its control URLs absolute on the proxy's port.
            relay = proxy(int(base.split(":")[2].rstrip("/")))
            sdp, content_base = describe(base, os.path.basename(FILES[0]))
            content_base = content_base.replace(base.split("/")[2],
                                                "127.0.0.1:%d" % relay.port)
            sdp = re.sub(r"a=control:(\S+)", lambda m: "a=control:" + content_base + m.group(1),
                         sdp)
            data_url = "data:application/sdp;base64," + base64.b64encode(sdp.encode()).decode()

            jobs = []
            with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
                for name in FILES:
                    path = os.path.join(folder, os.path.basename(name))
                    url = base + os.path.basename(name)
                    for label, args in (("local", (path,)), ("tcp", (url,)),
                                        ("udp", (url, "--udp"))):
                        jobs.append((name, label, pool.submit(dump, *args)))
                jobs.append((FILES[0], "data: URL", pool.submit(dump, data_url)))
                jobs.append((FILES[0], "odd name", pool.submit(dump, odd)))
                for name in MORE_FILES:
                    jobs.append((name, "local", pool.submit(
                        dump, os.path.join(folder, os.path.basename(name)))))
                for name in FILES:
                    path = os.path.join(folder, os.path.basename(name))
                    jobs.append((name, "range", pool.submit(
                        dump, path, "--play-range", "%g-%g" % RANGE)))
                tracks = {name: samples_of(os.path.join(DATA, name))
                          for name in FILES + MORE_FILES}
                for name, label, job in jobs:
                    run, streams = job.result()
                    failures += compare("%s %s" % (name, label), run, streams, tracks[name],
                                        label == "range")
                    print("%s %s: %s" % (name, label, ", ".join(
                        "es %d %d units" % (es, len(u)) for es, u in sorted(streams.items()))))
            if "DESCRIBE" in relay.methods or "SETUP" not in relay.methods:
                failures.append("data: URL: the server saw %s" % relay.methods)
            print("data: URL requests: %s" % " ".join(relay.methods))
        finally:
            server.terminate()
            server.wait(timeout=30)
    finally:
        shutil.rmtree(folder)
    if failures:
        print("\n".join(failures[:60]))
        sys.exit(1)
    print("every unit as the file stores it")


main()
