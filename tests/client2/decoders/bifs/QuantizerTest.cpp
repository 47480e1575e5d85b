/*
 * Checks how coded numbers in a BIFS bit stream become floats and integers. The fixture's tests
 * write exact bit patterns with BitWriter, hand them to the decoder through read(), and check both
 * the value and, in several cases, the number of bits consumed. Quantized readers depend on three
 * inputs together: the parameters pushed on the decoder, the field's coding entry built by
 * entryOf, and the field type. Their answer has three outcomes: yes for a decoded value, no for a
 * field that is not quantized, and bad for parameters that cannot be used.
 */
#include "BitWriter.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/scene/zelFieldTypes.h"
#include "client2/scene/zelNodeTypeInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using zel::bifs::zelQuantized;

// The span from -maxFloat to maxFloat is about 6.8e38, twice what a float can hold; the last
// dequantize case relies on that.
constexpr float maxFloat = std::numeric_limits<float>::max();

// Only slot 0 of the bounds is filled, so vector cases must take their ranges from the pushed
// parameters. Equal bounds count as no bounds: entryOf(4) gives hasBounds 0, entryOf(3, 0, 10)
// gives 1.
FieldCodingEntry entryOf(zelUInt8 category, float min = 0.0f, float max = 0.0f,
                         zelUInt8 nbBits = 255) {
    FieldCodingEntry entry;
    entry.quantCategory = category;
    entry.nbBits = nbBits;
    entry.hasBounds = min != max ? 1 : 0;
    entry.min[0] = min;
    entry.max[0] = max;
    return entry;
}

class Quantizer : public testing::Test {
protected:
    // The decoder is given a pointer into m_bytes, so the bytes are kept in the fixture and stay
    // put until the next read(). The extra byte keeps the buffer non-empty even for an empty
    // BitWriter, and a reader that takes too many bits shows up in bitsRead() instead of hitting
    // the end.
    void read(const BitWriter& w) {
        m_bytes = w.bytes();
        m_bytes.push_back(0xA5); // a byte that no case reads
        m_decoder.setBuffer(m_bytes.data(), m_bytes.size());
        m_bitCount = w.bitCount();
    }
    // Counts from the whole buffer, extra byte included, because bitsLeft() counts that byte too.
    // A 24-bit colour makes a 4-byte buffer: 32 bits minus 8 left is 24.
    std::size_t bitsRead() const { return m_bytes.size() * 8 - m_decoder.bitsLeft(); }

    zelBifsDecoder m_decoder;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_bitCount = 0;
};

// Nothing has been pushed on the decoder, so the readers must answer no and leave the position
// alone; a full-width value would start at that same bit.
TEST_F(Quantizer, ReadsFullWidthValuesWithoutParameters) {
    const FieldCodingEntry color = entryOf(4);
    float out[3];
    read(BitWriter());
    EXPECT_EQ(zel::bifs::readQuantizedFloats(m_decoder, zel::fieldType::SFColor, &color, out),
              zelQuantized::no);
    zelInt32 value = 0;
    const FieldCodingEntry lsq = entryOf(13, 0.0f, 0.0f, 5);
    EXPECT_EQ(zel::bifs::readQuantizedInt32(m_decoder, &lsq, value), zelQuantized::no);
    EXPECT_EQ(bitsRead(), 0u);
}

TEST_F(Quantizer, ReadsColoursAsEightBitsAndDrawOrderInFullUnderDefaultParameters) {
    m_decoder.pushQuantizationValues(zelQuantizationValues());
    const FieldCodingEntry color = entryOf(4);
    float out[3];
    // Three components of 8 bits each, scaled by 255: 51 / 255 is 0.2.
    read(BitWriter().put(255, 8).put(0, 8).put(51, 8));
    ASSERT_EQ(zel::bifs::readQuantizedFloats(m_decoder, zel::fieldType::SFColor, &color, out),
              zelQuantized::yes);
    EXPECT_EQ(bitsRead(), 24u);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.2f);

    // Bounds in the entry are not enough for draw order: the default parameters leave it
    // unquantized, and the next test has to set drawOrderQuant to get a yes.
    const FieldCodingEntry drawOrder = entryOf(3, 0.0f, 10.0f);
    EXPECT_EQ(zel::bifs::readQuantizedFloats(m_decoder, zel::fieldType::SFFloat, &drawOrder, out),
              zelQuantized::no);
}

