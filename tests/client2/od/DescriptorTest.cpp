/*
 * Checks how each descriptor class reads its body, from the tag tables that create the classes to
 * the trace of a whole reading. Bytes are built as nested instances of tag, size and body, and
 * readOne reads them into a descriptor whose fields and lists are then compared. Two kinds of
 * shortage are kept apart throughout: a fixed field missing from a short body reads as zero and
 * sets the overrun flag, while a length or count that exceeds the body makes the result malformed
 * and sets a fault. No field or list may reach past the end of its own body, so many inputs put
 * tempting bytes right behind it.
 */
#include "client2/od/zelES_Descriptor.h"
#include "client2/od/zelExtensionDescriptor.h"
#include "client2/od/zelIP_IdentificationDataSet.h"
#include "client2/od/zelOCI_Descriptor.h"
#include "client2/od/zelODFactory.h"
#include "client2/od/zelObjectDescriptor.h"
#include "client2/od/zelQoS_Descriptor.h"

#include "OdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using odtest::Bytes;
using odtest::bytes;
using odtest::concat;
using odtest::instance;
using odtest::readOne;

namespace {

// An ES descriptor body: ES_ID, no flags, a visual decoder configuration with the given
// decoder-specific information, and an explicit SL configuration.
Bytes visualEsBody(int esId, const Bytes& decoderSpecificInfo) {
    // The 13 fixed bytes of the decoder configuration are the object type 0x20, a byte whose upper
    // six bits are the stream type (0x11 >> 2 = 4), a three-byte buffer size 0x1000, and the
    // maximum and average bitrates 0x8000 and 0x4000 in four bytes each. The nested
    // decoder-specific information comes after them and counts toward the size of the
    // configuration.
    return concat(
        {bytes({esId >> 8, esId & 0xFF, 0x00}),
         instance(0x04, concat({bytes({0x20, 0x11, 0x00, 0x10, 0x00, 0, 0, 0x80, 0, 0, 0, 0x40, 0}),
                                instance(0x05, decoderSpecificInfo)})),
         instance(0x06, odtest::slConfigBody(90000))});
}

} // namespace

TEST(DescriptorTagTable, CreatesTheClassOfEachTag) {
    struct Case {
        zelUInt32 tag;
        const char* className;
    };
    const Case cases[] = {
        {0x01, "ObjectDescriptor"},
        {0x02, "InitialObjectDescriptor"},
        {0x03, "ES_Descriptor"},
        {0x04, "DecoderConfigDescriptor"},
        {0x05, "DecoderSpecificInfo"},
        {0x06, "SLConfigDescriptor"},
        {0x07, "ContentIdentificationDescriptor"},
        {0x08, "SupplContentIdentificationDescriptor"},
        {0x09, "IPI_DescriptorPointer"},
        {0x0A, "IPMP_DescriptorPointer"},
        {0x0C, "QoS_Descriptor"},
        {0x0D, "RegistrationDescriptor"},
        {0x40, "ContentClassificationDescriptor"},
        {0x41, "KeyWordDescriptor"},
        {0x42, "RatingDescriptor"},
        {0x43, "LanguageDescriptor"},
        {0x44, "ShortTextualDescriptor"},
        {0x45, "ExpandedTextualDescriptor"},
        {0x46, "ContentCreatorNameDescriptor"},
        {0x47, "ContentCreationDateDescriptor"},
        {0x48, "OCICreatorNameDescriptor"},
        {0x49, "OCICreationDateDescriptor"},
        {0x65, "SegmentDescriptor"},
        {0x82, "KemroVersionDescriptor"},
    };
    for (const auto& c : cases) {
        // The factory's raw pointer belongs to the caller, so it goes straight into a unique_ptr.
        // The tag is already set on the new object, before anything is read.
        std::unique_ptr<zelBaseDescriptor> descriptor(zelBaseDescriptorFactory::createByTag(c.tag));
        ASSERT_NE(descriptor, nullptr) << c.tag;
        EXPECT_EQ(descriptor->getTag(), c.tag);
        EXPECT_STREQ(descriptor->getClassName(), c.className);
    }
    // These tags sit in the gaps and at the edges of the table. Lists depend on the null for them:
    // it is how a descriptor without a class is told from one to be created.
    for (zelUInt32 tag : {0x00u, 0x0Bu, 0x0Eu, 0x10u, 0x4Au, 0x5Fu, 0x80u, 0x83u, 0xFFu})
        EXPECT_EQ(zelBaseDescriptorFactory::find(tag), nullptr) << tag;
}

