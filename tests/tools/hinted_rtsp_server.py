#!/usr/bin/python3
"""A small RTSP/RTP server that replays MP4 files with RTP hint tracks, as a peer of the player
that owes nothing to the player's own server.

usage: hinted_rtsp_server.py [--host 127.0.0.1] [--port N] [--print-sdp] [-v] FILE.mp4 ...

Each FILE is served at rtsp://HOST:PORT/BASENAME and, for NAME.hinted.mp4, also at /NAME.mp4.
Once it listens it prints "serve rtsp://HOST:PORT/" on standard output. --print-sdp prints what
DESCRIBE would answer for each file and exits.

What it sends comes only from the file: the SDP that the hinting tool stored in it (the movie's
udta/hnti/'rtp ' text and each hint track's udta/hnti/'sdp ' text), and the RTP packets that the
hint samples describe (ISO/IEC 14496-12, RTP hint track format): each hint sample holds packet
entries; each packet entry holds the RTP header fields and constructors that copy bytes from the
entry itself, from a sample of the media track (or of the hint track), or from a sample
description. Packets leave in real time, at their transmission times (hint sample time plus the
packet's relative time), over interleaved TCP or UDP as the client's SETUP asks.

Methods: OPTIONS, DESCRIBE, SETUP, PLAY (Range npt=X-, answered with Range and RTP-Info),
PAUSE, TEARDOWN, GET_PARAMETER and SET_PARAMETER (keep-alives). Standard library only.
"""

import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

VERBOSE = False
STARTED = time.monotonic()


def log(text):
    if VERBOSE:
        sys.stderr.write("hinted-rtsp %.3f: %s\n" % (time.monotonic() - STARTED, text))
        sys.stderr.flush()


class FormatError(Exception):
    pass


# ---- the MP4 file ------------------------------------------------------------------------------

