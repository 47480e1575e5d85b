// `kemrotool rtpsend FILE.mp4 [--to HOST:PORT] [--sdp OUT.sdp] [--interleaved]
// [--start-on-input]`: sends an MP4 file over RTP as the media server sends it
// to a player (media manager, RTP manager, server RTP sessions), without RTSP.
// Media i of the file's SDP goes to HOST:PORT+2i over UDP (RTCP on the next
// port), or, with --interleaved, is framed as on an RTSP connection and not
// sent. OUT.sdp, the SDP with the destination filled in, is written a second
// before sending starts, so that a receiver (ffmpeg) can be started on it; with
// --start-on-input sending starts instead once a line (or the end) comes on
// standard input, so that whoever starts the receiver says when it listens.

#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "protocols/rtp/zelRTCPPacket.h"
#include "protocols/rtp/zelRTPPacket.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpMedia.h"
#include "protocols/sdp/zelSdpSession.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelRTPMgrService.h"
#include "server/zelRTPSession.h"
#include "tools/kemrotool.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Prints every packet the sessions hand to the networking service.
class packetPrinter : public zelRTPPacketObserver {
public:
    void setEsId(zelUInt32 track, zelUInt32 esId) { m_esIds[track] = esId; }

    void packetSent(zelUInt32 track, const zelUInt8* packet, std::size_t length,
                    bool isRtcp) override {
        std::lock_guard<std::mutex> guard(m_lock);
        const zelUInt32 esId = m_esIds.count(track) ? m_esIds[track] : track;
        if (isRtcp) {
            std::vector<zelRTCPPacketInfo> packets;
            const char* kind = "RTCP";
            if (zelRTCPParseCompound(packet, length, packets) && !packets.empty())
                kind = packets.back().type == zelRTCPTypeBYE   ? "BYE"
                       : packets.front().type == zelRTCPTypeSR ? "SR"
                                                               : "RR";
            std::printf("rtcp %u %s len %zu\n", esId, kind, length);
        } else {
            zelRTPHeader header;
            if (!zelRTPParseHeader(packet, length, header))
                return;
            std::printf("rtp %u seq %u ts %u m %d pt %u len %zu\n", esId, header.sequence,
                        header.timestamp, header.marker ? 1 : 0, header.payloadType,
                        header.payloadLength);
            ++m_packets;
            m_bytes += length;
        }
        std::fflush(stdout);
    }

    void printTotals() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::printf("done %llu packets %llu bytes\n", static_cast<unsigned long long>(m_packets),
                    static_cast<unsigned long long>(m_bytes));
    }

private:
    std::mutex m_lock;
    std::map<zelUInt32, zelUInt32> m_esIds;
    zelUInt64 m_packets = 0;
    zelUInt64 m_bytes = 0;
};

// Counts the streams that reached their end.
class endCounter : public zelRTSPSideEvents {
public:
    bool endOfStream(zelUInt32, zelUInt32) override {
        ++ended;
        return true;
    }
    void removeInterleavedChannel(zelHandlerAddress, zelInt32) override {}
    std::atomic<int> ended{0};
};

