// Reading a block and writing it back with the same serialise operation gives the same bytes.

#include "client2/od/zelES_Descriptor.h"
#include "client2/od/zelODBlock.h"
#include "client2/od/zelObjectDescriptor.h"

#include "OdTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using odtest::Bytes;
using odtest::bytes;
using odtest::concat;
using odtest::instance;

namespace {

::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
    // Looks for the first difference within the shared length and compares lengths afterwards, so
    // a changed byte is reported by position and a cut-off result by size. The casts to int print
    // numbers instead of characters.
    for (size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(actual[i]) << ", expected " << int(expected[i]);
    }
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " bytes, expected " << expected.size();
    return ::testing::AssertionSuccess();
}

// A failed read is recorded but doesn't stop the helper, since an ASSERT needs a function that
// returns void. Whatever was read is then written and compared.
Bytes rewrittenIod(const Bytes& block) {
    zelInitialObjectDescriptor iod;
    const auto outcome = odtest::read(block, iod);
    EXPECT_EQ(outcome.result, zel::od::ok);
    return odtest::write(iod);
}

Bytes rewrittenCommands(const Bytes& block) {
    zelODCommandList commands;
    const auto outcome = odtest::read(block, commands);
    EXPECT_EQ(outcome.result, zel::od::ok);
    return odtest::write(commands);
}

// Thirteen fixed bytes come before the 0x05 child. The second, 0x15, packs stream type 5 as 5 << 2
// with the reserved low bit set. An empty argument still adds a child, 0x05 0x00, which differs
// from having none.
Bytes decoderConfig(const Bytes& decoderSpecificInfo) {
    return instance(0x04, concat({bytes({0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00,
                                         0x01, 0xF4, 0x00}),
                                  instance(0x05, decoderSpecificInfo)}));
}

// Every field an ES descriptor can carry. The 33-bit start time stamps have their top bit 0,
// since only the low 32 bits are kept.
Bytes fullEsDescriptor() {
    // Time stamps are 0x21 = 33 bits long here, so the two start stamps take 66 bits of the last
    // nine bytes and leave six spare: 0x2468ACF1, then 1. The second one starts inside a byte,
    // which whole-byte handling would get wrong.
    const Bytes slWithEverything =
        instance(0x06, bytes({0x00, 0x01, 0x00, 0x00, 0xAC, 0x44, 0x00, 0x00, 0x03, 0xE8, 0x21,
                              0x10, 0x0D, 0x08, 0x56, 0x7B, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x28,
                              0x00, 0x28, 0x12, 0x34, 0x56, 0x78, 0x80, 0x00, 0x00, 0x00, 0x40}));
    // Tags count within their container: 0x01 is a qualifier here, but an object descriptor or a
    // command elsewhere in these blocks.
    const Bytes qos = instance(
        0x0C, concat({bytes({0x00}), instance(0x01, bytes({0, 0, 0, 100})),
                      instance(0x02, bytes({0, 0, 0, 50})), instance(0x03, bytes({0, 0, 0, 9})),
                      instance(0x04, bytes({0, 0, 0, 2})), instance(0x41, bytes({0, 0, 4, 0})),
                      instance(0x42, bytes({0, 0, 2, 0})), instance(0x43, bytes({0, 0, 0, 30}))}));
    // 0xE5 sets three flag bits and leaves 5 in the low five, so three optional parts follow:
    // 0x0010, the text with its length 4, and 0x0001. Clearing a flag means removing its part too,
    // or the later fields shift.
    return instance(
        0x03, concat({bytes({0x00, 0x11, 0xE5, 0x00, 0x10, 0x04, 'r', 't', 's', 'p', 0x00, 0x01}),
                      decoderConfig(bytes({0x12, 0x10})), slWithEverything,
                      instance(0x09, bytes({0x00, 0x11})),
                      instance(0x07, bytes({0x7C, 0x01, 0x02, 'I', 'S', 'R', 'C'})),
                      instance(0x08, bytes({'e', 'n', 'g', 0x02, 'T', 't', 0x01, 'v'})),
                      instance(0x0A, bytes({0x01})), instance(0x0A, bytes({0x02})),
                      instance(0x43, bytes({'e', 'n', 'g'})), qos,
                      instance(0x0D, bytes({'A', 'B', 'C', 'D', 0x01, 0x02}))}));
}

