#include "server/zelClientRTSPServer.h"

#include "common/utils/sockets.h"
#include "common/utils/zelSocketApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

// One client over a real connection: requests in order, interleaved media read and dropped.
class client {
public:
    explicit client(zelUInt16 port) { m_ok = m_socket.connect(inetAddress(port, "127.0.0.1")) == 0; }

    // The status of the answer, 0 when none came.
    int request(const std::string& method, const std::string& uri, const std::string& headers,
                std::string* head = nullptr) {
        const std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " +
                                 std::to_string(++m_cseq) + "\r\n" + headers + "\r\n";
        if (m_socket.send(text.data(), text.size()) != static_cast<long>(text.size()))
            return 0;
        for (;;) {
            while (m_in.size() >= 4 && m_in[0] == '$') {
                const std::size_t length = (static_cast<unsigned char>(m_in[2]) << 8) |
                                           static_cast<unsigned char>(m_in[3]);
                if (m_in.size() < 4 + length)
                    break;
                m_in.erase(0, 4 + length);
            }
            const std::size_t end = m_in.find("\r\n\r\n");
            if (!m_in.empty() && m_in[0] != '$' && end != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = m_in.find("content-length: ");
                if (at != std::string::npos && at < end)
                    length = std::strtoul(m_in.c_str() + at + 16, nullptr, 10);
                if (m_in.size() >= end + 4 + length) {
                    const std::string answer = m_in.substr(0, end + 4 + length);
                    m_in.erase(0, end + 4 + length);
                    if (head)
                        *head = answer;
                    return std::atoi(answer.c_str() + 9);
                }
            }
            zel::sys::pollEntry entry{m_socket.getHandle(), zel::sys::pollRead, 0};
            if (zel::sys::pollSockets(&entry, 1, 10000) <= 0)
                return 0;
            char buffer[16384];
            const long got = m_socket.receive(buffer, sizeof buffer);
            if (got <= 0)
                return 0;
            m_in.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void receiverReport() {
        const unsigned char frame[] = {'$', 1, 0, 8, 0x80, 201, 0, 1, 1, 2, 3, 4};
        m_socket.send(frame, sizeof frame);
    }

    bool ok() const { return m_ok; }

private:
    streamSocket m_socket;
    std::string m_in;
    int m_cseq = 0;
    bool m_ok = false;
};

// The id of an answer's session header (std::regex keeps a locale cache that races).
std::string sessionOf(const std::string& head) {
    const std::size_t at = head.find("session: ");
    if (at == std::string::npos)
        return std::string();
    const std::size_t end = head.find_first_of(";\r", at + 9);
    return head.substr(at + 9, end - at - 9);
}

} // namespace

TEST(RTSPServerConcurrency, SessionsComeAndGoWhileOthersPlayAndTheServerStops) {
    zelMediaServerSettings settings;
    settings.baseDirectory = std::string(KEMRO_TEST_DATA_DIR) + "/server/";
    settings.rootFolder = std::string(KEMRO_TEST_DATA_DIR) + "/server";
    zelClientRTSPServer server(settings);
    ASSERT_TRUE(server.create(0));
    ASSERT_TRUE(server.start());
    const std::string url =
        "rtsp://127.0.0.1:" + std::to_string(server.getPort()) + "/mp4_sp_aac_iods.mp4";

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                client c(server.getPort());
                std::string head;
                if (!c.ok() || c.request("DESCRIBE", url, "", &head) != 200) {
                    ++failures;
                    return;
                }
                std::string session;
                for (int track = 0; track < 2; ++track) {
                    const std::string control = track == 0 ? "/group1/trackid=2" : "/group1/trackid=1";
                    std::string headers = "Transport: RTP/AVP/TCP;unicast;interleaved=" +
                                          std::to_string(2 * track) + "-" +
                                          std::to_string(2 * track + 1) + "\r\n";
                    if (!session.empty())
                        headers += "Session: " + session + "\r\n";
                    if (c.request("SETUP", url + control, headers, &head) != 200 ||
                        sessionOf(head).empty()) {
                        ++failures;
                        return;
                    }
                    session = sessionOf(head);
                }
                const std::string id = "Session: " + session + "\r\n";
                const bool ok = c.request("PLAY", url, id) == 200 &&
                                (c.receiverReport(), c.request("PAUSE", url, id) == 200) &&
                                c.request("PLAY", url, id) == 200 &&
                                c.request("OPTIONS", url, id) == 200;
                if (!ok)
                    ++failures;
                // The last round of half the clients leaves its session playing for the stop.
                if (round < 2 || t % 2 == 0)
                    if (c.request("TEARDOWN", url, id) != 200)
                        ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(server.stop());
    server.deleteServices();
}
