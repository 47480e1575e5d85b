// ffprobe as the client of a small RTSP answerer on 127.0.0.1 whose every
// answer is written by the message, header and SDP writers: what it sends
// must be what an ordinary RTSP client reads.

#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPParser.h"
#include "protocols/rtsp/zelRTSPStatusTable.h"
#include "protocols/rtsp/zelTransportHdr.h"
#include "protocols/sdp/zelSdpDescription.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// No field set in describeBody states a picture size, so the 176 by 144 that the test expects of
// ffprobe has to come from this config.
const char videoConfig[] = "000001b001000001b58913000001000000012000c48d88007d0584121443000001b24"
                           "c61766335392e33372e313030";

// Builds a session with one video and one audio stream and returns its SDP text. Ownership moves
// from the media to the session, to the list and on to the description, so each object must be
// filled in before it is moved.
std::string describeBody() {
    auto session = std::make_unique<zelSdpSession>("/media/clip.mp4", 1, 0);
    session->isma = {1, 1, 1, 0, 1, 0};
    session->setControl("*");
    session->range = 10;

    // Payload type 97 appears in the media line, the rtpmap and the fmtp, and must be the same in
    // all three, because a client joins them by that number. The audio does the same with 96.
    auto video = std::make_unique<zelSdpMedia>(sdpVideo, sdpRtpAvp, 97, 0);
    video->info = "MPEG-4 Video stream";
    video->rtpMaps.push_back({97, "MP4V-ES", 90000, 0});
    zelSdpFmtp videoFmtp;
    videoFmtp.format = 97;
    videoFmtp.streamtype = 4;
    videoFmtp.profileLevelId = 1;
    videoFmtp.config = videoConfig;
    video->fmtps.push_back(videoFmtp);
    // The control text is relative: the client appends it to the content base, which gives
    // .../clip.mp4/trackID=1.
    video->control = "trackID=1";
    video->esId = 1;
    video->range = 10;

    auto audio = std::make_unique<zelSdpMedia>(sdpAudio, sdpRtpAvp, 96, 0);
    audio->rtpMaps.push_back({96, "mpeg4-generic", 44100, 1});
    zelSdpFmtp audioFmtp;
    audioFmtp.format = 96;
    audioFmtp.streamtype = 5;
    audioFmtp.profileLevelId = 41;
    audioFmtp.mode = "AAC-hbr";
    audioFmtp.config = "1208";
    // 13 size bits and 3 index bits make up the 16-bit access unit header of the AAC-hbr mode.
    audioFmtp.sizeLength = 13;
    audioFmtp.indexLength = 3;
    audioFmtp.indexDeltaLength = 3;
    audioFmtp.profile = 1;
    audio->fmtps.push_back(audioFmtp);
    audio->control = "trackID=2";
    audio->esId = 2;

    // Video goes in first, and the test relies on that order when it expects the SETUP of
    // trackID=1 before that of trackID=2.
    session->media.push_back(std::move(video));
    session->media.push_back(std::move(audio));
    zelSdpSessionList list;
    list.push_back(std::move(session));
    zelSdpDescription description;
    description.setSessions(std::move(list));
    std::string text;
    description.getText(text);
    return text;
}

// Filled by the server thread and read by the test after the join, which is why it needs no lock.
struct Seen {
    std::vector<std::string> methods;
    std::vector<std::string> uris;
    bool allParsed = true;
};

