// A live stream sent by its own live RTP service to several UDP destinations
// on loopback, fed unit by unit as a live source's thread feeds its reader.

#include "server/liveRtpService.h"
#include "server/liveRtpSession.h"
#include "server/mediaSvc/uplinkImplLive.h"
#include "server/zelRTPMgrService.h"
#include "tests/server/ServerTestSupport.h"

#include <gtest/gtest.h>

using namespace serverTest;
using namespace zel::mediaSvc;

namespace {

// A live channel of one video stream (ES id 3) without a source.
class sourcelessUplink : public uplinkImplLive {
public:
    sourcelessUplink() : uplinkImplLive(settings()) {
        uplinkImplLive::open();
        discoverStreams();
    }
    int start() override { return 0; }
    int stop() override { return 0; }
    zelUInt32 timeScale(zelUInt32 esId) override { return esId == 3 ? 90000 : 0; }

private:
    static zel::config::params settings() {
        zel::config::params c;
        c.set("/streamCount", 1u);
        c.set("/uplink/streams/1/esid", 3u);
        c.set("/uplink/streams/1/encoder/type", "video");
        return c;
    }
};

class LiveRtpBench : public ::testing::Test {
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

    zelRTPSessionAddress createTo(std::vector<udpPeer*> peers, std::vector<zelInt32>& ids) {
        bool ok = false;
        auto session = std::make_unique<liveRtpSession>(
            services, "rtsp://h/didodozedovu/news", 3,
            zelRef<trackReader>(uplink.getVideoReader().get()), nullptr, ok);
        EXPECT_TRUE(ok);
        std::vector<zelLiveDestination> destinations;
        for (udpPeer* peer : peers) {
            zelLiveDestination d;
            d.transport.unicast = 1;
            d.transport.destination = "127.0.0.1";
            d.transport.clientPortFirst = peer->port();
            destinations.push_back(d);
        }
        return manager.createLiveSession(std::move(session), destinations, ids);
    }

    // One unit of `size` bytes at `time`, as the source hands it over.
    void put(zelUInt32 size, zelUInt64 time) {
        accessUnitPtr unit = uplink.getVideoReader()->getPool()->get(size);
        unit->setPayloadLength(size);
        unit->compositionTime = unit->decodingTime = time;
        unit->duration = 3600;
        uplink.getVideoReader()->putAccessUnit(unit);
    }

    // The RTP time stamps of the packets of one unit, or empty when none came.
    static std::vector<zelUInt32> unitFrom(udpPeer& peer, int timeoutMs = 2000) {
        std::vector<zelUInt32> stamps;
        std::vector<zelUInt8> packet;
        while (peer.receive(false, packet, stamps.empty() ? timeoutMs : 500)) {
            zelRTPHeader header;
            if (!zelRTPParseHeader(packet.data(), packet.size(), header))
                break;
            stamps.push_back(header.timestamp);
            if (header.marker)
                break;
        }
        return stamps;
    }

    zelSockMgrService networking{1, 0};
    zelRTPMgrService manager{1, 0};
    recordingRtspSide rtspSide;
    zelMediaServerServices services;
    sourcelessUplink uplink;
};

TEST_F(LiveRtpBench, SendsEachUnitToEveryActiveDestinationInAllItsFragments) {
    udpPeer first;
    udpPeer second;
    std::vector<zelInt32> ids;
    const zelRTPSessionAddress address = createTo({&first, &second}, ids);
    ASSERT_TRUE(address.isValid());
    EXPECT_EQ(address.service, 2); // numbered after the one worker
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_NE(ids[1], -1);
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);

    put(2000, 0); // two packets at 1460 bytes each
    const std::vector<zelUInt32> a = unitFrom(first);
    const std::vector<zelUInt32> b = unitFrom(second);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a, b);

    // Switched off, the second destination hears nothing until switched on again.
    ASSERT_EQ(manager.deactivateDestination(address, static_cast<zelUInt32>(ids[1])), 0);
    put(100, 3600);
    const std::vector<zelUInt32> c = unitFrom(first);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0] - a[0], 3600u);
    EXPECT_TRUE(unitFrom(second, 300).empty());
    ASSERT_EQ(manager.activateDestination(address, static_cast<zelUInt32>(ids[1])), 0);
    put(100, 7200);
    EXPECT_EQ(unitFrom(first).size(), 1u);
    EXPECT_EQ(unitFrom(second).size(), 1u);
}

TEST_F(LiveRtpBench, PausesAndRemovesWhileTheSourceIsSilent) {
    udpPeer peer;
    std::vector<zelInt32> ids;
    const zelRTPSessionAddress address = createTo({&peer}, ids);
    ASSERT_TRUE(address.isValid());
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);
    ASSERT_EQ(manager.pause(address), 0);
    put(100, 0);
    EXPECT_TRUE(unitFrom(peer, 400).empty());
    // Play goes on with the unit that came meanwhile.
    ASSERT_EQ(manager.play(address, zelRTPRange()), 0);
    EXPECT_EQ(unitFrom(peer).size(), 1u);

    // Nothing comes from the source now; the remove is handled anyway.
    ASSERT_EQ(manager.remove(address), 0);
    // The session's hold on the reader goes with it; the uplink's stays.
    trackReaderImplLive* const reader = uplink.getVideoReader().get();
    EXPECT_TRUE(waitFor([&] { return reader->getRefCount() == 1; }));
    manager.removeLiveService(address);
    EXPECT_EQ(manager.getLiveServiceCount(), 0u);
    EXPECT_EQ(manager.play(address, zelRTPRange()), -1);
}

TEST_F(LiveRtpBench, RefusesALiveSessionWhileNotStarted) {
    manager.shutdown();
    udpPeer peer;
    std::vector<zelInt32> ids;
    EXPECT_FALSE(createTo({&peer}, ids).isValid());
    EXPECT_EQ(ids, std::vector<zelInt32>{-1});
}

} // namespace
