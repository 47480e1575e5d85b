/*
 * Computes an MD5 digest over input that arrives in pieces of any size. Bytes gather in a 64-byte
 * buffer, and each full buffer is folded into four state words. Finishing sends the padding and
 * the message length down the same path, then prints the state. Length and buffer fill carry over
 * between calls, so how the input is split does not affect the digest.
 */
#include "runtime/zelMd5.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

struct sineTable {
    zelUInt32 k[64];
    sineTable() {
        for (int i = 0; i < 64; ++i)
            k[i] = static_cast<zelUInt32>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
};

// Needs n in 1..31, since a shift by 32 is undefined; the shifts table stays within 4..23.
inline zelUInt32 rotateLeft(zelUInt32 x, int n) {
    return (x << n) | (x >> (32 - n));
}

} // namespace

zelMd5::zelMd5() : m_state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, m_buffer{} {}

void zelMd5::block(const zelUInt8* data) {
    static const sineTable table;
    zelUInt32 m[16];
    for (int i = 0; i < 16; ++i) {
        // Assembles each word lowest byte first, whatever the byte order of the host.
        m[i] = static_cast<zelUInt32>(data[4 * i]) | static_cast<zelUInt32>(data[4 * i + 1]) << 8 |
               static_cast<zelUInt32>(data[4 * i + 2]) << 16 |
               static_cast<zelUInt32>(data[4 * i + 3]) << 24;
    }
    zelUInt32 a = m_state[0];
    zelUInt32 b = m_state[1];
    zelUInt32 c = m_state[2];
    zelUInt32 d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        zelUInt32 f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Sums wrap modulo 2^32, as the unsigned type guarantees.
        f += a + table.k[i] + m[g];
        a = d;
        d = c;
        c = b;
        b += rotateLeft(f, shifts[i]);
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void zelMd5::update(const zelUInt8* data, size_t size) {
    m_length += size;
    while (size > 0) {
        const size_t take = std::min<size_t>(64 - m_used, size);
        std::memcpy(m_buffer + m_used, data, take);
        m_used += take;
        data += take;
        size -= take;
        if (m_used == 64) {
            block(m_buffer);
            m_used = 0;
        }
    }
}

std::string zelMd5::hex() {
    // Taken before the padding, because update() adds the padding bytes to m_length too.
    const zelUInt64 bits = m_length * 8;
    const zelUInt8 one = 0x80;
    update(&one, 1);
    const zelUInt8 zero = 0;
    // Leaves 8 bytes for the length. After a 60-byte message the marker makes 61, so three zeros
    // complete that block and 56 more begin the next.
    while (m_used != 56)
        update(&zero, 1);
    zelUInt8 length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<zelUInt8>(bits >> (8 * i));
    // Fills the buffer to exactly 64, so the last block is processed before the state is printed.
    update(length, 8);
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", (m_state[i / 4] >> (8 * (i % 4))) & 0xFF);
    return std::string(text, 32);
}

std::string zelMd5Hex(const zelUInt8* data, size_t size) {
    zelMd5 md5;
    md5.update(data, size);
    return md5.hex();
}