def boxes(data, start, end):
    """The boxes between start and end: (type, payload start, payload end). A box that claims
    more than its parent holds ends the list."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, pos)
        header = 8
        if size == 1:
            if pos + 16 > end:
                return
            size = struct.unpack_from(">Q", data, pos + 8)[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            return
        yield kind, pos + header, pos + size
        pos += size


def child(data, start, end, *path):
    """The payload range of the first box along path, or None."""
    for kind in path:
        for found, payload, stop in boxes(data, start, end):
            if found == kind:
                start, end = payload, stop
                break
        else:
            return None
    return start, end


class Track:
    def __init__(self):
        self.track_id = 0
        self.handler = b""
        self.timescale = 1
        self.entries = []        # each sample entry, whole (size and type included)
        self.samples = []        # (file offset, size, decoding time in the track's timescale)
        self.sync = None         # set of sample indexes (0-based) that are sync; None: all are
        self.hint_refs = []      # the track ids of the 'hint' track reference
        self.sdp = ""            # the hint track's stored media description

    def sample_bytes(self, data, number):
        """The bytes of sample number (1-based)."""
        if number < 1 or number > len(self.samples):
            raise FormatError("sample %d of track %d does not exist" % (number, self.track_id))
        offset, size, _ = self.samples[number - 1]
        if offset + size > len(data):
            raise FormatError("sample %d of track %d lies outside the file"
                              % (number, self.track_id))
        return data[offset:offset + size]


def full_box_payload(start):
    return start + 4  # version and flags


def read_sample_table(data, track, start, end):
    """Sample offsets, sizes and times from stsz/stz2, stsc, stco/co64, stts and stss."""
    sizes = []
    stsz = child(data, start, end, b"stsz")
    stz2 = child(data, start, end, b"stz2")
    if stsz:
        p = full_box_payload(stsz[0])
        constant, count = struct.unpack_from(">II", data, p)
        if constant:
            if count > len(data):
                raise FormatError("more samples than bytes")
            sizes = [constant] * count
        else:
            if p + 8 + 4 * count > stsz[1]:
                raise FormatError("stsz shorter than its count")
            sizes = list(struct.unpack_from(">%dI" % count, data, p + 8))
    elif stz2:
        p = full_box_payload(stz2[0])
        field = data[p + 3]
        count = struct.unpack_from(">I", data, p + 4)[0]
        p += 8
        if field == 16:
            if p + 2 * count > stz2[1]:
                raise FormatError("stz2 shorter than its count")
            sizes = list(struct.unpack_from(">%dH" % count, data, p))
        elif field == 8:
            if p + count > stz2[1]:
                raise FormatError("stz2 shorter than its count")
            sizes = list(data[p:p + count])
        elif field == 4:
            if p + (count + 1) // 2 > stz2[1]:
                raise FormatError("stz2 shorter than its count")
            for i in range(count):
                byte = data[p + i // 2]
                sizes.append(byte >> 4 if i % 2 == 0 else byte & 15)
        else:
            raise FormatError("stz2 field size %d" % field)
    count = len(sizes)

    chunks = []
    stco = child(data, start, end, b"stco")
    co64 = child(data, start, end, b"co64")
    if stco:
        p = full_box_payload(stco[0])
        n = struct.unpack_from(">I", data, p)[0]
        if p + 4 + 4 * n > stco[1]:
            raise FormatError("stco shorter than its count")
        chunks = list(struct.unpack_from(">%dI" % n, data, p + 4))
    elif co64:
        p = full_box_payload(co64[0])
        n = struct.unpack_from(">I", data, p)[0]
        if p + 4 + 8 * n > co64[1]:
            raise FormatError("co64 shorter than its count")
        chunks = list(struct.unpack_from(">%dQ" % n, data, p + 4))

    runs = []
    stsc = child(data, start, end, b"stsc")
    if stsc:
        p = full_box_payload(stsc[0])
        n = struct.unpack_from(">I", data, p)[0]
        if p + 4 + 12 * n > stsc[1]:
            raise FormatError("stsc shorter than its count")
        runs = [struct.unpack_from(">II", data, p + 4 + 12 * i) for i in range(n)]

    offsets = []
    for index, chunk_offset in enumerate(chunks):
        number = index + 1
        per_chunk = 0
        for first, samples in runs:
            if first <= number:
                per_chunk = samples
        at = chunk_offset
        for _ in range(per_chunk):
            if len(offsets) == count:
                break
            offsets.append(at)
            at += sizes[len(offsets) - 1]
        if len(offsets) == count:
            break
    if len(offsets) < count:
        raise FormatError("track %d: chunks hold fewer samples than stsz" % track.track_id)

    times = []
    stts = child(data, start, end, b"stts")
    if stts:
        p = full_box_payload(stts[0])
        n = struct.unpack_from(">I", data, p)[0]
        if p + 4 + 8 * n > stts[1]:
            raise FormatError("stts shorter than its count")
        t = 0
        for i in range(n):
            repeat, delta = struct.unpack_from(">II", data, p + 4 + 8 * i)
            for _ in range(min(repeat, count - len(times))):
                times.append(t)
                t += delta
    while len(times) < count:
        times.append(times[-1] if times else 0)

    track.samples = list(zip(offsets, sizes, times))
    stss = child(data, start, end, b"stss")
    if stss:
        p = full_box_payload(stss[0])
        n = struct.unpack_from(">I", data, p)[0]
        if p + 4 + 4 * n > stss[1]:
            raise FormatError("stss shorter than its count")
        track.sync = {number - 1 for number in struct.unpack_from(">%dI" % n, data, p + 4)}


def read_track(data, start, end):
    track = Track()
    tkhd = child(data, start, end, b"tkhd")
    if not tkhd:
        raise FormatError("a track without tkhd")
    version = data[tkhd[0]]
    track.track_id = struct.unpack_from(">I", data, tkhd[0] + (20 if version == 1 else 12))[0]
    hint = child(data, start, end, b"tref", b"hint")
    if hint:
        n = (hint[1] - hint[0]) // 4
        track.hint_refs = list(struct.unpack_from(">%dI" % n, data, hint[0]))
    mdia = child(data, start, end, b"mdia")
    if not mdia:
        raise FormatError("a track without mdia")
    mdhd = child(data, mdia[0], mdia[1], b"mdhd")
    hdlr = child(data, mdia[0], mdia[1], b"hdlr")
    if not mdhd or not hdlr:
        raise FormatError("a track without mdhd or hdlr")
    version = data[mdhd[0]]
    track.timescale = struct.unpack_from(">I", data, mdhd[0] + (20 if version == 1 else 12))[0]
    if track.timescale == 0:
        raise FormatError("track %d has timescale 0" % track.track_id)
    track.handler = data[hdlr[0] + 8:hdlr[0] + 12]
    stbl = child(data, mdia[0], mdia[1], b"minf", b"stbl")
    if not stbl:
        raise FormatError("a track without a sample table")
    stsd = child(data, stbl[0], stbl[1], b"stsd")
    if stsd:
        for _, payload, stop in boxes(data, stsd[0] + 8, stsd[1]):
            header = 16 if data[payload - 8:payload - 4] == b"\0\0\0\1" else 8
            track.entries.append(data[payload - header:stop])
    read_sample_table(data, track, stbl[0], stbl[1])
    sdp = child(data, start, end, b"udta", b"hnti", b"sdp ")
    if sdp:
        track.sdp = data[sdp[0]:sdp[1]].decode("utf-8", "replace")
    return track


class Packet:
    __slots__ = ("send", "timestamp", "sequence", "first", "second", "payload", "sample")

    def __init__(self, send, timestamp, sequence, first, second, payload, sample):
        self.send = send            # transmission time, seconds of presentation time
        self.timestamp = timestamp  # RTP time before the random session offset
        self.sequence = sequence    # RTP sequence number before the random session offset
        self.first = first          # RTP header byte 0 (version, padding, extension)
        self.second = second        # RTP header byte 1 (marker, payload type)
        self.payload = payload
        self.sample = sample        # index of the hint sample it came from


class HintTrack:
    """One RTP stream: the packets of a hint track, in order, and its stored SDP."""

    def __init__(self, movie, track):
        self.track = track
        self.control = ""
        self.sdp_lines = [line for line in track.sdp.replace("\r\n", "\n").split("\n") if line]
        for line in self.sdp_lines:
            if line.startswith("a=control:"):
                self.control = line[len("a=control:"):].strip()
        if not self.control:
            # A media description without its own control URL could not be set up alone.
            self.control = "trackID=%d" % track.track_id
            self.sdp_lines.append("a=control:" + self.control)
        if not track.entries or track.entries[0][4:8] != b"rtp ":
            raise FormatError("hint track %d has no 'rtp ' sample entry" % track.track_id)
        entry = track.entries[0]
        # 'rtp ' sample entry: the sample entry header (size, type, 6 reserved, data reference
        # index), hint track version, highest compatible version, largest packet, then boxes:
        # 'tims' the RTP clock rate, 'tsro' an offset for every RTP time, 'snro' one for every
        # sequence number.
        self.clock = track.timescale
        self.time_offset = 0
        self.sequence_offset = 0
        for kind, payload, stop in boxes(entry, 24, len(entry)):
            if kind == b"tims" and stop - payload >= 4:
                self.clock = struct.unpack_from(">I", entry, payload)[0] or track.timescale
            elif kind == b"tsro" and stop - payload >= 4:
                self.time_offset = struct.unpack_from(">i", entry, payload)[0]
            elif kind == b"snro" and stop - payload >= 4:
                self.sequence_offset = struct.unpack_from(">i", entry, payload)[0]
        self.packets = []
        self.first_packet_of_sample = []
        for index in range(len(track.samples)):
            self.first_packet_of_sample.append(len(self.packets))
            self.read_hint_sample(movie, index)

    def rtp_time(self, track_time):
        """A time of the hint track's timescale on the RTP clock."""
        if self.clock == self.track.timescale:
            return track_time
        return track_time * self.clock // self.track.timescale

    def read_hint_sample(self, movie, index):
        track = self.track
        sample = track.sample_bytes(movie.data, index + 1)
        decode_time = track.samples[index][2]
        if len(sample) < 4:
            raise FormatError("hint sample %d of track %d is too short" % (index + 1,
                                                                          track.track_id))
        count = struct.unpack_from(">H", sample, 0)[0]
        pos = 4
        for _ in range(count):
            if pos + 12 > len(sample):
                raise FormatError("packet entry beyond hint sample %d" % (index + 1))
            # relative time; the header's first bits (P, X), then M and payload type; the
            # sequence seed; 13 reserved bits, extra, B-frame and repeat flags; constructors.
            relative, first, second, seed, flags, entries = struct.unpack_from(
                ">iBBHHH", sample, pos)
            pos += 12
            extra_time = 0
            if flags & 4:
                if pos + 4 > len(sample):
                    raise FormatError("extra information beyond hint sample %d" % (index + 1))
                length = struct.unpack_from(">I", sample, pos)[0]
                if length < 4 or pos + length > len(sample):
                    raise FormatError("bad extra information length %d" % length)
                for kind, payload, stop in boxes(sample, pos + 4, pos + length):
                    if kind == b"rtpo" and stop - payload >= 4:
                        extra_time = struct.unpack_from(">i", sample, payload)[0]
                pos += length
            payload = bytearray()
            for _ in range(entries):
                if pos + 16 > len(sample):
                    raise FormatError("constructor beyond hint sample %d" % (index + 1))
                payload += self.construct(movie, sample[pos:pos + 16])
                pos += 16
            send = (decode_time + relative) / track.timescale
            self.packets.append(Packet(send, self.rtp_time(decode_time) + extra_time,
                                       seed, first & 0x30, second, bytes(payload), index))

    def source_track(self, movie, reference):
        if reference == -1:
            return self.track
        refs = self.track.hint_refs
        # Indexes count from 0; a writer that counts from 1 still finds its track.
        if 0 <= reference < len(refs):
            return movie.track(refs[reference])
        if reference == len(refs) and refs:
            return movie.track(refs[-1])
        raise FormatError("hint track %d refers to track reference %d of %d"
                          % (self.track.track_id, reference, len(refs)))

    def construct(self, movie, constructor):
        kind = constructor[0]
        if kind == 0:  # no-op
            return b""
        if kind == 1:  # immediate: a count and up to 14 bytes
            count = constructor[1]
            if count > 14:
                raise FormatError("immediate constructor of %d bytes" % count)
            return constructor[2:2 + count]
        reference = struct.unpack_from(">b", constructor, 1)[0]
        length = struct.unpack_from(">H", constructor, 2)[0]
        if kind == 2:  # sample data
            number, offset, per_block, samples_per_block = struct.unpack_from(
                ">IIHH", constructor, 4)
            source = self.source_track(movie, reference)
            data = source.sample_bytes(movie.data, number)
            # For compressed audio a writer may count the offset in blocks of samples; the
            # hinted files here only count bytes (both fields 0 or 1).
            if samples_per_block > 1 and per_block > 0:
                offset = offset // samples_per_block * per_block
            if offset + length > len(data):
                raise FormatError("sample constructor beyond sample %d of track %d"
                                  % (number, source.track_id))
            return data[offset:offset + length]
        if kind == 3:  # sample description data
            description, offset = struct.unpack_from(">II", constructor, 4)
            source = self.source_track(movie, reference)
            if description < 1 or description > len(source.entries):
                raise FormatError("sample description %d of track %d does not exist"
                                  % (description, source.track_id))
            entry = source.entries[description - 1]
            if offset + length > len(entry):
                raise FormatError("description constructor beyond its sample description")
            return entry[offset:offset + length]
        raise FormatError("constructor type %d" % kind)

    def start_index(self, seconds):
        """The packet to start from for a play from seconds: the first of the last sync sample
        at or before that time (all samples are sync without an stss box)."""
        start = 0
        for index, (_, _, decode_time) in enumerate(self.track.samples):
            if decode_time / self.track.timescale > seconds + 1e-9:
                break
            if self.track.sync is None or index in self.track.sync:
                start = index
        return self.first_packet_of_sample[start] if self.first_packet_of_sample else 0


