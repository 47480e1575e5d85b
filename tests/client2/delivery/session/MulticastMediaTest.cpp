// A description whose media names its own multicast group: the stream is set up without RTSP,
// its group joined at PLAY and left at PAUSE. Runs in a network namespace of its own, so that
// the group's datagrams stay on this host (skipped where none can be made).

#include "DeliveryTestSupport.h"
#include "NetworkNamespace.h"

#include "client2/delivery/session/zelClientDeliverySession.h"
#include "common/utils/sockets.h"
#include "m4ff/zelM4FFFile.h"
#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace deliverytest;
using zel::common::utils::datagramSocket;
using zel::common::utils::inetAddress;

namespace {

const char* const groupText = "239.255.77.42";
constexpr zelUInt16 groupPort = 35006;

// Whether this thread's network namespace has joined the group on some interface.
bool joined() {
    std::ifstream table("/proc/thread-self/net/igmp");
    std::string word;
    // The kernel prints the group's four bytes as one hexadecimal word in host order.
    while (table >> word)
        if (word == "2A4DFFEF" || word == "EFFF4D2A")
            return true;
    return false;
}

template <typename Predicate> bool within(int milliseconds, Predicate done) {
    for (int i = 0; i < milliseconds / 10 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class countingSink : public zelSlInputSession {
public:
    int onPacket(std::unique_ptr<zelUInt8[]>, zelUInt32, const zelDeliveryTimeRecord&,
                 zelUInt32) override {
        ++units;
        return 0;
    }
    std::atomic<int> units{0};
};

// One MPEG-4 visual unit per packet, 25 a second, sent to the group while it runs.
class groupSender {
public:
    groupSender() {
        m_socket.bind(inetAddress(0, "127.0.0.1"));
        m_socket.setMulticastInterface("127.0.0.1");
        m_thread = std::thread([this] {
            const inetAddress group(groupPort, groupText);
            for (zelUInt16 n = 0; !m_stop; ++n) {
                std::vector<zelUInt8> packet = {0x80, 0x80 | 97, zelUInt8(n >> 8), zelUInt8(n)};
                const zelUInt32 ts = n * 3600u;
                for (int shift = 24; shift >= 0; shift -= 8)
                    packet.push_back(zelUInt8(ts >> shift));
                packet.insert(packet.end(), {0x11, 0x22, 0x33, 0x44});
                packet.insert(packet.end(), {0, 0, 1, 0xb6, zelUInt8(n == 0 ? 0x00 : 0x40)});
                packet.resize(packet.size() + 40, zelUInt8(n));
                m_socket.sendTo(packet.data(), packet.size(), group);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    ~groupSender() {
        m_stop = true;
        m_thread.join();
    }

private:
    datagramSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Our server's description of the test file, its video alone on the group.
std::string describedGroup() {
    bool ok = false;
    zelM4FFFile movieFile(std::string(KEMRO_TEST_DATA_DIR) + "/server/mp4_sp_aac_iods.mp4",
                          zelM4FFFile::openExisting, ok);
    if (!ok)
        return std::string();
    const zelM4FFSdpMovie movie(movieFile);
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    std::string sdp;
    description.getText(sdp);
    const std::size_t audio = sdp.find("m=audio");
    const std::size_t video = sdp.find("m=video");
    if (audio == std::string::npos || video == std::string::npos || audio > video)
        return std::string();
    sdp.erase(audio, video - audio);
    const std::string port = "m=video " + std::to_string(groupPort);
    sdp.replace(sdp.find("m=video 0"), 9, port);
    const std::size_t connection = sdp.find("c=IN IP4 0.0.0.0", sdp.find(port));
    // The description's grammar takes the address without a TTL.
    sdp.replace(connection, 16, std::string("c=IN IP4 ") + groupText);
    Base64Coder coder;
    coder.encode(reinterpret_cast<const zelUInt8*>(sdp.data()), static_cast<zelUInt32>(sdp.size()));
    return std::string("data:application/sdp;base64,") + coder.getEncoded();
}

TEST(MulticastMedia, IsSetUpWithoutRtspJoinedAtPlayAndLeftAtPause) {
    const kemro::test::networkNamespace space("deliv");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    const std::string url = describedGroup();
    ASSERT_FALSE(url.empty());
    const bool entered = space.enter([&] {
        recordingObserver observer;
        const zelClientDeliveryConfig config(0.25f, 10, 10000, false);
        zelClientDeliverySession delivery(&observer, &config);
        zelDmifAttachParams attach;
        attach.url = url.c_str();
        ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
        ASSERT_TRUE(observer.wait("attach"));
        ASSERT_EQ(attach.result, 0);
        ASSERT_EQ(attach.streams.size(), 1u);
        ASSERT_EQ(attach.streams[0]->esId, 1u);

        zelDmifChannelAddParams add;
        add.entries.resize(1);
        add.entries[0].esId = 1;
        add.entries[0].url = attach.url;
        ASSERT_EQ(delivery.channelAdd(&add), 0);
        ASSERT_TRUE(observer.wait("add"));
        ASSERT_EQ(add.entries[0].result, 0);
        countingSink sink;
        add.entries[0].stream->setSink(&sink);
        EXPECT_FALSE(joined()) << "set up, not yet played";

        groupSender sender;
        zelDmifChannelList play(2, 0, 0, 1);
        play.at(0)->esId = 1;
        play.at(0)->setText("PLAY");
        ASSERT_EQ(delivery.userCommand(&play), 0);
        ASSERT_TRUE(observer.wait("command"));
        EXPECT_EQ(play.at(0)->result, 0);
        EXPECT_TRUE(within(5000, joined));
        EXPECT_TRUE(within(5000, [&] { return sink.units >= 5; })) << sink.units;

        zelDmifChannelList pause(3, 0, 0, 1);
        pause.at(0)->esId = 1;
        pause.at(0)->setText("PAUSE");
        ASSERT_EQ(delivery.userCommand(&pause), 0);
        ASSERT_TRUE(observer.wait("command"));
        EXPECT_TRUE(within(5000, [] { return !joined(); }));

        zelDmifDetachParams detach;
        ASSERT_EQ(delivery.serviceDetach(&detach), 0);
        ASSERT_TRUE(observer.wait("detach"));
    });
    EXPECT_TRUE(entered);
}

} // namespace
