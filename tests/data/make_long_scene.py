#!/usr/bin/python3
"""Builds a long version of a scene presentation at test time (standard library and ffmpeg).

The scene presentations of m4ff/ last a few seconds. For runs that need minutes (commands over
ten seconds, a minute played in a loop) this writes a new MP4 file from m4ff/NAME.mp4: its scene
and object descriptor tracks, its still-image track, its initial object descriptor and every
track id stay as they are, while its MPEG-4 visual and AAC tracks are replaced by streams
ffmpeg encodes with the same codecs and decoder configuration shape (simple profile at the
original's size and frame rate, AAC-LC at the original's sample rate and channels): a moving
test picture (testsrc2) and a sine tone, SECONDS long.

The scene itself holds no time that ends it early: its MovieTexture loops, its AudioSource and
MediaSensor have no stop time, and it learns the length of the media from the streams. The
presentation therefore lasts as long as its longest track.

The replaced tracks keep the original's track boxes (sample entry, handler, headers) and take
ffmpeg's sample tables (stts, ctts, stss, stsc, stsz) and decoder configuration; only the
durations change. The chunks of every track are written into one new mdat, ordered by time,
and all chunk offsets are rewritten. The original's udta is left out (no track refers to it).

usage: make_long_scene.py SECONDS OUT.mp4 [SOURCE.mp4]
       (SOURCE defaults to m4ff/media_video_audio.mp4 next to this script)

From another script: long_scene(seconds, folder) returns the path of
folder/media_video_audio_<seconds>s.mp4, building it when it is not there yet.
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mp4boxes import boxes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCE = os.path.join(HERE, "m4ff", "media_video_audio.mp4")
CONTAINERS = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf"}
SAMPLE_TABLES = ("stts", "ctts", "stss", "stsc", "stsz")
# The tone of media_video_audio's AAC track.
TONE_HZ = 1000


class Box:
    """One box: its kind and either its raw body or its children."""

    def __init__(self, kind, body=b"", children=None):
        self.kind = kind
        self.body = body
        self.children = children

    def find(self, kind):
        for box in self.children or []:
            if box.kind == kind:
                return box
        return None

    def path(self, *kinds):
        box = self
        for kind in kinds:
            box = box.find(kind) if box is not None else None
        return box

    def encode(self):
        body = self.body if self.children is None else b"".join(c.encode() for c in self.children)
        return struct.pack(">I4s", 8 + len(body), self.kind.encode("latin-1")) + body


def parse(data, start, end):
    out = []
    for kind, body, stop in boxes(data, start, end):
        if stop > end or stop <= body - 8:
            raise ValueError("box %s runs past its parent" % kind)
        if kind in CONTAINERS:
            out.append(Box(kind, children=parse(data, body, stop)))
        else:
            out.append(Box(kind, data[body:stop]))
    return out


# --- Full-box fields -----------------------------------------------------------------------


def full_times(box):
    """(timescale, duration) of an mvhd or mdhd body."""
    if box.body[0] == 1:
        return struct.unpack(">IQ", box.body[20:32])
    return struct.unpack(">II", box.body[12:20])


def set_full_times(box, timescale, duration):
    body = bytearray(box.body)
    if body[0] == 1:
        body[20:32] = struct.pack(">IQ", timescale, duration)
    else:
        if duration >= 1 << 32:
            raise ValueError("duration too long for a version 0 box")
        body[12:20] = struct.pack(">II", timescale, duration)
    box.body = bytes(body)


def track_id(trak):
    tkhd = trak.find("tkhd").body
    return struct.unpack(">I", tkhd[20:24] if tkhd[0] == 1 else tkhd[12:16])[0]


def set_tkhd_duration(trak, duration):
    tkhd = trak.find("tkhd")
    body = bytearray(tkhd.body)
    if body[0] == 1:
        body[28:36] = struct.pack(">Q", duration)
    else:
        body[20:24] = struct.pack(">I", duration)
    tkhd.body = bytes(body)


def handler(trak):
    return trak.path("mdia", "hdlr").body[8:12].decode("latin-1")


# --- Sample tables -------------------------------------------------------------------------


def table(stbl, kind, width):
    """The entries of a sample table box, each a tuple of `width` 32-bit values."""
    box = stbl.find(kind)
    if box is None:
        return None
    count = struct.unpack(">I", box.body[4:8])[0]
    if 8 + count * 4 * width > len(box.body):
        raise ValueError("%s holds fewer entries than it says" % kind)
    values = struct.unpack(">%dI" % (count * width), box.body[8:8 + count * 4 * width])
    return [values[i:i + width] for i in range(0, len(values), width)]


def chunk_offsets(stbl):
    stco = stbl.find("stco")
    if stco is not None:
        return [v[0] for v in table(stbl, "stco", 1)]
    co64 = stbl.find("co64")
    count = struct.unpack(">I", co64.body[4:8])[0]
    return list(struct.unpack(">%dQ" % count, co64.body[8:8 + 8 * count]))


def sample_sizes(stbl):
    body = stbl.find("stsz").body
    size, count = struct.unpack(">II", body[4:12])
    if size != 0:
        return [size] * count
    if 12 + 4 * count > len(body):
        raise ValueError("stsz holds fewer sizes than it says")
    return list(struct.unpack(">%dI" % count, body[12:12 + 4 * count]))


def chunks(stbl, timescale):
    """(file offset, size, time in seconds of its first sample) of every chunk of a track."""
    offsets = chunk_offsets(stbl)
    sizes = sample_sizes(stbl)
    runs = table(stbl, "stsc", 3)
    deltas = [delta for count, delta in table(stbl, "stts", 2) for _ in range(count)]
    out = []
    sample = 0
    clock = 0
    for index, offset in enumerate(offsets):
        number = index + 1
        per_chunk = 0
        for first, samples, _ in runs:
            if first <= number:
                per_chunk = samples
        size = sum(sizes[sample:sample + per_chunk])
        out.append((offset, size, clock / float(timescale or 1)))
        clock += sum(deltas[sample:sample + per_chunk])
        sample += per_chunk
    if sample != len(sizes):
        raise ValueError("the chunks hold %d samples, stsz %d" % (sample, len(sizes)))
    return out


def media_duration(stbl):
    return sum(count * delta for count, delta in table(stbl, "stts", 2))


# --- Descriptors ---------------------------------------------------------------------------


def descriptor_length(data, pos):
    length = 0
    for _ in range(4):
        byte = data[pos]
        pos += 1
        length = (length << 7) | (byte & 0x7F)
        if not byte & 0x80:
            break
    return length, pos


def descriptors(data, start, end):
    """(tag, body bytes) of each descriptor between start and end."""
    out = []
    pos = start
    while pos < end:
        tag = data[pos]
        length, body = descriptor_length(data, pos + 1)
        if body + length > end:
            raise ValueError("descriptor %d runs past its parent" % tag)
        out.append((tag, data[body:body + length]))
        pos = body + length
    return out


def encode_descriptor(tag, body):
    size = len(body)
    length = bytearray([size & 0x7F])
    size >>= 7
    while size:
        length.insert(0, 0x80 | (size & 0x7F))
        size >>= 7
    return bytes([tag]) + bytes(length) + body


def es_descriptor(esds):
    """(fixed fields, sub-descriptors) of the ES descriptor in an esds body."""
    found = descriptors(esds, 4, len(esds))
    if not found or found[0][0] != 0x03:
        raise ValueError("esds holds no ES descriptor")
    body = found[0][1]
    flags = body[2]
    fixed = 3 + (2 if flags & 0x80 else 0)
    if flags & 0x40:
        fixed += 1 + body[fixed]
    if flags & 0x20:
        fixed += 2
    return body[:fixed], descriptors(body, fixed, len(body))


def merged_esds(original, encoded, largest_sample):
    """The original's ES descriptor (ES id, flags, SL configuration) with the decoder
    configuration (object type, bit rates, decoder specific info) of ffmpeg's. ffmpeg leaves
    the decoding buffer size 0; it becomes the largest sample, as encoders commonly write. Its
    AAC configuration ends in an explicit "no SBR" extension, which the original's two-byte
    AAC-LC configuration does not carry; it is cut to the same two bytes."""
    fixed, subs = es_descriptor(original)
    _, new_subs = es_descriptor(encoded)
    config = [body for tag, body in new_subs if tag == 0x04]
    if not config or len(config[0]) < 13:
        raise ValueError("ffmpeg's esds holds no decoder configuration")
    head = bytearray(config[0][:13])
    if head[2:5] == b"\0\0\0":
        head[2:5] = struct.pack(">I", min(largest_sample, 0xFFFFFF))[1:]
    inner_descriptors = descriptors(config[0], 13, len(config[0]))
    if head[0] == 0x40:
        inner_descriptors = [(tag, body[:2] if tag == 0x05 and len(body) > 2 and
                              body[0] >> 3 == 2 else body) for tag, body in inner_descriptors]
    inner = b"".join(encode_descriptor(tag, body) for tag, body in inner_descriptors)
    head = bytes(head)
    dcd = encode_descriptor(0x04, head + inner)
    rest = b"".join(encode_descriptor(tag, body) if tag != 0x04 else dcd for tag, body in subs)
    return original[:4] + encode_descriptor(0x03, fixed + rest)


def replace_esds(stsd, encoded_esds, largest_sample):
    """stsd body with the esds of its one sample entry merged with encoded_esds."""
    body = stsd.body
    count = struct.unpack(">I", body[4:8])[0]
    if count != 1:
        raise ValueError("sample description with %d entries" % count)
    size, kind = struct.unpack(">I4s", body[8:16])
    entry = body[8:8 + size]
    fixed = {b"mp4v": 8 + 78, b"mp4a": 8 + 28}.get(kind)
    if fixed is None:
        raise ValueError("sample entry %r" % kind)
    children = parse(entry, fixed, len(entry))
    for child in children:
        if child.kind == "esds":
            child.body = merged_esds(child.body, encoded_esds, largest_sample)
    new_entry = entry[8:fixed] + b"".join(c.encode() for c in children)
    new_entry = struct.pack(">I4s", 8 + len(new_entry), kind) + new_entry
    return body[:8] + new_entry + body[8 + size:]


def entry_esds(trak):
    stsd = trak.path("mdia", "minf", "stbl", "stsd").body
    size = struct.unpack(">I", stsd[8:12])[0]
    entry = stsd[8:8 + size]
    fixed = {b"mp4v": 8 + 78, b"mp4a": 8 + 28}[entry[4:8]]
    for child in parse(entry, fixed, len(entry)):
        if child.kind == "esds":
            return child.body
    raise ValueError("sample entry without esds")


def object_type(trak):
    """The object type of a track's decoder configuration, None without one."""
    try:
        _, subs = es_descriptor(entry_esds(trak))
    except (KeyError, ValueError):
        return None
    config = [body for tag, body in subs if tag == 0x04]
    return config[0][0] if config and config[0] else None


