#!/usr/bin/python3
"""Builds a scene whose colours and places come from a Script: a square turned green by the
script's initialize() and moved by it to x = -80, 0 and 80 (scene units, y = 40) in the first,
second and third second of every three-second cycle.

From m4ff/script_basic.mp4, whose one scene unit holds a Transform2D (N0) with a white Circle, a
looping three-second TimeSensor (N4) and a Script (N5) routed to the Transform2D's translation
and the Material2D's colour, this writes a file where
- the Circle of radius 25 is a Rectangle of 50 x 50 (node code 15 of the geometry nodes instead
  of 3; its one field, size, in place of radius);
- the Script keeps its field declarations and routes, and its functions are, in the binary form
  of scripts, those of SCRIPT below.
With --runaway, set_fraction moves the square and then loops for ever (`while (true) { }`), a
call the script engine's watchdog has to stop. With --stalled, initialize() loops for ever before
it colours or moves anything, and the time sensor's fraction_changed goes straight to the
Material2D's transparency instead of the Script's set_fraction: the watchdog stops the script in
its first call, and the white square at the centre fades over the grey background in each
three-second cycle, on the time sensor's own.
The bit positions were read off `kemrotool scene script_basic.mp4 --trace`; the box writing is
that of make_long_scene.py.

usage: make_script_square.py [--runaway | --stalled] OUT.mp4 [SOURCE.mp4]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_long_scene as mp4  # noqa: E402

DEFAULT_SOURCE = os.path.join(os.path.dirname(HERE), "m4ff", "script_basic.mp4")

CIRCLE_CODE = 287        # the 5-bit node code of the Circle
CIRCLE_RADIUS = 295      # its 32-bit radius, after isUpdatable, maskAccess and mask
CIRCLE_END = 327
FUNCTIONS = 3203         # the first hasFunction bit of the Script's url
FUNCTIONS_END = 6263     # the bit after the last function's closing hasFunction 0
UNIT_BITS = 6385
# The first route, N4.fraction_changed TO N5.set_fraction: its inNodeID (3 bits) and inFieldRef
# (the Script's 4-bit IN id), then moreRoute.
FRACTION_ROUTE_IN = 6278
FRACTION_ROUTE_END = 6285
MATERIAL_NODE = 2        # N2, the Material2D
MATERIAL_TRANSPARENCY = 3  # its 2-bit IN id of transparency

# The script's identifiers as its declarations number them (codes 0 to 20).
DECLARED = ["set_fraction", "set_pressed", "set_touchTime", "set_point", "set_tint", "set_turn",
            "set_indices", "set_label", "set_count", "position_changed", "color_changed",
            "text_changed", "size_changed", "presses", "radius", "weights", "base", "prefix",
            "verbose", "lastTouch", "origin"]

# function initialize() {
#   color_changed = new SFColor(0.2, 0.8, 0.3);
#   position_changed = new SFVec2f(-80, 40);
# }
# function set_fraction(value, timestamp) {
#   position_changed = new SFVec2f(80 * Math.floor(value * 3) - 80, 40);
# }
SCRIPT = [
    ("initialize", [], [
        ("=", ("id", "color_changed"),
         ("new", "SFColor", [("float", "0.2"), ("float", "0.8"), ("float", "0.3")])),
        ("=", ("id", "position_changed"),
         ("new", "SFVec2f", [("neg", ("int", 80)), ("int", 40)])),
    ]),
    ("set_fraction", ["value", "timestamp"], [
        ("=", ("id", "position_changed"),
         ("new", "SFVec2f", [
             ("-", ("*", ("int", 80),
                    ("call", ("id", "Math"), "floor", [("*", ("id", "value"), ("int", 3))])),
              ("int", 80)),
             ("int", 40)])),
    ]),
]


# function set_fraction(value, timestamp) { ...; while (true) { } }
RUNAWAY = ("while", ("true",), [])


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> (count - 1 - i)) & 1 for i in range(count)]

    def string(self, text):
        for c in text.encode("latin-1") + b"\0":
            self.put(c, 8)

    def bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


class ScriptWriter:
    """The binary form of scripts, as the scene decoder reads it back."""

    BINARY = {"+": 35, "-": 36, "*": 37}

    def __init__(self, out, identifiers):
        self.out = out
        self.identifiers = list(identifiers)

    def identifier(self, name):
        if name in self.identifiers:
            count = len(self.identifiers)
            bits = 0
            while (1 << bits) < count:
                bits += 1
            self.out.put(1, 1)
            self.out.put(self.identifiers.index(name), bits)
        else:
            self.out.put(0, 1)
            self.out.string(name)
            self.identifiers.append(name)

    def parameters(self, values):
        for value in values:
            self.out.put(1, 1)
            self.expression(value)
        self.out.put(0, 1)

    def expression(self, e):
        kind = e[0]
        if kind == "id":
            self.out.put(11, 6)
            self.identifier(e[1])
        elif kind == "int":
            self.out.put(10, 6)
            self.out.put(1, 1)
            bits = e[1].bit_length()
            self.out.put(bits, 5)
            self.out.put(e[1], bits)
        elif kind == "float":
            self.out.put(10, 6)
            self.out.put(0, 1)
            for c in e[1]:
                self.out.put(10 if c == "." else int(c), 4)
            self.out.put(15, 4)
        elif kind == "neg":
            self.out.put(1, 6)
            self.expression(e[1])
        elif kind == "new":
            self.out.put(13, 6)
            self.identifier(e[1])
            self.parameters(e[2])
        elif kind == "call":
            self.out.put(15, 6)
            self.expression(e[1])
            self.identifier(e[2])
            self.parameters(e[3])
        elif kind == "true":
            self.out.put(48, 6)
            self.out.put(1, 1)
        elif kind == "=":
            self.out.put(17, 6)
            self.expression(e[1])
            self.expression(e[2])
        else:
            self.out.put(self.BINARY[kind], 6)
            self.expression(e[1])
            self.expression(e[2])

    def function(self, name, arguments, statements):
        self.out.put(1, 1)  # hasFunction
        self.identifier(name)
        for argument in arguments:
            self.out.put(1, 1)
            self.identifier(argument)
        self.out.put(0, 1)
        self.out.put(1, 1)  # a compound statement
        for statement in statements:
            self.out.put(1, 1)
            self.statement(statement)
        self.out.put(0, 1)

    def statement(self, statement):
        if statement[0] == "while":
            self.out.put(2, 3)
            self.expression(statement[1])
            self.out.put(0, 1)  # one expression
            self.out.put(1, 1)  # a compound statement
            for inner in statement[2]:
                self.out.put(1, 1)
                self.statement(inner)
            self.out.put(0, 1)
            return
        self.out.put(4, 3)  # an expression statement of one expression
        self.expression(statement)
        self.out.put(0, 1)


def unit_bits(unit):
    return [(unit[i // 8] >> (7 - i % 8)) & 1 for i in range(len(unit) * 8)]


def square_unit(unit, runaway=False, stalled=False):
    old = unit_bits(unit)
    if len(old) < UNIT_BITS or len(old) - UNIT_BITS >= 8:
        raise ValueError("not the scene unit of script_basic.mp4")
    code = int("".join(map(str, old[CIRCLE_CODE:CIRCLE_CODE + 5])), 2)
    radius = struct.unpack(">f", int("".join(map(str, old[CIRCLE_RADIUS:CIRCLE_END])), 2)
                           .to_bytes(4, "big"))[0]
    if code != 3 or radius != 25 or old[FUNCTIONS - 1] != 1 or old[FUNCTIONS_END - 1] != 0:
        raise ValueError("not the scene unit of script_basic.mp4")
    out = Bits()
    out.bits = old[:CIRCLE_CODE]
    out.put(15, 5)  # Rectangle
    out.bits += old[CIRCLE_CODE + 5:CIRCLE_RADIUS]
    for value in (50.0, 50.0):
        out.put(struct.unpack(">I", struct.pack(">f", value))[0], 32)
    out.bits += old[CIRCLE_END:FUNCTIONS]
    writer = ScriptWriter(out, DECLARED)
    for name, arguments, statements in SCRIPT:
        if runaway and name == "set_fraction":
            statements = statements + [RUNAWAY]
        if stalled and name == "initialize":
            statements = [RUNAWAY] + statements
        writer.function(name, arguments, statements)
    out.put(0, 1)  # no more functions
    if not stalled:
        out.bits += old[FUNCTIONS_END:UNIT_BITS]
        return out.bytes()
    if int("".join(map(str, old[FRACTION_ROUTE_IN:FRACTION_ROUTE_END])), 2) != (5 << 4) | 1:
        raise ValueError("not the scene unit of script_basic.mp4")
    out.bits += old[FUNCTIONS_END:FRACTION_ROUTE_IN]
    out.put(MATERIAL_NODE, 3)
    out.put(MATERIAL_TRANSPARENCY, 2)
    out.bits += old[FRACTION_ROUTE_END:UNIT_BITS]
    return out.bytes()


def make_script_square(out_path, source=DEFAULT_SOURCE, runaway=False, stalled=False):
    with open(source, "rb") as f:
        original = f.read()
    top = mp4.parse(original, 0, len(original))
    moov = next(b for b in top if b.kind == "moov")
    traks = [b for b in moov.children if b.kind == "trak"]
    if len(traks) != 1 or mp4.handler(traks[0]) != "sdsm":
        raise ValueError("%s: wants one scene track" % source)
    stbl = traks[0].path("mdia", "minf", "stbl")
    (offset,) = mp4.chunk_offsets(stbl)
    (size,) = mp4.sample_sizes(stbl)
    unit = square_unit(original[offset:offset + size], runaway, stalled)
    stbl.find("stsz").body = struct.pack(">III", 0, 0, 1) + struct.pack(">I", len(unit))
    if stbl.find("co64") is not None:
        stbl.children = [b if b.kind != "co64" else mp4.Box("stco") for b in stbl.children]
    pieces = [(0.0, mp4.track_id(traks[0]), 0, unit, 0, len(unit), stbl)]
    return mp4.write_movie(top, moov, traks, pieces, out_path)


if __name__ == "__main__":
    flags = {"--runaway", "--stalled"}
    arguments = [a for a in sys.argv[1:] if a not in flags]
    if len(arguments) not in (1, 2) or flags <= set(sys.argv[1:]):
        sys.exit(__doc__)
    make_script_square(arguments[0], arguments[1] if len(arguments) == 2 else DEFAULT_SOURCE,
                       runaway="--runaway" in sys.argv[1:], stalled="--stalled" in sys.argv[1:])