class Movie:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        with open(path, "rb") as f:
            self.data = f.read()
        data = self.data
        moov = child(data, 0, len(data), b"moov")
        if not moov:
            raise FormatError("%s has no moov box" % path)
        mvhd = child(data, moov[0], moov[1], b"mvhd")
        if not mvhd:
            raise FormatError("%s has no mvhd box" % path)
        version = data[mvhd[0]]
        if version == 1:
            timescale, duration = struct.unpack_from(">IQ", data, mvhd[0] + 20)
        else:
            timescale, duration = struct.unpack_from(">II", data, mvhd[0] + 12)
        self.duration = duration / timescale if timescale else 0.0
        self.tracks = {}
        for kind, payload, stop in boxes(data, moov[0], moov[1]):
            if kind == b"trak":
                track = read_track(data, payload, stop)
                self.tracks[track.track_id] = track
        # The movie's own SDP lines: udta/hnti/'rtp ' holds a description format ('sdp ') and
        # the text.
        self.session_lines = []
        rtp = child(data, moov[0], moov[1], b"udta", b"hnti", b"rtp ")
        if rtp and data[rtp[0]:rtp[0] + 4] == b"sdp ":
            text = data[rtp[0] + 4:rtp[1]].decode("utf-8", "replace")
            self.session_lines = [line for line in text.replace("\r\n", "\n").split("\n")
                                  if line]
        self.streams = [HintTrack(self, track) for track in self.tracks.values()
                        if track.handler == b"hint"]
        if not self.streams:
            raise FormatError("%s has no RTP hint track" % path)
        for stream in self.streams:
            if stream.packets:
                last = stream.track.samples[-1][2] / stream.track.timescale
                self.duration = max(self.duration, last)

    def track(self, track_id):
        if track_id not in self.tracks:
            raise FormatError("track %d does not exist" % track_id)
        return self.tracks[track_id]

    def stream(self, control):
        for stream in self.streams:
            if stream.control == control:
                return stream
        return None

    def sdp(self, session_id):
        """The stored SDP, completed into a whole description for DESCRIBE.

        The hinting tool stores only the lines that describe the content: the movie's b= and a=
        lines and each hint track's media description. A description on the wire needs more,
        so this adds, each only when the stored text lacks it:
          v=0, o= and s= (RFC 4566 requires them first, in this order: version, origin with a
          session id and version, and a name, here the file's);
          c=IN IP4 0.0.0.0 (a connection line per session or per media is required; the address
          is unspecified because the streams' addresses come from SETUP);
          t=0 0 (required; the session is not bound in time);
          a=range:npt=0-DURATION (the length, without which a client cannot tell a file from a
          live session, know when it has played to the end, or seek).
        Lines are put in the order RFC 4566 fixes (v o s i u e p c b t r z k a); the stored
        lines keep their own order within each kind, and the media descriptions follow as stored.
        No session-level a=control is added: the hinting tool gives each stream a control URL of
        its own and none for the whole, so each stream may be set up and played on its own (a
        client may still put them in one RTSP session by its Session header).
        """
        order = "vosiuepcbtrzka"
        stored = {}
        for line in self.session_lines:
            stored.setdefault(line[:1], []).append(line)
        added = {
            "v": ["v=0"],
            "o": ["o=- %d 1 IN IP4 127.0.0.1" % session_id],
            "s": ["s=%s" % self.name],
            "c": ["c=IN IP4 0.0.0.0"],
            "t": ["t=0 0"],
        }
        lines = []
        for kind in order:
            lines += stored.get(kind) or added.get(kind, [])
        if not any(line.startswith("a=range:") for line in self.session_lines):
            lines.append("a=range:npt=0-%.3f" % self.duration)
        lines += [line for line in self.session_lines if line[:1] not in order]
        for stream in self.streams:
            lines += stream.sdp_lines
        return "".join(line + "\r\n" for line in lines)


