// Recordings of a live channel written to a folder of the test's own and read
// back by the tests' own reader of the file layout.

#include "ZirReader.h"

#include "server/mediaSvc/uplinkImplLive.h"
#include <cstring>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel::mediaSvc;
using kemro::test::readZir;

namespace {

// Puts access units into a live uplink that needs no source, then reads the .cmv and .cma files it
// wrote and compares their records. The subclass opens the uplink and discovers its streams on
// construction, and opens the recording calls to the tests. The bench gives each test a temporary
// folder and settings whose recordings go there. A test marks the uplink started, starts
// recording, hands over units, and stops before it reads the files.
class recordingUplink : public uplinkImplLive {
public:
    explicit recordingUplink(const zel::config::params& c) : uplinkImplLive(c) {
        uplinkImplLive::open();
        discoverStreams();
    }
    int start() override { return 0; }
    int stop() override { return 0; }
    // The same 90000 ticks a second for both streams make the times easy to follow: 3600 ticks are
    // 40 ms, one frame at 25 frames a second.
    zelUInt32 timeScale(zelUInt32 esId) override { return esId != 0 ? 90000 : 0; }
    using uplinkImplLive::audioRecordingName;
    using uplinkImplLive::recordUnit;
    using uplinkImplLive::setStarted;
    using uplinkImplLive::startRecording;
    using uplinkImplLive::stopRecording;
    using uplinkImplLive::videoRecordingName;
};

class RecordingBench : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X's, so the name has to be a writable array and not a
    // string literal.
    void SetUp() override {
        char name[] = "/tmp/kemro-recordings-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { std::system(("rm -rf " + folder).c_str()); }

    // Stream 1 carries video as stream id 3 and stream 2 audio as id 4. The stream count stays 2
    // when one is left out, so that stream simply has no settings.
    zel::config::params channel(bool video, bool audio) const {
        zel::config::params c;
        c.set("/streamCount", 2u);
        if (video) {
            c.set("/uplink/streams/1/esid", 3u);
            c.set("/uplink/streams/1/encoder/type", "video");
            c.set("/uplink/streams/1/encoder/video/inputFormat", "PAL");
        }
        if (audio) {
            c.set("/uplink/streams/2/esid", 4u);
            c.set("/uplink/streams/2/encoder/type", "audio");
            c.set("/uplink/streams/2/encoder/audio/sampleRate", 44100u);
            c.set("/uplink/streams/2/encoder/audio/channels", static_cast<zelUInt8>(2));
        }
        // A base name without an extension: the uplink adds .cmv for video and .cma for audio, and
        // a number when the name is taken.
        c.set("/uplink/writeToDisk/baseFileName", folder + "/live");
        return c;
    }

    std::string folder;
};

// The first argument of recordUnit picks the video or the audio file. The last one marks a key
// unit, which shows in the record's kind and flags.
TEST_F(RecordingBench, WritesAHeaderAConfigurationRecordAndOneRecordPerUnit) {
    recordingUplink uplink(channel(true, true));
    uplink.setStarted(true);
    ASSERT_EQ(uplink.startRecording(), 0);
    bool on = false;
    EXPECT_EQ(uplink.isRecording(on), 0);
    EXPECT_TRUE(on);

    accessUnitPool pool(64);
    accessUnitPtr unit = pool.get();
    const zelUInt8 bytes[] = {0, 0, 1, 0xB6, 0x42};
    std::memcpy(unit->payload(), bytes, sizeof bytes);
    unit->setPayloadLength(sizeof bytes);
    unit->decodingTime = 3600;
    unit->compositionTime = 7200;
    uplink.recordUnit(true, *unit, true);
    uplink.recordUnit(true, *unit, false);
    uplink.recordUnit(false, *unit, false);
    uplink.stopRecording();
    EXPECT_EQ(uplink.isRecording(on), 0);
    EXPECT_FALSE(on);

    const auto video = readZir(folder + "/live.cmv");
    // The last four bytes, read as a little-endian number, are 0x15F90 or 90000, the value
    // timeScale() returns.
    EXPECT_EQ(video.header, (std::vector<uint8_t>{'K', 'e', 'm', 'r', 'o', 'Z', 'I', 'R', 0x01,
                                                  0x01, 0x10, 0x00, 0x90, 0x5F, 0x01, 0x00}));
    ASSERT_TRUE(video.complete);
    // Two video units give three records, because the configuration record comes first.
    ASSERT_EQ(video.records.size(), 3u);
    // No video configuration is known yet: the record is there, empty.
    EXPECT_EQ(video.records[0].kind, 128);
    EXPECT_EQ(video.records[0].flags, 0x2100);
    EXPECT_EQ(video.records[0].payloadLength, 0u);
    EXPECT_FLOAT_EQ(video.records[0].frameRate, 25.0f);
    // The key unit has 0x4100 and the other 0x0100, so the two differ in the 0x4000 bit alone.
    EXPECT_EQ(video.records[1].flags, 0x4100);
    EXPECT_EQ(video.records[1].kind, 1);
    EXPECT_EQ(video.records[2].flags, 0x0100);
    EXPECT_EQ(video.records[2].kind, 2);
    EXPECT_EQ(video.records[1].streamType, 4);
    EXPECT_EQ(video.records[1].decodingTime, 3600u);
    EXPECT_EQ(video.records[1].compositionTime, 7200u);
    EXPECT_EQ(video.records[1].payload, std::vector<uint8_t>(bytes, bytes + sizeof bytes));

    const auto audio = readZir(folder + "/live.cma");
    ASSERT_TRUE(audio.complete);
    ASSERT_EQ(audio.records.size(), 2u);
    // The length counts more than the payload: 2 of the 90 bytes are payload.
    EXPECT_EQ(audio.records[0].length, 90u);
    EXPECT_EQ(audio.records[0].kind, 128);
    // In bits 00010 0100 0010 000: AAC LC, sampling rate index 4 for 44100 Hz and 2 channels, as
    // channel() sets them.
    EXPECT_EQ(audio.records[0].payload, (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_EQ(audio.records[1].streamType, 5);
    EXPECT_FLOAT_EQ(audio.records[1].frameRate, 0.0f);
}

// Just the video name is taken at first, yet the audio file gets _1 too, so the two files of one
// recording share a number. The second start finds _1 used by the first and moves on to _2.
TEST_F(RecordingBench, TakesTheNextFreeNamesAndNeverOverwrites) {
    std::ofstream(folder + "/live.cmv") << "kept";
    recordingUplink uplink(channel(true, true));
    uplink.setStarted(true);
    ASSERT_EQ(uplink.startRecording(), 0);
    EXPECT_EQ(uplink.videoRecordingName(), folder + "/live_1.cmv");
    EXPECT_EQ(uplink.audioRecordingName(), folder + "/live_1.cma");
    uplink.stopRecording();
    std::ifstream kept(folder + "/live.cmv");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
    ASSERT_EQ(uplink.startRecording(), 0);
    EXPECT_EQ(uplink.videoRecordingName(), folder + "/live_2.cmv");
}

TEST_F(RecordingBench, StartsOnlyOnAStartedChannelThatDoesNotRecordYet) {
    recordingUplink uplink(channel(false, true));
    EXPECT_EQ(uplink.startRecording(), 1); // not started
    uplink.setStarted(true);
    ASSERT_EQ(uplink.startRecording(), 0);
    EXPECT_EQ(uplink.startRecording(), 1); // recording already
    uplink.stopRecording();
    struct stat info;
    EXPECT_NE(::stat((folder + "/live.cmv").c_str(), &info), 0); // an audio channel: no video file
}

TEST_F(RecordingBench, FailsWithBothFilesClosedWhenOneCannotBeMade) {
    zel::config::params c = channel(true, true);
    c.set("/uplink/writeToDisk/baseFileName", folder + "/missing/live");
    recordingUplink uplink(c);
    uplink.setStarted(true);
    EXPECT_EQ(uplink.startRecording(), -2);
    // Starts as true, so that the check below fails if isRecording leaves it untouched.
    bool on = true;
    uplink.isRecording(on);
    EXPECT_FALSE(on);
}

} // namespace
