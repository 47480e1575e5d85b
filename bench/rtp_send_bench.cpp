// rtp_send_bench: what the server's RTP path costs to send a file, without its pacing.
//
// usage: rtp_send_bench FILE.mp4 [--rounds N] [--destinations D] [--udp]
//
// For each track of FILE it makes the server RTP session the RTSP side makes for a SETUP, with
// one destination as every local presentation has (an interleaved channel of an RTSP connection;
// with --udp a UDP port pair on 127.0.0.1), or with --destinations D > 1 a session that serves D
// at once, as a live stream does. Then it sends the whole file N times (3) by calling each
// session's sendNext as soon as it returns, on a clock that jumps to each packet's due time, so
// that nothing waits and every run sends the same packets: what the file's units cost from the
// MP4 reader to the socket service's thread. The connection stand-in drops what it is handed
// (it stands for the kernel's copy into the socket); the UDP destination's handler sends to a
// bound port nobody reads. It prints the units, packets and bytes sent.
//
// Run it under `valgrind --tool=callgrind` for an instruction count that does not depend on the
// machine's load; compare a build of each side on the same file.

#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "protocols/rtp/zelRTPPort.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpMedia.h"
#include "server/liveRtpSession.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelRTPMgrService.h"
#include "server/zelRTPSession.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The sessions' clock and the RTP library's: moved by hand, so that every run is the same.
std::atomic<zelInt64> clockMicroseconds{1000000000};

zelTimeValue clockNow() {
    const zelInt64 us = clockMicroseconds.load();
    zelTimeValue t;
    t.seconds = static_cast<zelInt32>(us / 1000000);
    t.microseconds = static_cast<zelInt32>(us % 1000000);
    return t;
}

// Stands for the RTSP connection: takes the frames and drops them.
class droppingConnection : public zelSockHandler {
public:
    droppingConnection() : zelSockHandler(typeStream) { m_socket.create(); }
    int getHandle() const override { return m_socket.getHandle(); }
    zelInt8 handleInput(zelUInt32&) override { return 0; }
    zelInt8 handleOutput(zelUInt32&) override { return 0; }
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32) override {
        freeSockBuffers(buffers, count);
        return true;
    }

private:
    zel::common::utils::datagramSocket m_socket;
};

class quietRtspSide : public zelRTSPSideEvents {
public:
    bool endOfStream(zelUInt32, zelUInt32) override { return true; }
    void removeInterleavedChannel(zelHandlerAddress, zelInt32) override {}
};

class counter : public zelRTPPacketObserver {
public:
    void packetSent(zelUInt32, const zelUInt8*, std::size_t length, bool isRtcp) override {
        if (isRtcp)
            return;
        ++packets;
        bytes += length;
    }
    std::atomic<zelUInt64> packets{0};
    std::atomic<zelUInt64> bytes{0};
};

zelUInt32 trackOf(const std::string& control) {
    const std::size_t at = control.rfind("trackid=");
    return at == std::string::npos
               ? 0
               : static_cast<zelUInt32>(std::strtoul(control.c_str() + at + 8, nullptr, 10));
}

