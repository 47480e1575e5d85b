#pragma once

#include "client2/decoders/video/zelBitReader.h"
#include "runtime/zelTypes.h"

#include <vector>

// Lookup table of one variable-length code: a primary table indexed by the first bits of the
// code and, for longer codes, second-level tables indexed by the bits after them, so that a
// lookup costs one peek and at most two table reads.
class zelVlcTable {
public:
    struct code {
        int value;
        const char* bits; // '0' and '1' characters, most significant first
    };

    // Builds the table; false when the code list is not prefix-free or a code is malformed.
    bool build(const code* codes, int count, int primaryBits);

    // The value of the code at the reader's position, consuming exactly its bits; -1 when no
    // code matches (nothing is consumed then).
    int decode(zelBitReader& reader) const {
        const zelUInt32 window = peekBits(reader, m_maxLength);
        const entry* e = &m_entries[window >> (m_maxLength - m_primaryBits)];
        if (e->subBits) {
            const zelUInt32 shift = m_maxLength - m_primaryBits - e->subBits;
            e = &m_entries[e->subIndex + ((window >> shift) & ((1u << e->subBits) - 1))];
        }
        if (e->length == 0)
            return -1;
        skipBits(reader, e->length);
        return e->value;
    }

    // The value of the code that starts a 32-bit window (its first bit the most significant),
    // and the code's length; length 0 when no code matches. Nothing is consumed, so a caller
    // can read what follows the code from the same window.
    int peek(zelUInt32 window, int& length) const {
        const entry* e = &m_entries[window >> (32 - m_primaryBits)];
        if (e->subBits) {
            const zelUInt32 shift = 32 - m_primaryBits - e->subBits;
            e = &m_entries[e->subIndex + ((window >> shift) & ((1u << e->subBits) - 1))];
        }
        length = e->length;
        return e->value;
    }

    int maxLength() const { return m_maxLength; }

private:
    struct entry {
        zelInt16 value = 0;
        zelUInt8 length = 0;  // 0 marks an empty entry
        zelUInt8 subBits = 0; // nonzero: the entry points at a second-level table
        zelUInt32 subIndex = 0;
    };
    int m_primaryBits = 1;
    int m_maxLength = 1;
    std::vector<entry> m_entries;
};

// One event of a TCOEF table.
struct zelTcoefEvent {
    zelUInt8 last;
    zelUInt8 run;
    zelUInt8 level;
};

// The process-wide set of code tables of the visual decoders, built on first use.
struct zelVlcTableSet {
    static constexpr int tcoefEscape = 102;

    zelVlcTable dcSizeLuma;       // dct_dc_size 0-12
    zelVlcTable dcSizeChroma;     // dct_dc_size 0-12
    zelVlcTable tcoefInter;       // event index 0-101, 102 escape
    zelVlcTable tcoefIntra;       // event index 0-101, 102 escape
    zelVlcTable cbpy;             // intra cbpy 0-15; 16 and 17 for the two unassigned 6-bit codes
    zelVlcTable mvd;              // motion_code + 32
    zelVlcTable bMacroblockType;  // 0 direct, 1 interpolate, 2 backward, 3 forward
    zelVlcTable mcbpcP;           // 4 x type + cbpc, 20 stuffing
    zelVlcTable mcbpcI;           // 4 x (type - 3) + cbpc, 8 stuffing
    zelVlcTable spriteTrajectory; // dmv_length 0-14 of a warping vector

    zelTcoefEvent interEvents[102];
    zelTcoefEvent intraEvents[102];
    // [table: 0 inter, 1 intra][last][run] -> largest level of the table; 0 when none.
    zelUInt8 maxLevel[2][2][64];
    // [table][last][level] -> largest run of the table plus one; 0 when none.
    zelUInt8 maxRunPlusOne[2][2][64];

    // Every TCOEF code is at most 12 bits long: [table][the next 12 bits] gives the code there
    // in one lookup, packed as length (bits 0-3, 0 when no code matches), last (bit 4), run
    // (bits 5-10), level (bits 11-15); the escape code has level 0, which no event has. Two
    // bytes an entry keep both tables (16 KB) in the first-level cache.
    static constexpr int tcoefFastBits = 12;
    zelUInt16 tcoefFast[2][1 << tcoefFastBits];

    bool complete = false;
};

const zelVlcTableSet& vlcTables();