def visual_size(trak):
    stsd = trak.path("mdia", "minf", "stbl", "stsd").body
    return struct.unpack(">HH", stsd[8 + 32:8 + 36])


def audio_format(trak):
    """(sample rate, channels) of an mp4a track."""
    stsd = trak.path("mdia", "minf", "stbl", "stsd").body
    channels = struct.unpack(">H", stsd[8 + 24:8 + 26])[0]
    rate = struct.unpack(">I", stsd[8 + 32:8 + 36])[0] >> 16
    return rate, channels


# --- Building ------------------------------------------------------------------------------


def encode_media(seconds, width, height, fps, timescale, rate, channels, out,
                 audio_seconds=None):
    """The picture and the tone, both SECONDS long unless AUDIO_SECONDS gives the tone's."""
    if audio_seconds is None:
        audio_seconds = seconds
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y",
         "-t", str(seconds),
         "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%s" % (width, height, fps),
         "-t", str(audio_seconds),
         "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=%d" % (TONE_HZ, rate),
         "-map", "0:v", "-map", "1:a",
         "-c:v", "mpeg4", "-b:v", "300k", "-g", "15", "-bf", "0",
         "-video_track_timescale", str(timescale),
         "-c:a", "aac", "-b:a", "64k", "-ac", str(channels),
         "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "mp4", out],
        check=True)