// One code is written per vector component, each of the given width, so a quantized case must
// consume codes.size() * bits bits.
struct FloatCase {
    const char* what;
    zelUInt8 category;
    float entryMin;
    float entryMax;
    zelUInt8 type;
    std::vector<std::uint32_t> codes;
    unsigned bits;
    std::vector<float> expected; // empty: not quantized
};

// The expected values follow min + code * (max - min) / (2^bits - 1). For the 3D position, code
// 8192 of 14 bits gives -12 + 8192 * 24 / 16383, about 0.00073, so the middle code is not exactly
// zero. Draw order, angle and key take their range from the entry, while positions, scale and size
// take it from q. The last two cases pair a category with a type it does not apply to, which must
// read as not quantized.
TEST_F(Quantizer, MapsCodesIntoTheRangeOfTheirCategory) {
    zelQuantizationValues q;
    q.drawOrderQuant = true;
    q.position2DQuant = true;
    q.position2DMin[0] = -200.0f;
    q.position2DMin[1] = -100.0f;
    q.position2DMax[0] = 200.0f;
    q.position2DMax[1] = 100.0f;
    q.position2DNbBits = 10;
    q.angleNbBits = 8;
    q.scaleQuant = true;
    q.scaleMax = 4.0f;
    q.scaleNbBits = 7;
    q.keyNbBits = 7;
    q.sizeQuant = true;
    q.sizeMax = 400.0f;
    q.sizeNbBits = 10;
    q.position3DQuant = true;
    for (int i = 0; i < 3; ++i) {
        q.position3DMin[i] = -12.0f;
        q.position3DMax[i] = 12.0f;
    }
    q.position3DNbBits = 14;
    const FloatCase cases[] = {
        {"draw order in the entry's bounds",
         3,
         0.0f,
         10.0f,
         zel::fieldType::SFFloat,
         {255},
         8,
         {10.0f}},
        {"draw order at its minimum", 3, 0.0f, 10.0f, zel::fieldType::SFFloat, {0}, 8, {0.0f}},
        {"angle", 6, 0.0f, 6.2831855f, zel::fieldType::SFFloat, {255}, 8, {6.2831855f}},
        {"key", 8, 0.0f, 1.0f, zel::fieldType::SFFloat, {64}, 7, {64.0f / 127.0f}},
        {"scale", 7, 0.0f, 0.0f, zel::fieldType::SFVec2f, {127, 0}, 7, {4.0f, 0.0f}},
        {"2D position", 2, 0.0f, 0.0f, zel::fieldType::SFVec2f, {0, 1023}, 10, {-200.0f, 100.0f}},
        {"2D size", 12, 0.0f, 0.0f, zel::fieldType::SFVec2f, {1023, 0}, 10, {400.0f, 0.0f}},
        {"3D position",
         1,
         0.0f,
         0.0f,
         zel::fieldType::SFVec3f,
         {0, 16383, 8192},
         14,
         {-12.0f, 12.0f, 0.00073f}},
        {"key in a 2D vector", 8, 0.0f, 1.0f, zel::fieldType::SFVec2f, {}, 0, {}},
        {"colour category in a float without colour",
         1,
         0.0f,
         0.0f,
         zel::fieldType::SFFloat,
         {},
         0,
         {}},
    };
    // An assertion that fails here ends the whole loop, so later cases do not run; the trace names
    // the case that stopped it.
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_decoder.pushQuantizationValues(q);
        BitWriter w;
        for (const std::uint32_t code : c.codes)
            w.put(code, c.bits);
        read(w);
        const FieldCodingEntry entry = entryOf(c.category, c.entryMin, c.entryMax);
        float out[4] = {};
        const zelQuantized result = zel::bifs::readQuantizedFloats(m_decoder, c.type, &entry, out);
        // Nothing was written for these cases, so there are no values to compare.
        if (c.expected.empty()) {
            EXPECT_EQ(result, zelQuantized::no);
            continue;
        }
        ASSERT_EQ(result, zelQuantized::yes);
        EXPECT_EQ(bitsRead(), c.codes.size() * c.bits);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(out[i], c.expected[i], 1e-4f) << i;
    }
}

