// A stream set up into an RTSP session that already plays, through the in-process server: the
// delivery holds it until the player plays it, then starts it with a PLAY of the session without
// a range, and its units are the file's samples from the sync sample at or before where the
// session stands, while the stream that played goes on. One set up into a paused session starts
// with the session's resume, from where the session was paused.

#include "TerminalDeliverySupport.h"
#include "client2/delivery/rtpclient/zelClientRTPSession.h"
#include "client2/delivery/session/zelClientDeliverySession.h"
#include "config/params.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "server/terminal/zelTerminalDelivery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace terminalDeliveryTest;

namespace {

const std::string movie = std::string(KEMRO_TEST_DATA_DIR) + "/server/mp4_sp_aac_iods.mp4";

// Keeps every unit's bytes and error flags.
class recordingSink : public zelSlInputSession {
public:
    struct unit {
        std::vector<zelUInt8> bytes;
        zelUInt32 flags;
        double npt;
    };
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) override {
        std::lock_guard<std::mutex> guard(lock);
        units.push_back(
            {std::vector<zelUInt8>(buffer.get(), buffer.get() + size), errorFlags, time.npt});
        return 0;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return units.size();
    }
    std::mutex lock;
    std::vector<unit> units;
};

std::vector<std::vector<zelUInt8>> samplesOf(zelUInt32 track) {
    bool ok = false;
    zelM4FFFile file(movie, zelM4FFFile::openExisting, ok);
    std::vector<std::vector<zelUInt8>> samples;
    if (!ok)
        return samples;
    zelM4FFTrackReader reader(&file, track, ok);
    for (int i = 0; ok && i < 100000; ++i) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        if (reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr) !=
            zelM4FFReadOk)
            break;
        samples.emplace_back(data, data + size);
    }
    return samples;
}

