/*
 * Checks a big-endian bit reader, both the values it returns and the trace lines it prints. Reads
 * are compared with hand-worked tables and, for random widths, with a slow bit-by-bit reader that
 * serves as the model. Buffers sit in heap blocks of exactly their size, so a read past the end
 * shows up under AddressSanitizer even when the value is right. The trace tests share a fixture
 * that sets the trace mask before a parser exists, because a parser takes its trace setting when
 * it is built.
 */
#include "runtime/zelBitParser.h"
#include "tests/runtime/TraceCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The bytes in a heap block of exactly their size, so that AddressSanitizer
// reports any read past the end.
class ExactBuffer {
public:
    explicit ExactBuffer(const std::vector<zelUInt8>& bytes)
        : m_size(bytes.size()), m_data(new zelUInt8[bytes.size()]) {
        // An empty vector may return a null data pointer, and memcpy must not be given one even
        // for a length of zero.
        if (m_size)
            std::memcpy(m_data.get(), bytes.data(), m_size);
    }
    const zelUInt8* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }

private:
    std::size_t m_size;
    std::unique_ptr<zelUInt8[]> m_data;
};

zelUInt32 bitsOfFloat(float f) {
    zelUInt32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Reads one bit at a time, with zero bits past the end: the behaviour to match.
struct ReferenceReader {
    // Holds a reference and not a copy, so the vector has to outlive the reader.
    const std::vector<zelUInt8>& bytes;
    std::uint64_t position = 0;
    zelUInt32 read(zelUInt32 n) {
        zelUInt32 value = 0;
        for (zelUInt32 i = 0; i < n; ++i, ++position) {
            // Bit 0 is the top bit of byte 0. Position 10, for instance, is in byte 1 and is
            // shifted down by 7 - 2 = 5.
            const zelUInt32 bit =
                position < bytes.size() * 8 ? (bytes[position / 8] >> (7 - position % 8)) & 1 : 0;
            // For widths above 32 the earlier bits are shifted out at the top, so the last 32 bits
            // read remain, as the parser is expected to behave.
            value = (value << 1) | bit;
        }
        return value;
    }
};

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

} // namespace

TEST(BitParser, ReadsMostSignificantBitFirst) {
    struct Case {
        std::vector<zelUInt8> bytes;
        std::vector<zelUInt32> widths;
        std::vector<zelUInt32> values;
    };
    // 0xA5 is 10100101, so three bits give 101 and the next five 00101, both 5. The other rows
    // cover a 32-bit read that starts in the middle of a byte, widths above 32 and a read of zero
    // bits between others.
    const Case cases[] = {
        {{0xA5}, {3, 5}, {5, 5}},
        {{0xA5, 0x3C}, {3, 5, 8}, {5, 5, 0x3C}},
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, {4, 32, 4}, {1, 0x23456789, 0xA}},
        {{0xFF, 0x12, 0x34, 0x56, 0x78}, {40}, {0x12345678}}, // only the last 32 bits stay
        {{0xA5}, {256 + 3, 0, 5}, {5, 0, 5}},                 // widths count modulo 256
        {{0x80, 0x00, 0x00, 0x00, 0x01}, {1, 31, 8}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        const ExactBuffer buffer(c.bytes);
        zelBitParser parser(buffer.data(), buffer.size());
        zelUInt32 total = 0;
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(parser.readBits(c.widths[i]), c.values[i]) << "read " << i;
            // The parser counts a width modulo 256, so the 259 in the table adds 3 to the total.
            total += c.widths[i] & 0xFF;
            EXPECT_EQ(parser.totalBits(), total);
        }
        // Several rows read up to the very last bit, which is not yet an overrun.
        EXPECT_FALSE(parser.overrun());
    }
}

TEST(BitParser, ReadingZeroBitsConsumesNothing) {
    const ExactBuffer buffer({0xC0});
    zelBitParser parser(buffer.data(), buffer.size());
    EXPECT_EQ(parser.readBits(0), 0u);
    EXPECT_EQ(parser.totalBits(), 0u);
    EXPECT_EQ(parser.readBits(2), 3u);
    EXPECT_EQ(parser.bitsLeftInByte(), 6u);
    EXPECT_EQ(parser.bitsLeft(), 6u);
}

