#include "server/zelRTPMgrService.h"
#include "tests/server/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace serverTest;
using zel::common::utils::datagramSocket;
using zel::common::utils::inetAddress;

namespace {

// The RTP manager with one running worker, sending to loopback UDP peers.
class RTPServiceBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(networking.start(nullptr), 0);
        ASSERT_EQ(manager.start(nullptr), 0);
        services.networking = &networking;
        services.rtpManager = &manager;
        services.rtspManager = &rtspSide;
    }
    void TearDown() override {
        manager.shutdown();
        networking.shutdown();
    }

    // A stream of `units` units of 1/30 s.
    zelRTPSessionAddress create(udpPeer& peer, zelRTPSession*& raw, zelTransportSpec& transport,
                                zelInt32& destination, std::size_t units = 300) {
        bool ok = false;
        auto session = std::make_unique<zelRTPSession>(
            services, "rtsp://h/x", 1,
            zelRef<zel::mediaSvc::trackReader>(
                new scriptedTrackReader(4, 0x20, 90000, evenUnits(units, 200, 3000))),
            nullptr, ok);
        EXPECT_TRUE(ok);
        raw = session.get();
        transport.destination = "127.0.0.1";
        transport.clientPortFirst = peer.port();
        return manager.createSession(std::move(session), transport, zelHandlerAddress(),
                                     destination);
    }

    zelSockMgrService networking{1, 0};
    zelRTPMgrService manager{1, 0};
    recordingRtspSide rtspSide;
    zelMediaServerServices services;
};

TEST_F(RTPServiceBench, PlaysASessionAndCountsRtcpOnlyFromItsDestination) {
    udpPeer peer;
    zelRTPSession* session = nullptr;
    zelTransportSpec transport;
    zelInt32 destination = -1;
    const zelRTPSessionAddress address = create(peer, session, transport, destination);
    ASSERT_TRUE(address.isValid());
    ASSERT_NE(destination, -1);
    EXPECT_EQ(address.service, 1);
    ASSERT_GT(transport.serverPortFirst, 0);
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);
    std::vector<zelUInt8> packet;
    ASSERT_TRUE(peer.receive(false, packet));
    zelRTPHeader header;
    ASSERT_TRUE(zelRTPParseHeader(packet.data(), packet.size(), header));
    EXPECT_EQ(header.payloadType, 97);

    const inetAddress serverRtcp(static_cast<zelUInt16>(transport.serverPortSecond), "127.0.0.1");
    const std::vector<zelUInt8> receiverReport = {0x80, 201, 0, 1, 0, 0, 0, 9};
    // From another loopback address, and as RTP to the RTP port: not the client.
    datagramSocket stranger;
    ASSERT_EQ(stranger.bind(inetAddress(0, "127.0.0.2")), 0);
    stranger.sendTo(receiverReport.data(), receiverReport.size(), serverRtcp);
    peer.rtcpSocket().sendTo(
        receiverReport.data(), receiverReport.size(),
        inetAddress(static_cast<zelUInt16>(transport.serverPortFirst), "127.0.0.1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(session->takeRtcp());

    peer.rtcpSocket().sendTo(receiverReport.data(), receiverReport.size(), serverRtcp);
    bool marked = false;
    EXPECT_TRUE(waitFor([&] { return marked = marked || session->takeRtcp(); }));

    ASSERT_EQ(manager.remove(address), 0);
    EXPECT_TRUE(waitFor([&] { return manager.getService(1)->getSessionCount() == 0; }));
    // Messages for the session that has gone change nothing.
    EXPECT_EQ(manager.routeRtcp(address, receiverReport), 0);
    EXPECT_EQ(manager.play(address, zelRTPRange()), 0);
    EXPECT_EQ(manager.pause({address.handle, 9}), -1);
}

TEST_F(RTPServiceBench, MovesAStreamStillSendingToTheStartAPlayNamesAndCountsAPlayAskedAsBusy) {
    udpPeer peer;
    zelRTPSession* session = nullptr;
    zelTransportSpec transport;
    zelInt32 destination = -1;
    const zelRTPSessionAddress address = create(peer, session, transport, destination);
    ASSERT_TRUE(address.isValid());
    // Asked to play, the stream is busy before the RTP service takes the request.
    EXPECT_TRUE(session->idle());
    session->notePlayAsked();
    EXPECT_FALSE(session->idle());
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);
    // Each unit's bytes are its number, from 1.
    const auto unitOf = [](const std::vector<zelUInt8>& packet) {
        zelRTPHeader header;
        EXPECT_TRUE(zelRTPParseHeader(packet.data(), packet.size(), header));
        return packet.size() > 12 ? int(packet.back()) : -1;
    };
    std::vector<zelUInt8> packet;
    int unit = 0;
    while (unit < 5) {
        ASSERT_TRUE(peer.receive(false, packet));
        unit = unitOf(packet);
    }
    EXPECT_FALSE(session->idle());
    // A PLAY from 0 with no PAUSE before it (the session thought the stream had ended): the
    // stream goes back to its start instead of playing on.
    zelRTPRange fromStart;
    fromStart.start = 0.0;
    ASSERT_EQ(manager.play(address, fromStart), 0);
    bool restarted = false;
    for (int i = 0; i < 40 && !restarted; ++i) {
        ASSERT_TRUE(peer.receive(false, packet));
        const int next = unitOf(packet);
        restarted = next < unit;
        unit = next;
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(unit, 1);
}

// A session paused after one of its streams sent all of itself (a scene stream of one unit, say)
// resumes with a PLAY without a range: that stream stays at its end rather than play again from
// its start. A PLAY that names a start plays it again.
TEST_F(RTPServiceBench, LeavesAStreamThatEndedBeforeItsSessionsPauseAtItsEndWhenThePlayResumes) {
    udpPeer peer;
    zelRTPSession* session = nullptr;
    zelTransportSpec transport;
    zelInt32 destination = -1;
    const zelRTPSessionAddress address = create(peer, session, transport, destination, 2);
    ASSERT_TRUE(address.isValid());
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);
    std::vector<zelUInt8> packet;
    ASSERT_TRUE(peer.receive(false, packet));
    ASSERT_TRUE(peer.receive(false, packet));
    ASSERT_TRUE(waitFor([&] { return session->idle(); })) << "the stream ended";
    ASSERT_EQ(manager.pause(address), 0);
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);
    EXPECT_FALSE(peer.receive(false, packet, 500)) << "the resume sent the stream again";
    zelRTPRange fromStart;
    fromStart.start = 0.0;
    ASSERT_EQ(manager.play(address, fromStart), 0);
    EXPECT_TRUE(peer.receive(false, packet));
}

TEST_F(RTPServiceBench, RefusesSessionsWhileNotStarted) {
    manager.shutdown();
    udpPeer peer;
    zelRTPSession* session = nullptr;
    zelTransportSpec transport;
    zelInt32 destination = 0;
    EXPECT_FALSE(create(peer, session, transport, destination).isValid());
    EXPECT_EQ(destination, -1);
}

} // namespace
