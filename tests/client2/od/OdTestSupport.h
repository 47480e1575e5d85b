#pragma once

#include "client2/od/zelODBlock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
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

inline Bytes loadData(const std::string& name) {
    std::ifstream file(std::string(KEMRO_TEST_DATA_DIR) + "/od/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline zelODReadOutcome read(const Bytes& block, zelInitialObjectDescriptor& iod) {
    return zel::od::readInitialObjectDescriptor(block.data(), static_cast<zelUInt32>(block.size()),
                                                iod);
}

inline zelODReadOutcome read(const Bytes& block, zelODCommandList& commands) {
    return zel::od::readCommands(block.data(), static_cast<zelUInt32>(block.size()), commands);
}

// Reads one instance of class T from the block, as a parent reads an embedded descriptor.
template <class T> int readOne(const Bytes& block, T& object, zelBitBuffer& buffer) {
    buffer.setData(block.data(), static_cast<zelUInt32>(block.size()));
    return object.serialize(buffer, zel::od::reading);
}

template <class T> Bytes write(T& object) {
    Bytes out;
    EXPECT_EQ(zel::od::writeBlock(object, out), zel::od::ok);
    return out;
}

// An explicit SL configuration as streams commonly carry it: time stamps of 32 bits at the
// given resolution.
inline Bytes slConfigBody(zelUInt32 resolution) {
    return bytes({0x00, 0xE4, int(resolution >> 24), int((resolution >> 16) & 0xFF),
                  int((resolution >> 8) & 0xFF), int(resolution & 0xFF), 0, 0, 0, 0, 32, 0, 0, 0,
                  0x00, 0x03});
}

} // namespace odtest