// Every object content information descriptor with a class, and one without.
Bytes ociDescriptors() {
    // 0xFF 0x2D is the length of the text after it: 255 says that another byte is to be added, so
    // 255 + 45 = 300. The body is 312 bytes and needs the size bytes 0x82 0x38.
    Bytes longText = bytes({'e', 'n', 'g', 0x80, 0x01, 0x02, 'a', 'b', 0x01, 'c', 0xFF, 0x2D});
    longText.insert(longText.end(), 300, 't');
    // The 0x4A instance sits between known ones, so its bytes have to come back in the same place
    // and not at the end. Texts marked 0x00 use two bytes a character: the length 2 in the 0x41
    // entry covers four bytes.
    return concat({instance(0x40, bytes({0, 0, 0, 1, 0, 2, 'x'})),
                   instance(0x41, bytes({'e', 'n', 'g', 0x00, 0x01, 0x02, 0, 'k', 0, 'w'})),
                   instance(0x42, bytes({0, 0, 0, 3, 0, 4})),
                   instance(0x44, bytes({'e', 'n', 'g', 0x80, 0x01, 'n', 0x02, 't', 'x'})),
                   instance(0x4A, bytes({0x80, 0x80, 0x01, 0x00})), // no class
                   instance(0x45, longText),
                   instance(0x46, bytes({0x01, 'e', 'n', 'g', 0x80, 0x02, 'C', 'N'})),
                   instance(0x47, bytes({0xE1, 0x23, 0x13, 0x59, 0x59})),
                   instance(0x48, bytes({0x01, 'd', 'e', 'u', 0x00, 0x01, 0, 'O'})),
                   instance(0x49, bytes({0xE1, 0x24, 0x00, 0x00, 0x01}))});
}

} // namespace

TEST(RoundTrip, WritesRealBlocksBackAsTheyCame) {
    struct Case {
        const char* file;
        bool iod;
    };
    const Case cases[] = {
        {"iod_media_video_audio.bin", true},
        {"iod_media_png_3d.bin", true},
        {"iod_media_asp_video.bin", true},
        {"file_iod_shapes2d.bin", true},
        {"file_iod_media_asp_video.bin", true},
        {"file_iod_mp4_sp_aac_iods.bin", true}, // a size field padded to four bytes
        {"od_au_media_asp_video.bin", false},
        {"file_od_au_grouping3d.bin", false},
        {"file_od_au_media_video_audio.bin", false},
        {"file_od_au_media_images_2d.bin", false},
    };
    // The stored blocks hold entries that no list accepts, so they match only if unread bytes are
    // written back as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes block = odtest::loadData(c.file);
        EXPECT_TRUE(sameBytes(c.iod ? rewrittenIod(block) : rewrittenCommands(block), block));
    }
}

TEST(RoundTrip, WritesEveryDescriptorKindBackAsItCame) {
    // 0x01 0x3F is ten bits of id 4, the URL flag and five reserved bits. With that flag set, a
    // counted URL stands where the streams would be.
    const Bytes odWithUrl = instance(0x01, concat({bytes({0x01, 0x3F, 0x03, 'o', 'd', '1'}),
                                                   instance(0x82, bytes({0x01, '9'}))}));
    // The second stream is the opposite of the full one: no flags, empty specific info, and
    // predefined 2, which ends its SL configuration after one byte.
    const Bytes iod = instance(
        0x02, concat({bytes({0x00, 0x5F, 0x01, 0xFE, 0x29, 0x01, 0xFE}), fullEsDescriptor(),
                      instance(0x03, concat({bytes({0x00, 0x12, 0x00}), decoderConfig(bytes({})),
                                             instance(0x06, bytes({0x02}))})),
                      ociDescriptors(), instance(0x0A, bytes({0x07})),
                      instance(0x82, bytes({0x03, '1', '.', '0'}))}));
    EXPECT_TRUE(sameBytes(rewrittenIod(iod), iod));

    // Two eight-byte doubles come before a counted name. The second is a NaN with its lowest bit
    // set; NaN is unequal even to itself, so the bytes are compared and not the values.
    const Bytes segment = instance(0x65, bytes({0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18,
                                                0x7F, 0xF8, 0, 0, 0, 0, 0, 1, 0x01, 's'}));
    zelBitBuffer buffer;
    std::unique_ptr<zelBaseDescriptor> descriptor(zelBaseDescriptorFactory::createByTag(0x65));
    ASSERT_EQ(odtest::readOne(segment, *descriptor, buffer), zel::od::ok);
    EXPECT_EQ(odtest::write(*descriptor), segment); // a NaN duration keeps its bits

    zelBitBuffer odBuffer;
    zelObjectDescriptor od;
    ASSERT_EQ(odtest::readOne(odWithUrl, od, odBuffer), zel::od::ok);
    EXPECT_EQ(odtest::write(od), odWithUrl);
}

