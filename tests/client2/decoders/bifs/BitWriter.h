/*
 * Builds a byte buffer bit by bit: put() and the float, double and string writers all end in
 * bit(), which starts a new zero byte at each multiple of 8 bits. Unused bits of the last byte
 * stay 0, and bitCount() tells how many were really written.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Writes bits most significant first, as BIFS streams are read; the tests build
// their access units with it, element by element.
class BitWriter {
public:
    BitWriter& put(std::uint64_t value, unsigned bits) {
        // The index counts down without going below zero, so a width of 0 writes nothing; put(10,
        // 5) writes 01010.
        for (unsigned i = bits; i-- > 0;)
            bit((value >> i) & 1);
        return *this;
    }
    BitWriter& bit(bool b) {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits % 8));
        ++m_bits;
        return *this;
    }
    BitWriter& flt(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return put(bits, 32);
    }
    BitWriter& dbl(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return put(bits, 64);
    }
    // Zero-terminated.
    BitWriter& cstring(const std::string& text) {
        for (char c : text)
            put(static_cast<unsigned char>(c), 8);
        return put(0, 8);
    }
    // "lengthBits" 5, "length", the characters.
    BitWriter& sized(const std::string& text, unsigned lengthBits = 5) {
        // The length must fit in lengthBits: the default 5 allows 31 characters.
        put(lengthBits, 5).put(text.size(), lengthBits);
        for (char c : text)
            put(static_cast<unsigned char>(c), 8);
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::size_t bitCount() const { return m_bits; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_bits = 0;
};
