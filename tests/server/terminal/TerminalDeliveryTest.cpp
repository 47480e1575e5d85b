#include "server/terminal/zelTerminalDelivery.h"

#include "TerminalDeliverySupport.h"
#include "TrackReading.h"
#include "client2/delivery/session/zelClientDeliverySession.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "config/networkTimeouts.h"
#include "config/params.h"
#include "runtime/zelInternet.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/terminal/zelTerminalContext.h"
#include "server/zelClientRTSPServer.h"
#include "tests/client2/delivery/RefusingPort.h"
#include "tests/runtime/InternetTestPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

using namespace terminalDeliveryTest;

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;
const std::string movie = dataDir + "/server/mp4_sp_aac_iods.mp4";

struct urlParts {
    std::string host;
    int port = 0;
    std::string path; // from the "/" after the port
};

urlParts split(const std::string& url) {
    urlParts out;
    const std::size_t hostAt = url.find("://") + 3;
    const std::size_t colon = url.find(':', hostAt);
    const std::size_t slash = url.find('/', colon);
    out.host = url.substr(hostAt, colon - hostAt);
    out.port = std::stoi(url.substr(colon + 1, slash - colon - 1));
    out.path = url.substr(slash);
    return out;
}

// A connection to address:port, or -1 when none could be made.
int connectTo(const char* address, int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The local addresses (as /proc/net/tcp writes them, "0200007F" for 127.0.0.2) of this process's
// sockets listening on the port. Another test's server may listen on the same port at another
// address, so only sockets whose inode one of our descriptors holds count.
// Of any port when `port` is negative.
std::vector<std::string> listeningAddresses(int port) {
    std::set<std::string> ours;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0)
            ours.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> addresses;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const auto colon = local.find(':');
        if (state == "0A" && colon != std::string::npos &&
            (port < 0 || local.substr(colon + 1) == wanted) && ours.count(inode) != 0)
            addresses.push_back(local.substr(0, colon));
    }
    return addresses;
}

// The status line of the answer to one request on a fresh connection.
std::string statusOf(const char* address, int port, const std::string& request) {
    const int s = connectTo(address, port);
    if (s < 0)
        return "no connection";
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n") == std::string::npos) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(s);
    return answer.substr(0, answer.find("\r\n"));
}

