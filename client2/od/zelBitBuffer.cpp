/*
 * Moves bit fields in and out of an owned byte array through one cursor, a byte position plus a
 * bit index that reads and writes share. Reads are bounded by the limit and writes by the size,
 * and both record trouble in a sticky overrun flag instead of returning an error. A buffer is
 * filled by setData or sized by allocate before use; a measuring one only counts, so the same
 * writing code can run once for the size and again for the bytes.
 */
#include "client2/od/zelBitBuffer.h"

#include <cstring>
#include <limits>
#include <new>

zelBitBuffer::zelBitBuffer() = default;

// The limit stays 0 here, so a read stops before it could touch the null data pointer.
zelBitBuffer::zelBitBuffer(Measuring)
    : m_size(std::numeric_limits<zelUInt32>::max()), m_measuring(true) {}

zelBitBuffer::~zelBitBuffer() = default;

zelBitBuffer zelBitBuffer::measuring() {
    return zelBitBuffer(Measuring{});
}

// The old storage is freed before the copy, so bytes must not point into this buffer. A null
// pointer is accepted only with a count of 0.
int zelBitBuffer::setData(const zelUInt8* bytes, zelUInt32 count) {
    if (allocate(count) != 0)
        return 1;
    if (count > 0) {
        if (bytes == nullptr) {
            release();
            return 1;
        }
        std::memcpy(m_data, bytes, count);
    }
    return 0;
}

int zelBitBuffer::allocate(zelUInt32 count) {
    release();
    // One spare byte keeps the pointer valid for an empty buffer.
    m_storage.reset(new (std::nothrow) zelUInt8[count + 1ull]());
    if (!m_storage)
        return 1;
    m_data = m_storage.get();
    m_size = count;
    m_limit = count;
    return 0;
}

// Also ends measuring mode, leaving an ordinary empty buffer. The trace is the one setting that
// survives.
void zelBitBuffer::release() {
    m_storage.reset();
    m_data = nullptr;
    m_size = 0;
    m_position = 0;
    m_bitIndex = 0;
    m_limit = 0;
    m_depth = 0;
    m_instances = 0;
    m_measuring = false;
    m_overrun = false;
    m_fault = nullptr;
}

// Collects the field byte by byte, taking what the current byte still holds. With the bit index at
// 5, a 12-bit read takes 3, 8 and then 1 bit, and ends at bit index 1.
zelUInt32 zelBitBuffer::readBits(int n, const char* name) {
    zelUInt32 value = 0;
    int left = n > 0 ? n : 0;
    while (left > 0 && m_position < m_limit) {
        const int room = 8 - m_bitIndex;
        const int take = left < room ? left : room;
        const zelUInt32 byte = m_data[m_position];
        // Shifting left drops what does not fit: a wide field keeps its low 32 bits.
        value = (value << take) | ((byte >> (room - take)) & ((1u << take) - 1u));
        m_bitIndex += take;
        if (m_bitIndex == 8) {
            m_bitIndex = 0;
            ++m_position;
        }
        left -= take;
    }
    if (left > 0) {
        // The cursor stays at the limit; the missing bits read as 0.
        m_overrun = true;
        // The bits that were read keep their place at the top of the field: 12 bits wanted with
        // only the byte 0xAB left gives 0xAB0.
        value = left >= 32 ? 0u : value << left;
    }
    if (m_trace != nullptr && name != nullptr && n > 0)
        m_trace->onField(m_depth, name, n, value);
    return value;
}

// Reads without a name so that the trace sees nothing, then restores the overrun flag too, so
// looking past the limit leaves no mark.
zelUInt32 zelBitBuffer::peekBits(int n) {
    const zelUInt32 position = m_position;
    const int bitIndex = m_bitIndex;
    const bool overrun = m_overrun;
    const zelUInt32 value = readBits(n);
    m_position = position;
    m_bitIndex = bitIndex;
    m_overrun = overrun;
    return value;
}

void zelBitBuffer::advanceBits(zelUInt32 n) {
    // Summed in 64 bits so that a large n cannot wrap. From bit index 6, 13 more bits make 19: two
    // bytes on, at bit index 3.
    const zelUInt64 bits = static_cast<zelUInt64>(m_bitIndex) + n;
    m_position += static_cast<zelUInt32>(bits / 8);
    m_bitIndex = static_cast<int>(bits % 8);
}

