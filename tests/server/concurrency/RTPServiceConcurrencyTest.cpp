/*
 * These tests run real RTP sessions on a single worker and watch what they send. Scripted readers
 * supply the media, packets go out interleaved on a handler that stands for an RTSP connection,
 * and an observer notes the time stamps and counts per track. One test compares media time with
 * the wall clock; the other drives twenty sessions from four threads and then checks that removal
 * and sending still work.
 */
#include "server/zelRTPMgrService.h"
#include "tests/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace serverTest;

namespace {

using steadyClock = std::chrono::steady_clock;

// Counts the media time each stream has put on the wire, by RTP time stamp.
class paceObserver : public zelRTPPacketObserver {
public:
    void packetSent(zelUInt32 track, const zelUInt8* packet, std::size_t length,
                    bool isRtcp) override {
        zelRTPHeader header;
        // RTCP packets are left out, so that both the count and the time stamps cover media
        // packets alone.
        if (isRtcp || !zelRTPParseHeader(packet, length, header))
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        stream& s = m_streams[track];
        if (!s.started) {
            s.started = true;
            // Progress is measured from the first stamp seen, so a stream may start at any RTP
            // time.
            s.first = header.timestamp;
        }
        s.last = header.timestamp;
        ++s.packets;
    }
    // Seconds of media sent, by the stream's clock.
    double sentSeconds(zelUInt32 track, double clockRate) {
        std::lock_guard<std::mutex> guard(m_lock);
        const stream& s = m_streams[track];
        // Unsigned subtraction keeps the distance right when the stamp wraps: from 4294967000 to
        // 704 is 1000 ticks. A track that has sent nothing gives 0.
        return static_cast<zelUInt32>(s.last - s.first) / clockRate;
    }
    std::size_t packets(zelUInt32 track) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_streams[track].packets;
    }

private:
    struct stream {
        bool started = false;
        zelUInt32 first = 0;
        zelUInt32 last = 0;
        std::size_t packets = 0;
    };
    std::mutex m_lock;
    std::map<zelUInt32, stream> m_streams;
};

class RTPServiceConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(networking.start(nullptr), 0);
        ASSERT_EQ(manager.start(nullptr), 0);
        services.networking = &networking;
        services.rtpManager = &manager;
        services.rtspManager = &rtspSide;
        services.observer = &observer;
        // The handler keeps references to framesLock and frames, which are destroyed before
        // networking is, so it must not be sent to once the fixture's members start to go.
        connection = networking.registerHandler(new captureHandler(framesLock, frames), false);
    }
    void TearDown() override {
        // The manager stops first because its sessions send through networking. Sessions a test
        // has not removed, ten in the last one, are still there at this point.
        manager.shutdown();
        networking.shutdown();
    }

    // The track number is also the observer's key, so it must differ between the sessions of one
    // test. Callers space the channels by two, leaving the odd one of each pair for RTCP. Failures
    // here use EXPECT because ASSERT can't be used in a function that returns a value.
    zelRTPSessionAddress create(zelUInt32 track, scriptedTrackReader* reader, zelInt16 channel) {
        bool ok = false;
        auto session = std::make_unique<zelRTPSession>(
            services, "rtsp://h/x", track, zelRef<zel::mediaSvc::trackReader>(reader), nullptr, ok);
        EXPECT_TRUE(ok);
        zelTransportSpec transport;
        transport.interleavedFirst = channel;
        zelInt32 destination = -1;
        const zelRTPSessionAddress address =
            manager.createSession(std::move(session), transport, connection, destination);
        EXPECT_NE(destination, -1);
        return address;
    }

    zelSockMgrService networking{2, 0};
    zelRTPMgrService manager{1, 0};
    recordingRtspSide rtspSide;
    paceObserver observer;
    zelMediaServerServices services;
    std::mutex framesLock;
    std::vector<interleavedFrame> frames;
    zelHandlerAddress connection;
};

