// Answers the RTSP client's requests with arbitrary responses: a description and its redirects,
// set-ups with any Transport and Session, plays with any RTP-Info and Range, bodies, lengths and
// interleaved frames among them. The client confirms each request it was asked for once, with a
// result, and never crashes, leaks or waits past its time-outs.
//
// Input: the responses, in the order the requests come, separated by lines of "%%"; "$CSEQ" in
// a response stands for the request's sequence number and "$URL" for the presentation's URL.
// When the responses run out, at an empty one, or when the client says nothing for 300 ms, the
// server closes the connection.

#include "client2/delivery/session/zelClientDeliverySession.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDmifRecords.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string cseqOf(const std::string& request) {
    std::string lower = request;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("cseq:");
    if (at == std::string::npos)
        return "0";
    std::size_t start = at + 5;
    while (start < request.size() && request[start] == ' ')
        ++start;
    return request.substr(start, request.find("\r\n", start) - start);
}

// One connection at a time on 127.0.0.1; the responses are shared by every connection in turn.
class answeringServer {
public:
    explicit answeringServer(std::vector<std::string> answers) : m_answers(std::move(answers)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    ~answeringServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/x.mp4"; }

private:
    void run() {
        while (!m_stop) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            serve(connection);
            ::close(connection);
        }
    }
    // A server that hears nothing for 300 ms hangs up: an answer the client takes for the
    // start of a longer one then ends with the connection, not with the client's time-out.
    void serve(int connection) {
        std::string buffered;
        int quietPolls = 0;
        while (!m_stop) {
            pollfd wait{connection, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) {
                if (++quietPolls >= 15)
                    return;
                continue;
            }
            quietPolls = 0;
            char chunk[4096];
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            buffered.append(chunk, static_cast<std::size_t>(got));
            for (;;) {
                if (!buffered.empty() && buffered[0] == '$') { // the client's RTCP
                    if (buffered.size() < 4)
                        break;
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
                if (m_next >= m_answers.size() || m_answers[m_next].empty())
                    return; // nothing (more) to say: the connection closes
                std::string answer = m_answers[m_next++];
                replaceAll(answer, "$CSEQ", cseqOf(request));
                replaceAll(answer, "$URL", url());
                ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    }

    std::vector<std::string> m_answers;
    std::size_t m_next = 0;
    int m_listener = -1;
    zelUInt16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class confirmations : public zelDMIFInstanceObserver {
public:
    int channelAddConfirm(zelDmifChannelAddParams*) override { return note(); }
    int channelDeleteConfirm(zelDmifChannelIdArray*) override { return note(); }
    int serviceAttachConfirm(zelDmifAttachParams*) override { return note(); }
    int serviceDetachConfirm(zelDmifDetachParams*) override { return note(); }
    int userCommandConfirm(zelDmifChannelList*) override { return note(); }

    // Waits for one more confirmation than `seen`; every request is confirmed within its
    // time-out, so a wait past it is a hang.
    void await(int seen) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_signal.wait_for(lock, std::chrono::seconds(30), [&] { return m_count > seen; }))
            std::abort();
    }
    int count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    int note() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_signal.notify_all();
        return 0;
    }
    std::mutex m_lock;
    std::condition_variable m_signal;
    int m_count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    std::vector<std::string> answers;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t separator = text.find("\n%%\n", start);
        answers.push_back(text.substr(start, separator - start));
        if (separator == std::string::npos)
            break;
        start = separator + 4;
    }
    answeringServer server(std::move(answers));
    confirmations observer;
    zelClientDeliveryConfig config(0.25f, zelClientDeliveryConfig::minimumRequestTimeout, 10000,
                                   false);
    config.setTransportType(1);
    {
        zelClientDeliverySession delivery(&observer, &config);
        zelDmifAttachParams attach;
        const std::string url = server.url();
        attach.url = url.c_str();
        if (delivery.serviceAttach(&attach, nullptr, 0) != 0)
            return 0;
        observer.await(0);
        if (attach.result != 0)
            return 0;
        zelDmifChannelAddParams add;
        add.callId = 2;
        add.entries.resize(2);
        const std::string first = url + "/trackID=1";
        const std::string second = url + "/trackID=2";
        add.entries[0].esId = 1;
        add.entries[0].url = first.c_str();
        add.entries[1].esId = 2;
        add.entries[1].url = second.c_str();
        int seen = observer.count();
        if (delivery.channelAdd(&add) != 0)
            return 0;
        observer.await(seen);
        zelUInt32 callId = 3;
        for (const char* command : {"PLAY", "PAUSE", "PLAY", "STOP"}) {
            zelDmifChannelList list(callId++, 0, 0, 2);
            list.at(0)->esId = 1;
            list.at(0)->setText(command);
            list.at(1)->esId = 2;
            list.at(1)->setText(command);
            seen = observer.count();
            if (delivery.userCommand(&list) != 0)
                continue;
            observer.await(seen);
        }
    }
    return 0;
}
