/*
 * Holds the slow paths of the bit reader and the building of its trace lines. Reads that the
 * inline readBits cannot serve with one 64-bit load (near the end of the buffer, of 0 bits, or
 * wider than 32) go through readBitsSlow, and both paths move the same position and bit count. A
 * named value is handed to a trace method after it is read, which asks the full tracing switch,
 * lays out one TraceLine and prints it.
 */
#include "runtime/zelBitParser.h"

#include "runtime/zelTraceRegistry.h"

#include <algorithm>
#include <cstdio>

namespace {

// Columns of a trace line.
constexpr std::size_t nameColumn = 16;
constexpr std::size_t valueColumn = 40;
constexpr std::size_t bitsColumn = 56;

// One trace line, built on the caller's stack so that readers on different
// threads never share a buffer. Each text starts at its column: a shorter text
// before it is padded with blanks, a longer one is cut there.
class TraceLine {
public:
    // column must lie inside the line, since room() subtracts from an unsigned size. After
    // "bit(8)", 6 characters, a name at column 16 gets 10 blanks before it.
    void at(std::size_t column, const char* text) {
        if (m_length < column)
            std::memset(m_text + m_length, ' ', column - m_length);
        m_length = column;
        const std::size_t n = std::min(std::strlen(text), room());
        std::memcpy(m_text + m_length, text, n);
        m_length += n;
    }

    // The low n bits of value, most significant first; bits above 63 are 0.
    void bits(std::size_t column, std::uint64_t value, zelUInt32 n) {
        at(column, "");
        const std::size_t count = std::min<std::size_t>(n, room());
        for (std::size_t i = 0; i < count; ++i) {
            // Counts down from bit n - 1, so 5 in 3 bits prints "101". The test for 64 comes
            // before the shift, which is undefined from that width on.
            const zelUInt32 bit = n - 1 - static_cast<zelUInt32>(i);
            m_text[m_length++] = bit < 64 && ((value >> bit) & 1) ? '1' : '0';
        }
    }

    // Call it once, as the last step: room() holds back the two bytes written here. The pointer
    // leads into this object and is valid only as long as it lives.
    const char* finish() {
        m_text[m_length++] = '\n';
        m_text[m_length] = '\0';
        return m_text;
    }

private:
    static constexpr std::size_t capacity = bitsColumn + 256 + 2;
    std::size_t room() const { return capacity - 2 - m_length; }

