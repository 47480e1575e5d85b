/*
 * Drives one delivery session against a scripted RTSP server through repeated rounds of attach,
 * channel add, play and detach. DESCRIBE is answered with a session description built from a movie
 * file, and PLAY with RTP packets placed right behind the response. After each request the test
 * waits for the observer's matching event, and only then reads results or goes on. Call ids keep
 * rising over all the rounds.
 */
#include "../../rtpclient/RTPClientTestSupport.h"
#include "../DeliveryTestSupport.h"

#include "client2/delivery/session/zelClientDeliverySession.h"
#include "m4ff/zelM4FFFile.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"

#include <gtest/gtest.h>

using namespace deliverytest;

namespace {

// Attach, set up, play (with units arriving on the connection's thread), detach: fifty times on
// one delivery session, so that the RTSP client, the RTP worker, the socket threads and the
// caller meet in every order.
TEST(DeliveryCycles, AttachesPlaysAndDetachesFiftyTimes) {
    bool ok = false;
    zelM4FFFile movieFile(std::string(KEMRO_TEST_DATA_DIR) + "/server/mp4_sp_aac_iods.mp4",
                          zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok);
    const zelM4FFSdpMovie movie(movieFile);
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    std::string sdp;
    description.getText(sdp);

    // The handler needs the server's url but is created before the server. It captures this
    // pointer by reference, and the pointer is set before the first attach can bring a request.
    scriptedServer* self = nullptr;
    scriptedServer server([&](const std::string& r, int) {
        const std::string method = methodOf(r);
        if (method == "DESCRIBE")
            return response(r, 200, "OK", "content-base: " + self->url("x.mp4/") + "\r\n", sdp);
        std::string answer = response(r, 200, "OK", "session: 99\r\n");
        if (method == "PLAY")
            for (zelUInt16 i = 0; i < 5; ++i) {
                rtpclienttest::rtpPacket p;
                p.sequence = i;
                // Packets 0 to 4 carry the timestamps 0, 1536, 3072, 4608 and 6144.
                p.timestamp = i * 1536u;
                p.payloadType = 97;
                p.payload = rtpclienttest::bytesOf(20, static_cast<zelUInt8>(i));
                const auto bytes = rtpclienttest::encode(p, true);
                answer.append(bytes.begin(), bytes.end());
            }
        return answer;
    });
    self = &server;
    recordingObserver observer;
    zelClientDeliveryConfig config(0.25f, 30, 10000, false);
    zelClientDeliverySession delivery(&observer, &config);
    rtpclienttest::recordingSink sink;
    zelUInt32 callId = 1;
    for (int cycle = 0; cycle < 50; ++cycle) {
        zelDmifAttachParams attach;
        attach.callId = callId++;
        attach.url = server.url("x.mp4").c_str();
        ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
        ASSERT_TRUE(observer.wait("attach"));
        ASSERT_EQ(attach.result, 0) << cycle;
        zelDmifChannelAddParams add;
        add.callId = callId++;
        add.entries.resize(2);
        add.entries[0].esId = 1;
        add.entries[1].esId = 2;
        ASSERT_EQ(delivery.channelAdd(&add), 0);
        ASSERT_TRUE(observer.wait("add"));
        ASSERT_EQ(add.entries[0].result, 0) << cycle;
        // Only the first entry's stream gets a sink, and it is set before PLAY so that no early
        // unit is missed.
        add.entries[0].stream->setSink(&sink);
        zelDmifChannelList play(callId++, 0, 0, 2);
        play.at(0)->esId = 1;
        play.at(0)->setText("PLAY");
        play.at(1)->esId = 2;
        play.at(1)->setText("PLAY");
        ASSERT_EQ(delivery.userCommand(&play), 0);
        ASSERT_TRUE(observer.wait("command"));
        // Rounds 0, 10, 20, 30 and 40 leave time for units to reach the sink. The others detach
        // after 5 ms, when delivery may still be under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 10 == 0 ? 400 : 5));
        zelDmifDetachParams detach;
        detach.callId = callId++;
        ASSERT_EQ(delivery.serviceDetach(&detach), 0);
        ASSERT_TRUE(observer.wait("detach"));
    }
    // One unit over all rounds is enough, because the short rounds may end before anything
    // arrives.
    EXPECT_GT(sink.count(), 0u);
}

} // namespace