def set_visual_size(trak, width, height):
    stsd = trak.path("mdia", "minf", "stbl", "stsd")
    body = bytearray(stsd.body)
    body[8 + 32:8 + 36] = struct.pack(">HH", width, height)
    stsd.body = bytes(body)


def set_scene_size(trak, width, height):
    """Rewrites the pixel size of the scene configuration in a scene track's esds: node id
    bits (5), route id bits (5), command stream (1), pixel metric (1), has size (1), then the
    width and height in 16 bits each."""
    stsd = trak.path("mdia", "minf", "stbl", "stsd")
    body = stsd.body
    size, kind = struct.unpack(">I4s", body[8:16])
    entry = body[8:8 + size]
    fixed = 8 + 8
    children = parse(entry, fixed, len(entry))
    for child in children:
        if child.kind != "esds":
            continue
        fixed_fields, subs = es_descriptor(child.body)
        new_subs = []
        for tag, sub in subs:
            if tag == 0x04:
                inner = descriptors(sub, 13, len(sub))
                rewritten = []
                for inner_tag, info in inner:
                    if inner_tag == 0x05 and len(info) >= 6:
                        bits = int.from_bytes(info, "big")
                        total = 8 * len(info)
                        if not (bits >> (total - 13)) & 1:
                            raise ValueError("the scene configuration carries no size")
                        shift = total - 13 - 32
                        bits &= ~(((1 << 32) - 1) << shift)
                        bits |= ((width << 16) | height) << shift
                        info = bits.to_bytes(len(info), "big")
                    rewritten.append((inner_tag, info))
                sub = sub[:13] + b"".join(encode_descriptor(t, b) for t, b in rewritten)
            new_subs.append((tag, sub))
        child.body = child.body[:4] + encode_descriptor(
            0x03, fixed_fields + b"".join(encode_descriptor(t, b) for t, b in new_subs))
    new_entry = entry[8:fixed] + b"".join(c.encode() for c in children)
    new_entry = struct.pack(">I4s", 8 + len(new_entry), kind) + new_entry
    stsd.body = body[:8] + new_entry + body[8 + size:]


