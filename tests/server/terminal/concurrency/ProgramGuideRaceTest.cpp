// Announcements arriving while form commands change the listen addresses:
// the listener's thread reports into the guide while the guide's callers
// reconfigure the listener, and neither may wait for the other.

#include "NetworkNamespace.h"
#include "common/utils/sockets.h"
#include "server/httpsvr/zelHTTPMessage.h"
#include "server/terminal/receiverHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

using zel::common::utils::inetAddress;

namespace {

// Only the session name depends on n, so two calls with the same n give byte-identical
// descriptions. The bound of 300 entries at the end of the test rests on this.
std::string ismaSdp(int n) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=session " + std::to_string(n) +
           "\r\nt=0 0\r\na=ISMA-compliance:1,1.0,1\r\nm=video 0 RTP/AVP 97\r\n"
           "a=rtpmap:97 MP4V-ES/90000\r\na=control:trackID=3\r\na=mpeg4-esid:3\r\n";
}

std::vector<zelUInt8> datagram(zelUInt8 flags, zelUInt16 hash, const std::string& sdp) {
    std::vector<zelUInt8> out = {flags, 0, static_cast<zelUInt8>(hash >> 8),
                                 static_cast<zelUInt8>(hash), 127, 0, 0, 1};
    // The payload type ends in a NUL. It is appended as a char because a NUL written inside the
    // literal would be lost in the conversion to std::string.
    const std::string type = std::string("application/sdp") + '\0';
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), sdp.begin(), sdp.end());
    return out;
}

void post(zel::terminal::receiverHttpServer& guide, const std::string& body) {
    const std::string head = "POST /programGuide HTTP/1.1\r\n\r\n";
    auto request = parseHTTPMessage(head.data(), head.data() + head.size());
    request->setBody(body);
    std::ostringstream page;
    guide.handleRequest("/programGuide", request.get(), page);
}

} // namespace

TEST(ProgramGuideRace, AnnouncementsRacingFormPostsEndWithoutDeadlock) {
    kemro::test::networkNamespace space("race");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        // The guide and both threads are created inside the namespace, because a thread inherits
        // the network namespace of the one that starts it.
        zel::terminal::receiverHttpServer guide;
        post(guide, "addSapListenAddress=224.2.127.254");
        std::atomic<bool> done{false};
        std::thread announcer([&] {
            zel::common::utils::datagramSocket peer;
            peer.setMulticastInterface("127.0.0.1");
            for (int n = 0; !done; n = (n + 1) % 2000) {
                // Every seventh packet has SAP's deletion bit, 0x04, set. As 7 does not divide
                // 300, the same identifier gets both kinds: 7 is deleted at n = 6 and announced at
                // n = 306.
                const auto bytes = datagram(n % 7 == 6 ? 0x24 : 0x20,
                                            static_cast<zelUInt16>(n % 300 + 1), ismaSdp(n % 300));
                peer.sendTo(bytes.data(), bytes.size(), inetAddress(9875, "224.2.127.254"));
                if (n % 50 == 0)
                    std::this_thread::yield();
            }
        });
        std::thread reader([&] {
            while (!done) {
                guide.isInProgramGuide("data:application/sdp;base64,dj0w");
                std::ostringstream page;
                zelHTTPMessage request;
                guide.handleRequest("/programGuide", &request, page);
            }
        });
        for (int round = 0; round < 200; ++round) {
            switch (round % 4) {
            case 0: post(guide, "resetProgramGuide=Reset"); break;
            case 1: post(guide, "addSapListenAddress=224.2.127.253"); break;
            case 2: post(guide, "removeSapListenAddress=224.2.127.253"); break;
            default: std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Both loops run until this is set, so it must come before the joins. A deadlock shows as
        // a test that hangs in a post or a join, not as a failed expectation.
        done = true;
        announcer.join();
        reader.join();
        EXPECT_LE(guide.getEntryCount(), 300u);
    })) << "the namespace could not be entered";
}
