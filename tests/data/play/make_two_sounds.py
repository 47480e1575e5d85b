#!/usr/bin/python3
"""Makes two_sounds.mp4 from audio_nodes.mp4: the same file with the scene's AudioSwitch turned to
its first child, so that the AudioSource of object 21 (tones around 734 Hz) sounds beside the
AudioClip of object 20 (1000 Hz). Only two bits of the scene unit change: whichChoice [0 1]
becomes [1 0], two 32-bit integers at bits 3315 and 3348 of the unit (found with
`kemrotool scene audio_nodes.mp4 --trace`).

usage: make_two_sounds.py audio_nodes.mp4 two_sounds.mp4
"""

import hashlib
import sys

UNIT_OFFSET, UNIT_SIZE = 3824, 711  # the scene track's only sample
UNIT_MD5 = "657ad0547dabf5d00775d244d452d739"
FIRST, SECOND = 3315, 3348  # bit positions of the two values of whichChoice

data = bytearray(open(sys.argv[1], "rb").read())
unit = data[UNIT_OFFSET:UNIT_OFFSET + UNIT_SIZE]
assert hashlib.md5(unit).hexdigest() == UNIT_MD5, "not the audio_nodes.mp4 this was made for"


def set_bit(position, value):
    byte, bit = divmod(UNIT_OFFSET * 8 + position, 8)
    mask = 0x80 >> bit
    data[byte] = (data[byte] | mask) if value else (data[byte] & ~mask)


set_bit(FIRST + 31, 1)   # 0 -> 1
set_bit(SECOND + 31, 0)  # 1 -> 0
open(sys.argv[2], "wb").write(data)