TEST(DescriptorTagTable, CreatesTheQoS_QualifierOfEachTag) {
    // Qualifiers have a tag space of their own: 0x01 is an object descriptor in the table above
    // but a delay qualifier here, so the two factories cannot stand in for each other.
    const zelUInt32 known[] = {0x01, 0x02, 0x04, 0x41, 0x42, 0x43};
    for (zelUInt32 tag : known) {
        std::unique_ptr<zelQoS_Qualifier> qualifier(zelQoS_QualifierFactory::createByTag(tag));
        ASSERT_NE(qualifier, nullptr) << tag;
        EXPECT_EQ(qualifier->getTag(), tag);
    }
    for (zelUInt32 tag : {0x00u, 0x03u, 0x05u, 0x40u, 0x44u})
        EXPECT_EQ(zelQoS_QualifierFactory::createByTag(tag), nullptr) << tag;
}

TEST(ObjectDescriptor, WithAUrlReadsOnlyTheUrlAndExtensions) {
    // 0x01 0x7F is 0000000101 1 11111: ID 5, the URL flag set and five reserved bits. The next
    // byte is the URL's length. The ES descriptor at the end is well formed, so only the URL flag
    // can keep it out of the list.
    const Bytes data =
        instance(0x01, concat({bytes({0x01, 0x7F, 0x05}), bytes({'o', 'd', ':', '1', '2'}),
                               instance(0x82, bytes({0x02, 'v', '1'})),
                               instance(0x03, visualEsBody(7, bytes({0xAA})))}));
    zelBitBuffer buffer;
    zelObjectDescriptor od;
    ASSERT_EQ(readOne(data, od, buffer), zel::od::ok);
    EXPECT_EQ(od.objectDescriptorId.getValue(), 5u);
    EXPECT_EQ(od.urlFlag.getValue(), 1u);
    EXPECT_EQ(od.urlString.getText(), "od:12");
    EXPECT_EQ(od.esDescriptors.getCount(), 0);
    ASSERT_EQ(od.extensionDescriptors.getCount(), 1);
    auto* version = dynamic_cast<zelKemroVersionDescriptor*>(od.extensionDescriptors.getAt(0));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->version.getText(), "v1");
    // The ES descriptor that was not taken is still passed over, and the cursor ends at the end of
    // the body.
    EXPECT_EQ(buffer.getPosition(), data.size());
}

TEST(InitialObjectDescriptor, ReadsProfilesAndStreams) {
    // 0x00 0x4F is 0000000001 0 0 1111: ID 1, no URL, one more flag, and only four reserved bits,
    // one fewer than in a plain object descriptor. Five profile bytes follow before the first
    // nested descriptor.
    const Bytes data =
        instance(0x02, concat({bytes({0x00, 0x4F, 0x01, 0xFE, 0x29, 0x01, 0xFE}),
                               instance(0x03, visualEsBody(3, bytes({0x00, 0x00, 0x01, 0xB0})))}));
    zelBitBuffer buffer;
    zelInitialObjectDescriptor iod;
    ASSERT_EQ(readOne(data, iod, buffer), zel::od::ok);
    EXPECT_EQ(iod.objectDescriptorId.getValue(), 1u);
    EXPECT_EQ(iod.urlFlag.getValue(), 0u);
    EXPECT_EQ(iod.reserved.getValue(), 0x0Fu);
    EXPECT_EQ(iod.odProfileLevelIndication.getValue(), 0x01u);
    EXPECT_EQ(iod.sceneProfileLevelIndication.getValue(), 0xFEu);
    EXPECT_EQ(iod.audioProfileLevelIndication.getValue(), 0x29u);
    EXPECT_EQ(iod.visualProfileLevelIndication.getValue(), 0x01u);
    EXPECT_EQ(iod.graphicsProfileLevelIndication.getValue(), 0xFEu);
    ASSERT_EQ(iod.esDescriptors.getCount(), 1);
    const zelES_Descriptor& es = *iod.esDescriptors.getAt(0);
    EXPECT_EQ(es.esId.getValue(), 3u);
    EXPECT_EQ(es.decoderConfig.objectTypeIndication.getValue(), 0x20u);
    EXPECT_EQ(es.decoderConfig.streamType.getValue(), 4u);
    EXPECT_EQ(es.decoderConfig.bufferSizeDB.getValue(), 0x1000u);
    EXPECT_EQ(es.decoderConfig.maxBitrate.getValue(), 0x8000u);
    EXPECT_EQ(es.decoderConfig.avgBitrate.getValue(), 0x4000u);
    ASSERT_NE(es.decoderConfig.getDecoderSpecificInfo(), nullptr);
    EXPECT_EQ(es.decoderConfig.getDecoderSpecificInfo()->data.getCount(), 4u);
    EXPECT_EQ(es.slConfig.timeStampResolution.getValue(), 90000u);
    EXPECT_EQ(es.slConfig.timeStampLength.getValue(), 32u);
    EXPECT_EQ(es.slConfig.useAccessUnitStartFlag.getValue(), 1u);
    EXPECT_EQ(es.slConfig.useTimeStampsFlag.getValue(), 1u);
    EXPECT_EQ(es.slConfig.reserved.getValue(), 3u);
}