TEST_F(RTPServiceConcurrency, KeepsThePaceOfTwoStreamsOnOneWorker) {
    // 10 s of audio frames and of 30 fps video, interleaved on one worker's timers.
    const std::vector<zelUInt8> aac = {0x12, 0x10};
    // 431 frames of 1024 samples at 44100 Hz last about 10.01 s, and the video's 300 units of 3000
    // ticks exactly 10 s, so neither stream ends during the 1.5 s measured.
    const auto audio =
        create(1, new scriptedTrackReader(5, 0x40, 44100, evenUnits(431, 200, 1024), 0, aac), 0);
    const auto video =
        create(2, new scriptedTrackReader(4, 0x20, 90000, evenUnits(300, 2000, 3000)), 2);
    const auto start = steadyClock::now();
    ASSERT_EQ(manager.play(audio, zelRTPRange()), 0);
    ASSERT_EQ(manager.play(video, zelRTPRange()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Taken before the observer is asked, so packets sent in between can add a little media time;
    // the 0.25 s margin covers that too. With 1.5 s elapsed, a stream passes between 0.75 and 1.75
    // s.
    const double elapsed = std::chrono::duration<double>(steadyClock::now() - start).count();
    const double audioSent = observer.sentSeconds(1, 44100);
    const double videoSent = observer.sentSeconds(2, 90000);
    // Each stream's media time keeps up with the wall clock and does not run
    // ahead of it by more than one packet's worth (bounds loose enough for a
    // loaded machine, tight enough to catch a stream left behind or sent at once).
    EXPECT_GT(audioSent, elapsed * 0.5);
    EXPECT_LT(audioSent, elapsed + 0.25);
    EXPECT_GT(videoSent, elapsed * 0.5);
    EXPECT_LT(videoSent, elapsed + 0.25);
    manager.remove(audio);
    manager.remove(video);
}

TEST_F(RTPServiceConcurrency, PlaysPausesSeeksAndRemovesTwentySessionsWhileTheySend) {
    std::vector<zelRTPSessionAddress> sessions;
    for (zelUInt32 i = 0; i < 20; ++i)
        sessions.push_back(
            create(i + 1, new scriptedTrackReader(4, 0x20, 90000, evenUnits(600, 300, 1500)),
                   static_cast<zelInt16>(2 * i)));
    for (const auto& address : sessions)
        ASSERT_EQ(manager.play(address, zelRTPRange()), 0);

    // Control from several threads at once, as RTSP and socket threads would.
    std::vector<std::thread> controllers;
    // t is captured by value since the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before the test leaves this scope, and
    // they only read the sessions vector.
    for (int t = 0; t < 4; ++t)
        controllers.emplace_back([&, t] {
            const std::vector<zelUInt8> report = {0x80, 201, 0, 1, 0, 0, 0, 1};
            for (int round = 0; round < 30; ++round) {
                // Thread t starts at session 5t and moves on by one each round, so all threads
                // cross the same sessions. The offset of five also shifts the action: session 0 is
                // paused by thread 0 in round 0, gets a ranged play from thread 3 in round 5, a
                // report from thread 2 in round 10 and a plain play from thread 1 in round 15.
                const auto& address = sessions[(t * 5 + round) % sessions.size()];
                switch (round % 4) {
                case 0:
                    manager.pause(address);
                    break;
                case 1: {
                    zelRTPRange range;
                    // Starts of 1 to 4 s fall inside the 10 s that 600 units of 1500 ticks last.
                    range.start = 1.0 + t;
                    manager.play(address, range);
                    break;
                }
                case 2:
                    manager.routeRtcp(address, report);
                    break;
                default:
                    manager.play(address, zelRTPRange());
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    for (auto& thread : controllers)
        thread.join();
    // Every second session goes, which leaves ten of the twenty.
    for (std::size_t i = 0; i < sessions.size(); i += 2)
        manager.remove(sessions[i]);
    // The service's worker removes them: generous time for it on a busy machine.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (manager.getService(1)->getSessionCount() > 10u &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above also ends at a count below ten, so the exact check catches a removal that
    // took too many.
    EXPECT_EQ(manager.getService(1)->getSessionCount(), 10u);
    std::size_t packets = 0;
    for (zelUInt32 i = 1; i <= 20; ++i)
        packets += observer.packets(i);
    // The observer's counts outlive removed sessions, so all twenty tracks are added up. This
    // shows that media flowed overall, not that each session sent some.
    EXPECT_GT(packets, 20u);
}

} // namespace
