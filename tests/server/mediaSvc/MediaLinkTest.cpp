/*
 * Checks how a media link is built from channel settings and how the MP4 file uplink serves the
 * tracks of a movie. fileChannel() makes the settings that most of the tests start from. The link
 * tests configure a mediaLink with them and then describe it, change its state or drop it; the
 * uplink tests hand them to uplinkImplMp4File, call open() and read units through track readers.
 * Status results are 0 on success, so refusals are checked by their codes.
 */
#include "server/mediaSvc/mediaLink.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "server/mediaSvc/uplinkImplMp4File.h"

#include <gtest/gtest.h>

using zel::mediaSvc::mediaLink;
using zel::mediaSvc::uplinkImplMp4File;

namespace {

const std::string fixture = std::string(KEMRO_TEST_DATA_DIR) + "/server/mp4_sp_aac_iods.mp4";

zel::config::params fileChannel(const std::string& type, zelUInt32 downlinks) {
    zel::config::params configuration;
    configuration.set("/channelType", type);
    configuration.set("uplink/source/filename", fixture);
    configuration.set("/downlinks/count", downlinks);
    // Entry 1 is set even when the count is 0; the count decides, so such a channel has no
    // downlink to describe.
    configuration.set("downlinks/1/type", "unicast");
    return configuration;
}

TEST(MediaLink, BuildsAFileChannelWithOneUnicastDownlink) {
    mediaLink link;
    ASSERT_EQ(link.configure(fileChannel("mp4file", 1)), 0);
    std::string name;
    EXPECT_EQ(link.getName(name), 0);
    EXPECT_EQ(name, fixture);
    zelSdpDescription description;
    EXPECT_EQ(link.describe(1, description), 0);
    EXPECT_EQ(description.getMediaCount(0), 2);
    EXPECT_EQ(link.describe(2, description), 1);

    EXPECT_EQ(link.setState(1), 0);
    EXPECT_EQ(link.getRunState(), 1);
    // State 1 cannot be entered twice and state 2 is refused; neither refusal keeps the link from
    // going back to 0.
    EXPECT_EQ(link.setState(1), 1);
    EXPECT_EQ(link.setState(2), 1);
    EXPECT_EQ(link.setState(0), 0);
}

TEST(MediaLink, GoesWithItsLastReferenceAndSaysSoOnce) {
    int gone = 0;
    zelRef<mediaLink> first = zelMakeRef<mediaLink>();
    ASSERT_EQ(first->configure(fileChannel("mp4file", 1)), 0);
    ASSERT_EQ(first->setState(1), 0);
    // The callback holds gone by reference, which works because gone is declared before both
    // references and so outlives them.
    first->setOnGone([&gone] { ++gone; });
    zelRef<mediaLink> second = first;
    EXPECT_EQ(first->getRefCount(), 2);
    first.reset();
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(second->getRunState(), 1);
    // The link is still in state 1 here: dropping the last reference needs no stop first, and the
    // callback has run by the time this call returns.
    second.reset();
    EXPECT_EQ(gone, 1);
}

TEST(MediaLink, RefusesChannelTypesItCannotMake) {
    // The type is matched by exact spelling, so "MP4FILE" fails where "mp4file" works.
    for (const char* type : {"MP4FILE", "veltra", ""}) {
        mediaLink link;
        EXPECT_EQ(link.configure(fileChannel(type, 1)), 1) << type;
        EXPECT_FALSE(link.createTrackReader(1)) << type;
    }
    mediaLink none;
    EXPECT_EQ(none.configure(fileChannel("mp4file", 0)), 0);
    zelSdpDescription description;
    EXPECT_EQ(none.describe(1, description), 1);
}

TEST(MediaLink, NamesAChannelOfAnotherTypeByItsChannelName) {
    mediaLink link;
    zel::config::params configuration;
    configuration.set("/channelType", "Veltra");
    link.configure(configuration);
    std::string name;
    EXPECT_EQ(link.getName(name), 0);
    // The settings hold no /channelName, so this is the name the link answers without one.
    EXPECT_EQ(name, "didodozedovu/");
}

TEST(Mp4FileUplink, FailsWithoutAFileName) {
    // Braces keep this a variable; with parentheses the line would declare a function.
    uplinkImplMp4File withoutName{zel::config::params()};
    EXPECT_EQ(withoutName.open(), 1);
    zel::config::params missing;
    missing.set("uplink/source/filename", "/nonexistent/file.mp4");
    uplinkImplMp4File missingFile{missing};
    EXPECT_EQ(missingFile.open(), 1);
}

TEST(Mp4FileUplink, MakesIndependentReadersOfOneTrack) {
    uplinkImplMp4File file{fileChannel("mp4file", 1)};
    ASSERT_EQ(file.open(), 0);
    EXPECT_EQ(file.start(), 0);
    EXPECT_EQ(file.stop(), 0);
    EXPECT_EQ(file.timeScale(1), 0u);
    bool recording = true;
    // The call fails and has to leave its output as it was, which the true set before it shows.
    EXPECT_EQ(file.isRecording(recording), 1);
    EXPECT_TRUE(recording);

    auto first = file.createTrackReader(2);
    auto second = file.createTrackReader(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->timeScale(), 44100u);
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0, duration = 0, flags = 0;
    zelUInt64 dts = 0, cts = 0;
    ASSERT_EQ(first->readNextAU(data, size, dts, cts, duration, flags), 0);
    // Two reads move the first reader to 1024, one AAC frame on; the second still starts at 0, so
    // each reader has its own position.
    ASSERT_EQ(first->readNextAU(data, size, dts, cts, duration, flags), 0);
    EXPECT_EQ(dts, 1024u);
    ASSERT_EQ(second->readNextAU(data, size, dts, cts, duration, flags), 0);
    EXPECT_EQ(dts, 0u);

    // A track the movie does not have gives a reader that only reports errors.
    auto absent = file.createTrackReader(77);
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->readNextAU(data, size, dts, cts, duration, flags), 5);
    EXPECT_EQ(absent->timeScale(), 0u);
}

