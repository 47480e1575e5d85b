/*
 * Feeds hand-built bit strings to the field readers and compares what comes out. A test writes the
 * coded form of a value with a BitWriter, passes it to load, calls readField or readListElement
 * with the fixture's decoder and then looks at the field, mostly through the text that
 * formatFieldValue gives. The coding has no tags or separators, so the bits must stand in exactly
 * the order the reader asks for them. Refused input is checked through the return value and the
 * decoder's own error state.
 */
#include "BifsTestSupport.h"

#include "client2/decoders/bifs/zelDecMFTypes.h"
#include "client2/decoders/bifs/zelDecSFTypes.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNodeTypeInfo.h"

#include <functional>

namespace {

using zel::bifs::readField;

class FieldDecoding : public BifsDecoding {};

// The bits are held as a function, so a row writes nothing until the loop gives it an empty
// BitWriter.
struct ValueCase {
    const char* what;
    zelUInt8 type;
    std::function<void(BitWriter&)> bits;
    const char* expected; // as the node catalogs write values
};

TEST_F(FieldDecoding, ReadsEachSingleValueType) {
    // Sizes are coded as a 5-bit width followed by the size in that many bits: "hello" is width 3,
    // then 5 in three bits. The empty string is width 0 alone, with no size bits after it. A url
    // starts with one bit that chooses between a 10-bit object descriptor ID (1) and text (0).
    const ValueCase cases[] = {
        {"bool", zel::fieldType::SFBool, [](BitWriter& w) { w.bit(1); }, "TRUE"},
        {"int32", zel::fieldType::SFInt32, [](BitWriter& w) { w.put(0xFFFFFFFE, 32); }, "-2"},
        {"float", zel::fieldType::SFFloat, [](BitWriter& w) { w.flt(2.5f); }, "2.5"},
        {"time", zel::fieldType::SFTime, [](BitWriter& w) { w.dbl(1234.5); }, "1234.5"},
        {"vec2f", zel::fieldType::SFVec2f, [](BitWriter& w) { w.flt(1).flt(-2); }, "1 -2"},
        {"vec3f", zel::fieldType::SFVec3f, [](BitWriter& w) { w.flt(1).flt(2).flt(3); }, "1 2 3"},
        {"color", zel::fieldType::SFColor, [](BitWriter& w) { w.flt(0.5f).flt(0).flt(1); },
         "0.5 0 1"},
        {"rotation", zel::fieldType::SFRotation,
         [](BitWriter& w) { w.flt(0).flt(1).flt(0).flt(0.5f); }, "0 1 0 0.5"},
        {"string", zel::fieldType::SFString, [](BitWriter& w) { w.sized("hello", 3); },
         "\"hello\""},
        {"empty string", zel::fieldType::SFString, [](BitWriter& w) { w.put(0, 5); }, "\"\""},
        {"url of an object descriptor", zel::fieldType::SFUrl,
         [](BitWriter& w) { w.bit(1).put(10, 10); }, "10"},
        {"url text", zel::fieldType::SFUrl, [](BitWriter& w) { w.bit(0).sized("http://x/a.mp4"); },
         "\"http://x/a.mp4\""},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        c.bits(w);
        load(w);
        zel::bifs::zelFieldPtr field = zel::bifs::createField(c.type, zel::ndt::none);
        // A failed ASSERT leaves the whole test, so the rows after a refused one are not run;
        // SCOPED_TRACE names the row.
        ASSERT_TRUE(readField(decoder, *field, zel::ndt::none, nullptr));
        EXPECT_TRUE(readAll());
        EXPECT_EQ(zel::text::formatFieldValue(*field), c.expected);
        // Reading must also mark the field as changed, even where the value read equals a new
        // field's default.
        EXPECT_TRUE(field->isChanged());
    }
}

TEST_F(FieldDecoding, StoresTheFirstImageRowReadAsTheLastRow) {
    zelSFImage image;
    // Width 2, height 2, then the component count less one in two bits (0 means 1), then the four
    // pixels row by row. The row 1 2 comes first in the stream and ends up at pixels[2] and
    // pixels[3].
    load(BitWriter().put(2, 12).put(2, 12).put(0, 2).put(1, 8).put(2, 8).put(3, 8).put(4, 8));
    ASSERT_TRUE(readField(decoder, image, zel::ndt::none, nullptr));
    EXPECT_TRUE(readAll());
    ASSERT_EQ(image.getWidth(), 2);
    ASSERT_EQ(image.getHeight(), 2);
    ASSERT_EQ(image.getComponents(), 1);
    const zelUInt8* pixels = image.getPixels();
    EXPECT_EQ(pixels[0], 3);
    EXPECT_EQ(pixels[1], 4);
    EXPECT_EQ(pixels[2], 1);
    EXPECT_EQ(pixels[3], 2);
}

TEST_F(FieldDecoding, ChecksSizesAgainstTheBitsLeftBeforeAllocating) {
    struct Case {
        const char* what;
        zelUInt8 type;
        BitWriter bits;
    };
    // Each unit stops right after its size, so a reader that trusts the size would allocate for
    // data that is not there. The image alone asks for 4095 * 4095 * 4 = 67,076,100 bytes.
    const Case cases[] = {
        {"largest image", zel::fieldType::SFImage,
         BitWriter().put(4095, 12).put(4095, 12).put(3, 2)},
        {"string longer than the unit", zel::fieldType::SFString,
         BitWriter().put(31, 5).put(0x7FFFFFFF, 31)},
        {"buffer longer than the unit", zel::fieldType::SFBuffer,
         BitWriter().put(20, 5).put(900000, 20)},
        {"float list of 2^31 - 1", zel::fieldType::MFFloat,
         BitWriter().bit(0).bit(0).put(31, 5).put(0x7FFFFFFF, 31)},
        {"node list of 2^31 - 1", zel::fieldType::MFNode,
         BitWriter().bit(0).bit(0).put(31, 5).put(0x7FFFFFFF, 31)},
        {"string list of 2^31 - 1", zel::fieldType::MFString,
         BitWriter().bit(0).bit(0).put(31, 5).put(0x7FFFFFFF, 31)},
    };
    scene();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.bits);
        zel::bifs::zelFieldPtr field = zel::bifs::createField(c.type, zel::ndt::SF2DNode);
        EXPECT_FALSE(readField(decoder, *field, zel::ndt::SF2DNode, nullptr));
        EXPECT_FALSE(decoder.ok());
    }
}