TEST(InitialObjectDescriptor, WithAUrlHasNoProfiles) {
    // The URL flag is set in 0x7F. The two bytes after the three URL characters stand where a
    // reader that ignored the flag would look for profiles, and would give 1 instead of 0.
    const Bytes data = instance(0x02, bytes({0x00, 0x7F, 0x03, 'a', '.', 'b', 0x01, 0x01}));
    zelBitBuffer buffer;
    zelInitialObjectDescriptor iod;
    ASSERT_EQ(readOne(data, iod, buffer), zel::od::ok);
    EXPECT_EQ(iod.urlString.getText(), "a.b");
    EXPECT_EQ(iod.odProfileLevelIndication.getValue(), 0u);
}

TEST(ES_Descriptor, ReadsTheConfigurationsRightAfterThreeBytesWithoutFlags) {
    const Bytes data = instance(0x03, visualEsBody(0x1234, bytes({})));
    zelBitBuffer buffer;
    zelES_Descriptor es;
    ASSERT_EQ(readOne(data, es, buffer), zel::od::ok);
    EXPECT_EQ(es.esId.getValue(), 0x1234u);
    EXPECT_EQ(es.decoderConfig.getTag(), 0x04u);
    // Positions count from the start of the buffer: two bytes of ES header, three fixed bytes and
    // two bytes of configuration header make 7.
    EXPECT_EQ(es.decoderConfig.getBodyStart(), 7u);
    EXPECT_EQ(es.slConfig.getTag(), 0x06u);
    // Decoder-specific information of size 0 holds an empty string.
    ASSERT_NE(es.decoderConfig.getDecoderSpecificInfo(), nullptr);
    EXPECT_EQ(es.decoderConfig.getDecoderSpecificInfo()->data.getCount(), 0u);
}

TEST(ES_Descriptor, ReadsDependenceThenUrlThenOcrStream) {
    // 0xE3 is 1 1 1 00011: all three optional parts are present and the priority is 3. They come
    // in a fixed order: two bytes of ES_ID depended on, the URL with its length byte, then two
    // bytes of OCR stream ID. Any other order would shift every value after the first.
    const Bytes body = concat({bytes({0x00, 0x05, 0xE3, 0x00, 0x04, 0x02, 'u', 'v', 0x00, 0x01}),
                               instance(0x04, Bytes(13, 0)), instance(0x06, bytes({0x02}))});
    zelBitBuffer buffer;
    zelES_Descriptor es;
    ASSERT_EQ(readOne(instance(0x03, body), es, buffer), zel::od::ok);
    EXPECT_EQ(es.streamDependenceFlag.getValue(), 1u);
    EXPECT_EQ(es.urlFlag.getValue(), 1u);
    EXPECT_EQ(es.ocrStreamFlag.getValue(), 1u);
    EXPECT_EQ(es.streamPriority.getValue(), 3u);
    EXPECT_EQ(es.dependsOnEsId.getValue(), 4u);
    EXPECT_EQ(es.urlString.getText(), "uv");
    EXPECT_EQ(es.ocrEsId.getValue(), 1u);
    EXPECT_EQ(es.slConfig.predefined.getValue(), 2u);
}

