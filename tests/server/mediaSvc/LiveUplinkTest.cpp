// The source-independent half of a live channel's uplink: its settings,
// streams, decoder configurations and the description it patches from a
// channel template.

#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpParser.h"
#include "server/mediaSvc/uplinkImplLive.h"

#include <gtest/gtest.h>

using namespace zel::mediaSvc;

namespace {

const std::string templateFolder = std::string(KEMRO_TEST_DATA_DIR) + "/server/live/";

class sourcelessUplink : public uplinkImplLive {
public:
    explicit sourcelessUplink(const zel::config::params& configuration)
        : uplinkImplLive(configuration) {}
    int open() override {
        // The base's open() has to succeed first; its error is passed on and no streams are looked
        // for. Readers, template names and descriptions below are asked for after this call.
        const int opened = uplinkImplLive::open();
        return opened != 0 ? opened : discoverStreams();
    }
    int start() override { return 0; }
    int stop() override { return 0; }
    zelUInt32 timeScale(zelUInt32 esId) override {
        return esId != 0 && (esId == getVideoEsId() || esId == getAudioEsId()) ? 90000 : 0;
    }
    using uplinkImplLive::setVideoConfig;
};

// Video entry 1 (ES id 3) and audio entry 2 (ES id 4), as the templates number them.
zel::config::params channel(bool video, bool audio, zelUInt32 sampleRate = 44100,
                            zelUInt8 channels = 2) {
    zel::config::params c;
    c.set("/channelType", "Veltra");
    // The count stays 3 when video or audio is left out, so the numbered entries may have gaps.
    c.set("/streamCount", 3u);
    if (video) {
        c.set("/uplink/streams/1/esid", 3u);
        c.set("/uplink/streams/1/encoder/type", "video");
        c.set("/uplink/streams/1/encoder/video/inputFormat", "PAL");
        c.set("/uplink/streams/1/encoder/video/resolution", "CIF");
    }
    if (audio) {
        c.set("/uplink/streams/2/esid", 4u);
        c.set("/uplink/streams/2/encoder/type", "audio");
        c.set("/uplink/streams/2/encoder/audio/sampleRate", sampleRate);
        c.set("/uplink/streams/2/encoder/audio/channels", channels);
    }
    // An entry of no known kind has no reader.
    c.set("/uplink/streams/3/esid", 9u);
    // The capital letter is what makes this kind unknown: types are matched by exact spelling, and
    // "video" in entry 1 is accepted.
    c.set("/uplink/streams/3/encoder/type", "Video");
    c.set("/scene/size", "CIF");
    return c;
}

// Opens a channel with audio alone and returns the decoder specific bytes for ES id 4. If the
// descriptor has none, the empty result makes the caller's comparison fail instead of reading
// through null.
std::vector<zelUInt8> audioConfig(zelUInt32 rate, zelUInt8 channels) {
    sourcelessUplink uplink(channel(false, true, rate, channels));
    EXPECT_EQ(uplink.open(), 0);
    zelM4FFDecoderConfigDescriptor config;
    EXPECT_EQ(uplink.fillDecoderConfig(4, config), 0);
    EXPECT_EQ(config.getStreamType(), 5);
    EXPECT_EQ(config.getObjectTypeIndication(), 0x40);
    const zelM4FFUnknownDescriptor* info = config.getDecSpecificInfo();
    if (!info)
        return {};
    return std::vector<zelUInt8>(info->getPayload(), info->getPayload() + info->getPayloadLength());
}

TEST(LiveUplink, MakesAnAacLowComplexityConfigurationFromTheSettings) {
    struct Case {
        zelUInt32 rate;
        zelUInt8 channels;
        std::vector<zelUInt8> bytes;
    };
    // The two bytes pack, from the top, five bits of object type (2 for AAC LC), four of rate
    // index, four of channel count and three zeros. For 44100 Hz stereo, index 4: 00010 0100 0010
    // 000, which is 0x12 0x10. For 22050 Hz mono, index 7: 00010 0111 0001 000, which is 0x13
    // 0x88.
    const Case cases[] = {
        {44100, 2, {0x12, 0x10}}, {48000, 2, {0x11, 0x90}}, {22050, 1, {0x13, 0x88}},
        {8000, 1, {0x15, 0x88}},  {44000, 2, {0x17, 0x90}}, // no table rate: index 15
    };
    for (const Case& c : cases)
        EXPECT_EQ(audioConfig(c.rate, c.channels), c.bytes) << c.rate;
}

TEST(LiveUplink, HandsOutItsTwoReadersOnTheTemplateTrackNumbers) {
    sourcelessUplink both(channel(true, true));
    ASSERT_EQ(both.open(), 0);
    EXPECT_EQ(both.getChannelType(), uplinkImplLive::channelAudioVideo);
    // Readers go by ES id, not by settings entry: entries 1 and 2 hold the ids 3 and 4, so asking
    // for 1 or 2 finds nothing.
    EXPECT_FALSE(both.createTrackReader(1));
    EXPECT_FALSE(both.createTrackReader(2));
    // Each call hands out the uplink's one reader for that stream, not a new one.
    EXPECT_EQ(both.createTrackReader(3).get(), both.getVideoReader().get());
    EXPECT_EQ(both.createTrackReader(4).get(), both.getAudioReader().get());
    EXPECT_EQ(both.getVideoReader()->maxSampleSize(), 102400u);
    EXPECT_EQ(both.getAudioReader()->maxSampleSize(), 25600u);
    // 25 frames a second follow from the PAL input. The channel without video further down has no
    // input format and answers 29.97.
    EXPECT_FLOAT_EQ(both.getFrameRate(), 25.0f);

    std::map<zelUInt32, zelRef<trackReader>> readers;
    // The key alone has to block the entry: getTrackReaders must not take a null value for a
    // missing reader.
    readers[3] = nullptr;
    both.getTrackReaders(readers);
    EXPECT_EQ(readers[3].get(), nullptr); // an entry already there stays
    EXPECT_EQ(readers[4].get(), both.getAudioReader().get());

    sourcelessUplink audioOnly(channel(false, true));
    ASSERT_EQ(audioOnly.open(), 0);
    EXPECT_EQ(audioOnly.getChannelType(), uplinkImplLive::channelAudio);
    EXPECT_FALSE(audioOnly.createTrackReader(3));
    EXPECT_FALSE(
        audioOnly.fillDecoderConfig(9, *std::make_unique<zelM4FFDecoderConfigDescriptor>()) == 0);
    EXPECT_FLOAT_EQ(audioOnly.getFrameRate(), 29.97f);

    // A reader outlives the uplink's hold once its consumer holds it.
    zelRef<trackReader> kept = both.createTrackReader(3);
    // This drops the uplink's own references only; the uplink itself is still alive when the kept
    // reader is asked for its time scale.
    both.releaseTrackReaders();
    EXPECT_FALSE(both.createTrackReader(3));
    EXPECT_EQ(kept->timeScale(), 90000u);
}

TEST(LiveUplink, NamesItsTemplateAfterItsStreamsSceneAndInput) {
    sourcelessUplink uplink(channel(true, true));
    ASSERT_EQ(uplink.open(), 0);
    // The parts are the kinds of stream (AV), the encoder's resolution, the scene size and the
    // input format. With a QCIF scene the middle would read CIFtoQCIF.
    EXPECT_EQ(uplink.templateName(), "channelTemplateAV_CIFtoCIF_PAL.mp4");
    zel::config::params named = channel(true, false);
    named.set("/scene/templateMp4FileName", "mine.mp4");
    sourcelessUplink configured(named);
    ASSERT_EQ(configured.open(), 0);
    EXPECT_EQ(configured.templateName(), "mine.mp4");
}

TEST(LiveUplink, PatchesTheTemplateDescriptionIntoOneOurParserReads) {
    zel::config::params c = channel(true, true);
    c.set("/channelName", "news");
    sourcelessUplink uplink(c);
    ASSERT_EQ(uplink.open(), 0);
    uplink.setPathResolver([](const std::string& name) { return templateFolder + name; });
    // The reader's configuration was made at open; the description takes the current one.
    uplink.setVideoConfig({0x00, 0x00, 0x01, 0xB0, 0x08});

    zelSdpDescription description;
    ASSERT_EQ(uplink.describe(description), 0);
    std::string text;
    ASSERT_EQ(description.getText(text), 0);
    EXPECT_NE(text.find("s=news\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("i=Kemro channel: news\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("config=000001b008;"), std::string::npos) << text;
    // These are the bytes 0x12 0x10 of 44100 Hz stereo, the defaults of channel().
    EXPECT_NE(text.find("config=1210"), std::string::npos) << text;
    EXPECT_NE(text.find("MP4V-ES/90000"), std::string::npos) << text;
    // The audio clock is the 90000 that timeScale() answers, not the sample rate of 44100; the 2
    // is the channel count.
    EXPECT_NE(text.find("/90000/2\r\n"), std::string::npos) << text;

    zelSdpParser parser;
    zelSdpSessionList sessions = parser.parse(text.data(), text.size());
    ASSERT_FALSE(sessions.empty()) << text;
    zelSdpDescription again;
    again.setSessions(std::move(sessions));
    int s = 0;
    int m = 0;
    ASSERT_EQ(again.findEsId(3, s, m), 0);
    std::vector<zelUInt8> config;
    EXPECT_EQ(again.getMediaConfig(s, m, config), 0);
    EXPECT_EQ(config, (std::vector<zelUInt8>{0x00, 0x00, 0x01, 0xB0, 0x08}));
    // Starting at 0 means that a call which left the value alone would fail the check for a
    // negative range.
    double range = 0;
    EXPECT_EQ(again.getMediaRange(s, m, range), 0);
    EXPECT_LT(range, 0.0); // open
}

TEST(LiveUplink, FallsBackToTheKindsTemplateAndFailsWithoutAny) {
    zel::config::params c = channel(true, true);
    c.set("/scene/size", "QCIF");
    sourcelessUplink uplink(c);
    // open() does not need a template, so the missing file first shows when describe() looks for
    // it.
    ASSERT_EQ(uplink.open(), 0);
    // channelTemplateAV_CIFtoQCIF_PAL.mp4 is missing, and so is channelTemplateAV.mp4.
    uplink.setPathResolver([](const std::string& name) { return templateFolder + name; });
    zelSdpDescription description;
    EXPECT_EQ(uplink.describe(description), 1);
}

TEST(LiveUplink, DefaultsTheSessionNamesWhenTheChannelHasNone) {
    // channel() sets no /channelName, and the info line is built around the same replacement name
    // as the session name.
    sourcelessUplink uplink(channel(true, true));
    ASSERT_EQ(uplink.open(), 0);
    uplink.setPathResolver([](const std::string& name) { return templateFolder + name; });
    zelSdpDescription description;
    ASSERT_EQ(uplink.describe(description), 0);
    std::string name;
    std::string info;
    description.getSessionName(name);
    description.getSessionInfo(info);
    EXPECT_EQ(name, "(unknown)");
    EXPECT_EQ(info, "Kemro channel: (unknown)");
}

} // namespace
