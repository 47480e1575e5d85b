#include "RTPClientTestSupport.h"

#include "client2/delivery/rtpclient/zelClientRTPClient.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace rtpclienttest;
using namespace zel::common::utils;

namespace {

template <typename Predicate> bool waitFor(Predicate done, int ms = 5000) {
    for (int i = 0; i < ms / 10 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A loopback socket on a free even port, with its odd neighbour for RTCP.
bool bindPair(datagramSocket& rtp, datagramSocket& rtcp, zelUInt16& port) {
    for (port = 33000; port < 34000; port += 2)
        if (rtp.bind(inetAddress(port, "127.0.0.1")) == 0) {
            if (rtcp.bind(inetAddress(static_cast<zelUInt16>(port + 1), "127.0.0.1")) == 0)
                return true;
            rtp.close();
        }
    return false;
}

struct clientFixture {
    clientFixture() : config(5.0f, 30, 10000, false), networking(2, 0) {
        config.setOuterUserInterface(&ui);
        EXPECT_EQ(networking.start(nullptr), 0);
        client = std::make_unique<zelClientRTPClient>(1, &networking, &config);
        EXPECT_EQ(client->start(nullptr), 0);
    }
    ~clientFixture() {
        client.reset();
        networking.shutdown();
    }
    recordingUserInterface ui;
    zelClientDeliveryConfig config;
    zelSockMgrService networking;
    std::unique_ptr<zelClientRTPClient> client;
};

TEST(ClientRTPClient, TakesRTPOverUDPOnlyFromTheServersPortAndOneSourceAndShrugsOffEmptyDatagrams) {
    clientFixture f;
    datagramSocket server;
    datagramSocket serverRtcp;
    zelUInt16 serverPort = 0;
    ASSERT_TRUE(bindPair(server, serverRtcp, serverPort));

    zelClientRTPSessionSetup setup;
    setup.transport = zelClientRTPTransport::udp;
    setup.prebuffer = 0.25f;
    setup.bindAddress = "127.0.0.1";
    zelUInt16 clientPort = 0;
    const zelUInt64 reference = f.client->createSession(setup, clientPort);
    ASSERT_NE(reference, zelClientRTPClient::noSession);
    EXPECT_EQ(clientPort % 2, 0);
    EXPECT_GE(clientPort, 6000);
    zelClientRTPFormat format;
    format.payloadType = 96;
    format.encodingName = "MP4V-ES";
    format.streamEnd = 0.2;
    ASSERT_EQ(f.client->configureSession(reference, format), 0);
    ASSERT_EQ(f.client->connectSession(reference, "127.0.0.1", serverPort), 0);
    recordingSink sink;
    zelDeliveryStream* stream = f.client->getDeliveryStream(reference);
    ASSERT_NE(stream, nullptr);
    stream->setSink(&sink);
    ASSERT_EQ(f.client->openConnection(reference), 0);
    ASSERT_EQ(f.client->play(reference, 0, 0, 0.0f, 0.2f, true), 0);

    const inetAddress client(clientPort, "127.0.0.1");
    auto sendFrom = [&](datagramSocket& from, const rtpPacket& p) {
        const auto bytes = encode(p, false);
        ASSERT_EQ(from.sendTo(bytes.data(), bytes.size(), client), static_cast<long>(bytes.size()));
    };
    ASSERT_EQ(server.sendTo("", 0, client), 0);
    datagramSocket intruder;
    ASSERT_EQ(intruder.bind(inetAddress(0, "127.0.0.1")), 0);
    rtpPacket p;
    p.payload = bytesOf(40, 0xee);
    sendFrom(intruder, p); // the right source, the wrong port: never locks anything
    for (zelUInt16 i = 0; i < 3; ++i) {
        p.sequence = i;
        p.timestamp = i * 9000u;
        p.payload = bytesOf(40, static_cast<zelUInt8>(i));
        sendFrom(server, p);
        if (i == 1) {
            rtpPacket other = p;
            other.ssrc = 0x55555555;
            other.sequence = 7;
            sendFrom(server, other);
        }
    }
    ASSERT_TRUE(waitFor([&] { return sink.count() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> guard(sink.lock);
    ASSERT_EQ(sink.units.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.units[i].bytes, bytesOf(40, static_cast<zelUInt8>(i)));
        EXPECT_EQ(sink.units[i].flags, 0u);
        EXPECT_EQ(sink.units[i].time.decodingTime, static_cast<zelInt64>(i) * 100);
    }
    EXPECT_TRUE(f.ui.logged("not from the server"));
    EXPECT_TRUE(f.ui.logged("different from original SSRC"));

    EXPECT_EQ(f.client->destroySession(reference, 0), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(f.client->destroySession(reference, 0), -1);
    EXPECT_EQ(f.client->play(reference, 0, 0, 0.0f, 0.0f, true), 0)
        << "posted; the worker drops it";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
        << "a stale reference is answered at once";
}

TEST(ClientRTPClient, GivesASecondSessionToTheLessLoadedWorker) {
    recordingUserInterface ui;
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    config.setOuterUserInterface(&ui);
    zelClientRTPClient client(2, nullptr, &config);
    ASSERT_EQ(client.start(nullptr), 0);
    zelClientRTPSessionSetup setup;
    zelUInt16 port = 0;
    const zelUInt64 first = client.createSession(setup, port);
    const zelUInt64 second = client.createSession(setup, port);
    const zelUInt64 third = client.createSession(setup, port);
    EXPECT_EQ(first >> 32, 1u);
    EXPECT_EQ(second >> 32, 2u);
    EXPECT_EQ(third >> 32, 1u);
    EXPECT_EQ(client.destroySession(first, 0), 0);
    EXPECT_EQ(client.getDeliveryStream(first), nullptr);
    EXPECT_NE(client.getDeliveryStream(second), nullptr);
    EXPECT_EQ(client.destroySession(zelClientRTPClient::noSession, 0), -1);
}

TEST(ClientRTPClient, DropsEveryPacketWhenTheConfigurationSaysSo) {
    recordingUserInterface ui;
    zelClientDeliveryConfig config(5.0f, 30, 10000, true);
    config.setOuterUserInterface(&ui);
    zelClientRTPClient client(1, nullptr, &config);
    ASSERT_EQ(client.start(nullptr), 0);
    zelClientRTPSessionSetup setup;
    setup.prebuffer = 0.25f;
    zelUInt16 port = 0;
    const zelUInt64 reference = client.createSession(setup, port);
    recordingSink sink;
    client.getDeliveryStream(reference)->setSink(&sink);
    client.play(reference, 0, 0, 0.0f, 0.0f, true);
    rtpPacket p;
    p.payload = bytesOf(10, 1);
    client.deliverPacket(reference, encode(p, true), true, inetAddress());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(sink.count(), 0u);
}

} // namespace
