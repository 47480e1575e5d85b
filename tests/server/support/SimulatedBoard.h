#pragma once

// The encoder board as the tests stand it up on loopback: its web interface
// on port 80 of its own loopback address (port 80 needs root), recording each
// control request and answering "<HTML><!-- OK -->...", and its stream
// listener on the same address, which hands each connection the uplink makes to the
// next script the test queued. Packets are built as the board frames them:
// a 16-byte big-endian header ("MP4V"/"MP4A", packet length, sequence number,
// reserved byte, flags with the debug count, 90 kHz stamp), the debug bytes
// and the payload. Media comes cut from real streams: an m4v at its VOP start
// codes (the first unit holding the VOS, VO and VOL headers before its VOP),
// AAC frames without their ADTS headers.

#include "server/mediaSvc/relaySocket.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kemro::test {

using bytes = std::vector<uint8_t>;

// Why this process cannot bind port 80 (the board's web interface), or
// empty when it can: with CAP_NET_BIND_SERVICE (root has it), or where the
// system lets anyone bind it. Asked before trying, so that a test without the
// right skips at once instead of waiting for a port it will never get.
inline std::string boardPortUnavailable() {
    std::ifstream firstFree("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int first = 1024;
    if (firstFree >> first && first <= 80)
        return std::string();
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        const unsigned long long effective = std::strtoull(line.c_str() + 7, nullptr, 16);
        const unsigned long long netBindService = 1ull << 10;
        if (effective & netBindService)
            return std::string();
        break;
    }
    return "the simulated board's web interface needs port 80 (root or CAP_NET_BIND_SERVICE)";
}

inline bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The units of an elementary MPEG-4 video stream: each ends where the first
// start code after its VOP begins, so that headers before a VOP (the VOS, VO
// and VOL of the first, a GOV) open the unit of that VOP, as a decoder's
// parser frames them.
inline std::vector<bytes> m4vUnits(const bytes& stream) {
    std::vector<std::size_t> codes;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            codes.push_back(i);
    std::vector<bytes> units;
    std::size_t start = 0;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        if (stream[codes[k] + 3] != 0xB6)
            continue;
        const std::size_t end = k + 1 < codes.size() ? codes[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<long>(start),
                           stream.begin() + static_cast<long>(end));
        start = end;
    }
    return units;
}

// The raw AAC frames of an ADTS stream.
inline std::vector<bytes> aacFrames(const bytes& stream) {
    std::vector<bytes> frames;
    std::size_t at = 0;
    while (at + 7 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xF0) == 0xF0) {
        const std::size_t header = (stream[at + 1] & 1) ? 7 : 9;
        const std::size_t length = (static_cast<std::size_t>(stream[at + 3] & 3) << 11) |
                                   (static_cast<std::size_t>(stream[at + 4]) << 3) |
                                   (stream[at + 5] >> 5);
        if (length < header || at + length > stream.size())
            break;
        frames.emplace_back(stream.begin() + static_cast<long>(at + header),
                            stream.begin() + static_cast<long>(at + length));
        at += length;
    }
    return frames;
}

struct boardPacket {
    bool video = true;
    uint32_t stamp = 0;
    uint8_t flags = 0; // low four bits: debug bytes
    uint16_t sequence = 0;
    bytes payload;
    // When set, the length field says this instead of the packet's own length.
    int64_t lengthOverride = -1;

    bytes frame() const {
        const uint32_t debug = flags & 15u;
        const uint32_t length = lengthOverride >= 0
                                    ? static_cast<uint32_t>(lengthOverride)
                                    : static_cast<uint32_t>(16 + debug + payload.size());
        bytes out = {'M', 'P', '4', static_cast<uint8_t>(video ? 'V' : 'A')};
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(length >> shift));
        out.push_back(static_cast<uint8_t>(sequence >> 8));
        out.push_back(static_cast<uint8_t>(sequence));
        out.push_back(0);
        out.push_back(flags);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(stamp >> shift));
        for (uint32_t i = 0; i < debug; ++i)
            out.push_back(0xDB);
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
};

class simulatedBoard {
public:
    // What a stream connection is served with; it ends when the script returns.
    using script = std::function<void(zel::mediaSvc::relaySocket& connection)>;

