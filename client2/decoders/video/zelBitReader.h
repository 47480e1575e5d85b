#pragma once

#include "runtime/zelTypes.h"

#include <cstring>

// Most-significant-bit-first reader over a byte buffer that never reads outside it: bits past
// the end read as zeros, and consuming them sets the overrun flag so that a caller can tell a
// header or picture that ran past its data from one that ended in zero bits.
struct zelBitReader {
    const zelUInt8* data = nullptr;
    zelUInt32 spare = 0;     // kept for layout compatibility; nothing reads it
    zelUInt32 bitOffset = 0; // bits already consumed in the current byte, 0 to 7
    zelUInt32 bytePos = 0;   // index of the current byte, at most size
    zelUInt32 size = 0;
    bool overrun = false;
};

void initBitReader(zelBitReader& reader, const zelUInt8* data, zelUInt32 size);

namespace zel::bits {

// The 64 bits from the current byte on, zero past the end of the data.
zelUInt64 loadTail(const zelBitReader& reader);

inline zelUInt64 loadWindow(const zelBitReader& reader) {
    if (reader.bytePos + 8 <= reader.size) {
        zelUInt64 word;
        std::memcpy(&word, reader.data + reader.bytePos, 8);
        return __builtin_bswap64(word);
    }
    return loadTail(reader);
}

} // namespace zel::bits

// The next n bits (0 to 32) without consuming them.
inline zelUInt32 peekBits(const zelBitReader& reader, int n) {
    if (n <= 0)
        return 0;
    const zelUInt64 window = zel::bits::loadWindow(reader) << reader.bitOffset;
    return static_cast<zelUInt32>(window >> (64 - n));
}

// Consumes n bits (any n >= 0); the position never passes the end of the data.
inline void skipBits(zelBitReader& reader, zelUInt32 n) {
    const zelUInt64 target = static_cast<zelUInt64>(reader.bytePos) * 8 + reader.bitOffset + n;
    if (target > static_cast<zelUInt64>(reader.size) * 8) {
        reader.bytePos = reader.size;
        reader.bitOffset = 0;
        reader.overrun = true;
        return;
    }
    reader.bytePos = static_cast<zelUInt32>(target >> 3);
    reader.bitOffset = static_cast<zelUInt32>(target & 7);
}

// Returns the next n bits (0 to 32) and consumes them.
inline zelUInt32 getBits(zelBitReader& reader, int n) {
    if (n <= 0)
        return 0;
    const zelUInt32 value = peekBits(reader, n);
    skipBits(reader, static_cast<zelUInt32>(n));
    return value;
}

inline zelUInt32 getBit(zelBitReader& reader) {
    return getBits(reader, 1);
}

inline void alignBits(zelBitReader& reader) {
    if (reader.bitOffset != 0) {
        reader.bitOffset = 0;
        ++reader.bytePos;
    }
}

inline zelUInt64 bitPosition(const zelBitReader& reader) {
    return static_cast<zelUInt64>(reader.bytePos) * 8 + reader.bitOffset;
}

inline zelUInt64 bitsLeft(const zelBitReader& reader) {
    return static_cast<zelUInt64>(reader.size) * 8 - bitPosition(reader);
}

inline bool atEnd(const zelBitReader& reader) {
    return reader.bytePos >= reader.size;
}
