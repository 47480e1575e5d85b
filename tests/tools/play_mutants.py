#!/usr/bin/python3
"""kemrotool play over damaged copies of the test data's MP4 files.

usage: play_mutants.py KEMROTOOL TESTDATA [--count N] [--seed S] [--jobs J] [--keep DIR]

Each mutant is one MP4 file of TESTDATA/m4ff or TESTDATA/play with one fault put into its box
structure: cut short at any byte, a box's size field changed (to 0, to less than its header, to
one past its parent, to a 64-bit size), a table's entry count made huge, a box's type garbled
(sample entries among the boxes).
Each is played for at most two seconds (the test data that plays no scene at all is left out). A mutant may still play; one that does not must say so
in error lines that each name the mutant's location and what is wrong with it, and none may say
that the file, which is there, was not found. Lines other than the run's own grammar, a crash
or a run that does not end within a minute fail too.

The mutants are drawn from the seed (default 1), so a failure can be made again; --keep keeps
every mutant that failed in DIR.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"dinf", b"edts", b"udta", b"mvex",
              b"moof", b"traf"}
# Full boxes with an entry count, and where it lies after their version and flags.
COUNTED = {b"stts": 0, b"ctts": 0, b"stsc": 0, b"stco": 0, b"co64": 0, b"stss": 0, b"stsd": 0,
           b"dref": 0, b"elst": 0, b"stsz": 4, b"stz2": 4}
LINE = re.compile(
    r"^(open .+|attached \d+ streams|first-frame \d+|state (playing|paused|stopped)|"
    r"eos \d+ at -?\d+|pass \d+ lasted \d+|error .+|warning .+|command (play|pause|stop) -?\d+|"
    r"command seek \S+ -?\d+|"
    r"frames \d+ dropped \d+ late \d+ audio-dropped \d+ audio-late \d+ starved \d+ starved-ms \d+)$")
# Test data that plays no scene whatever its boxes: nothing to show is its own fault.
UNPLAYABLE = {"mp4_sp_aac_iods.mp4"}
# Words that say a file failed without saying what is wrong with it.
VAGUE = ("could not be played", "is damaged (a box has no valid header)")


def walk(data, start, end, depth, found):
    """Every box between start and end, containers' children too: (offset, size, type, header
    length, depth)."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1 and pos + 16 <= end:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            return
        found.append((pos, size, kind, header, depth))
        if kind in CONTAINERS:
            walk(data, pos + header, pos + size, depth + 1, found)
        elif kind == b"stsd":
            # The sample entries, after the version, flags and entry count.
            walk(data, pos + header + 8, pos + size, depth + 1, found)
        pos += size


def mutate(data, rng):
    """One fault in a copy of data, and the words for it."""
    out = bytearray(data)
    found = []
    walk(data, 0, len(data), 0, found)
    kinds = ["cut", "size", "size", "zero", "count", "type"]
    what = rng.choice(kinds)
    if what == "cut" or not found:
        at = rng.randrange(1, len(data))
        return bytes(out[:at]), "cut at %d" % at
    pos, size, kind, header, depth = rng.choice(found)
    name = kind.decode("latin-1")
    if what == "zero":
        out[pos:pos + 4] = b"\0\0\0\0"
        return bytes(out), "'%s' at %d: size 0" % (name, pos)
    if what == "size":
        choice = rng.choice(["small", "past", "large", "wide", "random"])
        value = {"small": rng.randrange(1, 8), "past": size + rng.randrange(1, 64),
                 "large": 0xFFFFFFF0, "wide": 1,
                 "random": rng.randrange(8, max(9, 2 * size))}[choice]
        out[pos:pos + 4] = struct.pack(">I", value)
        return bytes(out), "'%s' at %d: size %d -> %d" % (name, pos, size, value)
    if what == "count":
        counted = [box for box in found
                   if box[2] in COUNTED and box[1] >= box[3] + 8 + COUNTED[box[2]]]
        if counted:
            pos, size, kind, header, depth = rng.choice(counted)
            name = kind.decode("latin-1")
            field = pos + header + 4 + COUNTED[kind]
            value = rng.choice([0xFFFFFFFF, 0x7FFFFFFF, 0x10000000, rng.randrange(2, 100000)])
            out[field:field + 4] = struct.pack(">I", value)
            return bytes(out), "'%s' at %d: count %d" % (name, pos, value)
        what = "type"
    out[pos + 4:pos + 8] = bytes(rng.randrange(256) for _ in range(4))
    return bytes(out), "'%s' at %d: type %r" % (name, pos, bytes(out[pos + 4:pos + 8]))


def check(lines, location):
    """What is wrong with a run's lines, or None."""
    bad = [line for line in lines if not LINE.match(line)]
    if bad:
        return "lines outside the grammar: %r" % bad
    for line in lines:
        if not line.startswith("error "):
            continue
        if "not found" in line:
            return "says a file that is there was not found: %r" % line
        mark = ": " + location + " "
        if mark not in line:
            return "names no location and fault: %r" % line
        cause = line.split(mark, 1)[1]
        if not cause or any(cause.startswith(vague) for vague in VAGUE):
            return "names no fault: %r" % line
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("data")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--keep")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    sources = sorted(os.path.join(args.data, folder, name) for folder in ("m4ff", "play")
                     for name in os.listdir(os.path.join(args.data, folder))
                     if name.endswith(".mp4") and name not in UNPLAYABLE)
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="kemro-mutants-")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    cases = []
    for number in range(args.count):
        source = rng.choice(sources)
        with open(source, "rb") as f:
            data, fault = mutate(f.read(), rng)
        path = os.path.join(folder, "%03d-%s" % (number, os.path.basename(source)))
        with open(path, "wb") as f:
            f.write(data)
        cases.append((path, fault))

    def one(case):
        path, fault = case
        scratch = tempfile.mkdtemp(dir=folder)
        try:
            run = subprocess.run([tool, "play", path, "--seconds", "2", "--config",
                                  os.path.join(scratch, "config.txt")], cwd=scratch, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except subprocess.TimeoutExpired:
            return path, fault, None, [], "no end within 60 s"
        lines = run.stdout.decode("utf-8", "replace").splitlines()
        problem = check(lines, path)
        if problem is None and run.returncode not in (0, 1):
            problem = "exit %d: %s" % (run.returncode,
                                       run.stderr.decode("utf-8", "replace")[-2000:])
        if problem is None and re.search(r"ERROR: \w+Sanitizer|runtime error:",
                                         run.stderr.decode("utf-8", "replace")):
            problem = "sanitizer report: " + run.stderr.decode("utf-8", "replace")[-3000:]
        return path, fault, run.returncode, lines, problem

    failed = 0
    played = 0
    errors = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for path, fault, code, lines, problem in pool.map(one, cases):
                name = os.path.basename(path)
                told = [line for line in lines if line.startswith(("error ", "warning "))]
                if problem:
                    failed += 1
                    print("FAIL %s (%s): %s" % (name, fault, problem), flush=True)
                    if args.keep:
                        os.makedirs(args.keep, exist_ok=True)
                        shutil.copy(path, os.path.join(args.keep, name))
                    continue
                if any(line.startswith("error ") for line in lines):
                    errors += 1
                else:
                    played += 1
                print("ok   %s (%s): exit %s %s" % (name, fault, code,
                                                   " | ".join(told) or "played"), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("%d mutants: %d played, %d refused with named faults, %d failed" %
          (len(cases), played, errors, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
