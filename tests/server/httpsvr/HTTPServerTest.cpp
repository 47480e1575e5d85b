// The HTTP server against raw client sockets on 127.0.0.1: what a browser,
// curl or a hostile peer sends, byte for byte, and what comes back.

#include "common/utils/sockets.h"
#include "common/utils/zelSockService.h"
#include "common/utils/zelSocketApi.h"
#include "config/params.h"
#include "server/httpsvr/httpServer.h"
#include "server/httpsvr/zelAcceptHandler.h"
#include "server/httpsvr/zelHTTPStatusTable.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

// Records what each request brought, and answers with its URI and body.
class echoServer : public zel::httpsvr::httpServer {
public:
    zelUInt8 handleRequest(const std::string& uri, zelHTTPMessage* request,
                           std::ostream& body) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.push_back(request->getMethod() + " " + uri + " [" + request->getBody() + "]");
        body << uri << "|" << request->getBody();
        return zel::httpStatus::ok;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

template <typename Server> class runningServer {
public:
    runningServer() {
        zel::config::params tree;
        tree.set("bindAddress", std::string("127.0.0.1:0"));
        // Port 0 is refused by configure; bind a free port found first.
        streamSocket probe;
        inetAddress any(0, "127.0.0.1");
        probe.bind(any);
        probe.getLocalAddress(any);
        port = any.getPort();
        probe.close();
        tree.set("bindAddress", "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(server.configure(tree), 0);
        EXPECT_EQ(server.open(), 0);
    }
    ~runningServer() { server.close(); }

    Server server;
    zelUInt16 port = 0;
};

class client {
public:
    explicit client(zelUInt16 port) {
        EXPECT_EQ(m_socket.connect(inetAddress(port, "127.0.0.1")), 0);
    }
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const long n = m_socket.send(bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Everything until the server closes, or what came within the wait.
    std::string readAll(int waitMs = 5000) {
        std::string out;
        for (;;) {
            zel::sys::pollEntry entry{m_socket.getHandle(), zel::sys::pollRead, 0};
            if (zel::sys::pollSockets(&entry, 1, waitMs) != 1) {
                m_closed = false;
                return out;
            }
            char buffer[4096];
            const long n = m_socket.receive(buffer, sizeof buffer);
            if (n <= 0) {
                m_closed = true;
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads until `count` whole responses (head and content-length body) came.
    std::vector<std::string> readResponses(std::size_t count) {
        std::vector<std::string> responses;
        std::string pending;
        while (responses.size() < count) {
            for (;;) {
                const std::size_t end = pending.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                std::size_t length = 0;
                const std::size_t at = pending.find("content-length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(pending.substr(at + 16));
                if (pending.size() < end + 4 + length)
                    break;
                responses.push_back(pending.substr(0, end + 4 + length));
                pending.erase(0, end + 4 + length);
            }
            if (responses.size() >= count)
                break;
            zel::sys::pollEntry entry{m_socket.getHandle(), zel::sys::pollRead, 0};
            if (zel::sys::pollSockets(&entry, 1, 5000) != 1)
                break;
            char buffer[4096];
            const long n = m_socket.receive(buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        return responses;
    }
    bool closedByServer() const { return m_closed; }

private:
    streamSocket m_socket;
    bool m_closed = false;
};

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

std::string bodyOf(const std::string& response) {
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

} // namespace

TEST(HTTPServer, AnswersHTTP10WithTheBasePageAndCloses) {
    runningServer<zel::httpsvr::httpServer> running;
    client peer(running.port);
    peer.send("GET / HTTP/1.0\r\n\r\n");
    const std::string response = peer.readAll();
    EXPECT_TRUE(peer.closedByServer());
    const std::string body =
        "<HTML><HEAD><TITLE>Kemro</TITLE></HEAD>\r\n<BODY>This is the httpServer</BODY></HTML>\r\n";
    EXPECT_EQ(statusLine(response), "HTTP/1.0 200 OK");
    const std::size_t date = response.find("\r\ndate: ");
    const std::size_t server =
        response.find("\r\nserver: Kemro/3.0.5.86 Kemro Server/3.0.5.86 (Release)\r\n");
    const std::size_t type = response.find("\r\ncontent-type: text/html\r\n");
    const std::size_t length =
        response.find("\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n");
    ASSERT_NE(date, std::string::npos) << response;
    EXPECT_LT(date, server);
    EXPECT_LT(server, type);
    EXPECT_LT(type, length);
    EXPECT_NE(response.find(" GMT\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(response), body);
}

TEST(HTTPServer, KeepsAnHTTP11ConnectionAndAnswersPipelinedRequestsInOrder) {
    runningServer<echoServer> running;
    client peer(running.port);
    peer.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    auto responses = peer.readResponses(2);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(bodyOf(responses[0]), "/a|");
    EXPECT_EQ(bodyOf(responses[1]), "/b|");
    // Still open: a third request on the same connection.
    peer.send("GET /c HTTP/1.1\r\n\r\n");
    responses = peer.readResponses(1);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(bodyOf(responses[0]), "/c|");
    // Connection: close ends it after the answer.
    peer.send("GET /d HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bodyOf(peer.readAll()), "/d|");
    EXPECT_TRUE(peer.closedByServer());
}

TEST(HTTPServer, ReadsABodyThatArrivesInPiecesOnceAndTheNextRequestAfterIt) {
    runningServer<echoServer> running;
    client peer(running.port);
    peer.send("POST /f HTTP/1.1\r\nContent-Length:10\r\n\r\nabc");
    usleep(50000);
    peer.send("defg");
    usleep(50000);
    peer.send("hijGET /next HTTP/1.1\r\n\r\n");
    const auto responses = peer.readResponses(2);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(bodyOf(responses[0]), "/f|abcdefghij");
    EXPECT_EQ(bodyOf(responses[1]), "/next|");
    EXPECT_EQ(running.server.seen(),
              (std::vector<std::string>{"POST /f [abcdefghij]", "GET /next []"}));
}

TEST(HTTPServer, RefusesWhatItCannotServe) {
    struct Case {
        std::string request;
        std::string statusLine;
        std::string body; // empty: not looked at
        bool closes;
        std::string header; // a header line that must be there
    };
    const Case cases[] = {
        {"GET / HTTP/2.5\r\n\r\n", "HTTP/1.1 505 HTTP Version not supported",
         "<HTML><BODY>505 HTTP Version not supported\r\n</BODY></HTML>\r\n", false, ""},
        {"POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large", "", true, "connection: close"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large", "", true, "connection: close"},
        {"GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "",
         true, "connection: close"},
        {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 414 Request-URI Too Large", "", true, ""},
        {"DELETE / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "", false,
         "allow: GET, POST"},
        {"HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "", false, ""},
    };
    runningServer<echoServer> running;
    for (const Case& c : cases) {
        client peer(running.port);
        peer.send(c.request);
        const std::string response = peer.readAll(c.closes ? 5000 : 500);
        EXPECT_EQ(statusLine(response), c.statusLine) << c.request.substr(0, 40);
        if (!c.body.empty()) {
            EXPECT_EQ(bodyOf(response), c.body);
        }
        EXPECT_EQ(response.find("content-type"), std::string::npos);
        EXPECT_EQ(peer.closedByServer(), c.closes) << c.request.substr(0, 40);
        if (!c.header.empty()) {
            EXPECT_NE(response.find("\r\n" + c.header + "\r\n"), std::string::npos) << response;
        }
    }
    EXPECT_TRUE(running.server.seen().empty());
}

TEST(HTTPServer, AnswersARefusedVersionAndThenServesTheConnection) {
    runningServer<echoServer> running;
    client peer(running.port);
    peer.send("GET /x HTTP/2.5\r\n\r\nGET /y HTTP/1.1\r\n\r\n");
    const auto responses = peer.readResponses(2);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(statusLine(responses[0]), "HTTP/1.1 505 HTTP Version not supported");
    EXPECT_EQ(bodyOf(responses[1]), "/y|");
}

TEST(HTTPServer, TakesItsAddressFromBindAddress) {
    struct Case {
        const char* value; // null: absent
        int result;
    };
    const Case cases[] = {{nullptr, 1},         {"22222", 1},          {"127.0.0.1:0", 1},
                          {"127.0.0.1:x", 1},   {"no.such.host.invalid:80", 1},
                          {":22222", 0},        {"127.0.0.1:22222", 0}, {"0.0.0.0:22222", 0}};
    for (const Case& c : cases) {
        zel::httpsvr::httpServer server;
        zel::config::params tree;
        if (c.value)
            tree.set("bindAddress", std::string(c.value));
        EXPECT_EQ(server.configure(tree), c.result) << (c.value ? c.value : "(absent)");
    }
}

TEST(HTTPServer, ListensOnlyOnTheConfiguredHost) {
    runningServer<echoServer> running;
    EXPECT_EQ(running.server.getListenAddress().getIpText(), "127.0.0.1");
    EXPECT_EQ(running.server.getListenAddress().getPort(), running.port);
    // A second server cannot take the same address.
    zel::httpsvr::httpServer second;
    zel::config::params tree;
    tree.set("bindAddress", "127.0.0.1:" + std::to_string(running.port));
    ASSERT_EQ(second.configure(tree), 0);
    EXPECT_EQ(second.open(), 1);
}

// Out of descriptors, accept fails with EMFILE; once descriptors are free
// again the waiting connection is served. Run in a child process, whose
// descriptor limit the test may lower.
TEST(HTTPServer, KeepsListeningWhenAcceptRunsOutOfDescriptors) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        {
            runningServer<echoServer> running;
            // The undefined behaviour sanitizer's check of an object's dynamic type probes
            // memory through a pipe the first time it meets a type, and no descriptor is left
            // for one below: it meets the requests that the socket service frees then, and the
            // socket that a failed accept lets go, here first.
            delete new zelSockRequestBlock;
            delete new zel::common::utils::streamSocket;
            rlimit original{};
            getrlimit(RLIMIT_NOFILE, &original);
            const int next = dup(0);
            close(next);
            rlimit tight = original;
            tight.rlim_cur = static_cast<rlim_t>(next + 1); // room for the client's socket only
            setrlimit(RLIMIT_NOFILE, &tight);
            client peer(running.port);
            peer.send("GET /late HTTP/1.1\r\nConnection: close\r\n\r\n");
            usleep(200000); // the server meets EMFILE meanwhile
            setrlimit(RLIMIT_NOFILE, &original);
            const std::string response = peer.readAll();
            code = bodyOf(response) == "/late|" ? 0 : 1;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the listener stopped after a failed accept";
}
