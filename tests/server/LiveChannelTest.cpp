// A live channel end to end, inside a network namespace the test makes: the
// simulated encoder board feeds the in-process server, which sends the
// board's units to a multicast group and to unicast destinations added to
// its sessions and announces the channel with SAP; our SAP listener and
// ffmpeg (on the announced description) are the receivers.

#include "NetworkNamespace.h"
#include "SimulatedBoard.h"
#include "runtime/zelMd5.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/mediaSvc/relaySocket.h"
#include "server/sap/sapListener.h"
#include "server/zelClientRTSPServer.h"
#include "server/zelLiveChannels.h"
#include "server/zelRTPMgrService.h"
#include "tests/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

using namespace std::chrono_literals;
using kemro::test::boardPacket;
using kemro::test::bytes;
using kemro::test::simulatedBoard;
using zel::common::utils::inetAddress;
using zel::common::utils::multicastDatagramSocket;

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;

// The announcements our listener hears, with their texts.
class announcements : public zel::sap::iSapListenerObserver {
public:
    void onAnnouncement(const zel::sap::sapKey& key, const char* text, zelUInt32 length,
                        zelUInt32) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back("new " + key.toString());
        m_texts[key.toString()] = std::string(text, length);
        m_changed.notify_all();
    }
    void onAnnouncementDeleted(const zel::sap::sapKey& key, zelUInt32) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back("deleted " + key.toString());
        m_changed.notify_all();
    }
    std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds within = 10s) {
        std::unique_lock<std::mutex> held(m_lock);
        m_changed.wait_for(held, within, [&] { return m_events.size() >= count; });
        return m_events;
    }
    std::string text(const std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_texts[key];
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::map<std::string, std::string> m_texts;
};

zel::config::params liveChannel(const std::string& boardAddress) {
    zel::config::params c;
    c.set("/channelType", "Veltra");
    c.set("/channelName", "news");
    c.set("/uplink/source/address", boardAddress);
    c.set("/scene/templateMp4FileName",
          dataDir + "/server/live/channelTemplateAV_CIFtoCIF_PAL.mp4");
    c.set("/streamCount", 2u);
    c.set("/uplink/streams/1/esid", 3u);
    c.set("/uplink/streams/1/encoder/type", "video");
    c.set("/uplink/streams/1/encoder/video/inputFormat", "PAL");
    c.set("/uplink/streams/2/esid", 4u);
    c.set("/uplink/streams/2/encoder/type", "audio");
    c.set("/uplink/streams/2/encoder/audio/sampleRate", 44100u);
    c.set("/uplink/streams/2/encoder/audio/channels", static_cast<zelUInt8>(1));
    c.set("/downlinks/count", 1u);
    c.set("/downlinks/1/type", "multicast");
    c.set("/downlinks/1/streams/count", 2u);
    c.set("/downlinks/1/streams/1/esid", 3u);
    c.set("/downlinks/1/streams/1/address", "239.1.2.3");
    c.set("/downlinks/1/streams/1/port", static_cast<zelUInt16>(50000));
    c.set("/downlinks/1/streams/1/ttl", static_cast<zelUInt8>(1));
    c.set("/downlinks/1/streams/1/interface", "127.0.0.1");
    c.set("/downlinks/1/streams/2/esid", 4u);
    c.set("/downlinks/1/streams/2/address", "239.1.2.3");
    c.set("/downlinks/1/streams/2/port", static_cast<zelUInt16>(50002));
    c.set("/downlinks/1/streams/2/interface", "127.0.0.1");
    c.set("/downlinks/1/sap/announce/enable", true);
    c.set("/downlinks/1/sap/announce/address", "224.2.127.254");
    c.set("/downlinks/1/sap/announce/interface", "127.0.0.1");
    c.set("/downlinks/1/sap/announce/period", 1u);
    return c;
}

// RTP packets of one port, as a receiver of the group or of a destination sees them.
struct rtpCount {
    std::size_t packets = 0;
    std::size_t markers = 0;
};