TEST_F(FieldDecoding, KeepsTheValuesOfAListMarkedReserved) {
    zelMFFloat list;
    list.storeAppend(1.0f);
    list.storeAppend(2.0f);
    // The single reserved bit is the whole coded value: no count and no elements follow it.
    load(BitWriter().bit(1));
    ASSERT_TRUE(readField(decoder, list, zel::ndt::none, nullptr));
    EXPECT_TRUE(readAll());
    EXPECT_EQ(zel::text::formatFieldValue(list), "[1, 2]");
}

TEST_F(FieldDecoding, ReadsAVectorDescriptionOfExactlyItsCount) {
    zelMFInt32 list;
    list.storeAppend(9);
    BitWriter w;
    // Not reserved, vector description, then the count as a 3-bit number: 5. The 9 stored before
    // must be gone afterwards, as the description replaces the list instead of appending to it.
    w.bit(0).bit(0).put(3, 5).put(5, 3);
    for (int i = 0; i < 5; ++i)
        w.put(static_cast<unsigned>(i * 10), 32);
    load(w);
    ASSERT_TRUE(readField(decoder, list, zel::ndt::none, nullptr));
    EXPECT_TRUE(readAll());
    EXPECT_EQ(zel::text::formatFieldValue(list), "[0, 10, 20, 30, 40]");
}

TEST_F(FieldDecoding, ReplacesAListByItsListDescriptionUnlessThatIsEmpty) {
    zelMFString list;
    list.appendString("default");
    // In a list description a 0 bit announces another element and a 1 bit ends the list.
    load(BitWriter().bit(0).bit(1).bit(0).sized("one").bit(0).sized("two").bit(1));
    ASSERT_TRUE(readField(decoder, list, zel::ndt::none, nullptr));
    EXPECT_TRUE(readAll());
    EXPECT_EQ(zel::text::formatFieldValue(list), "[\"one\", \"two\"]");

    // The end bit comes at once here, and the earlier elements stay.
    load(BitWriter().bit(0).bit(1).bit(1));
    ASSERT_TRUE(readField(decoder, list, zel::ndt::none, nullptr));
    EXPECT_EQ(zel::text::formatFieldValue(list), "[\"one\", \"two\"]");
}

TEST_F(FieldDecoding, ReadsUrlsOfObjectDescriptorsAndText) {
    zelMFUrl list;
    load(BitWriter().bit(0).bit(1).bit(0).bit(1).put(10, 10).bit(0).bit(0).sized("a.jpg").bit(1));
    ASSERT_TRUE(readField(decoder, list, zel::ndt::none, nullptr));
    EXPECT_TRUE(readAll());
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list.getElement(0)->getObjectId(), 10);
    EXPECT_STREQ(list.getElement(1)->getUrl().getText(), "a.jpg");
}

TEST_F(FieldDecoding, ReadsOneElementOfAListAlone) {
    zelMFVec3f list;
    load(BitWriter().flt(1).flt(2).flt(3));
    // The element is coded bare, with no reserved bit, description bit or count; the list passed
    // in tells which element type to read.
    zel::bifs::zelFieldPtr element = zel::bifs::readListElement(decoder, list, nullptr);
    ASSERT_TRUE(element);
    EXPECT_TRUE(readAll());
    EXPECT_EQ(element->getTypeCode(), zel::fieldType::SFVec3f);
    EXPECT_EQ(zel::text::formatFieldValue(*element), "1 2 3");
}

TEST_F(FieldDecoding, QuantizesTheElementsOfAListLikeSingleValues) {
    zelQuantizationValues q;
    // With 4 bits a code runs from 0 to 15 and is spread over the bounds 0 to 1, so code 5 becomes
    // 5 / 15 = 0.33333334 and code 15 exactly 1. The bounds come from the field's coding entry,
    // the width from the pushed parameters.
    q.keyNbBits = 4;
    decoder.pushQuantizationValues(q);
    FieldCodingEntry key;
    key.quantCategory = 8;
    key.hasBounds = 1;
    key.min[0] = 0.0f;
    key.max[0] = 1.0f;
    zelMFFloat keys;
    load(BitWriter().bit(0).bit(0).put(2, 5).put(3, 2).put(0, 4).put(5, 4).put(15, 4));
    ASSERT_TRUE(readField(decoder, keys, zel::ndt::none, &key));
    EXPECT_TRUE(readAll());
    EXPECT_EQ(zel::text::formatFieldValue(keys), "[0, 0.33333334, 1]");
}

TEST_F(FieldDecoding, EndsTheUnitAtItsEndKeepingWhatWasRead) {
    zelMFInt32 list;
    // Three elements announced, two there.
    load(BitWriter().bit(0).bit(0).put(2, 5).put(3, 2).put(7, 32).put(8, 32));
    // The 9 header bits and two 32-bit values fill 73 bits, which leaves too few for a third
    // value.
    EXPECT_FALSE(readField(decoder, list, zel::ndt::none, nullptr));
    EXPECT_TRUE(decoder.overrun());
}

} // namespace
