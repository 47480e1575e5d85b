/*
 * Stress test of an RTP client's session lifetime against concurrent packet delivery. The main
 * thread takes fifty sessions in turn from creation through play and pause to destruction, while a
 * feeder thread keeps sending packets to the reference held in an atomic. That atomic is the only
 * link between the two loops, so a packet may reach a session before it plays, while it pauses or
 * after it is gone. One sink serves all the cycles, and the final check needs just one unit from
 * the whole run.
 */
#include "../RTPClientTestSupport.h"

#include "client2/delivery/rtpclient/zelClientRTPClient.h"
#include "client2/delivery/zelClientDeliveryConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rtpclienttest;
using zel::common::utils::inetAddress;

namespace {

// Sessions made, played, fed from another thread and destroyed, over and over, while a
// socket-thread stand-in keeps posting packets to whatever reference it last saw.
TEST(ClientRTPClientCycles, CreatesPlaysFeedsAndDestroysSessionsFiftyTimes) {
    recordingUserInterface ui;
    zelClientDeliveryConfig config(5.0f, 30, 10000, false);
    config.setOuterUserInterface(&ui);
    zelClientRTPClient client(2, nullptr, &config);
    ASSERT_EQ(client.start(nullptr), 0);

    std::atomic<zelUInt64> current{zelClientRTPClient::noSession};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        zelUInt16 seq = 0;
        while (!stop) {
            rtpPacket p;
            p.sequence = seq;
            p.timestamp = seq * 3000u;
            // The seed is the low byte of the sequence number, so payloads repeat after 256
            // numbers.
            p.payload = bytesOf(32, static_cast<zelUInt8>(seq));
            ++seq;
            if (seq % 2 == 0) {
                client.deliverPacket(current.load(), encode(p, true), true, inetAddress());
            } else {
                // Sometimes a few at once, as a read of the connection hands them on.
                std::vector<zelClientRTPDelivery> batch;
                batch.push_back({current.load(), encode(p, true), true});
                ++p.sequence;
                p.timestamp += 3000u;
                batch.push_back({current.load(), encode(p, true), true});
                client.deliverPackets(std::move(batch), inetAddress());
                ++seq;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    recordingSink sink;
    for (int cycle = 0; cycle < 50; ++cycle) {
        zelClientRTPSessionSetup setup;
        setup.prebuffer = 0.25f;
        zelUInt16 port = 0;
        const zelUInt64 reference = client.createSession(setup, port);
        ASSERT_NE(reference, zelClientRTPClient::noSession);
        zelClientRTPFormat format;
        // Must equal the payload type that rtpPacket carries by default.
        format.payloadType = 96;
        format.encodingName = "MP4V-ES";
        ASSERT_EQ(client.configureSession(reference, format), 0);
        client.getDeliveryStream(reference)->setSink(&sink);
        client.openConnection(reference);
        client.joinGroup(reference, 7);
        // Published before play, so packets can already arrive while play is being called.
        current = reference;
        client.play(reference, 0, 0, 0.0f, 0.0f, true);
        // Cycles 0, 5, 10 and so on to 45 play for 300 ms, the other forty for only 5 ms, which
        // leaves the feeder at most about 25 rounds at its 200 microsecond pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 5 == 0 ? 300 : 5));
        client.pause(reference);
        // The feeder may have loaded the old reference just before this store, so destroySession
        // can still overlap a delivery to it.
        current = zelClientRTPClient::noSession;
        ASSERT_EQ(client.destroySession(reference, 7), 0);
    }
    stop = true;
    // The feeder uses client, current and stop by reference, so it has to end before the reset and
    // before they go out of scope.
    feeder.join();
    client.resetAll();
    EXPECT_GT(sink.count(), 0u);
}

} // namespace