TEST(ES_Descriptor, ReadsItsListsInOrderWithinItsBody) {
    // Each list takes the descriptors it accepts from the cursor on and leaves the next tag to the
    // list after it, so the order here is the order in which the ES descriptor reads its lists.
    const Bytes body =
        concat({visualEsBody(9, bytes({0x01})), instance(0x09, bytes({0x00, 0x07})),
                instance(0x08, bytes({'e', 'n', 'g', 0x01, 'T', 0x02, 'V', 'W'})),
                instance(0x0A, bytes({0x11})), instance(0x0A, bytes({0x12})),
                instance(0x43, bytes({'d', 'e', 'u'})),
                instance(0x0C, concat({bytes({0x00}), instance(0x01, bytes({0, 0, 0x01, 0x00})),
                                       instance(0x03, bytes({9, 9, 9, 9})),
                                       instance(0x41, bytes({0, 0, 0x40, 0x00}))})),
                instance(0x0D, bytes({'K', 'M', 'R', 'O', 0xAB}))});
    // A tag that the last list also accepts, after the body: not taken.
    const Bytes data = concat({instance(0x03, body), instance(0x0D, bytes({0, 0, 0, 0}))});
    zelBitBuffer buffer;
    zelES_Descriptor es;
    ASSERT_EQ(readOne(data, es, buffer), zel::od::ok);
    ASSERT_EQ(es.ipiDescriptorPointers.getCount(), 1);
    EXPECT_EQ(es.ipiDescriptorPointers.getAt(0)->ipiEsId.getValue(), 7u);
    ASSERT_EQ(es.ipIdentificationDataSets.getCount(), 1);
    auto* suppl = dynamic_cast<zelSupplContentIdentificationDescriptor*>(
        es.ipIdentificationDataSets.getAt(0));
    ASSERT_NE(suppl, nullptr);
    // The three characters of a language code are read as one 24-bit number: 'e', 'n', 'g' is
    // 0x656E67.
    EXPECT_EQ(suppl->languageCode.getValue(), 0x656E67u);
    EXPECT_EQ(suppl->supplContentIdentifierTitle.getText(), "T");
    EXPECT_EQ(suppl->supplContentIdentifierValue.getText(), "VW");
    ASSERT_EQ(es.ipmpDescriptorPointers.getCount(), 2);
    EXPECT_EQ(es.ipmpDescriptorPointers.getAt(1)->ipmpDescriptorId.getValue(), 0x12u);
    ASSERT_EQ(es.languageDescriptors.getCount(), 1);
    EXPECT_EQ(es.languageDescriptors.getAt(0)->languageCode.getValue(), 0x646575u);
    ASSERT_EQ(es.qosDescriptors.getCount(), 1);
    const auto& qualifiers = es.qosDescriptors.getAt(0)->qualifiers;
    // The qualifier in between is passed over by its size, so the one behind it is still found and
    // lands at index 1.
    ASSERT_EQ(qualifiers.getCount(), 2); // 0x03 has no class
    ASSERT_NE(dynamic_cast<zelQoS_Qualifier_MAX_DELAY*>(qualifiers.getAt(0)), nullptr);
    EXPECT_EQ(static_cast<zelQoS_ValueQualifier*>(qualifiers.getAt(0))->value.getValue(), 256u);
    ASSERT_NE(dynamic_cast<zelQoS_Qualifier_MAX_AU_SIZE*>(qualifiers.getAt(1)), nullptr);
    EXPECT_EQ(static_cast<zelQoS_ValueQualifier*>(qualifiers.getAt(1))->value.getValue(), 0x4000u);
    ASSERT_EQ(es.registrationDescriptors.getCount(), 1);
    const auto& registration = *es.registrationDescriptors.getAt(0);
    EXPECT_EQ(registration.formatIdentifier.getValue(), 0x4B4D524Fu);
    // The format identifier uses four of the five body bytes; the rest of the body, one byte, is
    // the additional information.
    EXPECT_EQ(registration.additionalIdentificationInfo.getCount(), 1u);
    // Compared with the size of the ES instance alone: the cursor must stop in front of the second
    // registration descriptor.
    EXPECT_EQ(buffer.getPosition(), instance(0x03, body).size());
}

TEST(ES_Descriptor, ReadsAMissingConfigurationAsZerosNotFromTheNextDescriptor) {
    // The body ends after the flags; a language descriptor follows outside it.
    const Bytes data =
        concat({instance(0x03, bytes({0x00, 0x01, 0x00})), instance(0x04, bytes({0x20, 0x11}))});
    zelBitBuffer buffer;
    zelES_Descriptor es;
    ASSERT_EQ(readOne(data, es, buffer), zel::od::ok);
    // Tag 0 shows that no configuration was read into this member; its fields keep their zeros.
    EXPECT_EQ(es.decoderConfig.getTag(), 0u);
    EXPECT_EQ(es.decoderConfig.objectTypeIndication.getValue(), 0u);
    EXPECT_EQ(es.slConfig.predefined.getValue(), 0u);
    EXPECT_TRUE(buffer.hasOverrun());
    // Two header bytes and three body bytes: the cursor does not enter the following instance.
    EXPECT_EQ(buffer.getPosition(), 5u);
}

