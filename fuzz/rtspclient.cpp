// Answers the RTSP client's requests with arbitrary responses: a description and its redirects,
// set-ups with any Transport and Session, plays with any RTP-Info and Range, bodies, lengths and
// interleaved frames among them. The client confirms each request it was asked for once, with a
// result, and never crashes, leaks or waits past its time-outs.
//
// Input: the responses, in the order the requests come, separated by lines of "%%"; "$CSEQ" in
// a response stands for the request's sequence number and "$URL" for the presentation's URL.
// When the responses run out, or at an empty one, the server closes the connection.
//
// Everything runs on the fuzzer's thread. The delivery session does its requests there
// (runQueued); its connections are opened by the in-process server this target registers,
// which writes each answer into a loopback socket the moment the request is sent and has the
// client's connection handler read it at once. The client's time-outs run on a clock of its
// own that moves to the next time-out whenever the client has nothing else to do, which can
// only mean that no answer is coming: a request left unanswered ends at once rather than after
// the real time-out, and every primitive is confirmed by the time runQueued returns.

#include "client2/delivery/session/zelClientDeliverySession.h"
#include "client2/delivery/session/zelDeliveryLocalServer.h"
#include "client2/delivery/session/zelRTSPClientClock.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDmifRecords.h"
#include "client2/delivery/zelLocationCause.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

const char* const presentation = "rtsp://127.0.0.1:554/x.mp4";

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

// The client's time-outs: time passes only while the client waits with nothing to do.
class ownClock : public zelRTSPClientClock {
public:
    zelTimeValue now() override { return m_now; }
    int waitMs(const zelTimeValue&) override { return 0; }
    void waited(const zelTimeValue& deadline) override {
        if (m_now < deadline)
            m_now = deadline;
    }

private:
    zelTimeValue m_now{1000, 0};
};

// The server of the presentation, answering as each request is sent. Its connections are pairs of
// loopback sockets: the client's end read by the client's handler, the server's end written here.
class answeringServer : public zelDeliveryLocalServer {
public:
    answeringServer() : m_networking(1, 0) {
        m_listener.bind(inetAddress(0, "127.0.0.1"));
        m_listener.listen(16);
        m_listener.getLocalAddress(m_address);
    }
    ~answeringServer() override { stop(); }

    // The responses of one input, for every connection in turn.
    void setAnswers(std::vector<std::string> answers) {
        m_answers = std::move(answers);
        m_next = 0;
    }

    int start() override { return m_networking.start(nullptr); }
    void stop() override {
        m_connections.clear();
        m_networking.shutdown();
    }
    zelSockMgrService* networking() override { return &m_networking; }
    std::string hostName() const override { return "localhost"; }
    zelUInt16 port() const override { return 0; }
    bool addFile(const std::string&) override { return false; }
    bool addLocation(const std::string&) override { return false; }

    int openConnection(zelClientRTSPClient& client, const std::string& host, zelUInt16 port,
                       zelRTSPConnection& connection, inetAddress& remote,
                       std::string& cause) override {
        // Only the presentation's server is there; a redirect elsewhere finds nobody.
        if (host != "127.0.0.1" || port != 554) {
            cause = zel::delivery::unreachableCause(ECONNREFUSED);
            return -1;
        }
        auto near = std::make_unique<streamSocket>();
        auto far = std::make_unique<streamSocket>();
        if (near->connect(m_address) != 0 || m_listener.accept(*far, nullptr) != 0)
            return -1;
        ::fcntl(near->getHandle(), F_SETFL, ::fcntl(near->getHandle(), F_GETFL) | O_NONBLOCK);
        inetAddress local;
        near->getLocalAddress(local);
        remote = inetAddress(port, "127.0.0.1");
        connection = {++m_serial, answeredService};
        auto handler =
            std::make_unique<zelClientRTSPHandler>(client, std::move(near), local, remote);
        handler->setConnection(connection);
        m_connections[connection] = {std::move(handler), std::move(far)};
        return 0;
    }

