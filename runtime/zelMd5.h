#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>
#include <string>

// MD5 (RFC 1321): the checksum the tools print for samples and decoded pictures, and the
// tests compare with reference decodes.
class zelMd5 {
public:
    zelMd5();
    void update(const zelUInt8* data, size_t size);
    // Finishes the digest; the object must not be updated afterwards.
    std::string hex();

private:
    void block(const zelUInt8* data);
    zelUInt32 m_state[4];
    zelUInt64 m_length = 0;
    zelUInt8 m_buffer[64];
    size_t m_used = 0;
};

// The digest of one block of bytes, as 32 lower-case hexadecimal digits.
std::string zelMd5Hex(const zelUInt8* data, size_t size);
