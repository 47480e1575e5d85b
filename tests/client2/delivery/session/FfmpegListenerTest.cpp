#include "DeliveryTestSupport.h"

#include "client2/delivery/session/zelClientDeliverySession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

using namespace deliverytest;

namespace {

// A port nobody listens on at the moment (the kernel's pick for a socket bound and closed).
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// Whether something listens on 127.0.0.1:port, read from the kernel's table: a connection to
// find out would be the one connection the listener takes.
bool listening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

// ffmpeg waiting as an RTSP server for a client to publish (ANNOUNCE, RECORD) on a port.
class ffmpegListener {
public:
    explicit ffmpegListener(int port) {
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
        const char* argv[] = {"ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_flags", "listen",
                              "-timeout", "60", "-i", url.c_str(), "-f", "null", "-", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "ffmpeg", &actions, nullptr, const_cast<char**>(argv),
                         environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ffmpegListener() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    bool started() const { return m_pid > 0; }
    // True once it listens; false when it exited or did not within 20 s.
    bool waitListening(int port) {
        for (int i = 0; i < 400; ++i) {
            if (listening(port))
                return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};

TEST(ClientDeliverySessionPeers, EndsTheAttachWithResult3WhenAnFfmpegListenerDropsItsDescribe) {
    // ffmpeg's listening mode takes only a client that publishes: it drops our DESCRIBE without
    // an answer and closes the connection, and the attach ends as at its time-out, at once.
    const int port = freePort();
    ffmpegListener ffmpeg(port);
    if (!ffmpeg.started())
        GTEST_SKIP() << "no ffmpeg to run";
    ASSERT_TRUE(ffmpeg.waitListening(port)) << "ffmpeg does not listen on " << port;

    recordingObserver observer;
    zelClientDeliveryConfig config(0.25f, 10, 10000, false);
    zelClientDeliverySession delivery(&observer, &config);
    zelDmifAttachParams attach;
    attach.url = ("rtsp://127.0.0.1:" + std::to_string(port) + "/x").c_str();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
    ASSERT_TRUE(observer.wait("attach", 40));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(attach.result, 3);
    EXPECT_LT(waited, std::chrono::seconds(9));
}

} // namespace
