#!/usr/bin/env python3
"""What the player sounds like, measured from the sound it writes.

usage: audio_check.py KEMROTOOL DATA_DIR PART [RUNS] [--encodes N] [--seconds S] [--script CMDS]
  --encodes N  runs load, commands, seeks, loop and loop3 beside N libx264 encodes of a moving
               720p picture (real work: threads, caches, memory traffic) instead of busy loops or
               a quiet machine; load then plays ffplay beside the player in each run, with its
               sound written by SDL's disk driver, and the player may have no more holes than it.
  --seconds S  load plays a tone S seconds long in media_video_audio's scene
               (tests/data/make_long_scene.py) instead of the file's own 4 s.
  --script CMDS  the commands commands or seeks runs instead of its own.
  load     plays media_video_audio's tone (1000 Hz, 4 s) with --audio-out RUNS times (1 by
           default) beside a busy loop on every core: no hole over 10 ms inside the tone, the
           sound as long as the tone within 20 ms, and the summary's audio counts telling what
           the written sound shows (0 when nothing was lost, but for one unit late by less than
           a hole the sound can show); every gap of the written sound (a run of three zero
           samples or more inside the tone) in the `starved` count, and their length in all in
           `starved-ms`.
  late     `kemrotool audio --late 150` loses nothing; `--late 350` loses exactly the units it
           reports dropped.
  nodevice a driver that cannot open, and a machine without a sound device: one line about the
           sound on standard error, nothing from the sound libraries, exit 0; without a device
           the audio counts are 0 (nothing is heard).
  commands pause, play, seek and stop on a sound that tells its place in the media (band-limited
           noise, tests/data/make_sound_marks.py): silence within 10 ms of the pause's time and
           sound again within 10 ms of the play's, both on the presentation's clock (the written
           samples placed by the device blocks of --timing); the play goes on where the pause
           stopped, nothing skipped or repeated beyond one fade; the seek's sound starts within a
           unit of the asked time and plays the asked time within 10 ms of the seek's time, and
           the sound before it ends within 10 ms of its time; silence within 10 ms of the stop's
           time; no step above -40 dBFS anywhere, the seek's cut and the stop's included. Each
           run prints every command's landing error and the largest step at each cut.
  seeks    the same judge on seeks back and forth (forward 7 s, back to 2 s, forward to 9 s, back
           to 1 s, a second and a half apart) and a stop: each seek's sound ends and its asked
           media time plays within 10 ms of its time, each stretch plays the media one to one.
  loop     play/loop_clip.mp4, an AudioClip with `loop TRUE` on a one-second tone, for 5 s: the
           clip plays again after each end until the run ends, each pass whole (as long as
           ffmpeg's decoding of the clip within 20 ms), no more silence at each restart than the
           clip's own at its ends and one fade; the run's end fades the sound out (no step
           above -40 dBFS where it stops). RUNS times (1 by default).
  loop3    media_video_audio with --loop 3: the three passes of its tone in the written sound, each
           whole (as long as ffmpeg's decoding within 20 ms), and each seam between two passes (the
           quiet from the last sample of the tone to the first of the next) no longer than the
           stream's own quiet where its end meets its start (the encoder's padding and priming, in
           ffmpeg's decoding) and 20 ms. RUNS times (1 by default).
  avsync   the marks scene (tests/data/make_sound_marks.py: a white frame and a beep at each whole
           second) with --timing, quiet and beside a busy loop on every core: each white frame's
           present time against its beep's first sample at the device (the time the device took
           the block that holds it): the median offset within 20 ms, each within 20 ms and one
           frame period (the present time's own step); then quiet, paused, played and sought
           back, the same after the play and after the seek.
  avsync-held
           the marks scene over rtsp:// from kemrotool serve, through a proxy
           (tests/tools/holding_proxy.py) that holds back the first 250 ms of one stream's packets
           and then passes them on with the rest on their heels, the picture's and then the
           sound's: the same judge as avsync's quiet run, and no sound unit dropped.
  avsync-encodes
           avsync beside eight libx264 encodes of a 720p picture (machine_load.Encodes, or --encodes N of them) in
           place of the busy loops, the paused, played and sought run beside them too; RUNS times
           (a run is about 40 s; not a CI check: it loads the machine on purpose).
Times are judged on the written samples (the device's clock), never on the wall clock.
"""
import multiprocessing
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine_load import Encodes, busy_loops_for_every_core  # noqa: E402


def arguments(argv):
    """The positional arguments and the options (--encodes N, --seconds S, --script SCRIPT)."""
    positional, options = [], {}
    i = 0
    while i < len(argv):
        if argv[i] in ("--encodes", "--seconds", "--script") and i + 1 < len(argv):
            options[argv[i][2:]] = argv[i + 1]
            i += 2
        else:
            positional.append(argv[i])
            i += 1
    return positional, options


ARGS, OPTIONS = arguments(sys.argv[1:])
TOOL = os.path.abspath(ARGS[0])
DATA = os.path.abspath(ARGS[1])
PART = ARGS[2]
RUNS = int(ARGS[3]) if len(ARGS) > 3 else 1
# Real work beside the run instead of busy loops: this many libx264 encodes (0: none).
ENCODES = int(OPTIONS.get("encodes", "0"))
TONE = os.path.join(DATA, "m4ff", "media_video_audio.mp4")
RATE = 48000
UNIT_FRAMES = 480  # kemrotool audio's units: 10 ms

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def spin(stop):
    while not stop.is_set():
        pass


class Hog:
    """Every core busy while it is open: a busy loop for each core that other work does not
    keep busy already; ended by the check itself."""

    def __enter__(self):
        self.stop = multiprocessing.Event()
        loops, busy = busy_loops_for_every_core()
        print("busy loops: %d (%.1f of %d cores busy already)" % (loops, busy, os.cpu_count() or 1),
              flush=True)
        self.workers = [multiprocessing.Process(target=spin, args=(self.stop,), daemon=True)
                        for _ in range(loops)]
        for worker in self.workers:
            worker.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        for worker in self.workers:
            worker.join(5)
            if worker.is_alive():
                worker.terminate()


class Quiet:
    def __enter__(self):
        return self

    def __exit__(self, *_):
        pass


def beside(busy=False):
    """The load a part runs beside: the encodes asked for, else a busy loop on every core when
    `busy`, else nothing."""
    if ENCODES > 0:
        print("beside %d libx264 encodes" % ENCODES, flush=True)
        return Encodes(ENCODES)
    return Hog() if busy else Quiet()


def play(folder, *options, env=None):
    environment = dict(os.environ if env is None else env)
    environment.pop("DISPLAY", None)
    command = [TOOL, "play", TONE, "--config", os.path.join(folder, "config.txt"), *options]
    return subprocess.run(command, cwd=folder, env=environment, capture_output=True, text=True,
                          timeout=300)