// Hands each RTP packet the socket receives for the time given to `take` with its header and
// bytes; what does not parse as RTP is passed over.
template <typename Take>
void receiveRtp(zel::common::utils::datagramSocket& socket, std::chrono::milliseconds during,
                Take take) {
    zel::sys::setNonBlocking(socket.getHandle(), true);
    std::vector<zelUInt8> buffer(65536);
    const auto end = std::chrono::steady_clock::now() + during;
    while (std::chrono::steady_clock::now() < end) {
        const long n = socket.receive(buffer.data(), buffer.size());
        if (n <= 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        zelRTPHeader header;
        if (zelRTPParseHeader(buffer.data(), static_cast<std::size_t>(n), header))
            take(header, buffer.data());
    }
}

rtpCount drain(zel::common::utils::datagramSocket& socket, std::chrono::milliseconds during) {
    rtpCount count;
    receiveRtp(socket, during, [&](const zelRTPHeader& header, const zelUInt8*) {
        ++count.packets;
        count.markers += header.marker ? 1 : 0;
    });
    return count;
}

// The video frames a receiver has got, read for the time given: RTP payloads
// joined up to each marker, each named by the index of the board's unit it
// equals (-1 for one the board never sent, as the tail of a frame whose start
// was read before).
std::vector<long> framesOf(zel::common::utils::datagramSocket& socket,
                           std::chrono::milliseconds during,
                           const std::map<std::string, std::size_t>& unitOf) {
    std::vector<long> frames;
    bytes frame;
    receiveRtp(socket, during, [&](const zelRTPHeader& header, const zelUInt8* packet) {
        const zelUInt8* payload = packet + header.payloadOffset;
        frame.insert(frame.end(), payload, payload + header.payloadLength);
        if (!header.marker)
            return;
        const auto found = unitOf.find(zelMd5Hex(frame.data(), frame.size()));
        frames.push_back(found == unitOf.end() ? -1 : static_cast<long>(found->second));
        frame.clear();
    });
    return frames;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> chunk;
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

TEST(LiveChannel, FansTheBoardOutToTheGroupAndItsDestinationsAndAnnouncesIt) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg, the receiver of the announced description, is not installed";
    kemro::test::networkNamespace space("live");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        const std::vector<bytes> units =
            kemro::test::m4vUnits(kemro::test::readFile(dataDir + "/vdec/mp4v_sp_176x144.m4v"));
        const std::vector<bytes> frames =
            kemro::test::aacFrames(kemro::test::readFile(dataDir + "/audio/aac_lc_44100_mono.aac"));
        ASSERT_GT(units.size(), 10u);
        simulatedBoard board("127.0.0.7");
        ASSERT_TRUE(board.ready()) << board.reason();

        announcements heard;
        zel::sap::sapListenerImpl listener(&heard);
        listener.setAddresses({inetAddress(9875, "224.2.127.254")}, 1);
        for (int i = 0; i < 100 && listener.getListening().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        multicastDatagramSocket group;
        ASSERT_EQ(group.bind(inetAddress(50000, "0.0.0.0")), 0);
        ASSERT_EQ(group.join(inetAddress(50000, "239.1.2.3"), "127.0.0.1"), 0);

        zelClientRTSPServer server;
        ASSERT_TRUE(server.create(0));
        ASSERT_TRUE(server.start());

        // The probe's connection, then the stream: units paced at 25 per
        // second (audio between them) until the board falls silent.
        board.serve([&](zel::mediaSvc::relaySocket& c) {
            boardPacket first;
            first.payload = units[0];
            simulatedBoard::send(c, first);
            simulatedBoard::waitForClose(c);
        });
        std::atomic<bool> silent{false};
        board.serve([&](zel::mediaSvc::relaySocket& c) {
            for (std::size_t i = 0; !silent; ++i) {
                boardPacket video;
                video.payload = units[i % units.size()];
                video.stamp = static_cast<uint32_t>(i * 3600);
                video.flags = i % units.size() == 0 ? 0x10 : 0;
                boardPacket audio;
                audio.video = false;
                audio.payload = frames[i % frames.size()];
                audio.stamp = static_cast<uint32_t>(i * 3600);
                if (!simulatedBoard::send(c, video) || !simulatedBoard::send(c, audio))
                    return;
                std::this_thread::sleep_for(40ms);
            }
            simulatedBoard::waitForClose(c);
        });
        zelUInt32 channel = 0;
        ASSERT_EQ(server.mediaManager()->addChannel(liveChannel(board.address()), channel), 0);
        EXPECT_TRUE(server.mediaManager()->isChannel(channel));

        // RTSP clients do not join a live channel.
        {
            zel::mediaSvc::tcpSocket rtsp;
            const std::string at = "127.0.0.1:" + std::to_string(server.getPort());
            ASSERT_EQ(rtsp.open("", at, true), 0);
            const std::string setup = "SETUP rtsp://" + at +
                                      "/didodozedovu/news/group1/trackid=3 RTSP/1.0\r\nCSeq: 1\r\n"
                                      "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n\r\n";
            ASSERT_EQ(rtsp.send(setup.data(), setup.size()), static_cast<long>(setup.size()));
            char answer[64] = {};
            std::size_t size = sizeof answer - 1;
            rtsp.receive(answer, size);
            EXPECT_EQ(std::string(answer).rfind("RTSP/1.0 503", 0), 0u) << answer;
        }

        // Two unicast destinations join the video session.
        const auto sessions = server.liveChannels()->sessionsOf(channel);
        ASSERT_EQ(sessions.size(), 2u);
        EXPECT_EQ(sessions[0].first, 3u);
        serverTest::udpPeer first;
        serverTest::udpPeer second;
        std::vector<zelUInt32> ids;
        for (serverTest::udpPeer* peer : {&first, &second}) {
            zelLiveDestination destination;
            destination.transport.unicast = 1;
            destination.transport.destination = "127.0.0.1";
            destination.transport.clientPortFirst = peer->port();
            const zelInt32 id =
                server.rtpManager()->addLiveDestination(sessions[0].second, destination);
            ASSERT_NE(id, -1);
            ids.push_back(static_cast<zelUInt32>(id));
            server.rtpManager()->activateDestination(sessions[0].second, ids.back());
        }
        // Each receiver gets every unit, whole and in order: what a second
        // leaves queued at each (about 25 units) is read back.
        std::map<std::string, std::size_t> unitOf;
        for (std::size_t i = 0; i < units.size(); ++i)
            unitOf.emplace(zelMd5Hex(units[i].data(), units[i].size()), i);
        std::this_thread::sleep_for(200ms);
        zel::common::utils::datagramSocket* const receivers[] = {&group, &first.rtpSocket(),
                                                                 &second.rtpSocket()};
        for (auto* socket : receivers)
            drain(*socket, 10ms);
        std::this_thread::sleep_for(1s);
        const char* const names[] = {"group", "first destination", "second destination"};
        int named = 0;
        for (auto* socket : receivers) {
            SCOPED_TRACE(names[named++]);
            std::vector<long> frames = framesOf(*socket, 100ms, unitOf);
            if (!frames.empty())
                frames.erase(frames.begin()); // its start may have been read with the backlog
            EXPECT_GE(frames.size(), 10u);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_NE(frames[i], -1) << i;
                if (i > 0 && frames[i - 1] >= 0) {
                    EXPECT_EQ(frames[i], static_cast<long>((frames[i - 1] + 1) % units.size()))
                        << i;
                }
            }
        }

        // Our listener lists the announcement; ffmpeg receives the group's
        // video from the announced description, frame by frame, in order.
        const std::vector<std::string> events = heard.waitFor(1);
        ASSERT_FALSE(events.empty());
        const std::string key = events[0].substr(4);
        const std::string sdp = heard.text(key);
        EXPECT_NE(sdp.find("s=news\r\n"), std::string::npos) << sdp;
        EXPECT_NE(sdp.find("c=IN IP4 239.1.2.3"), std::string::npos) << sdp;
        char folder[] = "/tmp/kemro-live-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        const std::string sdpPath = std::string(folder) + "/news.sdp";
        std::ofstream(sdpPath) << sdp;
        const std::string framemd5 =
            run("timeout 60 ffmpeg -hide_banner -loglevel error -protocol_whitelist file,udp,rtp "
                "-i " +
                sdpPath + " -map 0:v -c copy -frames:v 20 -f framemd5 - 2>&1");
        std::system((std::string("rm -rf ") + folder).c_str());
        std::vector<std::size_t> received;
        std::istringstream lines(framemd5);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] < '0' || line[0] > '9')
                continue; // comments, and what ffmpeg says about the stream
            // stream, dts, pts, duration, size, hash[, side data]
            std::istringstream fields(line);
            std::string hash;
            for (int field = 0; field < 6; ++field)
                std::getline(fields, hash, ',');
            const std::string trimmed = hash.substr(hash.find_first_not_of(' '));
            const auto found = unitOf.find(trimmed);
            ASSERT_NE(found, unitOf.end()) << "a frame the board never sent: " << line << "\n"
                                           << framemd5;
            received.push_back(found->second);
        }
        EXPECT_EQ(received.size(), 20u) << framemd5;
        for (std::size_t i = 1; i < received.size(); ++i)
            EXPECT_EQ(received[i], (received[i - 1] + 1) % units.size()) << framemd5;

        // Switched off, a destination hears nothing until switched on again.
        server.rtpManager()->deactivateDestination(sessions[0].second, ids[1]);
        std::this_thread::sleep_for(200ms);
        drain(second.rtpSocket(), 100ms);
        const rtpCount stillFirst = drain(first.rtpSocket(), 500ms);
        EXPECT_GT(stillFirst.packets, 0u);
        EXPECT_EQ(drain(second.rtpSocket(), 10ms).packets, 0u);
        server.rtpManager()->activateDestination(sessions[0].second, ids[1]);
        EXPECT_GT(drain(second.rtpSocket(), 500ms).packets, 0u);

        // The board falls silent; stopping the channel still ends its streams
        // at once and withdraws its announcement.
        silent = true;
        std::this_thread::sleep_for(300ms);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(server.mediaManager()->removeChannel(channel), 0);
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_LT(took, 10s); // a second or so; far more means a stream waited for the board
        EXPECT_EQ(server.rtpManager()->getLiveServiceCount(), 0u);
        const std::vector<std::string> after = heard.waitFor(events.size() + 1);
        EXPECT_EQ(after.back(), "deleted " + key);
        drain(group, 200ms);
        EXPECT_EQ(drain(group, 300ms).packets, 0u);
        server.stop();
    })) << "the namespace could not be entered";
}

} // namespace