int zelBitBuffer::writeBits(zelUInt32 value, int n) {
    if (n <= 0)
        return 0;
    if (m_measuring) {
        advanceBits(static_cast<zelUInt32>(n));
        return 0;
    }
    // A write that starts past the end leaves the cursor alone, whereas one that starts inside and
    // runs over still advances it by all n bits.
    if (m_position >= m_size) {
        m_overrun = true;
        return 0;
    }
    const zelUInt64 wide = value;
    int left = n;
    while (left > 0) {
        const int room = 8 - m_bitIndex;
        const int take = left < room ? left : room;
        const int shift = left - take;
        // Bits above the 32 of value are zeros.
        const zelUInt32 bits =
            shift >= 64 ? 0u : static_cast<zelUInt32>(wide >> shift) & ((1u << take) - 1u);
        if (m_position < m_size) {
            const int low = room - take;
            // Only the field's own bits are replaced. Three bits written at bit index 2 have room
            // 6 and low 3, so the mask is 0x38.
            const zelUInt32 mask = ((1u << take) - 1u) << low;
            m_data[m_position] =
                static_cast<zelUInt8>((m_data[m_position] & ~mask) | (bits << low));
        } else {
            m_overrun = true;
        }
        m_bitIndex += take;
        if (m_bitIndex == 8) {
            m_bitIndex = 0;
            ++m_position;
        }
        left -= take;
    }
    return 0;
}

// Patches a field without moving the cursor. Zero bits are not written, so the target must still
// be zero for the value to come out exact; bits past the end are dropped without setting the
// overrun flag.
int zelBitBuffer::writeBitsAt(zelUInt32 bytePosition, zelUInt32 value, int n) {
    if (m_measuring || bytePosition >= m_size || n <= 0)
        return 0;
    const int count = n < 32 ? n : 32;
    for (int i = 0; i < count; ++i) {
        const zelUInt32 bit = (value >> (count - 1 - i)) & 1u;
        const zelUInt32 byte = bytePosition + static_cast<zelUInt32>(i / 8);
        if (byte >= m_size)
            break;
        if (bit != 0)
            m_data[byte] = static_cast<zelUInt8>(m_data[byte] | (0x80u >> (i % 8)));
    }
    return 0;
}

void zelBitBuffer::byteAlign(int /*alignment*/) {
    if (m_bitIndex != 0) {
        m_bitIndex = 0;
        ++m_position;
    }
}

// The bit index is kept, so a skip from mid-byte lands mid-byte.
void zelBitBuffer::skipBytes(zelInt32 n) {
    const zelInt64 position = static_cast<zelInt64>(m_position) + n;
    if (position < 0) {
        m_position = 0;
        m_overrun = true;
    } else {
        m_position = position > std::numeric_limits<zelUInt32>::max()
                         ? std::numeric_limits<zelUInt32>::max()
                         : static_cast<zelUInt32>(position);
    }
}

double zelBitBuffer::readDouble(const char* name) {
    // The halves are read without names so that the trace receives one double instead of two
    // integer fields. The high word comes first, matching writeDouble.
    const zelUInt64 high = readBits(32);
    const zelUInt64 low = readBits(32);
    const zelUInt64 bits = (high << 32) | low;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (m_trace != nullptr && name != nullptr)
        m_trace->onDouble(m_depth, name, value);
    return value;
}

int zelBitBuffer::writeDouble(double value) {
    zelUInt64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeBits(static_cast<zelUInt32>(bits >> 32), 32);
    writeBits(static_cast<zelUInt32>(bits), 32);
    return 0;
}

zelUInt32 zelBitBuffer::bytesLeft() const {
    if (m_position >= m_limit)
        return 0;
    // A partly read byte does not count: 3 bytes to the limit at bit index 5 leave 19 bits, hence
    // 2 whole bytes.
    const zelUInt64 bits = (static_cast<zelUInt64>(m_limit - m_position) * 8) - m_bitIndex;
    return static_cast<zelUInt32>(bits / 8);
}

void zelBitBuffer::moveTo(zelUInt32 bytePosition) {
    m_position = bytePosition;
    m_bitIndex = 0;
}

void zelBitBuffer::skipToLimit() {
    moveTo(m_limit);
}

// Only the pointer is stored, so reason must outlive its use here; a string literal does.
void zelBitBuffer::setFault(const char* reason) {
    if (m_fault == nullptr)
        m_fault = reason;
}
