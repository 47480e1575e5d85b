/*
 * Runs the RTP client once over loopback UDP sockets and otherwise with packets handed straight to
 * it, and looks at what reaches the sessions' sinks. Creating a session yields the reference that
 * later calls take; where units are expected the session then gets a format, a sink, an opened
 * connection and a play before its packets come. Posted work is done on worker threads, so the
 * tests poll or sleep before they judge a sink. The upper 32 bits of a reference carry the number
 * of the worker that has the session.
 */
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

// Polls about every 10 ms, so 5000 allows up to 500 sleeps. The predicate is asked once more after
// the last sleep, so a condition met just then still counts; it must therefore bear being called
// repeatedly.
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
            // The RTP socket has to let go of its port before the loop binds it to the next one,
            // two higher, so that both sockets always end up as neighbours.
            rtp.close();
        }
    return false;
}

// The client gets plain pointers to the networking and the config, and the config one to the user
// interface. Declaring the user interface first makes it outlive both. The constructor checks with
// EXPECT because the fatal ASSERT macros cannot be used in one.
struct clientFixture {
    clientFixture() : config(5.0f, 30, 10000, false), networking(2, 0) {
        config.setOuterUserInterface(&ui);
        EXPECT_EQ(networking.start(nullptr), 0);
        client = std::make_unique<zelClientRTPClient>(1, &networking, &config);
        EXPECT_EQ(client->start(nullptr), 0);
    }
    ~clientFixture() {
        // The client goes while the networking it points to is still running; left to the members'
        // own destruction, it would go only after the shutdown.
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
    // By RTP convention the data port is even and the odd one above it is for RTCP.
    EXPECT_EQ(clientPort % 2, 0);
    EXPECT_GE(clientPort, 6000);
    zelClientRTPFormat format;
    format.payloadType = 96;
    format.encodingName = "MP4V-ES";
    // The last of the three packets has timestamp 18000, which at 9000 ticks per 100 ms is 0.2 s,
    // the end given here.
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
    // An ASSERT in here leaves only the lambda: a failed send marks the test as failed but the
    // test goes on.
    auto sendFrom = [&](datagramSocket& from, const rtpPacket& p) {
        const auto bytes = encode(p, false);
        ASSERT_EQ(from.sendTo(bytes.data(), bytes.size(), client), static_cast<long>(bytes.size()));
    };
    // A datagram of no bytes is valid in UDP and does not mean the end of anything; the units that
    // arrive later show that reception went on after it.
    ASSERT_EQ(server.sendTo("", 0, client), 0);
    datagramSocket intruder;
    ASSERT_EQ(intruder.bind(inetAddress(0, "127.0.0.1")), 0);
    rtpPacket p;
    p.payload = bytesOf(40, 0xee);
    // It is sent ahead of the server's packets and has the same SSRC as they do, so only the port
    // it comes from tells it apart.
    sendFrom(intruder, p); // the right source, the wrong port: never locks anything
    for (zelUInt16 i = 0; i < 3; ++i) {
        p.sequence = i;
        p.timestamp = i * 9000u;
        p.payload = bytesOf(40, static_cast<zelUInt8>(i));
        sendFrom(server, p);
        if (i == 1) {
            // Comes from the server's own port once two of its packets are out, so here only the
            // SSRC differs. Its payload is that of unit 1, and letting it through would show as a
            // fourth unit.
            rtpPacket other = p;
            other.ssrc = 0x55555555;
            other.sequence = 7;
            sendFrom(server, other);
        }
    }
    ASSERT_TRUE(waitFor([&] { return sink.count() == 3; }));
    // Three units are already there; the extra wait gives a wrongly accepted packet time to appear
    // before the exact count is checked.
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
    // Taken after the first destroy, so that only the two calls with the stale reference are
    // timed.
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
    // With one session on each worker the load is equal, and the third goes to worker 1 again.
    EXPECT_EQ(third >> 32, 1u);
    EXPECT_EQ(client.destroySession(first, 0), 0);
    EXPECT_EQ(client.getDeliveryStream(first), nullptr);
    EXPECT_NE(client.getDeliveryStream(second), nullptr);
    EXPECT_EQ(client.destroySession(zelClientRTPClient::noSession, 0), -1);
}

// Packets that came together reach each worker in one message, however many there are, and each
// session sees its own in the order they came.
TEST(ClientRTPClient, HandsPacketsThatCameTogetherToEachWorkerInOneMessageInTheirOrder) {
    recordingUserInterface ui;
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    config.setOuterUserInterface(&ui);
    zelClientRTPClient client(2, nullptr, &config);
    ASSERT_EQ(client.start(nullptr), 0);
    // 1/16 s apart, so that the last one's time is exact as the stream's end.
    constexpr zelUInt16 perSession = 32;
    // 5625 ticks, a whole number. The last packet, number 31, has timestamp 174375, which is
    // 1.9375 s, the same as 31 / 16 and exact in a float.
    constexpr zelUInt32 step = 90000 / 16;
    constexpr float streamEnd = (perSession - 1) / 16.0f;
    zelUInt64 references[2] = {};
    recordingSink sinks[2];
    for (int i = 0; i < 2; ++i) {
        zelClientRTPSessionSetup setup;
        setup.prebuffer = 0.25f;
        zelUInt16 port = 0;
        references[i] = client.createSession(setup, port);
        ASSERT_NE(references[i], zelClientRTPClient::noSession);
        zelClientRTPFormat format;
        format.payloadType = 96;
        format.encodingName = "MP4V-ES";
        format.streamEnd = streamEnd;
        ASSERT_EQ(client.configureSession(references[i], format), 0);
        client.getDeliveryStream(references[i])->setSink(&sinks[i]);
        ASSERT_EQ(client.openConnection(references[i]), 0);
        ASSERT_EQ(client.play(references[i], 0, 0, 0.0f, streamEnd, true), 0);
    }
    // The message counts below rely on this: with both sessions on one worker, its count would
    // include the open and play of both.
    ASSERT_NE(references[0] >> 32, references[1] >> 32) << "one session on each worker";
    std::shared_ptr<zelClientRTPService> workers[2];
    // Both counts must stand at 2 before the batch is sent, so that any further message can only
    // come from the batch. Creating and configuring a session do not add to the count.
    for (int i = 0; i < 2; ++i) {
        workers[i] = client.getService(static_cast<int>(references[i] >> 32));
        ASSERT_NE(workers[i], nullptr);
        // The open and the play.
        ASSERT_TRUE(waitFor([&] { return workers[i]->getMessagesTaken() == 2; }));
    }

    // Interleaved as they would come on one connection: the two sessions' packets in turn.
    std::vector<zelClientRTPDelivery> batch;
    for (zelUInt16 n = 0; n < perSession; ++n)
        for (int i = 0; i < 2; ++i) {
            rtpPacket p;
            p.sequence = n;
            p.timestamp = n * step;
            // Each of the 64 packets has its own fill value, for example 11 for packet 5 of
            // session 1, so a unit in the wrong session or out of order is noticed.
            p.payload = bytesOf(24, static_cast<zelUInt8>(n * 2 + i));
            batch.push_back({references[i], encode(p, true), true});
        }
    ASSERT_EQ(client.deliverPackets(std::move(batch), inetAddress()), 0);

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitFor([&] { return sinks[i].count() == perSession; }, 15000))
            << "session " << i << " got " << sinks[i].count();
        // The open, the play and the batch make 3; its 32 packets posted one by one would have
        // made 34.
        EXPECT_EQ(workers[i]->getMessagesTaken(), 3u) << "one hand-over for the whole batch";
        std::lock_guard<std::mutex> guard(sinks[i].lock);
        for (zelUInt16 n = 0; n < perSession; ++n) {
            EXPECT_EQ(sinks[i].units[n].bytes, bytesOf(24, static_cast<zelUInt8>(n * 2 + i)))
                << "unit " << n << " of session " << i;
            EXPECT_EQ(sinks[i].units[n].flags, 0u);
        }
    }
    // The sinks are declared after the client and are destroyed before it, so the sessions that
    // point to them are ended first.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(client.destroySession(references[i], 0), 0);
}

// The last argument of the config is true here and false in the other tests. One packet goes in by
// itself and one in a batch, as both ways in have to obey the setting.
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
    std::vector<zelClientRTPDelivery> batch;
    p.sequence = 1;
    batch.push_back({reference, encode(p, true), true});
    // Dropping is not reported as a failure: the caller still gets 0.
    EXPECT_EQ(client.deliverPackets(std::move(batch), inetAddress()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(sink.count(), 0u);
}

} // namespace
