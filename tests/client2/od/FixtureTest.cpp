// Blocks taken from real files (see tests/data/README.md): initial object descriptors and
// object descriptor access units as an MP4 file stores them and as a stream delivers them.

#include "client2/od/zelODBlock.h"

#include "OdTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using odtest::Bytes;
using odtest::loadData;

// One reader takes both forms, so the file_iod and iod rows of one name expect the same values,
// such as 0x01, 0xFE, 0x29, 0x01, 0xFE for media_video_audio. The columns follow the order od,
// scene, audio, visual, graphics.
TEST(FixtureIod, ReadsTheProfilesOfEveryFile) {
    struct Case {
        const char* file;
        zelUInt32 od, scene, audio, visual, graphics;
    };
    const Case cases[] = {
        {"file_iod_shapes2d.bin", 0xFE, 0xFE, 0x00, 0x00, 0xFE},
        {"file_iod_grouping3d.bin", 0x01, 0xFE, 0x00, 0x00, 0xFE},
        {"file_iod_media_video_audio.bin", 0x01, 0xFE, 0x29, 0x01, 0xFE},
        {"file_iod_media_png_3d.bin", 0x01, 0xFE, 0x28, 0x01, 0xFE},
        {"file_iod_media_images_2d.bin", 0x01, 0xFE, 0x00, 0x00, 0xFE},
        {"file_iod_media_asp_video.bin", 0x01, 0xFE, 0x29, 0xF3, 0xFE},
        {"file_iod_mp4_sp_aac_iods.bin", 0xFF, 0xFF, 0xFE, 0xFE, 0xFF},
        {"iod_media_video_audio.bin", 0x01, 0xFE, 0x29, 0x01, 0xFE},
        {"iod_media_png_3d.bin", 0x01, 0xFE, 0x28, 0x01, 0xFE},
        {"iod_media_asp_video.bin", 0x01, 0xFE, 0x29, 0xF3, 0xFE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        zelInitialObjectDescriptor iod;
        const auto outcome = odtest::read(loadData(c.file), iod);
        ASSERT_EQ(outcome.result, zel::od::ok);
        // An ok result doesn't rule out a body shorter than its fields, so the overrun flag is
        // checked separately.
        EXPECT_FALSE(outcome.overrun);
        EXPECT_EQ(iod.objectDescriptorId.getValue(), 1u);
        EXPECT_EQ(iod.urlFlag.getValue(), 0u);
        EXPECT_EQ(iod.odProfileLevelIndication.getValue(), c.od);
        EXPECT_EQ(iod.sceneProfileLevelIndication.getValue(), c.scene);
        EXPECT_EQ(iod.audioProfileLevelIndication.getValue(), c.audio);
        EXPECT_EQ(iod.visualProfileLevelIndication.getValue(), c.visual);
        EXPECT_EQ(iod.graphicsProfileLevelIndication.getValue(), c.graphics);
    }
}

TEST(FixtureIod, KeepsTheTrackReferencesOfTheFileFormUnread) {
    // The file form names tracks with ES_ID_Inc (tag 0x0E), which no list of the delivery
    // form accepts: they stay among the unread bytes.
    zelInitialObjectDescriptor iod;
    ASSERT_EQ(odtest::read(loadData("file_iod_media_video_audio.bin"), iod).result, zel::od::ok);
    // The tag still tells the forms apart after reading: 0x10 for this stored block, 0x02 for the
    // delivered one in the next test.
    EXPECT_EQ(iod.getTag(), 0x10u);
    EXPECT_EQ(iod.esDescriptors.getCount(), 0);
    // Twelve bytes are two instances of six: a tag, a size byte and a four-byte track number,
    // whose low byte is therefore at offsets 5 and 11. Reading ends with ok, so a caller learns of
    // these entries only by looking here.
    const Bytes unread = iod.getUnreadBytes();
    ASSERT_EQ(unread.size(), 12u);
    EXPECT_EQ(unread[0], 0x0E);
    EXPECT_EQ(unread[5], 0x01); // track 1
    EXPECT_EQ(unread[6], 0x0E);
    EXPECT_EQ(unread[11], 0x02); // track 2
}

TEST(FixtureIod, ReadsTheSceneAndObjectDescriptorStreamsOfADeliveredIod) {
    zelInitialObjectDescriptor iod;
    ASSERT_EQ(odtest::read(loadData("iod_media_video_audio.bin"), iod).result, zel::od::ok);
    EXPECT_EQ(iod.getTag(), 0x02u);
    ASSERT_EQ(iod.esDescriptors.getCount(), 2);

    // Elements keep their order in the block, not that of their ids: stream 2 comes before stream
    // 1. These references point into iod, which has to outlive them.
    const zelES_Descriptor& odStream = *iod.esDescriptors.getAt(0);
    EXPECT_EQ(odStream.esId.getValue(), 2u);
    EXPECT_EQ(odStream.ocrStreamFlag.getValue(), 1u);
    // This names stream 1, the scene stream below, as the source of the clock reference.
    EXPECT_EQ(odStream.ocrEsId.getValue(), 1u);
    EXPECT_EQ(odStream.decoderConfig.streamType.getValue(), 1u);
    // A decoder configuration without specific info gives null, so the pointer has to be tested
    // before data is used.
    EXPECT_EQ(odStream.decoderConfig.getDecoderSpecificInfo(), nullptr);

    const zelES_Descriptor& scene = *iod.esDescriptors.getAt(1);
    EXPECT_EQ(scene.esId.getValue(), 1u);
    EXPECT_EQ(scene.decoderConfig.streamType.getValue(), 3u);
    EXPECT_EQ(scene.decoderConfig.objectTypeIndication.getValue(), 1u);
    ASSERT_NE(scene.decoderConfig.getDecoderSpecificInfo(), nullptr);
    const auto& config = scene.decoderConfig.getDecoderSpecificInfo()->data;
    EXPECT_EQ(Bytes(config.getBytes(), config.getBytes() + config.getCount()),
              odtest::bytes({0x18, 0x38, 0x0C, 0x80, 0x09, 0x60}));
    // With predefined 0 the other settings come from the block itself. A resolution of 1000 makes
    // one tick a millisecond, and 32 bits of those wrap after about 49.7 days.
    for (const auto* es : {&odStream, &scene}) {
        EXPECT_EQ(es->slConfig.predefined.getValue(), 0u);
        EXPECT_EQ(es->slConfig.useTimeStampsFlag.getValue(), 1u);
        EXPECT_EQ(es->slConfig.timeStampResolution.getValue(), 1000u);
        EXPECT_EQ(es->slConfig.timeStampLength.getValue(), 32u);
    }
}

TEST(FixtureIod, ReadsStreamsCarriedInDataUrls) {
    zelInitialObjectDescriptor iod;
    ASSERT_EQ(odtest::read(loadData("iod_media_asp_video.bin"), iod).result, zel::od::ok);
    ASSERT_EQ(iod.esDescriptors.getCount(), 2);
    const zelES_Descriptor& odStream = *iod.esDescriptors.getAt(0);
    EXPECT_EQ(odStream.urlFlag.getValue(), 1u);
    EXPECT_EQ(odStream.urlLength.getValue(), 232u);
    const std::string url(odStream.urlString.getText());
    // With start position 0, rfind() can match only at the front, so this is a prefix test that
    // doesn't search the rest of the text.
    EXPECT_EQ(url.rfind("data:application/mpeg4-od-au;base64,", 0), 0u);
    // A URL doesn't replace the decoder configuration, which follows the text: taking a wrong
    // number of text bytes would spoil this value too.
    EXPECT_EQ(odStream.decoderConfig.streamType.getValue(), 1u);
    const zelES_Descriptor& scene = *iod.esDescriptors.getAt(1);
    EXPECT_EQ(std::string(scene.urlString.getText()).rfind("data:application/mpeg4-bifs-au", 0),
              0u);
    EXPECT_EQ(scene.decoderConfig.getDecoderSpecificInfo()->data.getCount(), 6u);
}

TEST(FixtureOdAccessUnit, ReadsTheVideoAndAudioObjectsOfADeliveredUpdate) {
    zelODCommandList commands;
    const Bytes au = loadData("od_au_media_asp_video.bin");
    const auto outcome = odtest::read(au, commands);
    ASSERT_EQ(outcome.result, zel::od::ok);
    // The position has to reach the end of the unit, so that the one command found accounts for
    // all its bytes.
    EXPECT_EQ(outcome.position, au.size());
    ASSERT_EQ(commands.getCount(), 1);
    // The list hands out commands by a base type, and the cast gives null for another kind, so it
    // is checked before use.
    auto* update = dynamic_cast<zelObjectDescriptorUpdate*>(commands.getAt(0));
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(update->objectDescriptors.getCount(), 2);

    const zelObjectDescriptorBase& video = *update->getObjectDescriptor(0);
    EXPECT_EQ(video.objectDescriptorId.getValue(), 60u);
    ASSERT_EQ(video.esDescriptors.getCount(), 1);
    const zelES_Descriptor& videoEs = *video.esDescriptors.getAt(0);
    EXPECT_EQ(videoEs.esId.getValue(), 60u);
    EXPECT_EQ(videoEs.decoderConfig.objectTypeIndication.getValue(), 0x20u);
    EXPECT_EQ(videoEs.decoderConfig.streamType.getValue(), 4u);
    const auto& vol = videoEs.decoderConfig.getDecoderSpecificInfo()->data;
    // A wrong count ends the test before five bytes are taken below. The fifth of them, 0xF3,
    // equals the visual profile listed for iod_media_asp_video.bin above.
    ASSERT_EQ(vol.getCount(), 48u);
    EXPECT_EQ(Bytes(vol.getBytes(), vol.getBytes() + 5), odtest::bytes({0, 0, 1, 0xB0, 0xF3}));
    // The two streams tick at different rates, 90000 here and 48000 for the audio, so a time stamp
    // has meaning only with its own stream's resolution.
    EXPECT_EQ(videoEs.slConfig.timeStampResolution.getValue(), 90000u);

    const zelObjectDescriptorBase& audio = *update->getObjectDescriptor(1);
    EXPECT_EQ(audio.objectDescriptorId.getValue(), 61u);
    const zelES_Descriptor& audioEs = *audio.esDescriptors.getAt(0);
    EXPECT_EQ(audioEs.decoderConfig.objectTypeIndication.getValue(), 0x40u);
    EXPECT_EQ(audioEs.decoderConfig.streamType.getValue(), 5u);
    const auto& audioConfig = audioEs.decoderConfig.getDecoderSpecificInfo()->data;
    EXPECT_EQ(Bytes(audioConfig.getBytes(), audioConfig.getBytes() + audioConfig.getCount()),
              odtest::bytes({0x11, 0x90}));
    EXPECT_EQ(audioEs.slConfig.timeStampResolution.getValue(), 48000u);
}

TEST(FixtureOdAccessUnit, LeavesFileFormObjectDescriptorsUnread) {
    // An MP4 file's OD samples hold MP4_OD descriptors (tag 0x11) with ES_ID_Ref entries; the
    // file reader converts them before they reach this framework.
    struct Case {
        const char* file;
        size_t unread;
    };
    const Case cases[] = {
        {"file_od_au_grouping3d.bin", 21},
        {"file_od_au_media_video_audio.bin", 24},
        {"file_od_au_media_images_2d.bin", 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        zelODCommandList commands;
        ASSERT_EQ(odtest::read(loadData(c.file), commands).result, zel::od::ok);
        ASSERT_EQ(commands.getCount(), 1);
        auto* update = dynamic_cast<zelObjectDescriptorUpdate*>(commands.getAt(0));
        ASSERT_NE(update, nullptr);
        // The list stops without an error at a tag it doesn't accept, so an update that seems
        // empty may still hold data.
        EXPECT_EQ(update->objectDescriptors.getCount(), 0);
        // Nothing was taken from the body, so the unread bytes begin with the first descriptor's
        // own tag.
        ASSERT_EQ(update->getUnreadBytes().size(), c.unread);
        EXPECT_EQ(update->getUnreadBytes()[0], 0x11);
    }
}