// An integer is the code plus the entry's minimum, with no scaling: 21 + 0 is 21, and 0 + -1 is
// -1. The bit count comes from the entry and not from the pushed parameters, so defaults are
// enough here.
TEST_F(Quantizer, ReadsLinearScalarIntegersWithTheEntrysBitsAndMinimum) {
    m_decoder.pushQuantizationValues(zelQuantizationValues());
    zelInt32 value = 0;
    const FieldCodingEntry fiveBits = entryOf(13, 0.0f, 31.0f, 5);
    read(BitWriter().put(21, 5));
    ASSERT_EQ(zel::bifs::readQuantizedInt32(m_decoder, &fiveBits, value), zelQuantized::yes);
    EXPECT_EQ(bitsRead(), 5u);
    EXPECT_EQ(value, 21);
    // whichChoice: 10 bits from -1.
    const FieldCodingEntry choice = entryOf(13, -1.0f, 1022.0f, 10);
    read(BitWriter().put(0, 10));
    ASSERT_EQ(zel::bifs::readQuantizedInt32(m_decoder, &choice, value), zelQuantized::yes);
    EXPECT_EQ(value, -1);
    // A width of 255 cannot describe a 32-bit integer, so the answer must be bad and not no: the
    // field is quantized, but its parameters are unusable.
    const FieldCodingEntry noBits = entryOf(13, 0.0f, 1.0f, 255);
    EXPECT_EQ(zel::bifs::readQuantizedInt32(m_decoder, &noBits, value), zelQuantized::bad);
}

// Components are centred on 2^(bits - 1), so 128 of 8 bits is exactly 0; a plain division by 255
// would give 0.0039 and miss the 1e-6 tolerance. The quaternion (0, 1, 0, 0) has a zero scalar
// part, so the angle is 2 * acos(0), which is pi, around the x axis. The size is 2 + 3 * 8 = 26
// bits, with no direction bit.
TEST_F(Quantizer, ReadsARotationAsAQuaternionOfNormalisedComponents) {
    zelQuantizationValues q;
    q.normalNbBits = 8;
    m_decoder.pushQuantizationValues(q);
    // Orientation 1 and three components at the middle: q = (0, 1, 0, 0).
    read(BitWriter().put(1, 2).put(128, 8).put(128, 8).put(128, 8));
    const FieldCodingEntry rotation = entryOf(10);
    float out[4];
    ASSERT_EQ(zel::bifs::readQuantizedFloats(m_decoder, zel::fieldType::SFRotation, &rotation, out),
              zelQuantized::yes);
    EXPECT_EQ(bitsRead(), 26u);
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
    EXPECT_NEAR(out[1], 0.0f, 1e-6f);
    EXPECT_NEAR(out[2], 0.0f, 1e-6f);
    EXPECT_NEAR(out[3], static_cast<float>(M_PI), 1e-5f);
}

