#!/usr/bin/env python3
"""Checks the hand-transcribed node field tables against themselves.

For every type it recounts the DEF, IN, OUT and DYN ids from the kinds and
animation categories of its rows and compares them with the '#type' line, and it
checks the type code and field count against the type code list (version-1 types 0 to
99, later types 100 to 119) and the field counts of the type registrations. A category-13
row with a bit count and bounds must fit its bounds into that many bits.
A '#type' line whose counts the rows contradict passes only when a '# note:'
right above it says what the rows give. Exit status 1 on any other finding.

Usage: check_counts.py [file.tsv ...]   (default: every *.tsv beside this script)
"""
import glob
import os
import sys

# Node types in type-code order (code = position): version 1 from 0 to 99, then the
# later types, 100 to 111 version 2, 112 to 114 version 3, 115 to 119 version 4.
TYPE_CODES = """
Anchor AnimationStream Appearance AudioBuffer AudioClip AudioDelay AudioFX AudioMix
AudioSource AudioSwitch Background Background2D Billboard Bitmap Box Circle Collision
Color ColorInterpolator CompositeTexture2D CompositeTexture3D Conditional Cone
Coordinate Coordinate2D CoordinateInterpolator CoordinateInterpolator2D Curve2D
Cylinder CylinderSensor DirectionalLight DiscSensor ElevationGrid Expression Extrusion
Face FaceDefMesh FaceDefTables FaceDefTransform FAP FDP FIT Fog FontStyle Form Group
ImageTexture IndexedFaceSet IndexedFaceSet2D IndexedLineSet IndexedLineSet2D Inline
LOD Layer2D Layer3D Layout LineProperties ListeningPoint Material Material2D
MovieTexture NavigationInfo Normal NormalInterpolator OrderedGroup
OrientationInterpolator PixelTexture PlaneSensor PlaneSensor2D PointLight PointSet
PointSet2D PositionInterpolator PositionInterpolator2D ProximitySensor2D
ProximitySensor QuantizationParameter Rectangle ScalarInterpolator Script Shape Sound
Sound2D Sphere SphereSensor SpotLight Switch TermCap Text TextureCoordinate
TextureTransform TimeSensor TouchSensor Transform Transform2D Valuator Viewpoint
VisibilitySensor Viseme WorldInfo
AcousticMaterial AcousticScene ApplicationWindow BAP BDP Body BodyDefTable
BodySegmentConnectionHint DirectiveSound Hierarchical3DMesh MaterialKey
PerceptualParameters TemporalTransform TemporalGroup ServerCommand MediaSensor
MediaControl MediaBuffer MatteTexture InputSensor
""".split()
assert len(TYPE_CODES) == 120 and TYPE_CODES[119] == "InputSensor"

# Field counts the type registrations pass (Script registers none: its three fixed fields).
FIELD_COUNTS = dict(
    Anchor=6, AnimationStream=7, Appearance=3, AudioBuffer=10, AudioClip=8, AudioDelay=6,
    AudioFX=8, AudioMix=7, AudioSource=10, AudioSwitch=6, Background=12, Background2D=4,
    Billboard=4, Bitmap=1, Box=1, Circle=1, Collision=6, Color=1, ColorInterpolator=4,
    CompositeTexture2D=7, CompositeTexture3D=9, Conditional=4, Cone=4, Coordinate=1,
    Coordinate2D=1, CoordinateInterpolator=4, CoordinateInterpolator2D=4, Curve2D=3,
    Cylinder=5, CylinderSensor=9, DirectionalLight=5, DiscSensor=8, ElevationGrid=14,
    Expression=6, Extrusion=14, Face=5, FaceDefMesh=4, FaceDefTables=4, FaceDefTransform=5,
    FAP=68, FDP=5, FIT=9, Fog=5, FontStyle=9, Form=7, Group=3, ImageTexture=3,
    IndexedFaceSet=18, IndexedFaceSet2D=11, IndexedLineSet=7, IndexedLineSet2D=7, Inline=1,
    LOD=3, Layer2D=6, Layer3D=8, Layout=14, LineProperties=3, ListeningPoint=7, Material=6,
    Material2D=4, MovieTexture=9, NavigationInfo=7, Normal=1, NormalInterpolator=4,
    OrderedGroup=4, OrientationInterpolator=4, PixelTexture=3, PlaneSensor=8,
    PlaneSensor2D=8, PointLight=7, PointSet=2, PointSet2D=2, PositionInterpolator=4,
    PositionInterpolator2D=4, ProximitySensor2D=8, ProximitySensor=8,
    QuantizationParameter=40, Rectangle=1, ScalarInterpolator=4, Script=3, Shape=2,
    Sound=10, Sound2D=4, Sphere=1, SphereSensor=6, SpotLight=10, Switch=2, TermCap=3,
    Text=4, TextureCoordinate=1, TextureTransform=4, TimeSensor=9, TouchSensor=7,
    Transform=8, Transform2D=8, Valuator=41, Viewpoint=8, VisibilitySensor=6, Viseme=4,
    WorldInfo=2, AcousticMaterial=10, AcousticScene=6, ApplicationWindow=7, BAP=296, BDP=2,
    Body=3, BodyDefTable=6, BodySegmentConnectionHint=4, DirectiveSound=13,
    Hierarchical3DMesh=4, MaterialKey=6, PerceptualParameters=19, TemporalTransform=13,
    TemporalGroup=9, ServerCommand=4, MediaSensor=6, MediaControl=9, MediaBuffer=6,
    MatteTexture=7, InputSensor=4)

