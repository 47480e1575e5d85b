/*
 * These tests check how long an RTSP session may hold things up as it goes away. The first runs
 * real networking and RTP services, blocks the RTP worker inside a track read, and times the
 * session's destructor, which must give up waiting and leave the stream to finish later. The
 * second needs no running service: it asks an unplayed session for the deadline it sets once its
 * connection has closed.
 */
#include "server/zelRTPMgrService.h"
#include "server/zelRTSPServerSession.h"
#include "tests/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace serverTest;

namespace {

// A track whose first read waits until the test lets it go, as a read from a stalled disk
// would: the RTP worker that runs it can take no message meanwhile.
class stallingTrackReader : public scriptedTrackReader {
public:
    // Thirty units of 3000 ticks at 90000 Hz make one second of media.
    stallingTrackReader() : scriptedTrackReader(4, 0x20, 90000, evenUnits(30, 200, 3000)) {}

    int readNextAU(const zelUInt8*& data, zelUInt32& size, zelUInt64& decodingTime,
                   zelUInt64& compositionTime, zelUInt32& duration, zelUInt32& flags) override {
        std::unique_lock<std::mutex> lock(m_lock);
        // The flag outlasts the notification, so waitStalled() returns at once even if the worker
        // got here first. m_released stays set likewise, and reads after letGo() pass straight
        // through.
        m_stalled = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        lock.unlock();
        return scriptedTrackReader::readNextAU(data, size, decodingTime, compositionTime, duration,
                                               flags);
    }
    void waitStalled() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_stalled; });
    }
    void letGo() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stalled = false;
    bool m_released = false;
};

TEST(RTSPServerSession, GivesUpWaitingForAStreamThatDoesNotGoWithinFiveSeconds) {
    zelSockMgrService networking{1, 0};
    zelRTPMgrService manager{1, 0};
    recordingRtspSide rtspSide;
    ASSERT_EQ(networking.start(nullptr), 0);
    ASSERT_EQ(manager.start(nullptr), 0);
    zelMediaServerServices services;
    services.networking = &networking;
    services.rtpManager = &manager;
    services.rtspManager = &rtspSide;

    auto session = std::make_unique<zelRTSPServerSession>(services, "rtsp://h/x/group1/trackid=1",
                                                          0, 60, zelHandlerAddress(), "127.0.0.1");
    // The test keeps its own reference beside the stream's, because letGo() is called after the
    // session is gone.
    zelRef<stallingTrackReader> reader(new stallingTrackReader());
    bool ok = false;
    auto stream = std::make_unique<zelRTPSession>(services, "rtsp://h/x/group1/trackid=1", 1,
                                                  zelRef<zel::mediaSvc::trackReader>(reader.get()),
                                                  session->streamOwner(), ok);
    ASSERT_TRUE(ok);
    // Taken before the move below, which leaves the unique_ptr empty.
    zelRTPSession* raw = stream.get();
    udpPeer peer;
    zelTransportSpec transport;
    transport.destination = "127.0.0.1";
    transport.clientPortFirst = peer.port();
    zelInt32 destination = -1;
    const zelRTPSessionAddress address =
        manager.createSession(std::move(stream), transport, zelHandlerAddress(), destination);
    ASSERT_TRUE(address.isValid());
    zelUInt32 load = 0;
    session->addStream(address, raw, 0, static_cast<zelUInt32>(destination), load);
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);
    // Without this wait the session could be destroyed before the worker is stuck in the read, and
    // the stream might then go at once.
    reader->waitStalled();

    const auto start = std::chrono::steady_clock::now();
    session.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound allows 100 ms of timing slack and the upper one a slow machine: a wait of
    // 5000 ms would pass from 4900 up to 15000.
    EXPECT_GE(waited, std::chrono::milliseconds(zelRTSPServerSession::streamGoneWaitMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(zelRTSPServerSession::streamGoneWaitMs * 3));

    // The stream's late report of its end finds its owner's record still there.
    reader->letGo();
    // Checked before the shutdown, so that the count reaches zero by the stream's own end and not
    // because the manager stopped.
    EXPECT_TRUE(waitFor([&] { return manager.getService(1)->getSessionCount() == 0; }, 5000));
    manager.shutdown();
    networking.shutdown();
}

TEST(RTSPServerSession, ANeverPlayedSessionOfAClosedConnectionGoesWithinTheReconnectGrace) {
    struct Case {
        zelUInt32 requestTimeoutMs;
        zelInt64 graceMs;
    };
    // A flood's unplayed sessions give their sockets back within seconds whatever the request
    // time-out; a shorter request time-out is kept.
    const Case cases[] = {{10000, zelRTSPServerSession::reconnectGraceMs}, {1000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestTimeoutMs);
        zelMediaServerServices services;
        services.requestTimeoutMs = c.requestTimeoutMs;
        zelRTSPServerSession session(services, "rtsp://h/x", 0, 60, zelHandlerAddress(),
                                     "127.0.0.1");
        // The clock is read on both sides of the call, so the deadline must lie between the two
        // readings plus the grace.
        const zelTimeValue before = services.now();
        const zelTimeValue due = session.connectionClosed();
        const zelTimeValue after = services.now();
        const auto ms = [](const zelTimeValue& t) {
            // The seconds are widened before the multiplication, as a 32-bit product would
            // overflow past 2147483 s. Fractions of a millisecond are dropped, and the bounds
            // below leave one millisecond either way.
            return zelInt64(t.seconds) * 1000 + zelInt64(t.microseconds) / 1000;
        };
        EXPECT_GE(ms(due), ms(before) + c.graceMs - 1);
        EXPECT_LE(ms(due), ms(after) + c.graceMs + 1);
    }
}

} // namespace
