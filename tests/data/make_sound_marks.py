#!/usr/bin/python3
"""Builds scenes whose sound tells where in the media it is, at test time (ffmpeg and
make_long_scene.py).

Both are m4ff/media_video_audio.mp4 with its MPEG-4 visual and AAC tracks replaced by streams
ffmpeg encodes with the same codecs, size, frame rate, sample rate and channels (the box
writing of make_long_scene.py):

  sweep  noise between SWEEP_LOW and SWEEP_HIGH Hz (white noise of a fixed seed, filtered), under
         the moving test picture: any 20 ms of it names its place in the media, so a check finds
         which media time each piece of the written sound is, and whether a cut skipped or
         repeated any of it. Band-limited, its own steps from sample to sample stay small
         (below -50 dBFS against the line through the two samples before), so a cut shows.
  marks  a black picture that is white for one frame at every whole second from the first on,
         and silence with a MARK_HZ beep of MARK_MS starting at the same instants of the decoded
         sound: the offset between a white picture's present time and its beep's first sample at
         the device is the offset between sound and picture. The AAC encoder puts
         ENCODER_DELAY_FRAMES of its own before the source (the track has no edit list to skip
         them, so every decoder plays them): the source's beeps come that much earlier. Time 0
         has no mark: a run's first picture and sound tell the start, not the sync.

usage: make_sound_marks.py sweep|marks SECONDS OUT.mp4

From another script: sound_marks(kind, seconds, folder) returns the path of
folder/<kind>_<seconds>s.mp4, building it when it is not there yet.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_long_scene as mp4  # noqa: E402

SOURCE = mp4.DEFAULT_SOURCE
SWEEP_LOW = 200.0
SWEEP_HIGH = 600.0
SWEEP_GAIN = 1.5
MARK_HZ = 1000
MARK_MS = 50
# ffmpeg's AAC encoder's priming, in samples of the track's rate.
ENCODER_DELAY_FRAMES = 1024


def source_format(source=SOURCE):
    """(width, height, fps, video timescale, sample rate, channels) of the source's tracks."""
    with open(source, "rb") as f:
        original = f.read()
    moov = next(b for b in mp4.parse(original, 0, len(original)) if b.kind == "moov")
    traks = [b for b in moov.children if b.kind == "trak"]
    video = [t for t in traks if mp4.handler(t) == "vide" and mp4.object_type(t) == 0x20][0]
    audio = [t for t in traks if mp4.handler(t) == "soun" and mp4.object_type(t) == 0x40][0]
    width, height = mp4.visual_size(video)
    scale, _ = mp4.full_times(video.path("mdia", "mdhd"))
    deltas = mp4.table(video.path("mdia", "minf", "stbl"), "stts", 2)
    rate, channels = mp4.audio_format(audio)
    return width, height, "%d/%d" % (scale, deltas[0][1]), scale, rate, channels


def encode(kind, seconds, out):
    width, height, fps, scale, rate, channels = source_format()
    if kind == "sweep":
        video = "testsrc2=size=%dx%d:rate=%s" % (width, height, fps)
        audio = ("anoisesrc=r=%d:a=1:c=white:s=47,highpass=f=%g,highpass=f=%g,lowpass=f=%g,"
                 "lowpass=f=%g,volume=%g" % (rate, SWEEP_LOW, SWEEP_LOW, SWEEP_HIGH, SWEEP_HIGH,
                                             SWEEP_GAIN))
    elif kind == "marks":
        # White for the one frame that starts at each whole second.
        video = ("color=c=black:size=%dx%d:rate=%s,"
                 "geq=lum='if(gte(T,0.5)*lt(mod(T+0.0005,1),0.001),235,16)':cb=128:cr=128"
                 % (width, height, fps))
        # u: the time in the decoded sound of source time t.
        u = "(t+%d/%d)" % (ENCODER_DELAY_FRAMES, rate)
        audio = ("aevalsrc='if(gte(%s,0.5)*lt(mod(%s,1),%g),0.5*sin(2*PI*%d*%s),0)':s=%d"
                 % (u, u, MARK_MS / 1000.0, MARK_HZ, u, rate))
    else:
        raise ValueError("no such kind: %s" % kind)
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio,
         "-t", str(seconds), "-map", "0:v", "-map", "1:a",
         "-c:v", "mpeg4", "-b:v", "300k", "-g", "15", "-bf", "0",
         "-video_track_timescale", str(scale),
         "-c:a", "aac", "-b:a", "64k", "-ac", str(channels),
         "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "mp4", out],
        check=True, timeout=120)


def make_sound_marks(kind, seconds, out_path):
    with tempfile.TemporaryDirectory() as folder:
        encoded = os.path.join(folder, "media.mp4")
        encode(kind, seconds, encoded)
        return mp4.make_long_scene(seconds, out_path, SOURCE, encoded_path=encoded)


def sound_marks(kind, seconds, folder):
    """folder/<kind>_<seconds>s.mp4, built when missing."""
    path = os.path.join(folder, "%s_%ds.mp4" % (kind, seconds))
    if not os.path.exists(path):
        partial = path + ".part"
        make_sound_marks(kind, seconds, partial)
        os.replace(partial, path)
    return path


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    make_sound_marks(sys.argv[1], float(sys.argv[2]), sys.argv[3])