TEST(RoundTrip, WritesEveryCommandBackAsItCame) {
    const Bytes od = instance(0x01, concat({bytes({0x00, 0x5F}), fullEsDescriptor()}));
    // Command 0x02 packs ids in ten bits: 0x00 0x40 0x20 0x0C 0x04 is 1, 2, 3 and 4. A sixth byte
    // has too few bits for another id and has to survive as spare data. The odd byte after a
    // 16-bit stream id in command 0x04 is the same case.
    const Bytes au = concat({
        instance(0x01, concat({od, instance(0x01, bytes({0x00, 0xBF, 0x02, 'o', 'd'}))})),
        instance(0x02, bytes({0x00, 0x40, 0x20, 0x0C, 0x04})),
        instance(0x02, bytes({0x00, 0x40, 0x20, 0x0C, 0x04, 0xEE})), // a spare last byte
        instance(0x03, concat({bytes({0x00, 0x40}), fullEsDescriptor()})),
        instance(0x04, bytes({0x00, 0x40, 0x00, 0x11, 0x00, 0x12})),
        instance(0x04, bytes({0x00, 0x40, 0x00, 0x11, 0x00})), // an odd byte
        instance(0x05, concat({instance(0x0B, bytes({0x01, 0x00, 0x01, 'u'}))})),
        instance(0x06, bytes({0x01, 0x02})),
    });
    EXPECT_TRUE(sameBytes(rewrittenCommands(au), au));
}

// Sizes add up from the inside out: specific info 5, decoder configuration 13 + 7 = 20, stream 5 +
// 22 + 3 = 30, and the whole 7 + 32 = 39, or 0x27.
TEST(RoundTrip, WritesDescriptorsBuiltInCode) {
    zelInitialObjectDescriptor iod;
    iod.objectDescriptorId.setValue(1);
    iod.reserved.setValue(0x0F);
    iod.odProfileLevelIndication.setValue(0xFF);
    iod.sceneProfileLevelIndication.setValue(0xFF);
    iod.audioProfileLevelIndication.setValue(0xFE);
    iod.visualProfileLevelIndication.setValue(0x01);
    iod.graphicsProfileLevelIndication.setValue(0xFF);
    auto es = std::make_unique<zelES_Descriptor>();
    es->esId.setValue(201);
    // The flag and the id it announces are set separately. They become 0x20 and, for 101, 0x0065;
    // without the flag those two id bytes have no place in the layout.
    es->ocrStreamFlag.setValue(1);
    es->ocrEsId.setValue(101);
    es->decoderConfig.objectTypeIndication.setValue(0x20);
    es->decoderConfig.streamType.setValue(4);
    es->decoderConfig.reserved.setValue(1);
    auto info = std::make_unique<zelDecoderSpecificInfo>();
    const zelUInt8 vos[] = {0x00, 0x00, 0x01, 0xB0, 0x01};
    info->data.assign(vos, sizeof vos);
    // Moving hands ownership to the list and leaves info null, so it has to be filled in before
    // this. The same goes for es below.
    es->decoderConfig.decoderSpecificInfo.append(std::move(info));
    es->slConfig.predefined.setValue(2);
    iod.esDescriptors.append(std::move(es));

    const Bytes expected =
        concat({bytes({0x02, 0x27, 0x00, 0x4F, 0xFF, 0xFF, 0xFE, 0x01, 0xFF}),
                bytes({0x03, 0x1E, 0x00, 0xC9, 0x20, 0x00, 0x65}),
                bytes({0x04, 0x14, 0x20, 0x11, 0,    0,    0,    0,    0,    0,    0,
                       0,    0,    0,    0,    0x05, 0x05, 0x00, 0x00, 0x01, 0xB0, 0x01}),
                bytes({0x06, 0x01, 0x02})});
    EXPECT_TRUE(sameBytes(odtest::write(iod), expected));
    EXPECT_TRUE(sameBytes(rewrittenIod(expected), expected));
}