std::string describe(const char* address, int port, const std::string& path) {
    return statusOf(address, port,
                    "DESCRIBE rtsp://" + std::string(address) + ":" + std::to_string(port) + path +
                        " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
}

zel::config::params boundTo(const std::string& address) {
    zel::config::params configuration;
    configuration.set("/mediaServer/bindAddress", address);
    return configuration;
}

// Registers the delivery for one test and takes it back after.
class TerminalDelivery : public ::testing::Test {
protected:
    void SetUp() override { zel::terminal::installDelivery(zel::config::params()); }
    void TearDown() override { zel::terminal::uninstallDelivery(); }

    std::unique_ptr<zelDMIFInstance> newSession(zelDMIFInstanceObserver* observer) {
        return getDeliveryLayerFactory()->createDeliverySession(observer);
    }
};

TEST_F(TerminalDelivery, PlaysALocalFileThroughTheInProcessServer) {
    waitingObserver observer;
    const auto delivery = newSession(&observer);
    ASSERT_NE(dynamic_cast<zelClientDeliverySession*>(delivery.get()), nullptr);
    zelDmifAttachParams attach;
    attach.callId = 1;
    attach.url = movie.c_str();
    ASSERT_EQ(delivery->serviceAttach(&attach, nullptr, 0), 0);
    ASSERT_TRUE(observer.wait());
    ASSERT_EQ(attach.result, 0);
    const urlParts url = split(attach.url.getText());
    EXPECT_EQ(url.host, "localhost");
    EXPECT_GE(url.port, 49152);
    EXPECT_EQ(url.path, "/zivevudi&path=" + fs::canonical(movie).string());
    ASSERT_EQ(attach.streams.size(), 2u);

    zelDmifChannelAddParams add;
    add.callId = 2;
    for (const auto& item : attach.streams) {
        zelDmifChannelAddEntry entry;
        entry.esId = static_cast<zelUInt16>(item->esId);
        entry.url = attach.url;
        add.entries.push_back(entry);
    }
    ASSERT_EQ(delivery->channelAdd(&add), 0);
    ASSERT_TRUE(observer.wait());
    std::map<zelUInt16, countingSink> sinks;
    zelDmifChannelList play(3, 0, 0, static_cast<zelInt32>(add.entries.size()));
    for (std::size_t i = 0; i < add.entries.size(); ++i) {
        ASSERT_EQ(add.entries[i].result, 0);
        add.entries[i].stream->setSink(&sinks[add.entries[i].esId]);
        play.at(static_cast<zelInt32>(i))->esId = add.entries[i].esId;
        play.at(static_cast<zelInt32>(i))->setText("PLAY");
    }
    ASSERT_EQ(delivery->userCommand(&play), 0);
    ASSERT_TRUE(observer.wait());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           (sinks.begin()->second.units() < 10 || sinks.rbegin()->second.units() < 10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& sink : sinks)
        EXPECT_GE(sink.second.units(), 10) << "stream " << sink.first;

    zelDmifDetachParams detach;
    detach.callId = 4;
    ASSERT_EQ(delivery->serviceDetach(&detach), 0);
    ASSERT_TRUE(observer.wait());
}

TEST_F(TerminalDelivery, ServesOnlyTheFilesItsSessionsAskedFor) {
    const auto delivery = newSession(nullptr);
    const urlParts asked = split(zelClientDeliverySession::localFileUrl(movie));
    EXPECT_EQ(describe("127.0.0.1", asked.port, asked.path), "RTSP/1.0 200 OK");

    // A copy beside it, never asked for by a session, and a file outside any folder of the test.
    const fs::path dir = fs::temp_directory_path() / ("kemro-terminal-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(movie, dir / "copy.mp4", fs::copy_options::overwrite_existing);
    for (const std::string& path : {(dir / "copy.mp4").string(), std::string("/etc/passwd"),
                                    dir.string(), fs::canonical(movie).string() + "/../x.mp4"})
        EXPECT_EQ(describe("127.0.0.1", asked.port, "/zivevudi&path=" + path),
                  "RTSP/1.0 404 Not Found")
            << path;
    fs::remove_all(dir);
}

TEST_F(TerminalDelivery, StartsTheServerOnceForTwoSessionsAndStopsItWithTheLast) {
    int port = 0;
    {
        const auto first = newSession(nullptr);
        port = split(zelClientDeliverySession::localFileUrl(movie)).port;
        {
            const auto second = newSession(nullptr);
            EXPECT_EQ(split(zelClientDeliverySession::localFileUrl(movie)).port, port);
        }
        EXPECT_EQ(describe("127.0.0.1", port, split(zelClientDeliverySession::localFileUrl(movie)).path),
                  "RTSP/1.0 200 OK");
    }
    // Asked of this process's own sockets: once freed, the port may go to another test's server.
    EXPECT_TRUE(listeningAddresses(port).empty()) << "the last session stopped the server";
}

TEST_F(TerminalDelivery, ListensWhereTheTerminalConfigurationSays) {
    zel::terminal::installDelivery(boundTo("127.0.0.2"));
    waitingObserver observer;
    const auto delivery = newSession(&observer);
    zelDmifAttachParams attach;
    attach.url = movie.c_str();
    ASSERT_EQ(delivery->serviceAttach(&attach, nullptr, 0), 0);
    ASSERT_TRUE(observer.wait());
    EXPECT_EQ(attach.result, 0);
    const urlParts url = split(attach.url.getText());
    EXPECT_EQ(url.host, "127.0.0.2");
    EXPECT_EQ(listeningAddresses(url.port), std::vector<std::string>{"0200007F"});
    EXPECT_EQ(describe("127.0.0.2", url.port, url.path), "RTSP/1.0 200 OK");
}

TEST_F(TerminalDelivery, KeepsPlayingAddressesWhenTheServerCannotListen) {
    // An address this machine does not have: the server cannot bind, local files cannot play,
    // but the sessions are made and have a networking service for rtsp:// addresses.
    zel::terminal::installDelivery(boundTo("192.0.2.1"));
    waitingObserver observer;
    const auto delivery = newSession(&observer);
    zelDmifAttachParams attach;
    attach.url = movie.c_str();
    ASSERT_EQ(delivery->serviceAttach(&attach, nullptr, 0), 0);
    ASSERT_TRUE(observer.wait());
    EXPECT_NE(attach.result, 0);
    EXPECT_EQ(split(attach.url.getText()).port, 0);
}

TEST_F(TerminalDelivery, PutsTheConfiguredNetworkTimeOutsIntoForce) {
    zel::config::params configuration = boundTo("127.0.0.1");
    configuration.set(zel::config::networkConnectTimeoutKey, 2500u);
    configuration.set(zel::config::networkStallTimeoutKey, 1500u);
    zel::terminal::installDelivery(configuration);
    EXPECT_EQ(getInternetTimeouts().connectMs, 2500u);
    EXPECT_EQ(getInternetTimeouts().stallMs, 1500u);
    // A configuration without them brings back the defaults.
    zel::terminal::installDelivery(boundTo("127.0.0.1"));
    EXPECT_EQ(getInternetTimeouts().connectMs, zelInternetTimeouts::defaultConnectMs);
    EXPECT_EQ(getInternetTimeouts().stallMs, zelInternetTimeouts::defaultStallMs);
}

// Files of HTTP and FTP servers the in-process server cannot serve: only a file its server says
// is not there is not found, a server that cannot be reached is an error connecting, and a file
// that is there but is no movie is unavailable, whichever the scheme.
TEST_F(TerminalDelivery, TellsAFetchedFileThatCannotBeServedAsItsServerAnswered) {
    setenv("no_proxy", "*", 1); // the servers are on loopback
    const refusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    const std::string unreachable = "127.0.0.1:" + std::to_string(refusing.port);
    testPeers::httpServer http;
    ASSERT_NE(http.port(), 0);
    http.put("/page.mp4", "<html><body>Not a movie.</body></html>\n");
    const fs::path folder =
        fs::temp_directory_path() / ("kemro-terminal-ftp-" + std::to_string(getpid()));
    fs::create_directories(folder);
    { std::ofstream(folder / "page.mp4") << "<html><body>Not a movie.</body></html>\n"; }
    const testPeers::ftpServer ftp(folder.string(), (folder / "ftp.log").string());
    struct Case {
        std::string location;
        zelInt32 result;
        std::string cause;
    };
    std::vector<Case> cases = {
        {http.url("/missing.mp4"), 14, "was not found on its server (HTTP 404)"},
        {"http://" + unreachable + "/a.mp4", 2, "cannot be reached (Connection refused)"},
        {http.url("/page.mp4"), 15, "is not an MP4 file"},
        {"ftp://" + unreachable + "/a.mp4", 2, "cannot be reached (Connection refused)"},
    };
    // The FTP server is Python's pyftpdlib, where the machine has it.
    if (ftp.port() != 0) {
        cases.push_back({ftp.url("/missing.mp4"), 14, "was not found on its server (FTP 550)"});
        cases.push_back({ftp.url("/page.mp4"), 15, "is not an MP4 file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        waitingObserver observer;
        const auto delivery = newSession(&observer);
        zelDmifAttachParams attach;
        attach.url = c.location.c_str();
        ASSERT_EQ(delivery->serviceAttach(&attach, nullptr, 0), 0);
        ASSERT_TRUE(observer.wait());
        EXPECT_EQ(attach.result, c.result);
        EXPECT_EQ(attach.cause, c.cause);
    }
    fs::remove_all(folder);
}

// Two players that ask for the same location: the reads of its file go on while one of them
// still plays it, and end at once when the last gives it back.
TEST(InProcessMediaServer, CancelsTheReadsOfALocationOnceNoPlayerThatAskedForItPlaysIt) {
    setenv("no_proxy", "*", 1); // the server is on loopback
    // A minute without a byte before a read gives up on its own.
    zelInternetTimeouts timeouts;
    timeouts.stallMs = 60000;
    setInternetTimeouts(timeouts);
    testPeers::httpServer peer;
    ASSERT_NE(peer.port(), 0);
    const std::string movieBytes = testPeers::fileContents(movie);
    peer.put("/a.mp4", movieBytes);
    const std::string location = peer.url("/a.mp4");
    zelInProcessMediaServer server(zelMediaServerSettings{});
    ASSERT_EQ(server.start(), 0);
    ASSERT_TRUE(server.addLocation(location));
    ASSERT_TRUE(server.addLocation(location));
    zel::mediaSvc::mediaManager* media = server.server().mediaManager();
    ASSERT_NE(media, nullptr);
    zelUInt32 link = 0;
    ASSERT_EQ(media->resolve("zivevudi&path=" + location, link), 0);
    // Its samples pass the middle of the file, where the server stops sending.
    peer.stallAt(static_cast<long long>(movieBytes.size() / 2));
    kemro::test::readingToTheEnd reading(media->createTrackReader(link, 1));
    ASSERT_TRUE(reading.started()) << "the reader's file opened";

    server.releaseLocation(location);
    EXPECT_EQ(reading.ended().wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the other player still plays it: its read waits on";
    server.releaseLocation(location);
    ASSERT_EQ(reading.ended().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the read still waits";
    EXPECT_EQ(reading.ended().get().second,
              "was let go of while it played (its reads were cancelled)");
    media->releaseLink(link);
    server.stop();
    setInternetTimeouts({});
}

// A listener that cannot bind its address listens nowhere: a listen on the unbound socket would
// take every address of the machine, on a port of the system's choice.
TEST(RTSPAcceptHandler, ListensNowhereWhenItsAddressCannotBeBound) {
    const std::size_t before = listeningAddresses(-1).size();
    zelRTSPAcceptHandler handler(0, "192.0.2.1", nullptr, nullptr);
    EXPECT_EQ(handler.open(), -1);
    EXPECT_EQ(listeningAddresses(-1).size(), before);
}

TEST(TerminalContextDelivery, RegistersTheDeliveryWhileItRuns) {
    const fs::path file =
        fs::temp_directory_path() / ("kemro-terminal-" + std::to_string(getpid()) + ".txt");
    zel::terminal::setConfigurationFile(file.string());
    zel::terminal::context* terminal = zel::terminal::context::instance();
    terminal->start(boundTo("127.0.0.1"));
    const auto delivery = getDeliveryLayerFactory()->createDeliverySession(nullptr);
    EXPECT_NE(delivery, nullptr);
    EXPECT_GE(split(zelClientDeliverySession::localFileUrl(movie)).port, 49152);
    terminal->stop();
    EXPECT_EQ(getDeliveryLayerFactory()->createDeliverySession(nullptr), nullptr);
    zel::terminal::setConfigurationFile("");
    fs::remove(file);
}

} // namespace