def make_long_scene(seconds, out_path, source=DEFAULT_SOURCE, encoded_path=None,
                    fit_scene=False, audio_seconds=None):
    """Writes the long version of source to out_path; returns out_path. With encoded_path the
    visual and AAC tracks come from that ffmpeg MP4 file as it stands (seconds is then unused);
    with fit_scene the scene takes the size of its visual track; audio_seconds (when given)
    makes the tone that long instead."""
    with open(source, "rb") as f:
        original = f.read()
    top = parse(original, 0, len(original))
    moov = next(b for b in top if b.kind == "moov")
    traks = [b for b in moov.children if b.kind == "trak"]
    video = [t for t in traks if handler(t) == "vide" and object_type(t) == 0x20]
    audio = [t for t in traks if handler(t) == "soun" and object_type(t) == 0x40]
    if len(video) != 1 or len(audio) != 1:
        raise ValueError("%s: wants one MPEG-4 visual and one audio track" % source)
    video, audio = video[0], audio[0]

    width, height = visual_size(video)
    video_scale, _ = full_times(video.path("mdia", "mdhd"))
    video_stbl = video.path("mdia", "minf", "stbl")
    deltas = table(video_stbl, "stts", 2)
    fps = "%d/%d" % (video_scale, deltas[0][1])
    rate, channels = audio_format(audio)

    if encoded_path is None:
        with tempfile.TemporaryDirectory() as folder:
            encoded_path = os.path.join(folder, "media.mp4")
            encode_media(seconds, width, height, fps, video_scale, rate, channels, encoded_path,
                         audio_seconds)
            with open(encoded_path, "rb") as f:
                encoded = f.read()
    else:
        with open(encoded_path, "rb") as f:
            encoded = f.read()
    encoded_moov = next(b for b in parse(encoded, 0, len(encoded)) if b.kind == "moov")
    encoded_traks = {handler(t): t for t in encoded_moov.children if t.kind == "trak"}
    if fit_scene:
        width, height = visual_size(encoded_traks["vide"])
        set_visual_size(video, width, height)
        for trak in traks:
            if handler(trak) == "sdsm":
                set_scene_size(trak, width, height)

    movie_scale, _ = full_times(moov.find("mvhd"))
    # Every chunk of the new file: (time, source bytes, offset, size, trak, index).
    pieces = []
    movie_duration = 0
    for trak in traks:
        replacement = None
        if trak is video:
            replacement = encoded_traks["vide"]
        elif trak is audio:
            replacement = encoded_traks["soun"]
        stbl = trak.path("mdia", "minf", "stbl")
        data = original
        if replacement is not None:
            new_stbl = replacement.path("mdia", "minf", "stbl")
            stsd = stbl.find("stsd")
            stsd.body = replace_esds(stsd, entry_esds(replacement),
                                     max(sample_sizes(new_stbl)))
            kept = [b for b in stbl.children if b.kind == "stsd"]
            kept += [b for b in new_stbl.children if b.kind in SAMPLE_TABLES]
            kept.append(Box("stco"))
            stbl.children = kept
            chunk_source = new_stbl
            data = encoded
            scale, _ = full_times(replacement.path("mdia", "mdhd"))
            duration = media_duration(new_stbl)
            set_full_times(trak.path("mdia", "mdhd"), scale, duration)
            set_tkhd_duration(trak, -(-duration * movie_scale // scale))
        else:
            chunk_source = stbl
            if stbl.find("co64") is not None:
                stbl.children = [b if b.kind != "co64" else Box("stco") for b in stbl.children]
        scale, _ = full_times(trak.path("mdia", "mdhd"))
        tkhd = trak.find("tkhd").body
        movie_duration = max(movie_duration, struct.unpack(
            ">Q" if tkhd[0] == 1 else ">I", tkhd[28:36] if tkhd[0] == 1 else tkhd[20:24])[0])
        for index, (offset, size, time) in enumerate(chunks(chunk_source, scale)):
            if offset + size > len(data):
                raise ValueError("a chunk of track %d runs past its file" % track_id(trak))
            pieces.append((time, track_id(trak), index, data, offset, size, stbl))

    set_full_times(moov.find("mvhd"), movie_scale, movie_duration)
    return write_movie(top, moov, traks, pieces, out_path)


def write_movie(top, moov, traks, pieces, out_path):
    """Writes ftyp, moov and one mdat holding every chunk of pieces, ordered by time, to
    out_path with all chunk offsets rewritten; returns out_path. Each piece is (time, track id,
    chunk index, source bytes, offset, size, stbl); each track's stbl ends in an stco box."""
    moov.children = [b for b in moov.children if b.kind != "udta"]
    ftyp = next(b for b in top if b.kind == "ftyp")

    pieces.sort(key=lambda p: (p[0], p[1], p[2]))
    offsets = {}
    for _, _, index, _, _, _, stbl in pieces:
        offsets.setdefault(id(stbl), [0] * (index + 1))
        if len(offsets[id(stbl)]) <= index:
            offsets[id(stbl)] += [0] * (index + 1 - len(offsets[id(stbl)]))

    def write_offsets(base):
        at = base
        for _, _, index, _, _, size, stbl in pieces:
            offsets[id(stbl)][index] = at
            at += size
        for trak in traks:
            stbl = trak.path("mdia", "minf", "stbl")
            values = offsets.get(id(stbl), [])
            if values and values[-1] >= 1 << 32:
                raise ValueError("file too large for 32-bit chunk offsets")
            stbl.find("stco").body = struct.pack(">II%dI" % len(values), 0, len(values), *values)

    # The offsets depend on the size of moov, which does not depend on their values.
    write_offsets(0)
    head = ftyp.encode() + moov.encode()
    write_offsets(len(head) + 8)
    head = ftyp.encode() + moov.encode()
    payload = b"".join(data[offset:offset + size] for _, _, _, data, offset, size, _ in pieces)
    with open(out_path, "wb") as f:
        f.write(head)
        f.write(struct.pack(">I4s", 8 + len(payload), b"mdat"))
        f.write(payload)
    return out_path


def long_scene(seconds, folder, source=DEFAULT_SOURCE):
    """folder/NAME_<seconds>s.mp4 for the source NAME.mp4, built when missing."""
    name = os.path.splitext(os.path.basename(source))[0]
    path = os.path.join(folder, "%s_%ds.mp4" % (name, seconds))
    if not os.path.exists(path):
        partial = path + ".part"
        make_long_scene(seconds, partial, source)
        os.replace(partial, path)
    return path


def uneven_scene(seconds, audio_seconds, folder, source=DEFAULT_SOURCE):
    """folder/NAME_<seconds>s_audio_<audio_seconds>s.mp4: the picture SECONDS long, the tone
    AUDIO_SECONDS long; built when missing."""
    name = os.path.splitext(os.path.basename(source))[0]
    path = os.path.join(folder, "%s_%gs_audio_%gs.mp4" % (name, seconds, audio_seconds))
    if not os.path.exists(path):
        partial = path + ".part"
        make_long_scene(seconds, partial, source, audio_seconds=audio_seconds)
        os.replace(partial, path)
    return path


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    make_long_scene(float(sys.argv[1]), sys.argv[2],
                    sys.argv[3] if len(sys.argv) == 4 else DEFAULT_SOURCE)