bool waitFor(recordingSink& sink, std::size_t count, int seconds = 10) {
    for (int i = 0; i < seconds * 100 && sink.count() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sink.count() >= count;
}

zelDmifChannelAddParams addOne(zelUInt32 callId, zelUInt16 esId) {
    zelDmifChannelAddParams add;
    add.callId = callId;
    add.entries.resize(1);
    add.entries[0].esId = esId;
    return add;
}

// The session of the movie attached through the in-process server, its audio set up and
// playing; each test sets the video up into it, and the teardown takes both streams down.
class JoiningStream : public ::testing::Test {
protected:
    void SetUp() override {
        zel::terminal::installDelivery(zel::config::params());
        delivery = std::make_unique<zelClientDeliverySession>(&observer, nullptr);
        zelDmifAttachParams attach;
        attach.url = movie.c_str();
        ASSERT_EQ(delivery->serviceAttach(&attach, nullptr, 0), 0);
        ASSERT_TRUE(observer.wait());
        ASSERT_EQ(attach.result, 0);
        attached = true;

        zelDmifChannelAddParams audio = addOne(nextCall++, 2);
        ASSERT_EQ(delivery->channelAdd(&audio), 0);
        ASSERT_TRUE(observer.wait());
        ASSERT_EQ(audio.entries[0].result, 0);
        audio.entries[0].stream->setSink(&audioSink);
        zelDmifChannelList play(nextCall++, 0, 0, 1);
        play.at(0)->esId = 2;
        play.at(0)->setText("PLAY 0");
        ASSERT_EQ(delivery->userCommand(&play), 0);
        ASSERT_TRUE(observer.wait());
        ASSERT_EQ(play.at(0)->result, 0);
        // Past the second sync sample of the video (1 s; 44 audio units a second).
        ASSERT_TRUE(waitFor(audioSink, 50)) << "the audio plays";
    }

    void TearDown() override {
        if (attached) {
            zelDmifChannelIdArray remove(2);
            remove.callId = nextCall++;
            remove.entries[0].esId = 1;
            remove.entries[1].esId = 2;
            EXPECT_EQ(delivery->channelDelete(&remove), 0);
            EXPECT_TRUE(observer.wait());
            zelDmifDetachParams detach;
            detach.callId = nextCall++;
            EXPECT_EQ(delivery->serviceDetach(&detach), 0);
            EXPECT_TRUE(observer.wait());
        }
        delivery.reset();
        zel::terminal::uninstallDelivery();
    }

    // Sets the video (ES 1) up into the session; its units go to the sink.
    void setUpVideo() {
        zelDmifChannelAddParams video = addOne(nextCall++, 1);
        ASSERT_EQ(delivery->channelAdd(&video), 0);
        ASSERT_TRUE(observer.wait());
        ASSERT_EQ(video.entries[0].result, 0);
        ASSERT_NE(video.entries[0].stream, nullptr);
        video.entries[0].stream->setSink(&videoSink);
    }

    // Which of the file's video samples the first unit that came is (the count of samples when
    // it is none of them); the units that follow must be the samples after it.
    std::size_t firstVideoSample() {
        const auto samples = samplesOf(1);
        EXPECT_FALSE(samples.empty());
        std::lock_guard<std::mutex> guard(videoSink.lock);
        std::size_t first = 0;
        while (first < samples.size() && samples[first] != videoSink.units[0].bytes)
            ++first;
        EXPECT_LT(first, samples.size()) << "the first unit is one of the file's samples";
        EXPECT_EQ(first % 15, 0u) << "a sync sample, which the later ones need";
        for (std::size_t i = 0; i < videoSink.units.size() && first + i < samples.size(); ++i)
            EXPECT_EQ(videoSink.units[i].bytes, samples[first + i]) << i;
        return first;
    }

    waitingObserver observer;
    std::unique_ptr<zelClientDeliverySession> delivery;
    recordingSink audioSink;
    recordingSink videoSink;
    zelUInt32 nextCall = 1;
    bool attached = false;
};

// mp4_sp_aac_iods.mp4 is one aggregate session: video ES 1 (a sync sample every 15, each second)
// and audio ES 2.
TEST_F(JoiningStream, AStreamSetUpIntoAPlayingSessionGetsTheSamplesFromWhereTheSessionStands) {
    // The video is set up into the playing session: nothing comes until the player plays it.
    ASSERT_NO_FATAL_FAILURE(setUpVideo());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(videoSink.count(), 0u) << "the video waits for the player's play";

    zelDmifChannelList play(nextCall++, 0, 0, 1);
    play.at(0)->esId = 1;
    play.at(0)->setText("PLAY 0");
    ASSERT_EQ(delivery->userCommand(&play), 0);
    ASSERT_TRUE(observer.wait());
    EXPECT_EQ(play.at(0)->result, 0) << "the player's play of the new stream is carried out";
    ASSERT_TRUE(waitFor(videoSink, 10)) << "the video set up while playing gets its units";
    EXPECT_GT(firstVideoSample(), 0u) << "from where the session stands, not from the start";
    {
        std::lock_guard<std::mutex> guard(videoSink.lock);
        for (std::size_t i = 0; i < videoSink.units.size(); ++i)
            EXPECT_EQ(videoSink.units[i].flags, 0u) << i;
    }
    // The audio went on meanwhile.
    const std::size_t heard = audioSink.count();
    ASSERT_TRUE(waitFor(audioSink, heard + 5));
}

// The player pauses the session, a stream is set up meanwhile, and the player's play resumes the
// session with a play of the new stream from where the session was paused in the same command:
// the new stream's units start at the sync sample at or before that time, and the stream that
// played goes on from where it was paused.
TEST_F(JoiningStream, AStreamSetUpIntoAPausedSessionStartsWithItsResumeFromWhereItWasPaused) {
    // Past the video's second sync sample (1 s) before the pause: the sound is handed over as
    // it comes, the server's lead ahead of where the session plays.
    const double lead = zelClientRTPSession::localServerStartLeadMs / 1000.0;
    ASSERT_TRUE(waitFor(audioSink, 90)) << "the audio plays on";
    zelDmifChannelList pause(nextCall++, 0, 0, 1);
    pause.at(0)->esId = 2;
    pause.at(0)->setText("PAUSE");
    ASSERT_EQ(delivery->userCommand(&pause), 0);
    ASSERT_TRUE(observer.wait());
    ASSERT_EQ(pause.at(0)->result, 0);
    // Units on their way at the pause have come by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double lastHeard = 0.0;
    {
        std::lock_guard<std::mutex> guard(audioSink.lock);
        lastHeard = audioSink.units.back().npt;
    }
    const double pausedAt = lastHeard - lead;
    const std::size_t heardBefore = audioSink.count();
    ASSERT_GT(pausedAt, 1.0);

    ASSERT_NO_FATAL_FAILURE(setUpVideo());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(videoSink.count(), 0u) << "nothing flows while the session is paused";

    zelDmifChannelList resume(nextCall++, 0, 0, 2);
    resume.at(0)->esId = 2;
    resume.at(0)->setText("PLAY");
    resume.at(1)->esId = 1;
    resume.at(1)->setText(("PLAY " + std::to_string(pausedAt)).c_str());
    ASSERT_EQ(delivery->userCommand(&resume), 0);
    ASSERT_TRUE(observer.wait());
    EXPECT_EQ(resume.at(0)->result, 0);
    EXPECT_EQ(resume.at(1)->result, 0);
    ASSERT_TRUE(waitFor(videoSink, 10)) << "the video set up while paused plays with the resume";
    ASSERT_TRUE(waitFor(audioSink, heardBefore + 5)) << "the audio plays on";

    // The last sync sample at or before where the session was paused (15 pictures a second; the
    // last audio unit heard, less the server's lead, names that place to within a unit or two).
    const std::size_t first = firstVideoSample();
    EXPECT_GT(first, 0u) << "from where the session was paused, not from the start";
    EXPECT_LE(static_cast<double>(first) / 15.0, pausedAt + 0.1) << pausedAt;
    EXPECT_GT(static_cast<double>(first + 15) / 15.0, pausedAt - 0.1) << pausedAt;
    {
        std::lock_guard<std::mutex> guard(audioSink.lock);
        EXPECT_GE(audioSink.units[heardBefore].npt, lastHeard - 0.1) << "on from the pause";
        EXPECT_LE(audioSink.units[heardBefore].npt, lastHeard + 0.1) << "on from the pause";
    }
}

} // namespace