    char m_text[capacity];
    std::size_t m_length = 0;
};

void formatField(TraceLine& line, zelUInt32 n, const char* name, const char* value) {
    char count[16];
    std::snprintf(count, sizeof count, "bit(%d)", static_cast<int>(n));
    line.at(0, count);
    line.at(nameColumn, name ? name : "");
    line.at(valueColumn, value);
}

float floatFromBits(zelUInt32 bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

zelBitParser::zelBitParser() {
    m_traceMask = getTraceRegistry()->getMask("zelBitParser");
}

zelBitParser::zelBitParser(const void* buffer, std::size_t size) : zelBitParser() {
    setBuffer(buffer, size);
}

zelBitParser::~zelBitParser() = default;

// The bytes are not copied, so the buffer must outlive the reads. A null buffer counts as size 0,
// whatever size says.
void zelBitParser::setBuffer(const void* buffer, std::size_t size) {
    m_data = static_cast<const zelUInt8*>(buffer);
    m_size = buffer ? size : 0;
    m_bitPos = 0;
    m_bitEnd = static_cast<std::uint64_t>(m_size) * 8;
    m_totalBits = 0;
    m_overrun = false;
}

// n must be 1 to 32. Eight bytes are gathered from the current one on, with zeros past the end;
// dropping up to 7 bits already read leaves at least 57, enough for any n. With the single byte
// 0xA5 at bit 4, a read of 8 gives 0x50, sets the overrun flag and stops at bit 8.
zelUInt32 zelBitParser::extractBounded(zelUInt32 n) {
    const std::uint64_t byte = m_bitPos >> 3;
    std::uint64_t word = 0;
    for (std::uint64_t i = byte; i < byte + 8; ++i)
        word = (word << 8) | (i < m_size ? m_data[i] : 0u);
    word <<= (m_bitPos & 7);
    // The position never passes the end, so this difference cannot wrap.
    if (n > m_bitEnd - m_bitPos) {
        m_overrun = true;
        m_bitPos = m_bitEnd;
    } else {
        m_bitPos += n;
    }
    return static_cast<zelUInt32>(word >> (64 - n));
}

zelUInt32 zelBitParser::readBitsSlow(zelUInt32 n) {
    // A width of 0 must not reach extractBounded, whose shift by 64 would be undefined.
    if (n == 0)
        return 0;
    m_totalBits += n;
    if (n > 32) {
        // Only the last 32 bits fit the result, so the leading ones are stepped over: of 40 bits,
        // 8 are skipped and 32 returned.
        const zelUInt32 skipped = n - 32;
        if (skipped > m_bitEnd - m_bitPos) {
            m_overrun = true;
            m_bitPos = m_bitEnd;
        } else {
            m_bitPos += skipped;
        }
        n = 32;
    }
    return extractBounded(n);
}

float zelBitParser::getFloat(const char* name) {
    const zelUInt32 bits = readBits(32);
    if (name && traceWanted())
        traceFloat(32, name, bits);
    return floatFromBits(bits);
}

double zelBitParser::getDouble(const char* name) {
    // Two statements, because the operands of one expression may be evaluated in either order and
    // the high word must be read first.
    const std::uint64_t high = readBits(32);
    const std::uint64_t bits = (high << 32) | readBits(32);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (name && traceWanted())
        traceDouble(64, name, value);
    return value;
}

std::unique_ptr<char[]> zelBitParser::getString(const char* name) {
    (void)name; // every character is traced under its own name
    if (!(traceWanted() && detailOn()) && (m_bitPos & 7) == 0) {
        // Byte-aligned and untraced: find the terminator in one scan.
        const std::size_t start = static_cast<std::size_t>(m_bitPos >> 3);
        const std::size_t left = m_size - start;
        const zelUInt8* const from = m_data + start;
        // With nothing left memchr is not called, as m_data may then be null.
        const void* const zero = left ? std::memchr(from, 0, left) : nullptr;
        // At the end the text is cut as if a zero byte followed, as reads past the end give.
        const std::size_t length =
            zero ? static_cast<std::size_t>(static_cast<const zelUInt8*>(zero) - from) : left;
        // make_unique zeroes the array, which supplies the terminator.
        auto text = std::make_unique<char[]>(length + 1);
        if (length)
            std::memcpy(text.get(), from, length);
        // The terminator is counted even when the buffer ended before it, just as the loop below
        // counts its last read.
        m_totalBits += static_cast<zelUInt32>((length + 1) * 8);
        if (zero) {
            m_bitPos += (length + 1) * 8;
        } else {
            m_bitPos = m_bitEnd;
            m_overrun = true;
        }
        return text;
    }
    // Unaligned or traced text is read character by character. The loop ends even without a
    // terminator, since reads past the end give zero.
    std::size_t capacity = 256;
    auto text = std::make_unique<char[]>(capacity);
    for (std::size_t length = 0;; ++length) {
        if (length == capacity) {
            auto grown = std::make_unique<char[]>(capacity + 256);
            std::memcpy(grown.get(), text.get(), capacity);
            text = std::move(grown);
            capacity += 256;
        }
        const auto c = static_cast<char>(getBits(8, "char value"));
        text[length] = c;
        if (c == '\0')
            return text;
    }
}

bool zelBitParser::detailOn() const {
    return isTraceOn(this, detailMask);
}

void zelBitParser::writeLine(const char* line) {
    getTraceRegistry()->getStream(this).print(line);
}

void zelBitParser::traceSection(const char* title, int kind) {
    if (!detailOn())
        return;
    // In the order of SectionKind, whose value is the index; a kind outside 0 to 4 gets no marker.
    static const char* const markers[] = {"---node---", "---proto---", "---field---", "---route---",
                                          "---scene---"};
    TraceLine line;
    line.at(0, "-------");
    line.at(nameColumn, title ? title : "");
    if (kind >= 0 && kind < 5)
        line.at(valueColumn, markers[kind]);
    writeLine(line.finish());
}

void zelBitParser::traceBits(zelUInt32 n, const char* name, zelInt32 value) {
    if (!detailOn())
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    TraceLine line;
    formatField(line, n, name, text);
    // The cast to unsigned keeps a negative value from spreading its sign: -1 over 40 bits prints
    // 8 zeros, then 32 ones.
    line.bits(bitsColumn, static_cast<zelUInt32>(value), n);
    writeLine(line.finish());
}

// Takes the raw bits rather than the float, so the last column shows exactly what was read.
void zelBitParser::traceFloat(zelUInt32 n, const char* name, zelUInt32 floatBits) {
    if (!detailOn())
        return;
    char text[48];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(floatFromBits(floatBits)));
    TraceLine line;
    formatField(line, n, name, text);
    line.bits(bitsColumn, floatBits, n);
    writeLine(line.finish());
}

void zelBitParser::traceDouble(zelUInt32 n, const char* name, double value) {
    if (!detailOn())
        return;
    char text[48];
    std::snprintf(text, sizeof text, "%g", value);
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    TraceLine line;
    formatField(line, n, name, text);
    // The digits are 64 whatever n says; n appears only in the count column.
    line.bits(bitsColumn, bits, 64);
    writeLine(line.finish());
}
