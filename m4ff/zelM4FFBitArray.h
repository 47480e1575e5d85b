#pragma once

#include "runtime/zelTypes.h"

#include <memory>
#include <vector>

// In-memory copy of every byte the MP4 bit writer completes; grows by doubling.
struct zelM4FFBitArray {
    zelInt32 bitCount = 0;
    zelInt32 capacity = 0; // bytes
    std::vector<zelUInt8> buffer;

    // Capacity 1 holding one zero byte, no bits.
    static std::unique_ptr<zelM4FFBitArray> create();
    // Frees the buffer and forgets the bits.
    void release();
    // Appends the n low bits of value, most significant first; n <= 0 appends nothing.
    void appendBits(zelInt32 value, zelInt32 n);
};