// Stands for the RTSP connection of --interleaved: takes the frames and drops them.
class discardingConnection : public zelSockHandler {
public:
    discardingConnection() : zelSockHandler(typeStream) { m_socket.create(); }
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

bool parseDestination(const std::string& text, std::string& host, zelUInt16& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    const long value = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (value <= 0 || value > 65533)
        return false;
    port = static_cast<zelUInt16>(value);
    return true;
}

zelUInt32 trackOf(const std::string& control) {
    const std::size_t at = control.rfind("trackid=");
    return at == std::string::npos
               ? 0
               : static_cast<zelUInt32>(std::strtoul(control.c_str() + at + 8, nullptr, 10));
}

int runRtpSend(int argc, char** argv) {
    if (argc < 2)
        return failWith("usage: kemrotool rtpsend FILE.mp4 [--to HOST:PORT] [--sdp OUT.sdp] "
                        "[--interleaved] [--start-on-input]");
    const std::string file = argv[1];
    std::string host = "127.0.0.1";
    zelUInt16 port = 5004;
    std::string sdpOut;
    bool interleaved = false;
    bool startOnInput = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--to" && i + 1 < argc) {
            if (!parseDestination(argv[++i], host, port))
                return failWith("%s: not HOST:PORT", argv[i]);
        } else if (option == "--sdp" && i + 1 < argc) {
            sdpOut = argv[++i];
        } else if (option == "--interleaved") {
            interleaved = true;
        } else if (option == "--start-on-input") {
            startOnInput = true;
        } else {
            return failWith("rtpsend: unknown option %s", option.c_str());
        }
    }

    zelSockMgrService networking(1, 0);
    zel::mediaSvc::mediaManager media("", 1, zelTimeValue{0, 500000});
    zelRTPMgrService rtp(1, 0);
    endCounter rtspSide;
    packetPrinter printer;
    if (networking.start(nullptr) != 0 || media.open() != 0 || rtp.start(nullptr) != 0)
        return failWith("rtpsend: the server's services did not start");
    zelMediaServerServices services;
    services.networking = &networking;
    services.mediaManager = &media;
    services.rtpManager = &rtp;
    services.rtspManager = &rtspSide;
    services.observer = &printer;

    // The file asked for is the one file requests may name.
    media.allowFile(file);
    zelUInt32 link = 0;
    if (media.resolve(file, link) != 0)
        return failWith("%s: not an MP4 file the server can open", file.c_str());
    zelSdpDescription description;
    media.describe(link, description, 1);

    zelHandlerAddress connection;
    if (interleaved) {
        connection = networking.registerHandler(new discardingConnection(), false);
        if (!connection.isValid())
            return failWith("rtpsend: no connection stand-in");
    }
    std::vector<zelRTPSessionAddress> sessions;
    int index = 0;
    for (int s = 0; s < description.getSessionCount(); ++s) {
        if (zelSdpSession* session = description.getSession(s))
            session->connection.address = host;
        for (int m = 0; m < description.getMediaCount(s); ++m, ++index) {
            zelSdpMedia* entry = description.getMedia(s, m);
            const zelUInt32 track = trackOf(entry->control);
            const zelUInt16 mediaPort = static_cast<zelUInt16>(port + 2 * index);
            description.setMediaConnection(s, m, host, mediaPort);
            printer.setEsId(track, static_cast<zelUInt32>(entry->esId));
            zelRef<zel::mediaSvc::trackReader> reader = media.createTrackReader(link, track);
            bool ok = false;
            auto stream = std::make_unique<zelRTPSession>(services, entry->control, track,
                                                          std::move(reader), nullptr, ok);
            if (!ok) {
                std::fprintf(stderr, "%s: stream %d (track %u) cannot be sent\n", file.c_str(),
                             index, track);
                continue;
            }
            zelTransportSpec transport;
            if (interleaved) {
                transport.lowerTransport = "TCP";
                transport.interleavedFirst = static_cast<zelInt16>(2 * index);
            } else {
                transport.unicast = 1;
                transport.destination = host;
                transport.clientPortFirst = mediaPort;
                transport.clientPortSecond = mediaPort + 1;
            }
            zelInt32 destination = -1;
            const zelRTPSessionAddress address =
                rtp.createSession(std::move(stream), transport, connection, destination);
            if (!address.isValid() || destination == -1)
                return failWith("%s: no destination for stream %d (%s must be a numeric address)",
                                file.c_str(), index, host.c_str());
            sessions.push_back(address);
        }
    }
    media.releaseLink(link);
    if (sessions.empty())
        return failWith("%s: no stream to send", file.c_str());

    if (!sdpOut.empty()) {
        std::string text;
        description.getText(text);
        const std::string partial = sdpOut + ".part";
        std::ofstream(partial, std::ios::binary) << text;
        std::rename(partial.c_str(), sdpOut.c_str());
    }
    if (startOnInput) {
        std::string line;
        std::getline(std::cin, line);
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    const auto start = std::chrono::steady_clock::now();
    for (const zelRTPSessionAddress& address : sessions)
        rtp.play(address, zelRTPRange());
    while (rtspSide.ended.load() < static_cast<int>(sessions.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::fprintf(stderr, "sent in %.3f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // Tearing the streams down says BYE to the receiver. A receiver that reads
    // RTCP apart from RTP (ffmpeg does) ends at the BYE, so the last packets
    // get their time to be read first, as they would before a player's TEARDOWN.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const zelRTPSessionAddress& address : sessions)
        rtp.remove(address);
    const auto worker = rtp.getService(1);
    while (worker && worker->getSessionCount() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The networking service sends what is queued before it stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rtp.shutdown();
    networking.shutdown();
    media.shutdown();
    printer.printTotals();
    return 0;
}

const kemroCommandRegistrar registrar(
    {"rtpsend", "FILE.mp4 [--to HOST:PORT] [--sdp OUT.sdp] [--interleaved] [--start-on-input]",
     "send an MP4 file over RTP as the media server does", runRtpSend,
     "--to= --sdp= --interleaved --start-on-input"});

} // namespace