# ---- RTCP ---------------------------------------------------------------------------------------

NTP_EPOCH = 2208988800


def sender_report(ssrc, rtp_time, packets, octets, bye=False):
    now = time.time() + NTP_EPOCH
    seconds = int(now)
    fraction = int((now - seconds) * (1 << 32)) & 0xFFFFFFFF
    report = struct.pack(">BBHIIIIII", 0x80, 200, 6, ssrc, seconds & 0xFFFFFFFF, fraction,
                         rtp_time & 0xFFFFFFFF, packets & 0xFFFFFFFF, octets & 0xFFFFFFFF)
    if bye:
        report += struct.pack(">BBHI", 0x81, 203, 1, ssrc)
    return report


# ---- sessions -----------------------------------------------------------------------------------

class Connection:
    """One RTSP connection: writes of answers and of interleaved frames never interleave."""

    def __init__(self, sock, address):
        self.sock = sock
        self.address = address
        self.lock = threading.Lock()
        self.open = True

    def write(self, data):
        with self.lock:
            if not self.open:
                return False
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                self.open = False
                return False


class Output:
    """Where a stream's packets go: interleaved channels of a connection or UDP ports."""

    def __init__(self, stream, connection, interleaved=None, client_ports=None):
        self.stream = stream
        self.connection = connection
        self.interleaved = interleaved
        self.client_ports = client_ports
        self.ssrc = random.getrandbits(32)
        self.sequence_base = random.getrandbits(16)
        self.time_base = random.getrandbits(32)
        self.cursor = 0          # the next packet to send
        self.sent = 0
        self.octets = 0
        self.rtp = self.rtcp = None
        if client_ports:
            self.rtp, self.rtcp = udp_pair()

    def server_ports(self):
        return self.rtp.getsockname()[1], self.rtcp.getsockname()[1]

    def sequence(self, packet):
        return (packet.sequence + self.stream.sequence_offset + self.sequence_base) & 0xFFFF

    def timestamp(self, rtp_time):
        return (rtp_time + self.stream.time_offset + self.time_base) & 0xFFFFFFFF

    def send(self, data, control):
        if self.interleaved is not None:
            channel = self.interleaved[1 if control else 0]
            return self.connection.write(struct.pack(">BBH", 0x24, channel, len(data)) + data)
        port = self.client_ports[1 if control else 0]
        try:
            (self.rtcp if control else self.rtp).sendto(data, (self.connection.address[0], port))
        except OSError:
            pass  # a datagram the client does not take is lost, as on any network
        return True

    def close(self):
        for sock in (self.rtp, self.rtcp):
            if sock:
                sock.close()


