#!/usr/bin/env python3
"""Plays tones through `kemrotool audio` on SDL's disk driver and checks the raw output with numpy
and sox: a tone without gaps or repeats at its place, saturation without wrapping, and a
positioned voice on the right."""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
PASS_FRAMES = RATE * 75 // 1000


def play(tool, folder, name, *args):
    out = os.path.join(folder, name)
    result = subprocess.run([tool, "audio", out, *args], capture_output=True, text=True,
                            timeout=60, check=True)
    first = int(re.search(r"first unit at output frame (\d+)", result.stdout).group(1))
    data = np.fromfile(out, dtype="<i2").reshape(-1, 2)
    return out, data, first, result.stdout


def sound_region(left):
    loud = np.nonzero(np.abs(left) > 1000)[0]
    return loud[0], loud[-1]


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    return condition


def main():
    tool = sys.argv[1]
    good = True
    with tempfile.TemporaryDirectory() as folder:
        path, data, first, out = play(tool, folder, "tone.raw", "--seconds", "2")
        left = data[:, 0].astype(np.int32)
        begin, end = sound_region(left)
        # On a machine too busy to render in time the first units are dropped as their time
        # passes, and the tone starts with a later one: where that one belongs is told.
        unit = int(re.search(r"first unit played (\d+)", out).group(1))
        good &= check(abs(int(begin) - first) <= PASS_FRAMES,
                      f"the tone starts at frame {begin}, its stamp's offset is {first} "
                      f"(unit {unit})")
        # A device the driver could not keep fed in time (a busy machine) plays silence, and
        # the sound goes on where it stopped: each starvation the tool counts may leave one
        # stretch of silence in the tone, and the tone without them is whole.
        starvations = int(re.search(r"(\d+) starvations", out).group(1))
        whole = data[begin + 480:end - 480]
        silent = np.all(whole == 0, axis=1).astype(np.int8)
        edges = np.diff(np.concatenate(([0], silent, [0])))
        runs = [(a, b) for a, b in zip(np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0])
                if b - a >= 4]
        keep = np.ones(len(whole), dtype=bool)
        for a, b in runs:
            keep[a:b] = False
        whole = whole[keep]
        good &= check(len(runs) <= starvations,
                      f"{len(runs)} stretches of silence in the tone, {starvations} starvations")
        # Zero crossings upwards of the whole tone but its edges: every period 48 samples, so
        # half a period is 24 +- 1 between crossings of either direction.
        body = whole[:, 0].astype(np.int32)
        signs = np.signbit(body)
        crossings = np.nonzero(signs[1:] != signs[:-1])[0]
        intervals = np.diff(crossings)
        good &= check(len(intervals) > 3000 and intervals.min() >= 23 and intervals.max() <= 25,
                      f"zero-crossing intervals {intervals.min()}..{intervals.max()} samples")
        trimmed = os.path.join(folder, "body.raw")
        whole.tofile(trimmed)
        # On the left channel alone: sox's rough frequency of two channels is not the tone's.
        stat = subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                               "-c", "2", trimmed, "-n", "remix", "1", "stat"], capture_output=True, text=True)
        frequency = int(re.search(r"Rough\s+frequency:\s+(\d+)", stat.stderr).group(1))
        good &= check(abs(frequency - 1000) <= 2, f"sox finds {frequency} Hz")

        _, data, _, _ = play(tool, folder, "two.raw", "--voices", "2")
        left = data[:, 0].astype(np.int32)
        jumps = np.abs(np.diff(left))
        good &= check(left.max() == 32767 and left.min() == -32768 and jumps.max() < 20000,
                      f"two full-scale voices saturate without wrapping (largest step {jumps.max()})")

        _, data, _, _ = play(tool, folder, "right.raw", "--position", "10,0,0")
        rms = np.sqrt(np.mean(data.astype(np.float64) ** 2, axis=0))
        good &= check(rms[1] > 4 * rms[0] + 1, f"a voice at (10, 0, 0): left {rms[0]:.0f}, "
                                              f"right {rms[1]:.0f}")

        _, _, _, out = play(tool, folder, "late.raw", "--late", "400")
        dropped = int(re.search(r"(\d+) dropped", out).group(1))
        good &= check(dropped > 0, f"units 400 ms late are dropped ({dropped})")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