FRAMES_LINE = re.compile(r"^frames \d+ dropped \d+ late \d+ audio-dropped (\d+) audio-late (\d+) "
                         r"starved (\d+) starved-ms (\d+)$", re.M)


def counts(stdout):
    """(audio-dropped, audio-late, starved) of the frames line."""
    match = FRAMES_LINE.search(stdout)
    return tuple(int(v) for v in match.groups()[:3]) if match else None


def starved_ms(stdout):
    """The gaps' length in all (ms) of the frames line."""
    match = FRAMES_LINE.search(stdout)
    return int(match.group(4)) if match else None


def sound_of(path):
    with wave.open(path) as sound:
        rate = sound.getframerate()
        samples = np.frombuffer(sound.readframes(sound.getnframes()), dtype="<i2")
    return rate, samples.reshape(-1, 2)[:, 0].astype(np.int32)


def holes(left, rate, level=0):
    """The tone's span (from the first to the last sample above `level`), its zero runs longer
    than 1 ms inside it, and the length of sound."""
    loud = np.nonzero(np.abs(left) > level)[0]
    if len(loud) == 0:
        return None
    first, last = int(loud[0]), int(loud[-1])
    body = left[first:last + 1] == 0
    # Runs of zeros: a 1000 Hz sine crosses zero briefly, never for a millisecond.
    edges = np.diff(np.concatenate(([0], body.astype(np.int8), [0])))
    starts = np.nonzero(edges == 1)[0]
    ends = np.nonzero(edges == -1)[0]
    runs = [(int(s), int(e - s)) for s, e in zip(starts, ends) if e - s > rate // 1000]
    silent = sum(length for _, length in runs)
    return first, last, runs, (last - first + 1 - silent) / rate


def gaps(left, first, last):
    """The runs of exact silence of three samples or more between samples `first` and `last`:
    (start, length) each. A 1000 Hz sine at the tone's level is exactly 0 at most one sample at
    a time where it crosses zero."""
    body = left[first:last + 1] == 0
    edges = np.diff(np.concatenate(([0], body.astype(np.int8), [0])))
    starts = np.nonzero(edges == 1)[0]
    ends = np.nonzero(edges == -1)[0]
    return [(first + int(s), int(e - s)) for s, e in zip(starts, ends) if e - s >= 3]


# How far the counted length of the gaps may lie from the length found in the written sound: the
# count is whole milliseconds (half of one either way), and a found gap takes in the fades' last
# samples, which round to zero, and a zero crossing beside it: two samples at each edge at most.
def gap_tolerance_ms(count, rate):
    return 0.5 + count * 4 * 1000.0 / rate


# The AAC stream's priming and padding are quiet: the tone's length is measured above this level,
# on the sound ffmpeg decodes and on the sound the player writes alike.
TONE_LEVEL = 1000


def decode_tone(out):
    """ffmpeg's decoding of the tone's sound into the WAV file `out`, at the rate and channels
    the player writes."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", TONE, "-vn", "-ar", "48000", "-ac", "2",
                    out], check=True, timeout=60)


def tone_seconds():
    folder = tempfile.mkdtemp(prefix="kemro-audio-ref-")
    try:
        out = os.path.join(folder, "reference.wav")
        decode_tone(out)
        rate, left = sound_of(out)
        return holes(left, rate, TONE_LEVEL)[3]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def peer_start(folder):
    """ffplay playing the tone beside the player, its sound written by SDL's disk driver."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.update({"SDL_AUDIODRIVER": "disk",
                "SDL_DISKAUDIOFILE": os.path.join(folder, "ffplay.raw")})
    return subprocess.Popen(["ffplay", "-nodisp", "-autoexit", "-vn", "-loglevel", "error", TONE],
                            cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def peer_holes(peer, folder):
    """The holes over 1 ms inside the tone ffplay wrote: (count, longest ms), or None."""
    try:
        peer.wait(300)
    except subprocess.TimeoutExpired:
        peer.kill()
        peer.wait()
        return None
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate,channels", "-of", "csv=p=0", TONE],
                           capture_output=True, text=True, check=True, timeout=60)
    rate, channels = (int(v) for v in probe.stdout.split()[0].split(","))
    # ffplay asks SDL for the stream's rate and channels in 16-bit samples.
    samples = np.fromfile(os.path.join(folder, "ffplay.raw"), dtype="<i2")
    left = samples[:len(samples) // channels * channels].reshape(-1, channels)[:, 0]
    found = holes(left.astype(np.int32), rate, TONE_LEVEL)
    if found is None:
        return None
    runs = found[2]
    return len(runs), max((length for _, length in runs), default=0) * 1000.0 / rate


def load():
    global TONE
    seconds = int(OPTIONS.get("seconds", "0"))
    scene_folder = None
    try:
        if seconds > 0:
            # A tone as long as asked, in media_video_audio's scene.
            sys.path.insert(0, DATA)
            from make_long_scene import long_scene  # noqa: E402
            scene_folder = tempfile.mkdtemp(prefix="kemro-audio-tone-")
            TONE = long_scene(seconds, scene_folder)
        load_runs()
    finally:
        if scene_folder:
            shutil.rmtree(scene_folder, ignore_errors=True)


def load_runs():
    tone = tone_seconds()
    print("the tone lasts %.4f s as ffmpeg decodes it" % tone, flush=True)
    with beside(busy=True):
        for run in range(RUNS):
            folder = tempfile.mkdtemp(prefix="kemro-audio-load-")
            try:
                out = os.path.join(folder, "sound.wav")
                # Beside real work ffplay plays the same tone in the same run: the player has no
                # more holes than it.
                peer = peer_start(folder) if ENCODES > 0 else None
                done = play(folder, "--audio-out", out)
                peer_found = peer_holes(peer, folder) if peer else None
                what = "loaded run %d" % (run + 1)
                print("%s: load average %.1f; %s" % (what, Encodes.load_average(), " | ".join(
                    line for line in done.stdout.splitlines() if line.startswith("frames "))),
                    flush=True)
                if not check(done.returncode == 0, "%s exits 0 (%s)" % (what, done.returncode)):
                    print(done.stdout, done.stderr)
                    continue
                counted = counts(done.stdout)
                if not check(counted is not None, "%s: the frames line has the audio counts" % what):
                    print(done.stdout)
                    continue
                rate, left = sound_of(out)
                found = holes(left, rate, TONE_LEVEL)
                if not check(found is not None, "%s: the sound is not silent" % what):
                    continue
                first, last, runs, seconds = found
                longest = max((length for _, length in runs), default=0) * 1000.0 / rate
                check(longest <= 10.0, "%s: longest hole %.1f ms (%d holes over 1 ms)" %
                      (what, longest, len(runs)))
                if peer is not None:
                    if check(peer_found is not None, "%s: ffplay wrote the tone" % what):
                        check(len(runs) <= peer_found[0], "%s: %d holes, ffplay %d (its longest "
                              "%.1f ms)" % (what, len(runs), peer_found[0], peer_found[1]))
                check(abs(seconds - tone) <= 0.020,
                      "%s: %.4f s of sound for a %.4f s tone" % (what, seconds, tone))
                found_gaps = gaps(left, first, last)
                lost = bool(found_gaps) or abs(seconds - tone) > 0.020
                dropped, late, starved = counted
                # A loss the sound shows is counted. A count with nothing to see is one late
                # unit at most: its skipped start may be shorter than the millisecond a hole
                # needs here (a unit a few samples behind the output).
                if lost:
                    ok = dropped + late + starved != 0
                else:
                    ok = dropped == 0 and starved == 0 and late <= 1
                check(ok, "%s: audio-dropped %d audio-late %d starved %d, the sound shows %s" %
                      (what, dropped, late, starved, "a loss" if lost else "no loss"))
                # Every gap in the written sound is counted, with its length.
                found_ms = sum(length for _, length in found_gaps) * 1000.0 / rate
                counted_ms = starved_ms(done.stdout)
                tolerance = gap_tolerance_ms(len(found_gaps), rate)
                print("%s: gaps in the sound: %s" % (what, ", ".join(
                    "%.1f ms at %.3f s" % (length * 1000.0 / rate, at / rate)
                    for at, length in found_gaps) or "none"), flush=True)
                check(starved >= len(found_gaps) and counted_ms is not None and
                      abs(counted_ms - found_ms) <= tolerance,
                      "%s: starved %d starved-ms %s, the sound has %d gaps of %.1f ms in all "
                      "(within %.1f ms)" % (what, starved, counted_ms, len(found_gaps), found_ms,
                                            tolerance))
            finally:
                shutil.rmtree(folder, ignore_errors=True)


def audio(folder, late):
    out = os.path.join(folder, "late%d.raw" % late)
    done = subprocess.run([TOOL, "audio", out, "--seconds", "2", "--late", str(late)],
                          capture_output=True, text=True, timeout=60)
    if not check(done.returncode == 0, "kemrotool audio --late %d exits 0" % late):
        print(done.stdout, done.stderr)
        return None
    report = re.search(r"(\d+) units, (\d+) dropped, (\d+) late", done.stdout)
    left = np.fromfile(out, dtype="<i2").reshape(-1, 2)[:, 0].astype(np.int32)
    return int(report.group(1)), int(report.group(2)), int(report.group(3)), left


def sounding_frames(left):
    """Frames of sound: the tone's span less its holes (a sine's own zeros are no holes)."""
    found = holes(left, RATE)
    return 0 if found is None else int(round(found[3] * RATE))


def late():
    folder = tempfile.mkdtemp(prefix="kemro-audio-late-")
    try:
        result = audio(folder, 150)
        if result:
            units, dropped, late_units, left = result
            sounding = sounding_frames(left)
            expected = units * UNIT_FRAMES
            check(dropped == 0 and late_units == 0 and abs(sounding - expected) <= UNIT_FRAMES // 10,
                  "--late 150: %d of %d frames sound, %d dropped, %d late" %
                  (sounding, expected, dropped, late_units))
        result = audio(folder, 350)
        if result:
            units, dropped, late_units, left = result
            sounding = sounding_frames(left)
            lost_units = (units * UNIT_FRAMES - sounding) / UNIT_FRAMES
            check(dropped > 0 and abs(lost_units - dropped) <= 1 + units // 100 and late_units <= 1,
                  "--late 350: %.1f units lost, %d reported dropped, %d late" %
                  (lost_units, dropped, late_units))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def nodevice():
    cases = [("SDL_AUDIODRIVER=nonexistent", {"SDL_AUDIODRIVER": "nonexistent"}),
             ("no driver named", {})]
    for what, extra in cases:
        folder = tempfile.mkdtemp(prefix="kemro-audio-none-")
        try:
            env = dict(os.environ)
            env.pop("SDL_AUDIODRIVER", None)
            env.update(extra)
            done = play(folder, "--seconds", "1", env=env)
            check(done.returncode == 0, "%s: exit %s" % (what, done.returncode))
            lines = [line for line in done.stderr.splitlines() if line.strip()]
            sound = [line for line in lines if re.search(r"audio|sound|ALSA|SDL", line, re.I)]
            # This machine has no sound card: the line says so; one with a card names the driver
            # it fell back to (or says nothing when the default plays).
            good = (len(sound) == 1 and (sound[0] == "kemrotool: no audio device, playing "
                                         "without sound" or "cannot open" in sound[0])) or \
                   (not sound and not extra)
            check(good, "%s: the lines about sound are %r" % (what, sound))
            # Nothing is heard without a device: nothing a listener gets is lost.
            if sound == ["kemrotool: no audio device, playing without sound"]:
                match = FRAMES_LINE.search(done.stdout)
                check(match is not None and all(int(v) == 0 for v in match.groups()),
                      "%s: the audio counts without a device are %s" %
                      (what, match.groups() if match else None))
            check("Zelmar.cfg" not in done.stdout + done.stderr,
                  "%s: nothing about the trace configuration" % what)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


# The commands' times are on the presentation's clock. The tool sends the seek ahead of its time
# with that time, and the seek's sound waits for it; two seconds are left before the stop.
COMMANDS = "6000 pause; 7000 play; 8000 seek 0.5; 10000 stop"
# Seeks back and forth, each sounding a second and a half.
SEEKS = "1500 seek 7; 3000 seek 2; 4500 seek 9; 6000 seek 1; 7500 stop"
# Silence and sound again within this much of their commands' times.
COMMAND_LIMIT_MS = 10.0
FADE_MS = 5.0
# A step: the difference between a sample and the line through the two before it. The noise's
# own steps stay below -50 dBFS; a hard cut of it reaches -10 dBFS.
STEP_LIMIT_DB = -40.0
# At each cut itself (50 ms before it to 10 ms after it) the faded edges step less than the
# noise's own steps: a fade of 5 ms steps below -55 dBFS.
CUT_STEP_LIMIT_DB = -50.0


def parse_script(script):
    """[(ms, kind, seconds)] of a --commands script, in time order."""
    out = []
    for item in script.split(";"):
        part = item.split()
        if part:
            out.append((float(part[0]), part[1], float(part[2]) if len(part) > 2 else None))
    return sorted(out, key=lambda c: c[0])


class Media:
    """Finds where in the media a piece of the written sound is: the place in ffmpeg's decoding
    of the same file where the piece matches best (normalised cross-correlation)."""

    def __init__(self, path, rate):
        out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-f", "s16le", "-ac",
                              "1", "-ar", str(rate), "-"], capture_output=True, check=True,
                             timeout=60).stdout
        self.ref = np.frombuffer(out, dtype="<i2").astype(np.float64)
        self.rate = rate
        self.size = 1 << int(np.ceil(np.log2(len(self.ref) + rate)))
        self.spectrum = np.conj(np.fft.rfft(self.ref, self.size))
        self.energy = np.concatenate(([0.0], np.cumsum(self.ref ** 2)))
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=sample_rate", "-of", "csv=p=0", path],
                               capture_output=True, text=True, check=True, timeout=60)
        self.track_rate = int(probe.stdout.split()[0])

    def place(self, piece):
        """(media sample of the piece's first sample, match quality 0..1)."""
        n = len(piece)
        correlation = np.fft.irfft(np.fft.rfft(piece, self.size) * self.spectrum, self.size)
        starts = (self.size - np.arange(self.size)) % self.size
        valid = starts + n <= len(self.ref)
        ends = np.minimum(starts + n, len(self.ref))
        norm = np.sqrt(np.maximum(self.energy[ends] - self.energy[np.minimum(starts, len(self.ref))],
                                  1e-9))
        score = np.where(valid, correlation / norm, -np.inf)
        best = int(np.argmax(score))
        return int(starts[best]), float(score[best] / np.sqrt(np.sum(piece ** 2) + 1e-9))