    // Tests that run side by side give their boards addresses of their own;
    // one that finds port 80 of its address taken waits a while for it. One
    // that may not bind port 80 at all gives up at once (see reason()).
    explicit simulatedBoard(std::string host = "127.0.0.7")
        : m_host(std::move(host)), m_reason(boardPortUnavailable()) {
        for (int attempt = 0; attempt < 100 && !m_webReady && m_reason.empty(); ++attempt) {
            m_webReady = m_web.open(m_host + ":80", "", false) == 0 && m_web.listen() == 0;
            if (m_webReady)
                break;
            if (m_web.getLastError() != EADDRINUSE)
                m_reason = "port 80 of " + m_host + " cannot be bound here";
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!m_webReady && m_reason.empty())
            m_reason = "port 80 of " + m_host + " stayed taken";
        m_streamReady = m_listener.open(m_host + ":0", "", false) == 0 && m_listener.listen() == 0;
        if (!m_streamReady && m_reason.empty())
            m_reason = "the board's stream listener cannot be opened on " + m_host;
        if (m_webReady)
            m_webThread = std::thread([this] { serveWeb(); });
        if (m_streamReady)
            m_streamThread = std::thread([this] { serveStreams(); });
    }
    ~simulatedBoard() {
        m_ending = true;
        m_queued.notify_all();
        if (m_webThread.joinable())
            m_webThread.join();
        if (m_streamThread.joinable())
            m_streamThread.join();
    }

    bool ready() const { return m_webReady && m_streamReady; }
    // Why the board is not ready (empty when it is).
    const std::string& reason() const { return m_reason; }
    // The stream address a channel configures: the web interface's host.
    std::string address() const { return m_host + ":" + std::to_string(m_listener.getLocalPort()); }
    void serve(script next) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_scripts.push_back(std::move(next));
        m_queued.notify_all();
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    int connections() const { return m_connections.load(); }

    // Blocks until the uplink closes the connection (it never sends on it).
    static void waitForClose(zel::mediaSvc::relaySocket& connection) {
        char byte = 0;
        std::size_t one = 1;
        while (connection.receive(&byte, one) > 0)
            one = 1;
    }

    static bool send(zel::mediaSvc::relaySocket& connection, const boardPacket& packet) {
        const bytes frame = packet.frame();
        std::size_t sent = 0;
        while (sent < frame.size()) {
            const long n = connection.send(frame.data() + sent, frame.size() - sent);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    void serveWeb() {
        while (!m_ending) {
            std::unique_ptr<zel::mediaSvc::relaySocket> connection;
            if (m_web.accept(connection, 100) != 0)
                continue;
            std::string request;
            std::size_t expected = std::string::npos;
            char buffer[512];
            while (request.size() < expected) {
                std::size_t size = sizeof buffer;
                if (connection->receive(buffer, size) <= 0)
                    break;
                request.append(buffer, size);
                const std::size_t end = request.find("\r\n\r\n");
                const std::size_t length = request.find("Content-Length: ");
                if (end != std::string::npos && length != std::string::npos)
                    expected = end + 4 + std::stoul(request.substr(length + 16));
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(request);
            }
            const std::string answer =
                "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<HTML><!-- OK --></HTML>";
            connection->send(answer.data(), answer.size());
            connection->close();
        }
    }

    void serveStreams() {
        while (!m_ending) {
            std::unique_ptr<zel::mediaSvc::relaySocket> connection;
            if (m_listener.accept(connection, 100) != 0)
                continue;
            ++m_connections;
            script next;
            {
                std::unique_lock<std::mutex> held(m_lock);
                m_queued.wait(held, [&] { return m_ending || !m_scripts.empty(); });
                if (m_scripts.empty())
                    return;
                next = std::move(m_scripts.front());
                m_scripts.pop_front();
            }
            next(*connection);
            connection->close();
        }
    }

    std::string m_host;
    std::string m_reason;
    zel::mediaSvc::tcpSocket m_web;
    zel::mediaSvc::tcpSocket m_listener;
    bool m_webReady = false;
    bool m_streamReady = false;
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    std::condition_variable m_queued;
    std::deque<script> m_scripts;
    std::vector<std::string> m_requests;
    std::thread m_webThread;
    std::thread m_streamThread;
};

} // namespace kemro::test