KINDS = ("field", "exposedField", "eventIn", "eventOut")


def category(cell, allow_none=True):
    """Category number of a Quant/Anim cell: '-' is 0, 'none' is 255."""
    if cell == "-":
        return 0
    if cell == "none" and allow_none:
        return 255
    return int(cell)


def fits(bmin, bmax, bits):
    """Whether every integer from bmin to bmax has a code of that many bits."""
    try:
        return int(bmax) - int(bmin) < (1 << int(bits))
    except ValueError:
        return False  # MAX or a fraction: no bit count covers it


def recount(rows):
    """DEF, IN, OUT and DYN counts by the id rule."""
    kinds = [r[4] for r in rows]
    return (
        sum(k in ("field", "exposedField") for k in kinds),
        sum(k in ("eventIn", "exposedField") for k in kinds),
        sum(k in ("eventOut", "exposedField") for k in kinds),
        sum(category(r[8]) not in (0, 255) for r in rows),
    )


def check_file(path, seen):
    problems = []
    known = []
    types = []  # (name, code, counts, rows, note above the '#type' line, line number)
    last_note = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            where = "%s:%d" % (os.path.basename(path), number)
            if line.startswith("#type"):
                cells = line.split("\t")
                if len(cells) != 7:
                    problems.append("%s: '#type' line has %d columns" % (where, len(cells)))
                    continue
                name, code = cells[1], int(cells[2])
                counts = tuple(int(c) for c in cells[3:])
                types.append([name, code, counts, [], last_note, where])
                last_note = None
                continue
            if line.startswith("#"):
                if line.startswith("# note:"):
                    last_note = line
                continue
            if not line.strip():
                continue
            last_note = None
            cells = line.split("\t")
            if len(cells) != 11:
                problems.append("%s: field line has %d columns" % (where, len(cells)))
                continue
            if not types or cells[0] != types[-1][0]:
                problems.append("%s: field of %s outside its type" % (where, cells[0]))
                continue
            name, field, ftype, ndt, kind, _, quant, bits, anim, bmin, bmax = cells
            if kind not in KINDS:
                problems.append("%s: kind %r" % (where, kind))
            if ftype in ("SFNode", "MFNode") and ndt == "-":
                problems.append("%s: node field %s without node data type" % (where, field))
            if ftype not in ("SFNode", "MFNode") and ndt != "-":
                problems.append("%s: node data type on %s field %s" % (where, ftype, field))
            try:
                q, a = category(quant), category(anim)
                if bits != "-" and q != 13:
                    problems.append("%s: bit count on quantization category %d" % (where, q))
                if bits != "-" and not 1 <= int(bits) <= 32:
                    problems.append("%s: bit count %s" % (where, bits))
                if (q == 255) != (a == 255):
                    problems.append("%s: only one of quant and anim is 'none'" % where)
            except ValueError:
                problems.append("%s: category cell %r / %r" % (where, quant, anim))
            if (bmin == "-") != (bmax == "-"):
                problems.append("%s: half a bounds pair" % where)
            elif bits != "-" and bmin != "-" and not fits(bmin, bmax, bits):
                problems.append("%s: bounds %s .. %s need more than %s bits" % (where, bmin, bmax, bits))
            types[-1][3].append(cells)
            if field in [r[1] for r in types[-1][3][:-1]]:
                problems.append("%s: field %s twice" % (where, field))

    for name, code, counts, rows, note, where in types:
        if name in seen:
            problems.append("%s: %s also in %s" % (where, name, seen[name]))
        seen[name] = where
        if name not in TYPE_CODES:
            problems.append("%s: %s is no known node type" % (where, name))
        elif TYPE_CODES.index(name) != code:
            problems.append("%s: %s has code %d, the code list gives %d"
                            % (where, name, code, TYPE_CODES.index(name)))
        if FIELD_COUNTS.get(name) != len(rows):
            problems.append("%s: %s has %d fields, its registration %s"
                            % (where, name, len(rows), FIELD_COUNTS.get(name)))
        got = recount(rows)
        if got != counts:
            text = "%s: %s states DEF/IN/OUT/DYN %s, the rows give %s" % (where, name, counts, got)
            if note and "rows give" in note:
                known.append(text + " (noted)")
            else:
                problems.append(text)
    return len(types), problems, known


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    paths = argv[1:] or sorted(glob.glob(os.path.join(here, "*.tsv")))
    seen = {}
    failed = False
    for path in paths:
        count, problems, known = check_file(path, seen)
        for text in known:
            print("known   " + text)
        for text in problems:
            print("MISMATCH " + text)
        failed = failed or bool(problems)
        print("%-20s %3d types, %s" % (os.path.basename(path), count,
                                       "ok" if not problems else "%d problems" % len(problems)))
    missing = [name for name in TYPE_CODES if name not in seen]
    if missing and not argv[1:]:
        print("not transcribed: " + " ".join(missing))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
