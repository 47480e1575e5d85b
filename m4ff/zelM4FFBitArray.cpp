/*
 * Collects bits in a zero-filled buffer that doubles when full, so that appending just has to set
 * the one bits.
 */
#include "m4ff/zelM4FFBitArray.h"

#include <climits>

std::unique_ptr<zelM4FFBitArray> zelM4FFBitArray::create() {
    auto array = std::make_unique<zelM4FFBitArray>();
    array->buffer.assign(1, 0);
    array->capacity = 1;
    return array;
}

// Capacity 0 also makes later appends do nothing, because doubling cannot start from zero.
void zelM4FFBitArray::release() {
    buffer.clear();
    buffer.shrink_to_fit();
    capacity = 0;
    bitCount = 0;
}

void zelM4FFBitArray::appendBits(zelInt32 value, zelInt32 n) {
    for (zelInt32 bit = n - 1; bit >= 0; --bit) {
        const zelInt32 byte = bitCount / 8;
        if (byte >= capacity) {
            // The copy stops growing where a signed 32-bit bit count would overflow.
            if (capacity == 0 || capacity > INT_MAX / 16)
                return;
            capacity *= 2;
            buffer.resize(static_cast<std::size_t>(capacity), 0);
        }
        // With bitCount 10 the target is byte 1, mask 1 << 5.
        if ((value >> bit) & 1)
            buffer[static_cast<std::size_t>(byte)] |=
                static_cast<zelUInt8>(1u << (7 - bitCount % 8));
        ++bitCount;
    }
}