def udp_pair():
    """Two UDP sockets on consecutive ports, the first even, on the server's address."""
    for _ in range(64):
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind((SERVER_HOST, 0))
        port = rtp.getsockname()[1]
        if port % 2 == 0 and port < 65535:
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind((SERVER_HOST, port + 1))
                return rtp, rtcp
            except OSError:
                rtcp.close()
        rtp.close()
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.bind((SERVER_HOST, 0))
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp.bind((SERVER_HOST, 0))
    return rtp, rtcp


class Session:
    TIMEOUT = 60

    def __init__(self, movie):
        self.id = "%016d" % random.randrange(10 ** 15, 10 ** 16)
        self.movie = movie
        self.outputs = {}        # control -> Output, in set-up order
        self.position = 0.0      # where a PLAY without Range goes on from
        self.lock = threading.Lock()
        self.sender = None
        self.stop_sending = threading.Event()
        self.last_seen = time.monotonic()
        self.playing_since = None  # (monotonic time, npt) while playing

    def touch(self):
        self.last_seen = time.monotonic()

    def now(self):
        """The presentation time the session stands at."""
        if self.playing_since is None:
            return self.position
        wall, npt = self.playing_since
        return min(npt + time.monotonic() - wall, self.movie.duration)

    def halt(self):
        """Stops sending and keeps the position."""
        sender = self.sender
        if sender is not None:
            self.stop_sending.set()
            if sender is not threading.current_thread():
                sender.join()
        self.position = self.now()
        self.playing_since = None
        self.sender = None
        self.stop_sending = threading.Event()

    def play(self, start, new_outputs):
        """Starts sending from start (npt seconds). Streams set up since the last PLAY, and all
        of them after a Range, start from the sync sample at or before start; the others go on
        from their next packet. Returns the RTP-Info entries."""
        info = []
        for control, output in self.outputs.items():
            if output in new_outputs:
                output.cursor = output.stream.start_index(start)
            packets = output.stream.packets
            sequence = self.outputs[control].sequence(packets[output.cursor]) \
                if output.cursor < len(packets) else output.sequence_base
            rtptime = output.timestamp(round(start * output.stream.clock))
            info.append((control, sequence, rtptime))
        self.position = start
        self.playing_since = (time.monotonic(), start)
        stop = self.stop_sending
        self.sender = threading.Thread(target=self.send, args=(start, stop), daemon=True)
        return info

    def send(self, start, stop):
        wall = time.monotonic()
        outputs = list(self.outputs.values())
        next_report = {id(output): 0.0 for output in outputs}
        finished = False
        while not stop.is_set():
            # The stream whose next packet is due first.
            due = None
            for output in outputs:
                packets = output.stream.packets
                if output.cursor < len(packets):
                    at = packets[output.cursor].send
                    if due is None or at < due[0]:
                        due = (at, output)
            if due is None:
                finished = True
                break
            at, output = due
            delay = wall + (at - start) - time.monotonic()
            if delay > 0 and stop.wait(delay):
                break
            packet = output.stream.packets[output.cursor]
            output.cursor += 1
            elapsed = time.monotonic() - wall
            if elapsed >= next_report[id(output)]:
                next_report[id(output)] = elapsed + 5.0
                self.report(output, start + elapsed)
            header = struct.pack(">BBHII", 0x80 | packet.first, packet.second,
                                 output.sequence(packet), output.timestamp(packet.timestamp),
                                 output.ssrc)
            if not output.send(header + packet.payload, False):
                break
            output.sent += 1
            output.octets += len(packet.payload)
        if finished:
            # The end: a last report with a BYE for each stream tells the client no more comes.
            # It leaves a moment after the last packet, for a datagram on the RTCP port could
            # otherwise overtake the last ones on the RTP port.
            if not stop.wait(0.5):
                for output in outputs:
                    self.report(output, start + time.monotonic() - wall, bye=True)
        log("session %s: sending ends" % self.id)

    def report(self, output, npt, bye=False):
        rtp_time = output.timestamp(round(npt * output.stream.clock))
        output.send(sender_report(output.ssrc, rtp_time, output.sent, output.octets, bye), True)

    def close(self):
        self.halt()
        for output in self.outputs.values():
            output.close()