TEST(BitParser, MatchesABitByBitReaderOnRandomReads) {
    // The constant seed makes a failure repeatable: the same rounds, bytes and widths come up on
    // every run.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<zelUInt8> bytes(random() % 24);
        for (auto& b : bytes)
            b = static_cast<zelUInt8>(random());
        const ExactBuffer buffer(bytes);
        zelBitParser parser(buffer.data(), buffer.size());
        ReferenceReader reference{bytes};
        // Going 80 bits beyond the data makes each round, even one with an empty buffer, also
        // compare reads that lie wholly past the end.
        while (reference.position < bytes.size() * 8 + 80) {
            // About one width in eight is drawn from 0 to 255 to reach the long reads; the others
            // stay within 0 to 32.
            const zelUInt32 n = random() % 8 == 0 ? random() % 256 : random() % 33;
            ASSERT_EQ(parser.readBits(n), reference.read(n))
                << "round " << round << " width " << n << " at " << reference.position;
            // The comparison is strict, so the flag rises with the first bit missing and not when
            // the data is just used up.
            ASSERT_EQ(parser.overrun(), reference.position > bytes.size() * 8);
            ASSERT_EQ(parser.totalBits(), static_cast<zelUInt32>(reference.position));
        }
    }
}

TEST(BitParser, ReadsZeroBitsPastTheEndAndFlagsTheOverrun) {
    const ExactBuffer buffer({0xAB, 0xCD, 0xEF});
    zelBitParser parser(buffer.data(), buffer.size());
    EXPECT_EQ(parser.readBits(12), 0xABCu);
    EXPECT_FALSE(parser.overrun());
    EXPECT_EQ(parser.readBits(16), 0xDEF0u); // 12 real bits, then zeros
    EXPECT_TRUE(parser.overrun());
    EXPECT_EQ(parser.bitsLeft(), 0u);
    // The count includes the missing bits: 12 + 16 = 28, although the buffer holds 24.
    EXPECT_EQ(parser.totalBits(), 28u);

    for (const zelUInt32 n : {1u, 7u, 8u, 31u, 32u, 33u, 64u, 255u})
        EXPECT_EQ(parser.readBits(n), 0u) << n;
    // Floats, doubles and strings must also end cleanly here. Zero bits decode to 0.0, and a zero
    // byte ends the string at once.
    EXPECT_EQ(parser.getFloat(nullptr), 0.0f);
    EXPECT_EQ(parser.getDouble(nullptr), 0.0);
    EXPECT_STREQ(parser.getString(nullptr).get(), "");
    EXPECT_TRUE(parser.overrun());

    // Binding the buffer again clears the overrun flag and goes back to the first bit, so one
    // parser can be used again.
    parser.setBuffer(buffer.data(), buffer.size());
    EXPECT_FALSE(parser.overrun());
    EXPECT_EQ(parser.readBits(8), 0xABu);
}

TEST(BitParser, AnEmptyOrNullBufferYieldsOnlyZeros) {
    zelBitParser unbound;
    EXPECT_EQ(unbound.readBits(5), 0u);
    EXPECT_TRUE(unbound.overrun());

    // A null pointer overrides the stated length: the size becomes 0 and no byte is fetched from
    // the address.
    zelBitParser null(nullptr, 100);
    EXPECT_EQ(null.size(), 0u);
    EXPECT_EQ(null.readBits(32), 0u);
    EXPECT_TRUE(null.overrun());
}

TEST(BitParser, ReadsIeeeSinglesAndDoublesBigEndian) {
    // The first eight bytes are the double 1.0, 0x3FF0000000000000, and the last four the float
    // 0x40490FDB, close to pi. The float is compared by its bits so that no rounding can hide a
    // wrong one.
    const ExactBuffer buffer({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x40, 0x49, 0x0F, 0xDB});
    zelBitParser parser(buffer.data(), buffer.size());
    EXPECT_EQ(parser.getDouble("value"), 1.0);
    EXPECT_EQ(parser.totalBits(), 64u);
    EXPECT_EQ(bitsOfFloat(parser.getFloat("value")), 0x40490FDBu);
    EXPECT_EQ(parser.totalBits(), 96u);
    EXPECT_FALSE(parser.overrun());
}