TEST(Mp4FileUplink, FindsSampleTimesOnTheTimelineItsUnitsAreStampedOn) {
    // The fixture's AAC track starts with an edit that skips the encoder's priming frame, so
    // its media timeline runs one frame ahead of its track timeline. A time found must be the
    // composition time of a unit less than a unit from the time, and of the unit that a seek
    // there reads first, for each rounding mode.
    uplinkImplMp4File file{fileChannel("mp4file", 1)};
    ASSERT_EQ(file.open(), 0);
    for (const zelUInt32 track : {1u, 2u}) {
        auto reader = file.createTrackReader(track);
        ASSERT_TRUE(reader);
        const zelUInt64 scale = reader->timeScale();
        for (const double seconds : {0.0, 0.5, 1.0, 2.0, 2.5}) {
            for (const int mode : {1, 2}) {
                SCOPED_TRACE("track " + std::to_string(track) + " at " + std::to_string(seconds) +
                             " s, mode " + std::to_string(mode));
                zelUInt64 found = 0;
                // At 0.5 s the 44100 Hz track is asked for tick 22050. With units 1024 ticks
                // apart, its neighbours are 21504 and 22528, which are 546 and 478 ticks away,
                // both within one unit.
                ASSERT_EQ(reader->findSampleTime(static_cast<zelUInt64>(seconds * scale), mode,
                                                 found),
                          0);
                zelUInt32 sample = 0;
                zelUInt64 reached = 0;
                ASSERT_EQ(reader->seek(found, sample, reached), 0);
                const zelUInt8* data = nullptr;
                zelUInt32 size = 0, duration = 0, flags = 0;
                zelUInt64 dts = 0, cts = 0;
                ASSERT_EQ(reader->readNextAU(data, size, dts, cts, duration, flags), 0);
                EXPECT_EQ(cts, found);
                // Neither track reorders: the unit found is the one playing at the time or the
                // next, less than a unit away.
                const zelUInt64 time = static_cast<zelUInt64>(seconds * scale);
                // The times are unsigned, so the smaller is taken from the larger; a plain
                // difference would wrap to a huge value whenever the unit found lies before the
                // time.
                EXPECT_LT(found > time ? found - time : time - found, duration);
            }
        }
    }
}

} // namespace