int fail(const char* text) {
    std::fprintf(stderr, "rtp_send_bench: %s\n", text);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return fail("usage: rtp_send_bench FILE.mp4 [--rounds N] [--destinations D] [--udp]");
    const std::string file = argv[1];
    int rounds = 3;
    int destinations = 1;
    bool udp = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (option == "--destinations" && i + 1 < argc)
            destinations = std::atoi(argv[++i]);
        else if (option == "--udp")
            udp = true;
        else
            return fail("unknown option");
    }
    if (rounds < 1 || destinations < 1 || destinations > 64)
        return fail("rounds and destinations (up to 64) must be positive");

    zelRTPHooks hooks = zelRTPSystemHooks();
    hooks.timeOfDay = clockNow;
    hooks.uniform = [] { return 0.5; };
    hooks.random32 = [] { return 0x12345678u; };
    zelSockMgrService networking(1, 0);
    zel::mediaSvc::mediaManager media("", 1, zelTimeValue{0, 500000});
    zelRTPMgrService rtp(1, 0, hooks);
    quietRtspSide rtspSide;
    counter sent;
    if (networking.start(nullptr) != 0 || media.open() != 0)
        return fail("the server's services did not start");
    zelMediaServerServices services;
    services.networking = &networking;
    services.mediaManager = &media;
    services.rtpManager = &rtp;
    services.rtspManager = &rtspSide;
    services.observer = &sent;
    services.clock = clockNow;

    media.allowFile(file);
    zelUInt32 link = 0;
    if (media.resolve(file, link) != 0)
        return fail("not an MP4 file the server can open");
    zelSdpDescription description;
    media.describe(link, description, 1);

    const zelHandlerAddress connection =
        networking.registerHandler(std::make_unique<droppingConnection>(), false);
    if (!connection.isValid())
        return fail("no connection stand-in");
    // The UDP destinations' ports: bound, never read.
    std::vector<std::unique_ptr<zel::common::utils::datagramSocket>> sinks;
    std::vector<std::unique_ptr<zelRTPSession>> sessions;
    zelInt16 channel = 0;
    for (int s = 0; s < description.getSessionCount(); ++s) {
        for (int m = 0; m < description.getMediaCount(s); ++m) {
            const zelSdpMedia* entry = description.getMedia(s, m);
            zelRef<zel::mediaSvc::trackReader> reader =
                media.createTrackReader(link, trackOf(entry->control));
            bool ok = false;
            std::unique_ptr<zelRTPSession> session;
            if (destinations > 1)
                session = std::make_unique<liveRtpSession>(services, entry->control,
                                                           trackOf(entry->control),
                                                           std::move(reader), nullptr, ok);
            else
                session = std::make_unique<zelRTPSession>(services, entry->control,
                                                          trackOf(entry->control),
                                                          std::move(reader), nullptr, ok);
            if (!ok)
                continue;
            for (int d = 0; d < destinations; ++d) {
                zelTransportSpec transport;
                if (udp) {
                    auto sink = std::make_unique<zel::common::utils::datagramSocket>();
                    zelUInt16 port = 0;
                    for (port = 20000; port < 60000; port += 2)
                        if (sink->bind(zel::common::utils::inetAddress(port, "127.0.0.1")) == 0)
                            break;
                    transport.unicast = 1;
                    transport.destination = "127.0.0.1";
                    transport.clientPortFirst = port;
                    transport.clientPortSecond = port + 1;
                    sinks.push_back(std::move(sink));
                } else {
                    transport.lowerTransport = "TCP";
                    transport.interleavedFirst = channel;
                    channel = static_cast<zelInt16>(channel + 2);
                }
                zelUInt32 identifier = 0;
                if (session->addDestination(transport, udp ? zelHandlerAddress() : connection,
                                            identifier) != 0)
                    return fail("a destination could not be added");
            }
            session->activateAll();
            sessions.push_back(std::move(session));
        }
    }
    media.releaseLink(link);
    if (sessions.empty())
        return fail("no stream to send");

    zelUInt64 units = 0;
    for (int round = 0; round < rounds; ++round) {
        for (auto& session : sessions) {
            session->setStartReference(clockNow());
            zelTimeValue due;
            zelUInt32 bytes = 0;
            while (session->sendNext(due, bytes) == 1) {
                const zelInt64 at = static_cast<zelInt64>(due.seconds) * 1000000 + due.microseconds;
                if (at > clockMicroseconds.load())
                    clockMicroseconds.store(at);
            }
        }
    }
    for (auto& session : sessions)
        units += session->unitsSent();
    // The socket thread frees what it was handed before the counts are read.
    sessions.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    networking.shutdown();
    media.shutdown();
    std::printf("%llu units, %llu packets, %llu bytes to %d destination(s) per stream, %d rounds\n",
                static_cast<unsigned long long>(units),
                static_cast<unsigned long long>(sent.packets.load()),
                static_cast<unsigned long long>(sent.bytes.load()), destinations, rounds);
    return 0;
}
