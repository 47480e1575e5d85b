/*
 * Computes an MD5 digest from data that may arrive in pieces of any size. Bytes collect in a
 * 64-byte block, and each full block is mixed into four 32-bit state words. Finishing appends the
 * padding and the length through the same path, then prints the state as text. For data held in
 * one buffer, the static helper does the whole sequence.
 */
#pragma once

// MD5 (RFC 1321) of a block of bytes, for printing and comparing sample contents.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kemro {

class md5 {
public:
    // Between calls m_used stays in the range 0 to 63, because a full block is processed at once.
    // How the input is split between calls does not affect the digest.
    void update(const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            m_block[m_used++] = data[i];
            if (m_used == 64) {
                transform();
                m_used = 0;
            }
        }
        m_length += size;
    }

    // The digest as 32 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hexDigest() {
        // Must be taken before the padding, since update adds the padding bytes to m_length as
        // well.
        const std::uint64_t bits = m_length * 8;
        const std::uint8_t pad = 0x80;
        update(&pad, 1);
        const std::uint8_t zero = 0;
        // Leaves exactly 8 bytes for the length. A 3-byte message gets 0x80 and 52 zeros; a
        // 60-byte one has passed 56 already, so 3 zeros complete its block and 56 more go into the
        // next.
        while (m_used != 56)
            update(&zero, 1);
        std::uint8_t length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        // These 8 bytes fill the block, which triggers the last transform.
        update(length, 8);
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (const std::uint32_t word : m_state) {
            for (int i = 0; i < 4; ++i) {
                // Low byte first: a word 0x67452301 prints as "01234567".
                const std::uint8_t byte = static_cast<std::uint8_t>(word >> (8 * i));
                text += digits[byte >> 4];
                text += digits[byte & 15];
            }
        }
        return text;
    }

    static std::string of(const std::uint8_t* data, std::size_t size) {
        md5 digest;
        digest.update(data, size);
        return digest.hexDigest();
    }

private:
    // n must lie between 1 and 31, as a shift by 32 would be undefined; the table below holds 4 to
    // 23.
    static std::uint32_t rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void transform() {
        static const std::uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        static const int shifts[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
        std::uint32_t m[16];
        // Assembled byte by byte, so the result does not depend on the host's byte order: 01 02 03
        // 04 becomes 0x04030201.
        for (int i = 0; i < 16; ++i)
            m[i] = std::uint32_t(m_block[4 * i]) | std::uint32_t(m_block[4 * i + 1]) << 8 |
                   std::uint32_t(m_block[4 * i + 2]) << 16 |
                   std::uint32_t(m_block[4 * i + 3]) << 24;
        std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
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
            const std::uint32_t next = d;
            d = c;
            c = b;
            // Each round of 16 steps has its own row of four shifts. Step 21 uses word (5 * 21 +
            // 1) % 16 = 10 and shifts[5], which is 9.
            b = b + rotate(a + f + k[i] + m[g], shifts[(i / 16) * 4 + i % 4]);
            a = next;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    std::uint32_t m_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint8_t m_block[64] = {};
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

} // namespace kemro
