#include "server/zelClientRTSPServer.h"

#include "common/utils/sockets.h"
#include "common/utils/zelSockService.h"
#include "common/utils/zelSocketApi.h"
#include "config/params.h"
#include "server/zelRTSPMgrService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <sys/resource.h>
#include <vector>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

// Everything that arrives within the time (the answers here are short and come at once).
std::string readFor(streamSocket& socket, int milliseconds, bool* closed = nullptr) {
    std::string out;
    char buffer[4096];
    for (;;) {
        zel::sys::pollEntry entry{socket.getHandle(), zel::sys::pollRead, 0};
        if (zel::sys::pollSockets(&entry, 1, milliseconds) <= 0)
            return out;
        const long got = socket.receive(buffer, sizeof buffer);
        if (got <= 0) {
            if (closed)
                *closed = true;
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
        if (out.find("\r\n\r\n") != std::string::npos)
            return out;
    }
}

std::string options(streamSocket& socket, int cseq = 1) {
    const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
    socket.send(request.data(), request.size());
    return readFor(socket, 5000);
}

class ClientRTSPServerFixture : public ::testing::Test {
protected:
    void start(zelMediaServerSettings settings = {}) {
        server = std::make_unique<zelClientRTSPServer>(settings);
        ASSERT_TRUE(server->create(0));
        ASSERT_TRUE(server->start());
    }
    std::unique_ptr<streamSocket> connect() {
        auto socket = std::make_unique<streamSocket>();
        EXPECT_EQ(socket->connect(inetAddress(server->getPort(), "127.0.0.1")), 0);
        return socket;
    }
    void TearDown() override {
        if (server) {
            server->stop();
            server->deleteServices();
        }
    }

    std::unique_ptr<zelClientRTSPServer> server;
};

} // namespace

TEST(ClientRTSPServer, DrawsPortsFrom49152To65534) {
    struct Case {
        int draw;
        zelUInt16 port;
    };
    const Case cases[] = {{0, 49152}, {16382, 65534}, {16383, 49152}, {32767, 49153}};
    for (const Case& c : cases)
        EXPECT_EQ(zelClientRTSPServer::portOfDraw(c.draw), c.port) << c.draw;
}

TEST_F(ClientRTSPServerFixture, ListensOnLoopbackOnlyByDefault) {
    start();
    EXPECT_GE(server->getPort(), 49152);
    EXPECT_LE(server->getPort(), 65534);
    inetAddress bound;
    ASSERT_EQ(zel::sys::localAddress(server->listener()->getHandle(), bound), 0);
    EXPECT_EQ(bound.getIpText(), "127.0.0.1");
    auto client = connect();
    EXPECT_EQ(options(*client).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

TEST_F(ClientRTSPServerFixture, MakesRoomAtTheCapByClosingTheQuietestIdleConnection) {
    zelMediaServerSettings settings;
    settings.maxConnections = 2;
    start(settings);
    auto first = connect();
    auto second = connect();
    // Both are known once they have been answered; the first has been quiet longer.
    ASSERT_EQ(options(*first).rfind("RTSP/1.0 200", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(options(*second).rfind("RTSP/1.0 200", 0), 0u);
    auto third = connect();
    EXPECT_EQ(options(*third).rfind("RTSP/1.0 200", 0), 0u);
    bool closed = false;
    EXPECT_EQ(readFor(*first, 5000, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(server->listener()->getEvictedAtCap(), 1u);
    EXPECT_EQ(server->listener()->getRefusedOverCap(), 0u);
    EXPECT_EQ(options(*second, 2).rfind("RTSP/1.0 200", 0), 0u);
}

TEST_F(ClientRTSPServerFixture, KeepsListeningWhenAcceptRunsOutOfDescriptors) {
    start();
    // The clients' sockets exist before the limit drops, so only the server's accept lacks one.
    std::vector<std::unique_ptr<streamSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<streamSocket>());
        ASSERT_EQ(clients.back()->create(), 0);
    }
    // The undefined behaviour sanitizer's check of an object's dynamic type probes memory
    // through a pipe the first time it meets a type, and no descriptor is left for one below:
    // it meets the requests that the socket service frees in that window, and the socket that
    // a failed accept lets go, here first.
    delete new zelSockRequestBlock;
    delete new streamSocket;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Above the standard streams no new descriptor fits, whatever gaps lie below the highest.
    low.rlim_cur = 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (auto& client : clients)
        EXPECT_EQ(client->connect(inetAddress(server->getPort(), "127.0.0.1")), 0);
    for (int i = 0; i < 100 && server->listener()->getAcceptFailures() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(server->listener()->getAcceptFailures(), 0u);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // The waiting connections are taken once descriptors are back.
    for (auto& client : clients)
        EXPECT_EQ(options(*client).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

TEST_F(ClientRTSPServerFixture, AnswersRequestsReachingAStoppedManagerWith454) {
    start();
    auto client = connect();
    ASSERT_EQ(options(*client, 1).rfind("RTSP/1.0 200", 0), 0u);
    server->rtspManager()->shutdown();
    const std::string answer = options(*client, 2);
    EXPECT_EQ(answer.rfind("RTSP/1.0 454 Session Not Found\r\ncseq: 2\r\n", 0), 0u) << answer;
}

TEST_F(ClientRTSPServerFixture, StartsAgainAfterAStop) {
    start();
    server->stop();
    server->deleteServices();
    ASSERT_TRUE(server->create(0));
    ASSERT_TRUE(server->start());
    EXPECT_NE(server->getPort(), 0);
    auto client = connect();
    EXPECT_EQ(options(*client).rfind("RTSP/1.0 200", 0), 0u);
}

TEST(ClientRTSPServer, TakesItsAddressAndCapFromTheTerminalConfiguration) {
    zel::config::params configuration;
    zelMediaServerSettings settings;
    settings.read(configuration);
    EXPECT_EQ(settings.bindAddress, "127.0.0.1");
    EXPECT_EQ(settings.maxConnections, 1000u);
    configuration.set("/mediaServer/bindAddress", std::string("0.0.0.0"));
    configuration.set("/mediaServer/maxConnections", 5u);
    settings.read(configuration);
    EXPECT_EQ(settings.bindAddress, "0.0.0.0");
    EXPECT_EQ(settings.maxConnections, 5u);
}

TEST(ClientRTSPServer, IsTheProcessMediaServer) {
    zelClientRTSPServer& server = globalClientRTSPServer::instance();
    EXPECT_EQ(zel::kemroserver::misc::mediaServerBase::instance(), &server);
    EXPECT_EQ(&globalClientRTSPServer::instance(), &server);
}