TEST(BitParser, ReadsStringsUpToAndIncludingTheirZeroByte) {
    // The length of 300 makes the string run well past a single short read, and the 'z' placed
    // after its zero byte shows where reading stopped.
    const std::string text(300, 'x');
    std::vector<zelUInt8> aligned(text.begin(), text.end());
    aligned.push_back(0);
    aligned.push_back('z');

    // The same text four bits into the buffer.
    std::vector<zelUInt8> shifted(aligned.size() + 1, 0);
    // Each byte is split over two. An 'x', 0x78, puts its 7 in the low half of one byte and its 8
    // in the high half of the next.
    for (std::size_t i = 0; i < aligned.size(); ++i) {
        shifted[i] |= aligned[i] >> 4;
        shifted[i + 1] = static_cast<zelUInt8>(aligned[i] << 4);
    }
    // The free high half of the first byte gets a 5, which the test reads back to move to the
    // string's start.
    shifted[0] |= 0x50;

    for (const bool unaligned : {false, true}) {
        const ExactBuffer buffer(unaligned ? shifted : aligned);
        zelBitParser parser(buffer.data(), buffer.size());
        if (unaligned) {
            EXPECT_EQ(parser.readBits(4), 5u);
        }
        const auto read = parser.getString("url");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read.get()), text);
        // The terminator counts as read: 300 characters and one zero byte make 2408 bits, or 2412
        // with the four in front.
        EXPECT_EQ(parser.totalBits(), (unaligned ? 4u : 0u) + 301u * 8);
        EXPECT_EQ(parser.readBits(8), static_cast<zelUInt32>('z'));
        EXPECT_FALSE(parser.overrun());
    }
}

TEST(BitParser, EndsAStringWithoutZeroByteAtTheEndOfTheBuffer) {
    // From bit 3 the characters straddle bytes: the low five bits of 'a', 00001, and the top three
    // of 'b', 011, form 0x0b. In both cases the missing terminator sets the overrun flag.
    for (const zelUInt32 offset : {0u, 3u}) {
        const ExactBuffer buffer({'a', 'b', 'c'});
        zelBitParser parser(buffer.data(), buffer.size());
        parser.readBits(offset);
        const auto read = parser.getString(nullptr);
        // Three bits in, the last character is the final five bits of 'c' and three zeros.
        EXPECT_STREQ(read.get(), offset ? "\x0b\x13\x18" : "abc");
        EXPECT_TRUE(parser.overrun());
        EXPECT_EQ(parser.bitsLeft(), 0u);
        EXPECT_EQ(parser.readBits(8), 0u);
    }
}

class BitParserTrace : public ::testing::Test {
protected:
    // The constructor body runs before the test creates its parser. Setting the mask later would
    // leave that parser silent.
    BitParserTrace() { getTraceRegistry()->setMask("zelBitParser", 8); }
    TraceCapture capture;
};

TEST_F(BitParserTrace, WritesFieldLinesInFixedColumns) {
    const ExactBuffer buffer({0xA5, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0});
    zelBitParser parser(buffer.data(), buffer.size());
    parser.getBits(3, "nodeType");
    parser.getBits(5, nullptr); // untraced
    parser.getDouble("value");
    parser.getBits(2, "abcdefghijklmnopqrstuvwxyz0123"); // runs past its column

    // The columns are 16 characters for the width, 24 for the name and 16 for the value, followed
    // by the bits. "bit(3)" thus gets 10 spaces and "nodeType" 16. The 30-character name is cut to
    // 24, so its value follows without a gap.
    const std::string expected = "bit(3)" + spaces(10) + "nodeType" + spaces(16) + "5" +
                                 spaces(15) + "101\n" + "bit(64)" + spaces(9) + "value" +
                                 spaces(19) + "1" + spaces(15) + "0011111111110000" +
                                 std::string(48, '0') + "\n" + "bit(2)" + spaces(10) +
                                 "abcdefghijklmnopqrstuvwx" + "0" + spaces(15) + "00\n";
    EXPECT_EQ(capture.out(), expected);
}

