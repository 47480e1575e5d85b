#pragma once

#include "client2/od/zelBitBuffer.h"
#include "client2/od/zelExpandableClass.h"
#include "runtime/zelTypes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace odtest {

using Bytes = std::vector<zelUInt8>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int value : values)
        out.push_back(static_cast<zelUInt8>(value));
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An instance with the given tag and body, its size in the fewest 7-bit groups.
inline Bytes instance(int tag, const Bytes& body) {
    Bytes out{static_cast<zelUInt8>(tag)};
    Bytes size;
    zelUInt32 rest = static_cast<zelUInt32>(body.size());
    size.insert(size.begin(), static_cast<zelUInt8>(rest & 0x7F));
    for (rest >>= 7; rest != 0; rest >>= 7)
        size.insert(size.begin(), static_cast<zelUInt8>(0x80 | (rest & 0x7F)));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Reads one instance of class T from the block, as a parent reads an embedded descriptor.
template <class T> int readOne(const Bytes& block, T& object, zelBitBuffer& buffer) {
    buffer.setData(block.data(), static_cast<zelUInt32>(block.size()));
    return object.serialize(buffer, zel::od::reading);
}

// An explicit SL configuration as streams commonly carry it: time stamps of 32 bits at the
// given resolution.
inline Bytes slConfigBody(zelUInt32 resolution) {
    return bytes({0x00, 0xE4, int(resolution >> 24), int((resolution >> 16) & 0xFF),
                  int((resolution >> 8) & 0xFF), int(resolution & 0xFF), 0, 0, 0, 0, 32, 0, 0, 0,
                  0x00, 0x03});
}

} // namespace odtest
