/*
 * Gives delivery tests a scripted RTSP peer and a recorder for the client's confirmations. The
 * server runs on its own thread: it accepts a connection, cuts the bytes into requests, records
 * each one and sends back what the script returns, usually text built by response(), which copies
 * the request's cseq. The recorder queues confirmations by kind, and a test takes them one at a
 * time with wait(). In both classes a mutex guards what the test thread shares with the thread
 * that delivers.
 */
#pragma once

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDmifRecords.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace deliverytest {

// An RTSP server on 127.0.0.1 scripted by the test: it records every request's bytes and answers
// each with what the script returns (nothing: silence). Connections are served one at a time.
class scriptedServer {
public:
    using script = std::function<std::string(const std::string& request, int index)>;

    // The thread starts last, when the socket is listening and m_port is set, so a test can use
    // url() as soon as the constructor returns.
    explicit scriptedServer(script answer) : m_answer(std::move(answer)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port stays 0 here, so bind lets the kernel pick a free one; getsockname then reads
        // it back for m_port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listener, 4);
        m_thread = std::thread([this] { run(); });
    }
    ~scriptedServer() {
        // Set before the join, since both loops end only on this flag; their 50 ms polls let them
        // notice it without any traffic. The listener is closed after the join because run() still
        // polls it until then.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    std::string url(const std::string& path) const {
        return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    std::size_t requestCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests.size();
    }
    // Bytes to the connection being served (interleaved frames).
    void sendRaw(const std::string& bytes) {
        // serve() sends its answers under the same lock, so a frame and an answer do not mix on
        // the stream. With no connection being served the bytes are dropped.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_connection >= 0)
            ::send(m_connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    int connections() const { return m_connections.load(); }

private:
    void run() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept(m_listener, nullptr, nullptr);
            if (c < 0)
                continue;
            ++m_connections;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_connection = c;
            }
            serve(c);
            {
                // Cleared before the close, so that sendRaw() cannot write to a descriptor number
                // that is already closed and perhaps reused.
                std::lock_guard<std::mutex> guard(m_lock);
                m_connection = -1;
            }
            ::close(c);
        }
    }
    void serve(int c) {
        // Bytes left over from one recv wait here for the next; the buffer is local, so a new
        // connection starts empty.
        std::string buffered;
        while (!m_stop) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
            // 0 means the client closed, a negative value an error; either way run() closes the
            // socket and goes on to the next connection.
            if (n <= 0)
                return;
            buffered.append(chunk, static_cast<std::size_t>(n));
            // One recv may bring several messages or part of one: this takes out each complete
            // message and leaves an unfinished tail in the buffer.
            for (;;) {
                // Interleaved RTCP from the client is skipped.
                if (!buffered.empty() && buffered[0] == '$') {
                    if (buffered.size() < 4)
                        break;
                    // The frame header is '$', a channel byte and a big-endian 16-bit length.
                    // Bytes 0x01 0x02 give 258, so 262 bytes go with the header. The casts keep
                    // bytes from 0x80 up from turning negative.
                    const std::size_t length = (static_cast<unsigned char>(buffered[2]) << 8) |
                                               static_cast<unsigned char>(buffered[3]);
                    if (buffered.size() < 4 + length)
                        break;
                    buffered.erase(0, 4 + length);
                    continue;
                }
                const std::size_t end = buffered.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                const std::string request = buffered.substr(0, end + 4);
                buffered.erase(0, end + 4);
                int index = 0;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    // Counts from 0 over the server's whole life, not per connection, as
                    // m_requests is never cleared.
                    index = static_cast<int>(m_requests.size());
                    m_requests.push_back(request);
                }
                // Called without the lock, so a script may itself call sendRaw() or
                // requestCount(); bytes it sends that way precede its answer.
                const std::string answer = m_answer(request, index);
                if (!answer.empty()) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        }
    }

    script m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    int m_connection = -1;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

inline std::string cseqOf(const std::string& request) {
    const std::size_t at = request.find("cseq: ");
    if (at == std::string::npos)
        return "0";
    // The 6 is the length of "cseq: ", matched in lower case only. In "cseq: 12\r\n" the line end
    // lies 8 past the match, which leaves 2 characters, "12".
    return request.substr(at + 6, request.find("\r\n", at) - at - 6);
}

inline std::string methodOf(const std::string& request) {
    return request.substr(0, request.find(' '));
}

inline std::string response(const std::string& request, int status, const std::string& reason,
                            const std::string& headers = "", const std::string& body = "",
                            bool withLength = true) {
    std::string out = "RTSP/1.0 " + std::to_string(status) + " " + reason +
                      "\r\ncseq: " + cseqOf(request) + "\r\n" + headers;
    // Passing withLength as false sends a body without announcing its size. Extra headers must
    // each end with their own "\r\n", because the blank line is added right after them.
    if (!body.empty() && withLength)
        out += "content-length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// Every confirmation, kept until the test takes it.
class recordingObserver : public zelDMIFInstanceObserver {
public:
    int channelAddConfirm(zelDmifChannelAddParams* p) override { return note("add", p); }
    int channelDeleteConfirm(zelDmifChannelIdArray* p) override { return note("delete", p); }
    int serviceAttachConfirm(zelDmifAttachParams* p) override { return note("attach", p); }
    int serviceDetachConfirm(zelDmifDetachParams* p) override { return note("detach", p); }
    int userCommandConfirm(zelDmifChannelList* p) override { return note("command", p); }

    // Waits for the next confirmation of that kind; false after the time-out.
    bool wait(const std::string& kind, int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition is tested before any waiting, so a confirmation that came before the call
        // is found at once.
        const bool got = m_signal.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (const auto& c : m_confirms)
                if (c == kind)
                    return true;
            return false;
        });
        if (got)
            for (auto it = m_confirms.begin(); it != m_confirms.end(); ++it)
                if (*it == kind) {
                    // Removes one entry only: after two "add" confirmations a second wait("add")
                    // succeeds as well, and count() sees just those not yet taken.
                    m_confirms.erase(it);
                    break;
                }
        return got;
    }
    std::size_t count(const std::string& kind) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::size_t n = 0;
        for (const auto& c : m_confirms)
            n += c == kind;
        return n;
    }

private:
    // Keeps only the kind; a test reads results from the parameter object it passed in itself.
    int note(const char* kind, void*) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_confirms.push_back(kind);
        m_signal.notify_all();
        return 0;
    }
    std::mutex m_lock;
    std::condition_variable m_signal;
    std::vector<std::string> m_confirms;
};

} // namespace deliverytest