TEST(SLConfigDescriptor, WithAPredefinedValueReadsOneByte) {
    zelBitBuffer buffer;
    zelSLConfigDescriptor sl;
    // The two 0xFF bytes would set flags and lengths if they were read. A predefined value other
    // than 0 ends the fields after the first byte.
    ASSERT_EQ(readOne(instance(0x06, bytes({0x01, 0xFF, 0xFF})), sl, buffer), zel::od::ok);
    EXPECT_EQ(sl.predefined.getValue(), 1u);
    const zelScalarField* rest[] = {&sl.useAccessUnitStartFlag,
                                    &sl.useTimeStampsFlag,
                                    &sl.durationFlag,
                                    &sl.timeStampResolution,
                                    &sl.timeStampLength,
                                    &sl.packetSeqNumLength,
                                    &sl.timeScale};
    for (const auto* field : rest)
        EXPECT_EQ(field->getValue(), 0u);
    // The cursor still goes to the end of the body, 2 + 3, and not to the byte after the
    // predefined value.
    EXPECT_EQ(buffer.getPosition(), 5u);
}

TEST(SLConfigDescriptor, KeepsTheLowBitsOfWideStartTimeStamps) {
    // useTimeStampsFlag 0, timeStampLength 33: two 33-bit start stamps in 9 bytes.
    const Bytes body =
        concat({bytes({0x00, 0x00, 0, 0, 0x03, 0xE8, 0, 0, 0, 0, 33, 0, 0, 0, 0x12, 0x34}),
                bytes({0x80, 0x00, 0x00, 0x00, 0xBF, 0xFF, 0xFF, 0xFF, 0xC0})});
    const Bytes data = concat({instance(0x06, body), bytes({0x43})});
    zelBitBuffer buffer;
    zelSLConfigDescriptor sl;
    ASSERT_EQ(readOne(data, sl, buffer), zel::od::ok);
    EXPECT_EQ(sl.timeStampResolution.getValue(), 1000u);
    EXPECT_EQ(sl.degradationPriorityLength.getValue(), 1u);
    EXPECT_EQ(sl.auSeqNumLength.getValue(), 4u);
    EXPECT_EQ(sl.packetSeqNumLength.getValue(), 13u);
    EXPECT_EQ(sl.startDecodingTimeStamp, 0x00000001u);    // 0x1_0000_0001
    EXPECT_EQ(sl.startCompositionTimeStamp, 0xFFFFFFFFu); // 0x0_FFFF_FFFF
    // 16 fixed bytes and 66 bits of time stamps, which round up to 9 bytes, make 25; the header
    // adds 2. The byte 0x43 behind the body must stay untouched.
    EXPECT_EQ(sl.getBodyEnd(), 2u + 25u);
    EXPECT_FALSE(buffer.hasOverrun());
}