// Answers one connection until PLAY has been answered or nothing comes for a while.
void answer(int listener, int port, Seen& seen) {
    // Without this limit accept would block for good if ffprobe never connected, and the join in
    // the test would hang.
    pollfd wait{listener, POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1)
        return;
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0)
        return;
    zelRTSPParser parser;
    // TCP keeps no message borders, so a request may arrive in pieces or together with the next.
    // Bytes wait here until a whole one is present.
    std::string pending;
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/clip.mp4/";
    // The flag is looked at between reads only, so requests already buffered behind PLAY are still
    // answered.
    for (bool played = false; !played;) {
        pollfd in{connection, POLLIN, 0};
        if (poll(&in, 1, 5000) != 1)
            break;
        char buffer[4096];
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        std::string::size_type end;
        // An empty line ends a request, and the 4 keeps that line in the text given to the parser.
        // This relies on a client that sends no bodies.
        while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
            const std::string text = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            bool ok = false;
            const auto request = parser.parse(text.data(), text.data() + text.size(), &ok);
            // One request that fails to parse, or is no request, keeps the flag false for the rest
            // of the run.
            seen.allParsed = seen.allParsed && ok && request->isRequest();
            std::string method;
            std::string uri;
            request->getMethod(method);
            request->getURI(uri);
            seen.methods.push_back(method);
            seen.uris.push_back(uri);

            zelRTSPMessage response;
            response.setStatus(zel::rtspStatus::ok);
            // The number is echoed because the client matches answers to requests by it.
            const auto* cseq = request->findHeaderAs<zelCSeqHdr>("cseq");
            response.addHeader(std::make_unique<zelCSeqHdr>(cseq ? cseq->getValue() : 0));
            response.addHeader(std::make_unique<zelServerHdr>("Kemro/1.0"));
            if (method == "OPTIONS") {
                response.addHeader(std::make_unique<zelStrListHdr>(
                    "public",
                    zelStrList{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN"}));
            } else if (method == "DESCRIBE") {
                // The body is built once, so that the content length and the copied bytes describe
                // the same text. The base ends in a slash, without which a relative control would
                // replace clip.mp4 instead of following it.
                const std::string body = describeBody();
                response.addHeader(std::make_unique<zelContBaseHdr>(base));
                response.addHeader(
                    std::make_unique<zelContTypeHdr>(zelMediaType{"application", "sdp"}));
                response.addHeader(
                    std::make_unique<zelContLenHdr>(static_cast<zelUInt32>(body.size())));
                response.copyBody(body.data(), static_cast<zelUInt32>(body.size()));
            } else if (method == "SETUP") {
                const auto* asked = request->findHeaderAs<zelTransportHdr>("transport");
                auto transport = std::make_unique<zelTransportHdr>();
                if (asked && !asked->getSpecs().empty()) {
                    // The client's first offer is returned as the choice, so the same code serves
                    // both TCP and UDP runs.
                    zelTransportSpec spec = asked->getSpecs()[0];
                    // A first client port of -1 means that none was offered, as with RTP
                    // interleaved in the TCP connection. Otherwise server ports are named, though
                    // no socket is opened on them here.
                    if (spec.clientPortFirst != -1) {
                        spec.serverPortFirst = 6970;
                        spec.serverPortSecond = 6971;
                    }
                    transport->getSpecs().push_back(spec);
                }
                response.addHeader(std::move(transport));
                // The id is 2^32 + 1, which does not fit 32 bits, so a client has to carry it as
                // text. Later answers repeat it.
                response.addHeader(std::make_unique<zelSessionHdr>("4294967297", 60));
            } else if (method == "PLAY") {
                response.addHeader(std::make_unique<zelSessionHdr>("4294967297"));
                auto range = std::make_unique<zelRangeHdr>();
                // The range from 0 to 10 agrees with the range of 10 in the description.
                range->getSpecs().push_back({1, 0, 10});
                response.addHeader(std::move(range));
                auto info = std::make_unique<zelRTPinfoHdr>();
                // These addresses equal the ones used in SETUP, so the client can assign each
                // entry to its stream.
                info->getEntries().push_back({base + "trackID=1", 1, 0});
                info->getEntries().push_back({base + "trackID=2", 1, 0});
                response.addHeader(std::move(info));
                played = true;
            } else {
                response.addHeader(std::make_unique<zelSessionHdr>("4294967297"));
            }
            std::string wire;
            response.format(wire);
            // If ffprobe has already hung up, the flag makes send fail instead of raising SIGPIPE,
            // which would end the whole test program.
            send(connection, wire.data(), wire.size(), MSG_NOSIGNAL);
        }
    }
    close(connection);
}

bool haveFfprobe() {
    // The shell exits with a nonzero status when it cannot find the command, so a missing ffprobe
    // reads as false.
    return std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// Reads until the command closes its output. If the pipe cannot be opened the result is empty, and
// the expectations of the caller fail on that.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    return output;
}

} // namespace

class FfprobeInterop : public testing::TestWithParam<const char*> {};

TEST_P(FfprobeInterop, ReadsEveryAnswerAndTheSdp) {
    if (!haveFfprobe())
        GTEST_SKIP() << "ffprobe is not installed";
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so the system picks a free one and getsockname reports it. Listening
    // starts before ffprobe does, hence an early connection waits in the queue until the thread
    // accepts it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    Seen seen;
    // std::thread copies its arguments, so std::ref is needed for the thread to fill this very
    // object. It outlives the thread because of the join below.
    std::thread server(answer, listener, port, std::ref(seen));
    // The option is in microseconds, so ffprobe gives up on a silent socket after 5 seconds, and
    // the outer command ends it after 20 in any case.
    const std::string output =
        run(std::string("timeout 20 ffprobe -v error -rtsp_transport ") + GetParam() +
            " -timeout 5000000 -show_entries stream=codec_name,width,height,sample_rate,channels"
            " -of csv=p=0 rtsp://127.0.0.1:" +
            std::to_string(port) + "/clip.mp4 2>&1");
    server.join();
    close(listener);

    EXPECT_TRUE(seen.allParsed);
    const std::vector<std::string> expected = {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"};
    // More requests may follow PLAY, so the count is a lower bound. The assertion also guards the
    // indexes used below.
    ASSERT_GE(seen.methods.size(), expected.size()) << output;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen.methods[i], expected[i]) << output;
    // ffprobe joined our content base and control texts.
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/clip.mp4/";
    EXPECT_EQ(seen.uris[2], base + "trackID=1");
    EXPECT_EQ(seen.uris[3], base + "trackID=2");
    // It read both streams' parameters from our SDP.
    EXPECT_NE(output.find("mpeg4,176,144"), std::string::npos) << output;
    EXPECT_NE(output.find("aac,44100,1"), std::string::npos) << output;
}

// The whole exchange runs once with media inside the RTSP connection and once with separate UDP
// ports.
INSTANTIATE_TEST_SUITE_P(Transports, FfprobeInterop, testing::Values("tcp", "udp"));