class Server:
    def __init__(self, movies, host, port):
        self.movies = movies     # served name -> Movie
        self.sessions = {}
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(16)
        self.host, self.port = self.listener.getsockname()

    def serve(self):
        threading.Thread(target=self.expire, daemon=True).start()
        while True:
            sock, address = self.listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.converse, args=(Connection(sock, address),),
                             daemon=True).start()

    def expire(self):
        """Ends sessions that have not been heard of for their time-out."""
        while True:
            time.sleep(2)
            now = time.monotonic()
            with self.lock:
                old = [s for s in self.sessions.values() if now - s.last_seen > Session.TIMEOUT]
                for session in old:
                    del self.sessions[session.id]
            for session in old:
                log("session %s times out" % session.id)
                session.close()

    # -- the connection --

    def converse(self, connection):
        buffer = bytearray()
        sock = connection.sock
        try:
            while True:
                message = self.next_message(sock, buffer, connection)
                if message is None:
                    break
                self.answer(connection, *message)
        except OSError:
            pass
        finally:
            connection.open = False
            with self.lock:
                gone = [s for s in self.sessions.values()
                        if any(o.connection is connection and o.interleaved is not None
                               for o in s.outputs.values())]
                for session in gone:
                    del self.sessions[session.id]
            for session in gone:
                session.close()
            sock.close()

    def next_message(self, sock, buffer, connection):
        """The next request (method, url, headers, body); interleaved frames from the client
        (its RTCP reports) are read past, and keep its sessions alive."""
        while True:
            if buffer[:1] == b"$":
                if len(buffer) >= 4:
                    length = struct.unpack_from(">H", buffer, 2)[0]
                    if len(buffer) >= 4 + length:
                        channel = buffer[1]
                        del buffer[:4 + length]
                        self.heard_on(connection, channel)
                        continue
            else:
                end = buffer.find(b"\r\n\r\n")
                separator = 4
                if end < 0:
                    end = buffer.find(b"\n\n")
                    separator = 2
                if end >= 0:
                    head = bytes(buffer[:end]).decode("utf-8", "replace")
                    lines = head.replace("\r\n", "\n").split("\n")
                    headers = {}
                    for line in lines[1:]:
                        name, colon, value = line.partition(":")
                        if colon:
                            headers[name.strip().lower()] = value.strip()
                    try:
                        length = int(headers.get("content-length", "0"))
                    except ValueError:
                        length = -1
                    if length < 0 or length > 1 << 16:
                        return None
                    if len(buffer) >= end + separator + length:
                        body = bytes(buffer[end + separator:end + separator + length])
                        del buffer[:end + separator + length]
                        parts = lines[0].split()
                        if len(parts) != 3:
                            parts = ["", "", ""]
                        return parts[0], parts[1], headers, body
            if len(buffer) > 1 << 17:
                return None
            data = sock.recv(65536)
            if not data:
                return None
            buffer += data

    def heard_on(self, connection, channel):
        with self.lock:
            sessions = list(self.sessions.values())
        for session in sessions:
            for output in session.outputs.values():
                if output.connection is connection and output.interleaved is not None and \
                        channel in output.interleaved:
                    session.touch()

    def answer(self, connection, method, url, headers, body):
        log("%s %s" % (method, url))
        reply = {"CSeq": headers.get("cseq", "0"),
                 "Date": time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()),
                 "Server": "hinted-rtsp-check/1.0"}
        after = None
        handler = {"OPTIONS": self.options, "DESCRIBE": self.describe, "SETUP": self.setup,
                   "PLAY": self.play, "PAUSE": self.pause, "TEARDOWN": self.teardown,
                   "GET_PARAMETER": self.keep_alive,
                   "SET_PARAMETER": self.keep_alive}.get(method)
        if handler is None:
            status, content = (405, b"") if method else (400, b"")
            reply["Allow"] = PUBLIC
        else:
            try:
                status, content, after = handler(connection, url, headers, reply)
            except FormatError as error:
                log("error: %s" % error)
                status, content = 500, b""
        text = "RTSP/1.0 %d %s\r\n" % (status, REASONS.get(status, "Error"))
        if content:
            reply["Content-Length"] = str(len(content))
        text += "".join("%s: %s\r\n" % item for item in reply.items()) + "\r\n"
        log("answer " + text.replace("\r\n", " | "))
        connection.write(text.encode("utf-8") + content)
        if after:
            after()

    def resolve(self, url):
        """(movie, the rest of the path after the movie's name) for an rtsp:// URL."""
        if not url.lower().startswith("rtsp://"):
            return None, None
        slash = url.find("/", 7)
        path = url[slash + 1:] if slash >= 0 else ""
        path = path.split("?")[0]
        for name, movie in self.movies.items():
            if path == name or path == name + "/":
                return movie, ""
            if path.startswith(name + "/"):
                return movie, path[len(name) + 1:]
        return None, None

    def session_of(self, headers):
        value = headers.get("session", "").split(";")[0].strip()
        with self.lock:
            session = self.sessions.get(value)
        if session:
            session.touch()
        return session

    # -- the methods --

    def options(self, connection, url, headers, reply):
        reply["Public"] = PUBLIC
        self.session_of(headers)
        return 200, b"", None

    def describe(self, connection, url, headers, reply):
        movie, rest = self.resolve(url)
        if movie is None or rest:
            return 404, b"", None
        base = url.split("?")[0].rstrip("/") + "/"
        reply["Content-Base"] = base
        reply["Content-Type"] = "application/sdp"
        return 200, movie.sdp(random.randrange(1, 1 << 31)).encode("utf-8"), None

    def setup(self, connection, url, headers, reply):
        movie, control = self.resolve(url)
        stream = movie.stream(control) if movie else None
        if stream is None:
            return 404, b"", None
        session = None
        if "session" in headers:
            session = self.session_of(headers)
            if session is None:
                return 454, b"", None
            if session.movie is not movie:
                return 459, b"", None
        transport = None
        for spec in headers.get("transport", "").split(","):
            fields = [field.strip() for field in spec.split(";")]
            protocol = fields[0].upper()
            params = {}
            for field in fields[1:]:
                name, _, value = field.partition("=")
                params[name.lower()] = value
            if "multicast" in params:
                continue
            if protocol == "RTP/AVP/TCP" or (protocol.endswith("/TCP") and
                                             protocol.startswith("RTP/")):
                transport = ("tcp", protocol, params)
                break
            if protocol in ("RTP/AVP", "RTP/AVP/UDP") and "client_port" in params:
                transport = ("udp", protocol, params)
                break
        if transport is None:
            return 461, b"", None
        kind, protocol, params = transport
        if session is None:
            session = Session(movie)
        with session.lock:
            if control in session.outputs:
                old = session.outputs.pop(control)
                old.close()
            if kind == "tcp":
                used = {c for o in session.outputs.values() if o.interleaved
                        for c in o.interleaved}
                if "interleaved" in params:
                    try:
                        low, _, high = params["interleaved"].partition("-")
                        channels = (int(low), int(high) if high else int(low) + 1)
                    except ValueError:
                        return 400, b"", None
                    if not all(0 <= c <= 255 for c in channels):
                        return 400, b"", None
                else:
                    low = 0
                    while low in used or low + 1 in used:
                        low += 2
                    channels = (low, low + 1)
                output = Output(stream, connection, interleaved=channels)
                reply["Transport"] = "%s;unicast;interleaved=%d-%d;ssrc=%08X" % (
                    protocol, channels[0], channels[1], output.ssrc)
            else:
                try:
                    low, _, high = params["client_port"].partition("-")
                    ports = (int(low), int(high) if high else int(low) + 1)
                except ValueError:
                    return 400, b"", None
                if not all(0 < p < 65536 for p in ports):
                    return 400, b"", None
                output = Output(stream, connection, client_ports=ports)
                server = output.server_ports()
                reply["Transport"] = "%s;unicast;client_port=%d-%d;server_port=%d-%d;" \
                    "ssrc=%08X" % (protocol, ports[0], ports[1], server[0], server[1],
                                   output.ssrc)
            output.fresh = True
            session.outputs[control] = output
        with self.lock:
            self.sessions[session.id] = session
        reply["Session"] = "%s;timeout=%d" % (session.id, Session.TIMEOUT)
        return 200, b"", None

    def play(self, connection, url, headers, reply):
        session = self.session_of(headers)
        if session is None:
            return 454, b"", None
        movie, _ = self.resolve(url)
        if movie is not session.movie:
            return 404, b"", None
        with session.lock:
            if not session.outputs:
                return 455, b"", None
            start = None
            value = headers.get("range", "").replace(" ", "")
            if value:
                if not value.startswith("npt="):
                    return 456, b"", None
                first = value[4:].split("-")[0]
                if first and first != "now":
                    try:
                        start = float(first)
                    except ValueError:
                        return 457, b"", None
                    if not 0 <= start <= movie.duration:
                        return 457, b"", None
            fresh = {o for o in session.outputs.values() if getattr(o, "fresh", False)}
            if start is None:
                start = session.now()
            else:
                fresh = set(session.outputs.values())  # a Range starts every stream anew
            session.halt()
            info = session.play(start, fresh)
            for output in session.outputs.values():
                output.fresh = False
            base = url.split("?")[0].rstrip("/")
            entries = []
            for control, sequence, rtptime in info:
                stream_url = base if base.endswith("/" + control) else base + "/" + control
                entries.append("url=%s;seq=%d;rtptime=%d" % (stream_url, sequence, rtptime))
            reply["Range"] = "npt=%.3f-%.3f" % (start, movie.duration)
            reply["RTP-Info"] = ",".join(entries)
            reply["Session"] = session.id
            sender = session.sender
        return 200, b"", sender.start

    def pause(self, connection, url, headers, reply):
        session = self.session_of(headers)
        if session is None:
            return 454, b"", None
        with session.lock:
            session.halt()
        reply["Session"] = session.id
        return 200, b"", None

    def teardown(self, connection, url, headers, reply):
        session = self.session_of(headers)
        if session is None:
            return 454, b"", None
        with self.lock:
            self.sessions.pop(session.id, None)
        with session.lock:
            session.close()
        reply["Session"] = session.id
        return 200, b"", None

    def keep_alive(self, connection, url, headers, reply):
        session = self.session_of(headers)
        if "session" in headers and session is None:
            return 454, b"", None
        if session:
            reply["Session"] = session.id
        return 200, b"", None


PUBLIC = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER"
REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed",
           454: "Session Not Found", 455: "Method Not Valid in This State",
           456: "Header Field Not Valid for Resource", 457: "Invalid Range",
           459: "Aggregate Operation Not Allowed", 461: "Unsupported Transport",
           500: "Internal Server Error"}
SERVER_HOST = "127.0.0.1"


def main():
    global VERBOSE, SERVER_HOST
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--print-sdp", action="store_true")
    parser.add_argument("-v", action="store_true")
    options = parser.parse_args()
    VERBOSE = options.v
    SERVER_HOST = options.host
    movies = {}
    for path in options.files:
        try:
            movie = Movie(path)
        except (FormatError, struct.error, OSError) as error:
            sys.exit("hinted_rtsp_server: %s: %s" % (path, error))
        movies[movie.name] = movie
        if movie.name.endswith(".hinted.mp4"):
            movies[movie.name[:-len(".hinted.mp4")] + ".mp4"] = movie
    if options.print_sdp:
        for path in options.files:
            sys.stdout.write(movies[os.path.basename(path)].sdp(1))
        return
    server = Server(movies, options.host, options.port)
    print("serve rtsp://%s:%d/" % (server.host, server.port), flush=True)
    try:
        server.serve()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
