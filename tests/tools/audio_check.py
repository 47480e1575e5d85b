#!/usr/bin/env python3
"""What the player sounds like, measured from the sound it writes.

usage: audio_check.py KEMROTOOL DATA_DIR PART [RUNS]
  load     plays media_video_audio's tone (1000 Hz, 4 s) with --audio-out RUNS times (1 by
           default) beside a busy loop on every core: no hole over 10 ms inside the tone, the
           sound as long as the tone within 20 ms, and the summary's audio counts telling what
           the written sound shows (0 when nothing was lost, but for one unit late by less than
           a hole the sound can show).
  late     `kemrotool audio --late 150` loses nothing; `--late 350` loses exactly the units it
           reports dropped.
  nodevice a driver that cannot open, and a machine without a sound device: one line about the
           sound on standard error, nothing from the sound libraries, exit 0.
Times are judged on the written samples (the device's clock), never on the wall clock.
"""
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

TOOL = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
PART = sys.argv[3]
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 1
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
    """A busy loop on every core while it is open; ended by the check itself."""

    def __enter__(self):
        self.stop = multiprocessing.Event()
        self.workers = [multiprocessing.Process(target=spin, args=(self.stop,), daemon=True)
                        for _ in range(os.cpu_count() or 2)]
        for worker in self.workers:
            worker.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        for worker in self.workers:
            worker.join(5)
            if worker.is_alive():
                worker.terminate()


def play(folder, *options, env=None):
    environment = dict(os.environ if env is None else env)
    environment.pop("DISPLAY", None)
    command = [TOOL, "play", TONE, "--config", os.path.join(folder, "config.txt"), *options]
    return subprocess.run(command, cwd=folder, env=environment, capture_output=True, text=True,
                          timeout=120)


def counts(stdout):
    match = re.search(r"^frames \d+ dropped \d+ late \d+ audio-dropped (\d+) audio-late (\d+) "
                      r"starved (\d+)$", stdout, re.M)
    return tuple(int(v) for v in match.groups()) if match else None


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


# The AAC stream's priming and padding are quiet: the tone's length is measured above this level,
# on the sound ffmpeg decodes and on the sound the player writes alike.
TONE_LEVEL = 1000


def tone_seconds():
    folder = tempfile.mkdtemp(prefix="kemro-audio-ref-")
    try:
        out = os.path.join(folder, "reference.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", TONE, "-vn", "-ar", "48000", "-ac",
                        "2", out], check=True, timeout=60)
        rate, left = sound_of(out)
        return holes(left, rate, TONE_LEVEL)[3]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def load():
    tone = tone_seconds()
    print("the tone lasts %.4f s as ffmpeg decodes it" % tone, flush=True)
    with Hog():
        for run in range(RUNS):
            folder = tempfile.mkdtemp(prefix="kemro-audio-load-")
            try:
                out = os.path.join(folder, "sound.wav")
                done = play(folder, "--audio-out", out)
                what = "loaded run %d" % (run + 1)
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
                check(abs(seconds - tone) <= 0.020,
                      "%s: %.4f s of sound for a %.4f s tone" % (what, seconds, tone))
                lost = bool(runs) or abs(seconds - tone) > 0.020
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
            check("Zelmar.cfg" not in done.stdout + done.stderr,
                  "%s: nothing about the trace configuration" % what)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    {"load": load, "late": late, "nodevice": nodevice}[PART]()
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
