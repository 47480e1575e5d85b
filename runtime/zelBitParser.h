#pragma once

#include "runtime/zelObject.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// Reads a byte buffer as a stream of bits, most significant bit of each byte
// first. Reads that carry a syntax element's name write one aligned line each
// to the trace stream when detail tracing (8) is on for "zelBitParser".
//
// Bounded: past the end of the buffer every read yields zero bits and sets the
// overrun flag, which stays set until the next setBuffer; nothing is ever read
// outside the buffer. The total bit count still grows by every read's width, so
// a reader that compares it with the size sees the end as before.
class zelBitParser : public zelObject {
public:
    // Section kinds of traceSection.
    enum SectionKind {
        sectionNode = 0,
        sectionProto = 1,
        sectionField = 2,
        sectionRoute = 3,
        sectionScene = 4
    };

    zelBitParser();
    zelBitParser(const void* buffer, std::size_t size);
    ~zelBitParser() override;

    zelBitParser(const zelBitParser&) = delete;
    zelBitParser& operator=(const zelBitParser&) = delete;

    void setBuffer(const void* buffer, std::size_t size);

    // n is taken modulo 256; 0 reads nothing. The last bit read is bit 0 of the
    // result; above 32 bits only the last 32 remain.
    zelUInt32 readBits(zelUInt32 n) {
        n &= 0xFF;
        const std::uint64_t byte = m_bitPos >> 3;
        if (n - 1u < 32u && byte + 8 <= m_size) {
            const std::uint64_t word = loadBigEndian64(m_data + byte) << (m_bitPos & 7);
            m_bitPos += n;
            m_totalBits += n;
            return static_cast<zelUInt32>(word >> (64 - n));
        }
        return readBitsSlow(n);
    }

    // readBits, traced under name (no line for a null name).
    zelUInt32 getBits(zelUInt32 n, const char* name) {
        const zelUInt32 value = readBits(n);
        if (name && traceWanted())
            traceBits(n & 0xFF, name, static_cast<zelInt32>(value));
        return value;
    }

    float getFloat(const char* name);   // 32 bits, IEEE single
    double getDouble(const char* name); // high word, then low word
    // Characters up to and including a zero byte, in a new buffer. At the end of
    // the buffer the text ends as if a zero byte followed, and overrun() is set.
    std::unique_ptr<char[]> getString(const char* name);

    void traceSection(const char* title, int kind);
    void traceBits(zelUInt32 n, const char* name, zelInt32 value);
    void traceFloat(zelUInt32 n, const char* name, zelUInt32 floatBits);
    void traceDouble(zelUInt32 n, const char* name, double value);

    // True once a read wanted bits beyond the end of the buffer.
    bool overrun() const { return m_overrun; }
    // Bits read since the buffer was set, wrapping at 32 bits.
    zelUInt32 totalBits() const { return m_totalBits; }
    std::size_t bitsLeft() const { return static_cast<std::size_t>(m_bitEnd - m_bitPos); }
    // Bits a reader skips to reach the next byte boundary.
    zelUInt32 bitsLeftInByte() const { return static_cast<zelUInt32>(-m_bitPos & 7); }
    std::size_t size() const { return m_size; }

private:
    static constexpr zelUInt8 detailMask = 0x08;

    static std::uint64_t loadBigEndian64(const zelUInt8* p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        return word;
    }

    // A cheap test before the full one (which also asks the tracing switch).
    bool traceWanted() const {
        return (m_traceMask & detailMask) != 0;
    }
    zelUInt32 readBitsSlow(zelUInt32 n);
    zelUInt32 extractBounded(zelUInt32 n);
    bool detailOn() const;
    void writeLine(const char* line);

    const zelUInt8* m_data = nullptr;
    std::size_t m_size = 0;
    std::uint64_t m_bitPos = 0;
    std::uint64_t m_bitEnd = 0;
    zelUInt32 m_totalBits = 0;
    bool m_overrun = false;
};