    int sendOnConnection(zelRTSPConnection connection, const std::string& text) override {
        const auto it = m_connections.find(connection);
        if (it == m_connections.end())
            return -1;
        link& open = it->second;
        if (m_next >= m_answers.size() || m_answers[m_next].empty()) {
            open.far->close(); // nothing (more) to say: the connection closes
        } else {
            std::string answer = m_answers[m_next++];
            replaceAll(answer, "$CSEQ", cseqOf(text));
            replaceAll(answer, "$URL", presentation);
            open.far->send(answer.data(), answer.size());
        }
        // The handler reads what came as the networking service would, on the client's thread.
        zelUInt32 received = 0;
        if (open.handler->handleInput(received) < 0)
            m_connections.erase(it);
        return 0;
    }

    int closeConnection(zelRTSPConnection connection) override {
        return m_connections.erase(connection) != 0 ? 0 : -1;
    }

private:
    // Far from any service number of the networking service.
    static constexpr zelInt32 answeredService = 1000;

    struct link {
        std::unique_ptr<zelClientRTSPHandler> handler;
        std::unique_ptr<streamSocket> far;
    };

    zelSockMgrService m_networking;
    streamSocket m_listener;
    inetAddress m_address;
    std::vector<std::string> m_answers;
    std::size_t m_next = 0;
    zelInt32 m_serial = 0;
    std::map<zelRTSPConnection, link> m_connections;
};

class confirmations : public zelDMIFInstanceObserver {
public:
    int channelAddConfirm(zelDmifChannelAddParams*) override { return note(); }
    int channelDeleteConfirm(zelDmifChannelIdArray*) override { return note(); }
    int serviceAttachConfirm(zelDmifAttachParams*) override { return note(); }
    int serviceDetachConfirm(zelDmifDetachParams*) override { return note(); }
    int userCommandConfirm(zelDmifChannelList*) override { return note(); }

    int count() const { return m_count; }

private:
    int note() {
        ++m_count;
        return 0;
    }
    int m_count = 0;
};

// Runs what the primitive asked for: a primitive not confirmed then waits for what cannot come.
void finish(zelClientDeliverySession& delivery, const confirmations& observer, int seen) {
    delivery.runQueued();
    if (observer.count() <= seen)
        std::abort();
}

answeringServer* theServer = nullptr;
confirmations* theObserver = nullptr;
zelClientDeliverySession* theDelivery = nullptr;

// Runs the presentation's requests as a player does, each after the one before is confirmed.
void play(zelClientDeliverySession& delivery, const confirmations& observer) {
    zelDmifAttachParams attach;
    attach.url = presentation;
    int seen = observer.count();
    if (delivery.serviceAttach(&attach, nullptr, 0) != 0)
        return;
    finish(delivery, observer, seen);
    if (attach.result != 0)
        return;
    zelDmifChannelAddParams add;
    add.callId = 2;
    add.entries.resize(2);
    const std::string first = std::string(presentation) + "/trackID=1";
    const std::string second = std::string(presentation) + "/trackID=2";
    add.entries[0].esId = 1;
    add.entries[0].url = first.c_str();
    add.entries[1].esId = 2;
    add.entries[1].url = second.c_str();
    seen = observer.count();
    if (delivery.channelAdd(&add) != 0)
        return;
    finish(delivery, observer, seen);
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
        finish(delivery, observer, seen);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelDeliveryLocalServer::setFactory([] {
        auto server = std::make_unique<answeringServer>();
        theServer = server.get();
        return std::unique_ptr<zelDeliveryLocalServer>(std::move(server));
    });
    // One delivery session plays every input, as a player plays one presentation after
    // another: it stays, with its server and threads, and a detach after each input leaves it
    // as it was made.
    zelClientDeliveryConfig config(0.25f, zelClientDeliveryConfig::minimumRequestTimeout, 10000,
                                   false);
    config.setTransportType(1);
    theObserver = new confirmations();
    theDelivery = new zelClientDeliverySession(theObserver, &config, std::make_shared<ownClock>(),
                                               zelClientDeliverySession::onCallersThread::yes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536 || !theServer)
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
    theServer->setAnswers(std::move(answers));
    play(*theDelivery, *theObserver);
    zelDmifDetachParams detach;
    detach.callId = 100;
    const int seen = theObserver->count();
    if (theDelivery->serviceDetach(&detach) == 0)
        finish(*theDelivery, *theObserver, seen);
    // The input's memory goes with it: libFuzzer runs an input again, and then looks for leaks,
    // when it allocated more than it freed.
    theServer->setAnswers({});
    return 0;
}