TEST(SLConfigDescriptor, DoesNotTakeOmittedFieldsFromTheFollowingDescriptor) {
    // predefined 0 in a one-byte body, then durationFlag set in a body that ends before
    // timeScale; an IPI pointer follows each.
    const Bytes es = concat({bytes({0x00, 0x01, 0x00}), instance(0x04, Bytes(13, 0)),
                             instance(0x06, bytes({0x00})), instance(0x09, bytes({0xFF, 0xFF}))});
    zelBitBuffer buffer;
    zelES_Descriptor descriptor;
    ASSERT_EQ(readOne(instance(0x03, es), descriptor, buffer), zel::od::ok);
    EXPECT_EQ(descriptor.slConfig.useAccessUnitStartFlag.getValue(), 0u);
    EXPECT_EQ(descriptor.slConfig.timeStampResolution.getValue(), 0u);
    ASSERT_EQ(descriptor.ipiDescriptorPointers.getCount(), 1);
    EXPECT_EQ(descriptor.ipiDescriptorPointers.getAt(0)->ipiEsId.getValue(), 0xFFFFu);

    // The 0x01 in the flags byte is durationFlag, its lowest bit. The 16 bytes end with the
    // sequence number lengths, just where timeScale would begin, and the 0xFF bytes outside the
    // body must not be taken for it.
    const Bytes withDuration = bytes({0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    zelBitBuffer other;
    zelSLConfigDescriptor sl;
    ASSERT_EQ(
        readOne(concat({instance(0x06, withDuration), bytes({0xFF, 0xFF, 0xFF, 0xFF})}), sl, other),
        zel::od::ok);
    EXPECT_EQ(sl.durationFlag.getValue(), 1u);
    EXPECT_EQ(sl.timeScale.getValue(), 0u);
    EXPECT_TRUE(other.hasOverrun());
}

TEST(OCI_Descriptor, ReadsTextsByCharacterCount) {
    zelBitBuffer keyWordBuffer;
    zelKeyWordDescriptor keyWords;
    // The zero after the language code leaves the UTF-8 flag clear, so lengths count characters of
    // two bytes: 3 characters are 6 bytes and 1 character is 2. Taking them as byte counts would
    // lose the start of the second keyword.
    ASSERT_EQ(readOne(instance(0x41, bytes({'f', 'r', 'a', 0x00, 0x02, 0x03, 0, 'a', 0, 'b', 0, 'c',
                                            0x01, 0, 'z'})),
                      keyWords, keyWordBuffer),
              zel::od::ok);
    ASSERT_EQ(keyWords.keyWords.size(), 2u);
    EXPECT_EQ(keyWords.keyWords[0].keyWord.getCount(), 6u); // two bytes per character
    EXPECT_EQ(keyWords.keyWords[1].keyWord.getCount(), 2u);

    zelBitBuffer shortBuffer;
    zelShortTextualDescriptor shortText;
    // 0x80 sets the UTF-8 flag, its top bit, and the lengths 2 and 1 are then plain byte counts.
    ASSERT_EQ(readOne(instance(0x44, bytes({'e', 'n', 'g', 0x80, 0x02, 'h', 'i', 0x01, '!'})),
                      shortText, shortBuffer),
              zel::od::ok);
    EXPECT_EQ(shortText.isUtf8String.getValue(), 1u);
    EXPECT_EQ(shortText.eventName.getText(), "hi");
    EXPECT_EQ(shortText.eventText.getText(), "!");

    // The length of the non-item text is a chain of bytes that goes on while a byte is 255: 255 +
    // 255 + 0 = 510. The closing 0 is needed because 510 is a multiple of 255; without it the
    // first character would be added to the length.
    Bytes expanded = bytes({'e', 'n', 'g', 0x80, 0x01, 0x01, 'd', 0x02, 'i', 't', 255, 255, 0});
    expanded.insert(expanded.end(), 510, 'n');
    zelBitBuffer expandedBuffer;
    zelExpandedTextualDescriptor expandedText;
    ASSERT_EQ(readOne(instance(0x45, expanded), expandedText, expandedBuffer), zel::od::ok);
    ASSERT_EQ(expandedText.items.size(), 1u);
    EXPECT_EQ(expandedText.items[0].itemDescription.getText(), "d");
    EXPECT_EQ(expandedText.items[0].itemText.getText(), "it");
    EXPECT_EQ(expandedText.nonItemTextLength, 510u);
    EXPECT_EQ(expandedText.nonItemText.getCount(), 510u);
}

TEST(OCI_Descriptor, ReadsNamesDatesClassificationsAndSegments) {
    zelBitBuffer nameBuffer;
    zelOCICreatorNameDescriptor names;
    // Each of the two names carries its own language and encoding flag. The first is UTF-8 and
    // takes one byte, the second is not and takes two bytes for its one character.
    ASSERT_EQ(readOne(instance(0x48, bytes({0x02, 'e', 'n', 'g', 0x80, 0x01, 'A', 'd', 'e', 'u',
                                            0x00, 0x01, 0, 'B'})),
                      names, nameBuffer),
              zel::od::ok);
    ASSERT_EQ(names.names.size(), 2u);
    EXPECT_EQ(names.names[0].name.getText(), "A");
    EXPECT_EQ(names.names[1].languageCode.getValue(), 0x646575u);
    EXPECT_EQ(names.names[1].name.getCount(), 2u);

    zelBitBuffer dateBuffer;
    zelContentCreationDateDescriptor date;
    // After the two-byte date, each decimal digit of the time has four bits: 0x12 0x45 0x09 is
    // 12:45:09, so the hour's tens are 1 and the minute's units are 5.
    ASSERT_EQ(readOne(instance(0x47, bytes({0xC0, 0x79, 0x12, 0x45, 0x09})), date, dateBuffer),
              zel::od::ok);
    EXPECT_EQ(date.modifiedJulianDate.getValue(), 0xC079u);
    EXPECT_EQ(date.hourTens.getValue(), 1u);
    EXPECT_EQ(date.minuteUnits.getValue(), 5u);
    EXPECT_EQ(date.secondUnits.getValue(), 9u);

    zelBitBuffer ratingBuffer;
    zelRatingDescriptor rating;
    // The entity takes four bytes and the criteria two. The text has no length of its own and runs
    // to the end of the body.
    ASSERT_EQ(readOne(instance(0x42, bytes({0, 0, 0, 7, 0, 2, 'P', 'G'})), rating, ratingBuffer),
              zel::od::ok);
    EXPECT_EQ(rating.ratingEntity.getValue(), 7u);
    EXPECT_EQ(rating.ratingCriteria.getValue(), 2u);
    EXPECT_EQ(rating.ratingInfo.getText(), "PG");

    zelBitBuffer segmentBuffer;
    zelSegmentDescriptor segment;
    // Two doubles of eight bytes each, high byte first: 0x3FF8 followed by zeros is 1.5 and 0x4024
    // followed by zeros is 10. The name after them has a length byte.
    ASSERT_EQ(readOne(instance(0x65, bytes({0x3F, 0xF8, 0, 0, 0, 0, 0,    0,   0x40, 0x24,
                                            0,    0,    0, 0, 0, 0, 0x03, 'o', 'n',  'e'})),
                      segment, segmentBuffer),
              zel::od::ok);
    EXPECT_EQ(segment.start, 1.5);
    EXPECT_EQ(segment.duration, 10.0);
    EXPECT_EQ(segment.segmentName.getText(), "one");
}

TEST(ObjectDescriptor, SkipsAnOciTagWithoutAClassAndReadsTheNext) {
    // 0x4A has no class but must not end the OCI list: it is passed over by its size of 3, and the
    // language descriptor behind it is still taken. The IPMP pointer at the end shows that the
    // lists after it are reached as well.
    const Bytes data = instance(
        0x01, concat({bytes({0x00, 0x9F}), instance(0x03, visualEsBody(2, bytes({1}))),
                      instance(0x4A, bytes({1, 2, 3})), instance(0x43, bytes({'s', 'p', 'a'})),
                      instance(0x0A, bytes({0x05}))}));
    zelBitBuffer buffer;
    zelObjectDescriptor od;
    ASSERT_EQ(readOne(data, od, buffer), zel::od::ok);
    EXPECT_EQ(od.objectDescriptorId.getValue(), 2u);
    EXPECT_EQ(od.esDescriptors.getCount(), 1);
    ASSERT_EQ(od.ociDescriptors.getCount(), 1);
    EXPECT_EQ(od.ociDescriptors.getAt(0)->getTag(), 0x43u);
    ASSERT_EQ(od.ipmpDescriptorPointers.getCount(), 1);
    EXPECT_EQ(od.ipmpDescriptorPointers.getAt(0)->ipmpDescriptorId.getValue(), 5u);
}

TEST(Descriptor, RefusesLengthsAndCountsBeyondItsBody) {
    struct Case {
        const char* what;
        Bytes data;
    };
    // Each body promises more than it holds. The object descriptor's URL claims 10 bytes with 1
    // left, and the keyword count is 200 with a single byte behind it. Two UTF-16 characters need
    // 4 bytes where 3 remain. The non-item length adds up to 255 + 255 + 16 = 526 with nothing
    // after it.
    const Case cases[] = {
        {"URL longer than the object descriptor", instance(0x01, bytes({0x00, 0x7F, 0x0A, 'a'}))},
        {"ES URL longer than the descriptor", instance(0x03, bytes({0x00, 0x01, 0x40, 0xFF, 'x'}))},
        {"keyword count beyond the body", instance(0x41, bytes({'e', 'n', 'g', 0x80, 0xC8, 0x01}))},
        {"creator names beyond the body", instance(0x46, bytes({0x02, 'e', 'n', 'g', 0x80, 0x00}))},
        {"UTF-16 text twice its length",
         instance(0x44, bytes({'e', 'n', 'g', 0x00, 0x02, 'a', 'b', 0x00}))},
        {"non-item text past the body",
         instance(0x45, bytes({'e', 'n', 'g', 0x80, 0x00, 0xFF, 0xFF, 0x10}))},
        {"suppl title beyond the body", instance(0x08, bytes({'e', 'n', 'g', 0x40, 't'}))},
        {"segment name beyond the body",
         instance(0x65, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first byte of an instance is its tag, so the table's own data picks the class to
        // read it with.
        std::unique_ptr<zelBaseDescriptor> descriptor(
            zelBaseDescriptorFactory::createByTag(c.data[0]));
        ASSERT_NE(descriptor, nullptr);
        zelBitBuffer buffer;
        EXPECT_EQ(readOne(c.data, *descriptor, buffer), zel::od::malformed);
        // The fault stays on the buffer after the refusal, so the caller can still ask what went
        // wrong.
        EXPECT_NE(buffer.getFault(), nullptr);
    }
}

TEST(Descriptor, TakesRestOfBodyStringsWithoutUnderflow) {
    // Bodies shorter than the fixed fields before a rest-of-body string.
    zelBitBuffer registrationBuffer;
    zelRegistrationDescriptor registration;
    // The format identifier alone needs four bytes. The rest would be 2 - 4, which wraps to a huge
    // count in unsigned arithmetic, so it has to be held at 0.
    ASSERT_EQ(readOne(instance(0x0D, bytes({'K', 'M'})), registration, registrationBuffer),
              zel::od::ok);
    EXPECT_EQ(registration.additionalIdentificationInfo.getCount(), 0u);

    zelBitBuffer idBuffer;
    zelContentIdentificationDescriptor id;
    // 0x30 sets both flags, but the type bytes they announce are missing. The rest of the body
    // would be 1 - 2 - 1 = -2 bytes and must come out as an empty string, not as an error.
    ASSERT_EQ(readOne(instance(0x07, bytes({0x30})), id, idBuffer), zel::od::ok);
    EXPECT_EQ(id.contentTypeFlag.getValue(), 1u);
    EXPECT_EQ(id.contentIdentifierFlag.getValue(), 1u);
    EXPECT_EQ(id.contentIdentifier.getCount(), 0u);

    zelBitBuffer fullBuffer;
    zelContentIdentificationDescriptor full;
    // With all parts present the body has 6 bytes: the flags, the content type, the identifier
    // type and 6 - 2 - 1 = 3 bytes of identifier.
    ASSERT_EQ(readOne(instance(0x07, bytes({0x30, 0x05, 0x02, 'i', 'd', '7'})), full, fullBuffer),
              zel::od::ok);
    EXPECT_EQ(full.contentType.getValue(), 5u);
    EXPECT_EQ(full.contentIdentifierType.getValue(), 2u);
    EXPECT_EQ(full.contentIdentifier.getText(), "id7"); // size - 2 - contentTypeFlag bytes
}

TEST(Descriptor, TracesEachInstanceAndFieldAtItsDepth) {
    // Turns each callback into one line of text that starts with the depth, so that the order and
    // nesting of a whole reading can be compared in a single step.
    struct Recorder : zelBitBufferTrace {
        std::vector<std::string> lines;
        void onInstance(int depth, const char* className, zelUInt32 tag, zelUInt32 size) override {
            lines.push_back(std::to_string(depth) + " " + className + " " + std::to_string(tag) +
                            "/" + std::to_string(size));
        }
        void onField(int depth, const char* name, int bits, zelUInt32 value) override {
            lines.push_back(std::to_string(depth) + " " + name + ":" + std::to_string(bits) + "=" +
                            std::to_string(value));
        }
        // This input has no double field, so the callback adds no line.
        void onDouble(int, const char*, double) override {}
        void onBytes(int depth, const char* name, const zelUInt8*, zelUInt32 count) override {
            lines.push_back(std::to_string(depth) + " " + name + "[" + std::to_string(count) + "]");
        }
        void onUnread(int depth, const zelUInt8*, zelUInt32 count) override {
            lines.push_back(std::to_string(depth) + " unread[" + std::to_string(count) + "]");
        }
    } recorder;
    // The body is 2 + 3 + 5 + 2 = 12 bytes. 0x4A lies in the range of the OCI list and is reported
    // as skipped with its tag and size. 0x0B belongs to no list, so its two header bytes remain at
    // the end and are reported as unread.
    const Bytes data =
        instance(0x01, concat({bytes({0x00, 0x5F}), instance(0x4A, bytes({1})),
                               instance(0x43, bytes({'e', 'n', 'g'})), instance(0x0B, bytes({}))}));
    zelBitBuffer buffer;
    buffer.setData(data.data(), static_cast<zelUInt32>(data.size()));
    // The trace has to be attached before serialize, because the callbacks come during the
    // reading. The buffer is given only the recorder's address, so the recorder must live until
    // the reading is done.
    buffer.setTrace(&recorder);
    zelObjectDescriptor traced;
    ASSERT_EQ(traced.serialize(buffer, zel::od::reading), zel::od::ok);
    // The outer descriptor is at depth 0, its fields and nested instances at 1, and the fields of
    // those at 2. The language code is printed in decimal: 0x656E67 is 6647399. The unread bytes
    // are back at depth 1 because they belong to the object descriptor.
    const std::vector<std::string> expected = {
        "0 ObjectDescriptor 1/12",   "1 odId:10=1",    "1 urlFlag:1=0",
        "1 reserved:5=31",           "1 skipped 74/1", "1 LanguageDescriptor 67/3",
        "2 languageCode:24=6647399", "1 unread[2]",
    };
    EXPECT_EQ(recorder.lines, expected);
}