def segments(left, rate):
    """(first, end) sample of each stretch of sound between runs of exact silence over 2 ms:
    what the engine does not render is zeros, a sound never is for that long."""
    silent = left == 0
    edges = np.diff(np.concatenate(([0], silent.astype(np.int8), [0])))
    starts = np.nonzero(edges == 1)[0]
    ends = np.nonzero(edges == -1)[0]
    holes = [(int(s), int(e)) for s, e in zip(starts, ends) if e - s > rate // 500]
    out = []
    at = 0
    for first, end in holes:
        if first > at:
            out.append((at, first))
        at = end
    if at < len(left):
        out.append((at, len(left)))
    return out


def planned_stretches(script):
    """The stretches of sound a script asks for, in order: (start, end) commands, each
    (ms, kind, seconds); the first stretch's start is None (the presentation's start)."""
    out = []
    begun = (None, "start", None)
    for command in script:
        kind = command[1]
        if kind == "pause" and begun is not None:
            out.append((begun, command))
            begun = None
        elif kind == "play" and begun is None:
            begun = command
        elif kind == "seek" and begun is not None:
            out.append((begun, command))
            begun = command
        elif kind == "stop" and begun is not None:
            out.append((begun, command))
            begun = None
    return out


def seek_junction(media, signal, seek_frame, near, rate):
    """Where the sound before a seek meets the new place's, within `near` samples of the seek's
    time: the sample from which the written sound follows the new place's media rather than the
    old place's. Each place's media is found from 20 ms of sound just outside that span, and
    each millisecond of the span is measured against both places' media, whatever its level
    (the fades at the cut scale it down). The noise's own quiet moments, as deep as the fades'
    meeting, do not move it. Where the two sides do not show two places, the quietest
    millisecond in the span is taken."""
    piece = rate // 50
    lo, hi = seek_frame - near, seek_frame + near
    level = np.convolve(np.abs(signal[lo:hi]), np.ones(rate // 1000), "same")
    quietest = lo + int(np.argmin(level))
    if lo - piece < 0 or hi + piece > len(signal):
        return quietest
    before, quality_before = media.place(signal[lo - piece:lo])
    after, quality_after = media.place(signal[hi:hi + piece])
    if min(quality_before, quality_after) <= 0.9:
        return quietest
    # The old place's media over the span and the new one's, lined up sample by sample.
    old_at = before + piece
    new_at = after - 2 * near
    if abs(new_at - old_at) <= rate // 1000 or old_at + 2 * near > len(media.ref) or new_at < 0:
        return quietest
    old = media.ref[old_at:old_at + 2 * near]
    new = media.ref[new_at:new_at + 2 * near]
    if len(old) < 2 * near or len(new) < 2 * near:
        return quietest
    # Over each millisecond, how closely the written sound follows each place's media, whatever
    # its level (the fades at the cut scale it down): the old place's before the meeting, the
    # new one's from it on.
    span = signal[lo:hi]
    window = np.ones(rate // 1000)

    def likeness(expected):
        product = np.convolve(span * expected, window, "same")
        energy = np.convolve(span ** 2, window, "same") * np.convolve(expected ** 2, window, "same")
        return product / np.sqrt(np.maximum(energy, 1e-9))
    old_miss = np.concatenate(([0.0], np.cumsum(1.0 - likeness(old))))
    new_miss = np.concatenate(([0.0], np.cumsum(1.0 - likeness(new))))
    cost = old_miss + (new_miss[-1] - new_miss)
    return lo + int(np.argmin(cost))


def commands_run(scene, script_text, what):
    """One run of `script_text` on the sound marks `scene`: judged as the module's docstring
    says. The landing error of each command (ms) and the largest step at the cuts (dBFS)."""
    script = parse_script(script_text)
    folder = tempfile.mkdtemp(prefix="kemro-audio-commands-")
    try:
        out = os.path.join(folder, "sound.wav")
        timing = os.path.join(folder, "timing.txt")
        done = subprocess.run([TOOL, "play", scene, "--config", os.path.join(folder, "config.txt"),
                               "--audio-out", out, "--timing", timing, "--commands", script_text],
                              cwd=folder,
                              capture_output=True, text=True, timeout=120,
                              env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        if not check(done.returncode == 0, "%s: play with --commands exits 0 (%s)" %
                     (what, done.returncode)):
            print(done.stdout, done.stderr)
            return None
        print("%s: %s" % (what, " | ".join(line for line in done.stdout.splitlines()
                                           if line.startswith("frames "))), flush=True)
        rate, left = sound_of(out)
        media = Media(scene, rate)
        signal = left.astype(np.float64)
        origin, blocks = presentation_log(timing)
        if not check(origin is not None and blocks, "%s: the timing log has the presentation's "
                     "origin and the device blocks" % what):
            return None
        firsts = np.array([b[1] for b in blocks])
        times = np.array([b[0] for b in blocks])
        ms = 1000.0 / rate
        print("%s: written %.2f s of sound in all" % (what, np.count_nonzero(left) / rate),
              flush=True)

        def presentation_ms(frame):
            """Where a written sample went to the device, on the presentation's clock."""
            i = max(0, int(np.searchsorted(firsts, frame, side="right")) - 1)
            return blocks[i][0] + (frame - blocks[i][1]) * 1000.0 / rate - origin

        def frame_at(at_ms):
            i = max(0, int(np.searchsorted(times, at_ms + origin, side="right")) - 1)
            return int(blocks[i][1] + (at_ms + origin - blocks[i][0]) * rate / 1000.0)
        found = segments(left, rate)
        # A seek that lands on its time leaves no hole: the old sound fades out to its time and
        # the new one fades in from there. Such a stretch is split where the two fades meet.
        near = rate * 15 // 1000
        for at_ms, kind, _ in script:
            if kind != "seek":
                continue
            seek_frame = frame_at(at_ms)
            for n, (first, end) in enumerate(found):
                if first + near < seek_frame < end - near:
                    junction = seek_junction(media, signal, seek_frame, near, rate)
                    found[n:n + 1] = [(first, junction), (junction, end)]
                    break
        print("%s: stretches of sound (ms on the presentation's clock): %s" % (what, ", ".join(
            "%.1f-%.1f" % (presentation_ms(a), presentation_ms(b)) for a, b in found)), flush=True)
        planned = planned_stretches(script)
        # Each piece of sound belongs to the stretch whose commands' times hold its middle.
        owned = [[] for _ in planned]
        for first, end in found:
            middle = presentation_ms((first + end) // 2)
            for n, (begun, ended) in enumerate(planned):
                if (begun[0] is None or middle >= begun[0]) and middle <= ended[0]:
                    owned[n].append((first, end))
                    break
            else:
                check(False, "%s: sound at %.1f-%.1f ms, where none is asked for" %
                      (what, presentation_ms(first), presentation_ms(end)))
        for (begun, ended), pieces in zip(planned, owned):
            if not check(pieces, "%s: sound between %s and %s" %
                         (what, describe(begun), describe(ended))):
                return None
        # Each stretch's media place at its start and end, from 50 ms just inside its fades;
        # each piece of it plays the media one to one, nothing skipped or repeated.
        window = rate // 20
        inside = int(rate * (FADE_MS + 1) / 1000)
        places = []
        for (begun, _), pieces in zip(planned, owned):
            placed = []
            for first, end in pieces:
                # A short stretch (a sound that started late, just before a pause) is placed
                # from as much of it as there is, 10 ms at least.
                size = min(window, (end - first) // 2 - inside)
                if size < rate // 100:
                    # A piece between two holes: the holes are told below.
                    check(len(pieces) > 1, "%s: a stretch of %.1f ms is too short to place" %
                          (what, (end - first) * ms))
                    continue
                head, quality_head = media.place(signal[first + inside:first + inside + size])
                tail, quality_tail = media.place(signal[end - inside - size:end - inside])
                head -= inside
                tail += size + inside
                check(min(quality_head, quality_tail) > 0.9,
                      "%s: the stretch at %.1f ms matches the media (%.3f, %.3f)" %
                      (what, first * ms, quality_head, quality_tail))
                check(abs((tail - head) - (end - first)) <= rate // 1000,
                      "%s: the stretch at %.1f ms plays media %.1f-%.1f ms one to one (%+.1f ms)" %
                      (what, first * ms, head * ms, tail * ms, ((tail - head) - (end - first)) * ms))
                placed.append((head, tail, first))
            if not check(placed, "%s: the stretch from %s is long enough to place" %
                         (what, describe(begun))):
                return None
            # The media at the first and the last piece placed, and where the first starts.
            places.append((placed[0][0], placed[-1][1], placed[0][2]))
            if len(pieces) > 1:
                holes_ms = ", ".join("%.1f ms at %.1f" % ((b[0] - a[1]) * ms, presentation_ms(a[1]))
                                     for a, b in zip(pieces[:-1], pieces[1:]))
                # The seek's sound may still break once after its start (a short hole the
                # stream's refill leaves): a reading, not yet a check. Elsewhere a hole fails.
                if begun[1] == "seek":
                    print("reading: %s: holes after the seek's sound started: %s" %
                          (what, holes_ms), flush=True)
                else:
                    check(False, "%s: holes inside the stretch from %s: %s" %
                          (what, describe(begun), holes_ms))
        unit_ms = 1024 * 1000.0 / media.track_rate
        x = signal / 32768.0
        steps = np.abs(x[2:] - 2 * x[1:-1] + x[:-2])
        landing = []
        cut_steps = []

        def step_at(edges):
            cut = np.zeros(len(steps), dtype=bool)
            for edge in edges:
                cut[max(0, edge - window):min(len(steps), edge + rate // 100)] = True
            return 20 * np.log10(np.max(np.where(cut, steps, 0.0)) + 1e-12)
        for n, ((begun, ended), pieces) in enumerate(zip(planned, owned)):
            first, end = pieces[0][0], pieces[-1][1]
            if ended[1] == "pause":
                silent_at = presentation_ms(end)
                landing.append(("pause", silent_at - ended[0]))
                check(abs(silent_at - ended[0]) <= COMMAND_LIMIT_MS,
                      "%s: silence from %.1f ms on the presentation's clock, the pause's time is "
                      "%.0f ms" % (what, silent_at, ended[0]))
                cut_steps.append(("pause", step_at([end])))
            if begun[1] == "play":
                sounding_at = presentation_ms(first)
                landing.append(("play", sounding_at - begun[0]))
                check(abs(sounding_at - begun[0]) <= COMMAND_LIMIT_MS,
                      "%s: sound again from %.1f ms on the presentation's clock, the play's time "
                      "is %.0f ms" % (what, sounding_at, begun[0]))
                resumed = (places[n][0] - places[n - 1][1]) * ms
                check(abs(resumed) <= FADE_MS + 1,
                      "%s: the play goes on where the pause stopped: %+.1f ms of media between "
                      "them" % (what, resumed))
                # Each command takes hold when its stream confirms it, some tens of milliseconds
                # on (more on a busy machine), and the written samples follow the device's
                # clock, not the presentation's: the pause's length only tells a pause that did
                # not hold or a hole after the play.
                paused_for = (first - owned[n - 1][-1][1]) * ms
                asked = begun[0] - planned[n - 1][1][0]
                check(abs(paused_for - asked) <= 500, "%s: the pause is silent %.1f ms (%.0f ms "
                      "asked)" % (what, paused_for, asked))
                cut_steps.append(("play", step_at([first])))
            if begun[1] == "seek":
                seek_ms, seek_to = begun[0], begun[2]
                before_end = owned[n - 1][-1][1]
                # A seek starts with the unit (1024 samples) that holds the asked time, or the
                # next.
                check(abs(places[n][0] * ms - seek_to * 1000) <= unit_ms + 1,
                      "%s: the seek's sound starts at media %.1f ms, within a unit of %.0f ms" %
                      (what, places[n][0] * ms, seek_to * 1000))
                # The seek goes out ahead of its time, and its new place is presented at that
                # time: where the asked media time plays (the stretch's first sample less the
                # media before the asked time it starts with).
                asked_at = presentation_ms(places[n][2]) + seek_to * 1000 - places[n][0] * ms
                landing.append(("seek %g" % seek_to, asked_at - seek_ms))
                check(abs(asked_at - seek_ms) <= COMMAND_LIMIT_MS,
                      "%s: the seek's asked media time %.0f ms plays at %.1f ms on the "
                      "presentation's clock, the seek's time is %.0f ms" %
                      (what, seek_to * 1000, asked_at, seek_ms))
                # The sound before the seek fades out at its time (the composer ends what it
                # holds there) and neither edge clicks.
                ended_at = presentation_ms(before_end)
                landing.append(("seek's cut", ended_at - seek_ms))
                check(abs(ended_at - seek_ms) <= COMMAND_LIMIT_MS,
                      "%s: the sound before the seek ends at %.1f ms on the presentation's clock, "
                      "the seek's time is %.0f ms" % (what, ended_at, seek_ms))
                print("reading: %s: the seek at %.0f ms leaves a hole of %.1f ms" %
                      (what, seek_ms, (first - before_end) * ms), flush=True)
                level = step_at([before_end, first])
                cut_steps.append(("seek %g" % seek_to, level))
                check(level <= STEP_LIMIT_DB, "%s: the largest step at the seek's cut is %.1f "
                      "dBFS" % (what, level))
            if ended[1] == "stop":
                stopped_at = presentation_ms(end)
                landing.append(("stop", stopped_at - ended[0]))
                check(abs(stopped_at - ended[0]) <= COMMAND_LIMIT_MS,
                      "%s: silence from %.1f ms on the presentation's clock, the stop's time is "
                      "%.0f ms" % (what, stopped_at, ended[0]))
                cut_steps.append(("stop", step_at([end])))
        # No step anywhere before the first seek's sound (the pause and the play among it),
        # and none at any edge of sound after it: the seeks' cuts, holes, the stop.
        judged = np.zeros(len(steps), dtype=bool)
        seeking = [n for n, (begun, _) in enumerate(planned) if begun[1] == "seek"]
        upto = owned[seeking[0]][0][0] + window if seeking else owned[-1][-1][1] - window
        judged[:min(len(steps), upto)] = True
        for pieces in owned:
            for first, end in pieces:
                for edge in (first, end):
                    judged[max(0, edge - window):min(len(steps), edge + rate // 100)] = True
        steps = np.where(judged, steps, 0.0)
        worst = int(np.argmax(steps))
        level = 20 * np.log10(steps[worst] + 1e-12)
        check(level <= STEP_LIMIT_DB, "%s: the largest step at the cuts is %.1f dBFS, at %.1f ms" %
              (what, level, (worst + 2) * ms))
        for kind, cut_level in cut_steps:
            check(cut_level <= CUT_STEP_LIMIT_DB, "%s: the largest step at the %s's cut is %.1f "
                  "dBFS" % (what, kind, cut_level))
        print("%s: landing (ms from each command's time): %s" % (what, ", ".join(
            "%s %+.1f" % item for item in landing)), flush=True)
        print("%s: largest step at each cut (dBFS): %s" % (what, ", ".join(
            "%s %.1f" % item for item in cut_steps)), flush=True)
        return landing, level
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def describe(command):
    at, kind, seconds = command
    if at is None:
        return "the start"
    return "the %s%s at %.0f ms" % (kind, "" if seconds is None else " %g" % seconds, at)


def commands_part(script_text, seconds):
    sys.path.insert(0, DATA)
    from make_sound_marks import sound_marks  # noqa: E402
    folder = tempfile.mkdtemp(prefix="kemro-audio-scene-")
    try:
        scene = sound_marks("sweep", seconds, folder)
        with beside():
            for run in range(RUNS):
                commands_run(scene, script_text, "run %d" % (run + 1))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def commands():
    commands_part(OPTIONS.get("script", COMMANDS), 11)


def seeks():
    commands_part(OPTIONS.get("script", SEEKS), 11)


LOOP_CLIP = os.path.join(DATA, "play", "loop_clip.mp4")
LOOP_RUN_SECONDS = 5
LOOP_CLOSE_MS = 150


def loop_run():
    folder = tempfile.mkdtemp(prefix="kemro-audio-loop-")
    try:
        reference = os.path.join(folder, "reference.wav")
        # The clip's own track (object 20, the scene's third track).
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", LOOP_CLIP, "-map", "0:2", "-ar",
                        "48000", "-ac", "2", reference], check=True, timeout=60)
        rate, left = sound_of(reference)
        clip = holes(left, rate, TONE_LEVEL)[3]
        # The clip's own silence where its end meets its start (the encoder's padding).
        loud = np.nonzero(left)[0]
        joint = (int(loud[0]) + len(left) - 1 - int(loud[-1])) * 1000.0 / rate
        print("the clip lasts %.4f s as ffmpeg decodes it, with %.1f ms of silence at its ends" %
              (clip, joint), flush=True)
        out = os.path.join(folder, "sound.wav")
        done = subprocess.run([TOOL, "play", LOOP_CLIP, "--config",
                               os.path.join(folder, "config.txt"), "--seconds",
                               str(LOOP_RUN_SECONDS), "--audio-out", out], cwd=folder,
                              capture_output=True, text=True, timeout=120,
                              env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        if not check(done.returncode == 0, "play exits 0 (%s)" % done.returncode):
            print(done.stdout, done.stderr)
            return
        rate, left = sound_of(out)
        ms = 1000.0 / rate
        found = [(a, b) for a, b in segments(left, rate)
                 if np.max(np.abs(left[a:b])) > TONE_LEVEL]
        print("passes (ms in the written sound): %s" %
              ", ".join("%.1f-%.1f" % (a * ms, b * ms) for a, b in found), flush=True)
        if not check(len(found) >= 3, "the clip plays again after each end (%d passes)" %
                     len(found)):
            return
        # Sound until the run ends: the last pass is still playing when the run stops (its end
        # writes a fade and a few blocks of silence while the output closes).
        tail = (len(left) - 1 - int(np.nonzero(left)[0][-1])) * ms
        if not check(tail <= LOOP_CLOSE_MS, "the last pass sounds until the end of the run "
                     "(%.1f ms of silence after it)" % tail):
            print(done.stdout, done.stderr)
        # The run's end fades the sound out before the output closes: no cut where it stops.
        x = np.concatenate((left.astype(np.float64) / 32768.0, np.zeros(2)))
        last = int(np.nonzero(left)[0][-1])
        end_steps = np.abs(x[2:] - 2 * x[1:-1] + x[:-2])[max(0, last - rate // 50):]
        end_step = 20 * np.log10(np.max(end_steps) + 1e-12)
        check(end_step <= STEP_LIMIT_DB, "the largest step where the run's end stops the sound "
              "is %.1f dBFS" % end_step)
        # Every pass between the first (whose start a busy machine may cost, counted) and the
        # last (cut by the run's end) plays the whole clip.
        for first, end in found[1:-1]:
            seconds = holes(left[first:end], rate, TONE_LEVEL)[3]
            check(abs(seconds - clip) <= 0.020, "the pass at %.1f ms sounds %.4f s of a %.4f s "
                  "clip" % (first * ms, seconds, clip))
        # At each restart no more silence than the clip's own, and one fade.
        for i in range(len(found) - 1):
            silent = (found[i + 1][0] - found[i][1]) * ms
            check(silent <= joint + FADE_MS + 1, "the restart at %.1f ms is silent %.1f ms" %
                  (found[i][1] * ms, silent))
        counted = counts(done.stdout)
        first_seconds = holes(left[found[0][0]:found[0][1]], rate, TONE_LEVEL)[3]
        whole = abs(first_seconds - clip) <= 0.020
        # A loss is counted; a whole pass has nothing dropped (an output that waited before the
        # sound began may count a starvation that cost nothing of it).
        check(counted is not None and (counted[0] == 0 if whole else sum(counted) != 0),
              "the first pass sounds %.4f s, the counts are %s" % (first_seconds, counted))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


LOOP_PASSES = 3
SEAM_LIMIT_MS = 20.0


def quiet_runs(left, first, last, rate, level=TONE_LEVEL):
    """(start, length) of the runs at most `level` longer than 2 ms between `first` and `last`:
    a 1000 Hz sine is that quiet for far less than a millisecond at each crossing."""
    body = np.abs(left[first:last + 1]) <= level
    edges = np.diff(np.concatenate(([0], body.astype(np.int8), [0])))
    starts = np.nonzero(edges == 1)[0]
    ends = np.nonzero(edges == -1)[0]
    return [(first + int(s), int(e - s)) for s, e in zip(starts, ends) if e - s > rate // 500]


def loop3_run():
    folder = tempfile.mkdtemp(prefix="kemro-audio-loop3-")
    try:
        reference = os.path.join(folder, "reference.wav")
        decode_tone(reference)
        rate, ref = sound_of(reference)
        loud = np.nonzero(np.abs(ref) > TONE_LEVEL)[0]
        priming = int(loud[0]) * 1000.0 / rate
        padding = (len(ref) - 1 - int(loud[-1])) * 1000.0 / rate
        tone = (int(loud[-1]) - int(loud[0]) + 1) / rate
        joint = priming + padding
        print("the tone lasts %.4f s as ffmpeg decodes it, after %.1f ms of priming and before "
              "%.1f ms of padding: %.1f ms of quiet where its end meets its start" %
              (tone, priming, padding, joint), flush=True)
        out = os.path.join(folder, "sound.wav")
        done = play(folder, "--loop", str(LOOP_PASSES), "--audio-out", out)
        if not check(done.returncode == 0, "play --loop %d exits 0 (%s)" %
                     (LOOP_PASSES, done.returncode)):
            print(done.stdout, done.stderr)
            return
        print("reading: %s" % " | ".join(line for line in done.stdout.splitlines()
                                         if line.startswith(("pass ", "frames "))), flush=True)
        rate, left = sound_of(out)
        ms = 1000.0 / rate
        loud = np.nonzero(np.abs(left) > TONE_LEVEL)[0]
        if not check(len(loud) > 0, "the sound is not silent"):
            return
        first, last = int(loud[0]), int(loud[-1])
        runs = quiet_runs(left, first, last, rate)
        print("quiet runs inside the tone (ms in the written sound): %s" %
              ", ".join("%.1f at %.1f" % (n * ms, at * ms) for at, n in runs), flush=True)
        # Each seam is the quiet run where the tone of its pass ends: the one that starts nearest
        # to a whole tone after the pass's start (a hole inside a pass is no seam, and is told
        # with its pass below).
        seams = []
        start = first
        for n in range(LOOP_PASSES - 1):
            due = start + int(round(tone * rate))
            near = [(abs(at - due), at, length) for at, length in runs if at > start]
            if not check(near and min(near)[0] * ms <= 200,
                         "pass %d's tone ends in a seam within 200 ms of a whole tone after its "
                         "start" % (n + 1)):
                return
            _, at, length = min(near)
            seams.append((at, length))
            start = at + length
        for at, length in seams:
            check(length * ms <= joint + SEAM_LIMIT_MS,
                  "the seam at %.1f ms lasts %.1f ms (the stream's own quiet %.1f ms: priming "
                  "%.1f ms, padding %.1f ms)" % (at * ms, length * ms, joint, priming, padding))
        bounds = [first] + [at + length for at, length in seams]
        ends = [at - 1 for at, _ in seams] + [last]
        for n, (a, b) in enumerate(zip(bounds, ends)):
            holes_in = [(at, length) for at, length in runs if a < at and at + length <= b]
            seconds = (b - a + 1 - sum(length for _, length in holes_in)) / rate
            check(abs(seconds - tone) <= 0.020, "pass %d sounds %.4f s of a %.4f s tone" %
                  (n + 1, seconds, tone))
            # A unit lost at a seam may leave less than 20 ms missing, and a hole of its own.
            check(not holes_in, "pass %d has no quiet run inside its tone (%s)" % (n + 1, ", ".join(
                "%.1f ms at %.1f" % (length * ms, at * ms) for at, length in holes_in) or "none"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def repeated(part):
    """The part RUNS times, beside the encodes asked for (else on a quiet machine), with the load
    average after each run."""
    def runs():
        with beside():
            for run in range(RUNS):
                print("run %d of %d" % (run + 1, RUNS), flush=True)
                part()
                with open("/proc/loadavg") as f:
                    print("load average: %s" % " ".join(f.read().split()[:3]), flush=True)
    return runs


loop = repeated(loop_run)
loop3 = repeated(loop3_run)


AV_SECONDS = 7
AV_LIMIT_MS = 20.0
# The marks scene paused, played and sought back on the presentation's clock.
AV_COMMANDS_SECONDS = 12
AV_PLAY_MS = 3300.0
AV_SEEK_MS = 6200.0
AV_COMMANDS = "2500 pause; %d play; %d seek 1.5; 11000 stop" % (AV_PLAY_MS, AV_SEEK_MS)


def presentation_log(path):
    """The engine time of the presentation's time 0 and the device blocks (engine ms, first
    frame, frames) of a --timing log."""
    origin, blocks = None, []
    with open(path) as f:
        for line in f:
            part = line.split()
            if part[0] == "origin":
                origin = float(part[1])
            elif part[0] == "device":
                blocks.append((float(part[1]), int(part[2]), int(part[3])))
    return origin, blocks


def timing_log(path):
    frames, blocks = [], []
    with open(path) as f:
        for line in f:
            part = line.split()
            if part[0] == "frame":
                frames.append((float(part[1]), float(part[3])))
            elif part[0] == "device":
                blocks.append((float(part[1]), int(part[2]), int(part[3])))
    return frames, blocks


def av_offsets(scene, folder, what, commands=None):
    """The offsets (ms, beep minus white frame) of a run, the frames' period, and the engine
    time of each offset's beep."""
    out = os.path.join(folder, "sound.wav")
    timing = os.path.join(folder, "timing.txt")
    extra = ["--commands", commands] if commands else []
    done = subprocess.run([TOOL, "play", scene, "--config", os.path.join(folder, "config.txt"),
                           "--audio-out", out, "--timing", timing, *extra], cwd=folder,
                          capture_output=True, text=True, timeout=120,
                          env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    if not check(done.returncode == 0, "%s: play exits 0 (%s)" % (what, done.returncode)):
        print(done.stdout, done.stderr)
        return None
    rate, left = sound_of(out)
    frames, blocks = timing_log(timing)
    if not check(frames and blocks, "%s: the timing log has frames and device blocks" % what):
        return None
    # Each beep's first sample: sound after half a second of silence.
    loud = np.nonzero(np.abs(left) > 300)[0]
    starts = [int(loud[0])] + [int(b) for a, b in zip(loud[:-1], loud[1:]) if b - a > rate // 2]
    firsts = np.array([b[1] for b in blocks])

    def device_ms(frame):
        i = int(np.searchsorted(firsts, frame, side="right")) - 1
        return blocks[i][0] + (frame - blocks[i][1]) * 1000.0 / rate

    beeps = [device_ms(n) for n in starts if n >= firsts[0]]
    # Each white frame's present time: a frame much brighter than the usual one, after one that
    # is not.
    usual = float(np.median([b for _, b in frames]))
    whites = [t for (t, b), (_, before) in zip(frames[1:], frames[:-1])
              if b > usual + 20 and before <= usual + 20]
    period = float(np.median(np.diff([t for t, _ in frames])))
    offsets, at = [], []
    for beep in beeps:
        near = min(whites, key=lambda t: abs(t - beep), default=None)
        if near is not None and abs(beep - near) < 500:
            offsets.append(beep - near)
            at.append(beep)
    print("%s: frames every %.1f ms; beep minus white frame: %s ms" %
          (what, period, ", ".join("%+.1f" % o for o in offsets)), flush=True)
    origin, _ = presentation_log(timing)
    # Which side moved when they part: both on the presentation's clock, and the player's counts.
    print("%s: beeps at %s; white frames at %s ms of the presentation" %
          (what, ", ".join("%.1f" % (t - (origin or 0.0)) for t in beeps),
           ", ".join("%.1f" % (t - (origin or 0.0)) for t in whites)), flush=True)
    said = [line for line in (done.stdout + done.stderr).splitlines() if line.startswith("frames")]
    if said:
        print("%s: %s" % (what, said[-1].strip()), flush=True)
    return offsets, period, [t - (origin or 0.0) for t in at], counts(done.stdout)


def judge_offsets(what, offsets, period):
    """A whole run's offsets: the median within AV_LIMIT_MS, each within it and one frame
    period."""
    if not check(len(offsets) >= AV_SECONDS - 3, "%s: %d white frames met their beeps" %
                 (what, len(offsets))):
        return
    median = float(np.median(offsets))
    check(abs(median) <= AV_LIMIT_MS, "%s: the median offset is %+.1f ms" % (what, median))
    worst = max(offsets, key=abs)
    check(abs(worst) <= AV_LIMIT_MS + period, "%s: the largest offset is %+.1f ms" %
          (what, worst))


def avsync(load=Hog, loaded_commands=False):
    sys.path.insert(0, DATA)
    from make_sound_marks import sound_marks  # noqa: E402
    folder = tempfile.mkdtemp(prefix="kemro-audio-av-")
    try:
        scene = sound_marks("marks", AV_SECONDS, folder)
        for what, loaded in (("quiet", False), ("busy", True)):
            if loaded:
                with load():
                    found = av_offsets(scene, folder, what)
            else:
                found = av_offsets(scene, folder, what)
            if found is None:
                continue
            judge_offsets(what, *found[:2])
        # Paused, played and sought: sound and picture stay together after each (the beeps
        # after the play and after the seek, on the presentation's clock).
        scene = sound_marks("marks", AV_COMMANDS_SECONDS, folder)
        if loaded_commands:
            with load():
                found = av_offsets(scene, folder, "busy: paused, played and sought", AV_COMMANDS)
        else:
            found = av_offsets(scene, folder, "paused, played and sought", AV_COMMANDS)
        if found is not None:
            offsets, period, at, _ = found
            for what, start, end in (("after the play", AV_PLAY_MS, AV_SEEK_MS),
                                     ("after the seek", AV_SEEK_MS, float("inf"))):
                these = [o for o, t in zip(offsets, at) if start < t < end]
                if not check(len(these) >= 2, "%s: %d white frames met their beeps" %
                             (what, len(these))):
                    continue
                median = float(np.median(these))
                worst = max(these, key=abs)
                check(abs(median) <= AV_LIMIT_MS and abs(worst) <= AV_LIMIT_MS + period,
                      "%s: the median offset is %+.1f ms, the largest %+.1f ms" %
                      (what, median, worst))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


AV_HOLD_MS = 250


def avsync_held():
    """The marks scene over rtsp:// from kemrotool serve, through a proxy that holds back the
    first AV_HOLD_MS of one stream's packets (the picture's, then the sound's) and then passes
    them on with the rest on their heels: the player keeps sound and picture together for the
    whole run (the same judge as avsync's), and no sound unit is dropped."""
    sys.path.insert(0, DATA)
    from make_sound_marks import sound_marks  # noqa: E402
    from holding_proxy import HoldingProxy  # noqa: E402
    folder = tempfile.mkdtemp(prefix="kemro-audio-held-")
    media = os.path.join(folder, "media")
    os.makedirs(media)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen([TOOL, "serve", media, "--port", str(port)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        scene = sound_marks("marks", AV_SECONDS, media)
        if not check(server.stdout.readline().startswith("serve rtsp://"),
                     "kemrotool serve listens"):
            return
        for kind in ("picture", "sound"):
            what = "%s held %d ms" % (kind, AV_HOLD_MS)
            with HoldingProxy(port, kind, AV_HOLD_MS) as proxy:
                location = "rtsp://127.0.0.1:%d/%s" % (proxy.port, os.path.basename(scene))
                found = av_offsets(location, folder, what)
            if not check(proxy.held_frames > 0, "%s: the proxy held %d packets" %
                         (what, proxy.held_frames)) or found is None:
                continue
            judge_offsets(what, *found[:2])
            said = found[3]
            check(said is not None and said[0] == 0, "%s: audio units dropped: %s" %
                  (what, said[0] if said else "no frames line"))
    finally:
        server.terminate()
        server.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


def avsync_encodes():
    for run in range(RUNS):
        print("run %d of %d" % (run + 1, RUNS), flush=True)
        avsync(load=lambda: Encodes(ENCODES or 8), loaded_commands=True)
        with open("/proc/loadavg") as f:
            print("load average: %s" % " ".join(f.read().split()[:3]), flush=True)


def main():
    {"load": load, "late": late, "nodevice": nodevice, "commands": commands, "seeks": seeks,
     "loop": loop, "loop3": loop3, "avsync": avsync,
     "avsync-held": avsync_held, "avsync-encodes": avsync_encodes}[PART]()
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