TEST_F(BitParserTrace, WritesSectionMarkersByKind) {
    zelBitParser parser;
    const char* const markers[] = {"---node---", "---proto---", "---field---", "---route---",
                                   "---scene---"};
    std::string expected;
    for (int kind = 0; kind < 5; ++kind) {
        parser.traceSection("Transform", kind);
        expected += "-------" + spaces(9) + "Transform" + spaces(15) + markers[kind] + "\n";
    }
    // A kind outside 0 to 4 has no marker, and the line then ends right after the name without
    // padding.
    parser.traceSection("Transform", 7);
    expected += "-------" + spaces(9) + "Transform\n";
    EXPECT_EQ(capture.out(), expected);
}

TEST_F(BitParserTrace, TracesEveryCharacterOfAString) {
    const ExactBuffer buffer({'h', 'i', 0});
    zelBitParser parser(buffer.data(), buffer.size());
    EXPECT_STREQ(parser.getString("url").get(), "hi");
    const std::string out = capture.out();
    // The letter 'h' is 104, or 01101000. The terminator gets a line too, so "hi" produces three
    // lines.
    EXPECT_NE(out.find("char value" + spaces(14) + "104" + spaces(13) + "01101000\n"),
              std::string::npos);
    EXPECT_NE(out.find("char value" + spaces(14) + "0" + spaces(15) + "00000000\n"),
              std::string::npos);
    std::size_t lines = 0;
    for (const char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 3u);
}

// The mask is set to 0 and back to 8 around the first constructor. That parser stays silent
// although the mask is 8 when it reads, while one built afterwards does trace.
TEST_F(BitParserTrace, AReaderBuiltBeforeTheMaskWasSetTracesNothing) {
    getTraceRegistry()->setMask("zelBitParser", 0);
    const ExactBuffer buffer({0xFF});
    zelBitParser early(buffer.data(), buffer.size());
    getTraceRegistry()->setMask("zelBitParser", 8);
    early.getBits(4, "early");
    early.traceSection("early", 0);
    EXPECT_EQ(capture.out(), "");

    zelBitParser late(buffer.data(), buffer.size());
    late.getBits(4, "late");
    EXPECT_NE(capture.out().find("late"), std::string::npos);
}

TEST_F(BitParserTrace, CutsOverlongLinesInsteadOfOverflowing) {
    zelBitParser parser;
    const std::string longText(1000, 'n');
    parser.traceBits(255, longText.c_str(), -1);
    parser.traceBits(100000, "wide", 1);
    parser.traceSection(longText.c_str(), 9);
    parser.traceDouble(0, nullptr, 1e300);
    std::istringstream out(capture.out());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // Four calls must give four lines, so a cut line still keeps its newline and does not run into
    // the next.
    ASSERT_EQ(lines.size(), 4u);
    // 255 bits of -1: the 32 bits of the value, then zeros above them, most significant first.
    EXPECT_EQ(lines[0], "bit(255)" + spaces(8) + std::string(24, 'n') + "-1" + spaces(14) +
                            std::string(223, '0') + std::string(32, '1'));
    // The three columns fill 16 + 24 + 16 = 56 characters. The 100000 binary digits asked for are
    // cut, which the limit of 400 checks.
    EXPECT_EQ(lines[1].substr(0, 56),
              "bit(100000)" + spaces(5) + "wide" + spaces(20) + "1" + spaces(15));
    EXPECT_LT(lines[1].size(), 400u);
    EXPECT_EQ(lines[2].substr(0, 16), "-------" + spaces(9));
    EXPECT_LT(lines[2].size(), 400u);
    // A null name leaves its column blank: 10 spaces finish the first column and 24 fill the
    // second. All 64 bits of the double are printed although the width passed is 0.
    EXPECT_EQ(lines[3], "bit(0)" + spaces(34) + "1e+300" + spaces(10) +
                            "0111111000110111111001000011110010001000000000000111010110011100");
}