// The orientation picks the axis that is not written, and the direction bit flips the whole
// vector. In the second read code 255 is (255 - 128) / 127 = 1, so x and y are equal before
// normalising and both become the square root of 0.5.
TEST_F(Quantizer, ReadsANormalAsAUnitVectorWithItsDirection) {
    zelQuantizationValues q;
    q.normalNbBits = 8;
    m_decoder.pushQuantizationValues(q);
    const FieldCodingEntry normal = entryOf(9);
    float out[3];
    // Direction 1 (written first, as encoders do), orientation 2, both components at the
    // middle: (0, 0, -1).
    read(BitWriter().bit(1).put(2, 2).put(128, 8).put(128, 8));
    ASSERT_EQ(zel::bifs::readQuantizedFloats(m_decoder, zel::fieldType::SFVec3f, &normal, out),
              zelQuantized::yes);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[1], 0.0f, 1e-6f);
    EXPECT_NEAR(out[2], -1.0f, 1e-6f);
    // A component at its top: 45 degrees between the axis and the next one.
    read(BitWriter().bit(0).put(0, 2).put(255, 8).put(128, 8));
    ASSERT_EQ(zel::bifs::readQuantizedFloats(m_decoder, zel::fieldType::SFVec3f, &normal, out),
              zelQuantized::yes);
    EXPECT_NEAR(out[0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(out[1], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(out[2], 0.0f, 1e-6f);
}

// The one bit count is used for normals and colours alike; the category decides which of the two
// is looked at.
struct BadCase {
    const char* what;
    zelUInt8 category;
    zelUInt8 type;
    zelInt32 nbBits;
    BitWriter bits;
};

// These widths leave nothing to scale by. A 0-bit colour would divide by 2^0 - 1 = 0, and a 1-bit
// normal has its centre and its top both at 1. Orientation 3 fits in the two bits but names no
// axis, since a normal has only axes 0 to 2.
TEST_F(Quantizer, FindsParametersWithoutARangeBad) {
    const BadCase cases[] = {
        {"normal with orientation 3", 9, zel::fieldType::SFVec3f, 8, BitWriter().bit(0).put(3, 2)},
        {"normal of 1 bit", 9, zel::fieldType::SFVec3f, 1, BitWriter()},
        {"colour of 0 bits", 4, zel::fieldType::SFColor, 0, BitWriter()},
        {"colour of 32 bits", 4, zel::fieldType::SFColor, 32, BitWriter()},
        {"colour of a negative count", 4, zel::fieldType::SFColor, -3, BitWriter()},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        zelQuantizationValues q;
        q.normalNbBits = c.nbBits;
        q.colorNbBits = c.nbBits;
        m_decoder.pushQuantizationValues(q);
        read(c.bits);
        const FieldCodingEntry entry = entryOf(c.category);
        float out[4];
        EXPECT_EQ(zel::bifs::readQuantizedFloats(m_decoder, c.type, &entry, out),
                  zelQuantized::bad);
    }
}

// Code 2^30 of 31 bits is just over half of 2^31 - 1, which rounds to 0.5 as a float. In the last
// case max - min would overflow to infinity in float arithmetic, while in double the result is
// -3.40e38 + 2.27e38, about -1.13e38.
TEST(Dequantize, DividesInDoubleOrWithAFloatDivisor) {
    EXPECT_FLOAT_EQ(zel::bifs::dequantize(0, -1.0f, 1.0f, 8), -1.0f);
    EXPECT_FLOAT_EQ(zel::bifs::dequantize(255, -1.0f, 1.0f, 8), 1.0f);
    EXPECT_FLOAT_EQ(zel::bifs::dequantize(1u << 30, 0.0f, 1.0f, 31), 0.5f);
    EXPECT_FLOAT_EQ(zel::bifs::dequantize(5, -maxFloat, maxFloat, 4, true),
                    static_cast<float>(-3.4028235e38 + 5.0 * 6.805647e38 / 15.0));
}

TEST_F(Quantizer, ReadsCodedFloatsAsEncodersWriteThem) {
    // Mantissa length, exponent length, sign, length - 1 fraction bits after an implied one,
    // then the exponent's sign and length - 1 bits of its magnitude after an implied one.
    struct Case {
        const char* what;
        BitWriter bits;
        float value;
    };
    // The fraction counts in units of 2^-14 however many bits are written. For 0.3, 0xCCC is 3276,
    // so the mantissa is 1 + 3276 / 16384 = 1.19995; the exponent is an implied one followed by 0,
    // so 2, with a minus sign, and 1.19995 / 4 is 0.299988. For 55.5, 1 + 12032 / 16384 is
    // 1.734375 and the exponent bits 01 after the implied one make 5, so the value is 1.734375 *
    // 32.
    const Case cases[] = {
        {"0.0", BitWriter().put(0, 4), 0.0f},
        {"1.0", BitWriter().put(1, 4).put(0, 3).bit(0), 1.0f},
        {"-1.0", BitWriter().put(1, 4).put(0, 3).bit(1), -1.0f},
        {"2.0: exponent 1 has no magnitude bits", BitWriter().put(1, 4).put(1, 3).bit(0).bit(0),
         2.0f},
        {"0.3", BitWriter().put(13, 4).put(2, 3).bit(0).put(0xCCC, 12).bit(1).bit(0),
         0.299988f},
        {"55.5", BitWriter().put(15, 4).put(3, 3).bit(0).put(12032, 14).bit(0).put(1, 2), 55.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        read(c.bits);
        EXPECT_NEAR(zel::bifs::readCodedFloat(m_decoder, "value"), c.value, 1e-6f);
        // Zero must stop after its 4-bit mantissa length; reading an exponent length or a sign
        // there would put the following field out of step.
        EXPECT_EQ(bitsRead(), c.bits.bitCount());
    }
}

} // namespace
