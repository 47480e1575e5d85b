// Parsing speed of the RTSP and SDP parsers (not run by CTest):
//   cmake -DKEMRO_BUILD_BENCHMARKS=ON ... && build/release/protocols_bench
// Each parser runs next to a baseline that only cuts the same text into lines
// and name/value pairs, the least any parser that keeps the values must do.
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPParser.h"
#include "protocols/rtsp/zelTransportHdr.h"
#include "protocols/sdp/zelSdpParser.h"
#include "protocols/sdp/zelSdpWriter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// What ffprobe sends for an interleaved stream, with the session of the server.
const std::string setupRequest = "SETUP rtsp://127.0.0.1:8554/zivevudi&path=/media/clip.mp4/"
                                 "group1/trackid=3 RTSP/1.0\r\n"
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                                 "CSeq: 3\r\n"
                                 "User-Agent: Lavf59.27.100\r\n"
                                 "Session: 4294967297\r\n"
                                 "\r\n";

// What the server answers DESCRIBE with for a file of a video and an audio track.
const std::string sdpText =
    "v=0\r\n"
    "o=- 3930000000 3930000000 IN IP4 localhost\r\n"
    "s=clip.mp4\r\n"
    "i=MPEG-4 presentation\r\n"
    "u=http://localhost/kemro/clip.htm\r\n"
    "e=streaming@kemro.example\r\n"
    "p=+1 555 0100\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "a=ISMA-compliance:1,1.0,1\r\n"
    "a=mpeg4-iod:\"data:application/mpeg4-iod;base64,Al0ATwH+KQH+AyYAAiAAAQQNAQUAAL8AAAAAAAAAAAYQ"
    "ABQAAAPoAAAAACAAAAAAgwMsAAEABBUBDQABHAAAAAAAAAAABQYYOAyACWAGEAAUAAAD6AAAAAAgAAAAAIM=\"\r\n"
    "a=control:group1\r\n"
    "m=video 0 RTP/AVP 97\r\n"
    "i=MPEG-4 Video stream\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:97 MP4V-ES/90000\r\n"
    "a=fmtp:97 streamtype=4; profile-level-id=1; config=000001b001000001b58913000001000000012000"
    "c48d88007d0584121443000001b24c61766335392e33372e313030;\r\n"
    "a=control:group1/trackid=3\r\n"
    "a=mpeg4-esid:3\r\n"
    "a=range:npt=0-10.000\r\n"
    "m=audio 0 RTP/AVP 96\r\n"
    "i=MPEG-4 Audio stream\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:96 mpeg4-generic/44100/1\r\n"
    "a=fmtp:96 streamtype=5; profile-level-id=41; mode=AAC-hbr; config=1208; SizeLength=13; "
    "IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n"
    "a=control:group1/trackid=4\r\n"
    "a=mpeg4-esid:4\r\n"
    "a=range:npt=0-10.000\r\n";

// The baseline: lines cut at LF, each cut once at its first separator.
std::vector<std::pair<std::string, std::string>> splitLines(const std::string& text,
                                                            char separator) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without LF runs to the end of the text; start then becomes size + 1 and the
        // loop ends.
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end;
        // Drops the CR of a CRLF ending. The test against start keeps an empty line from looking
        // at the character before it.
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        // The search runs on past the line's end, so a separator found at or beyond stop belongs
        // to a later line and does not count. Such a line is stored whole with an empty value; the
        // blank line that closes the request becomes a pair of empty strings.
        const size_t cut = text.find(separator, start);
        if (cut != std::string::npos && cut < stop)
            fields.emplace_back(text.substr(start, cut - start),
                                text.substr(cut + 1, stop - cut - 1));
        else
            fields.emplace_back(text.substr(start, stop - start), std::string());
        start = end + 1;
    }
    return fields;
}

// One parser serves all iterations, so its construction is not timed, unlike in parseSdp.
void parseSetupRequest(benchmark::State& state) {
    zelRTSPParser parser;
    for (auto _ : state) {
        bool ok = false;
        auto message =
            parser.parse(setupRequest.data(), setupRequest.data() + setupRequest.size(), &ok);
        // The header lookup is part of the measured work, and so is freeing the message at the end
        // of each iteration.
        benchmark::DoNotOptimize(message->findHeaderAs<zelTransportHdr>("transport"));
        if (!ok)
            state.SkipWithError("request refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setupRequest.size()));
}

void splitSetupRequest(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(splitLines(setupRequest, ':'));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setupRequest.size()));
}

// The reply to setupRequest: the same sequence number, session and interleaved channels 0-1. No
// input text is consumed, so only the time is reported, without a byte rate.
void formatSetupResponse(benchmark::State& state) {
    std::string out;
    for (auto _ : state) {
        // Built anew each time, so allocating the headers counts along with formatting them.
        zelRTSPMessage response;
        response.setStatus(2);
        response.addHeader(std::make_unique<zelCSeqHdr>(3));
        response.addHeader(std::make_unique<zelSessionHdr>("4294967297", 60));
        auto transport = std::make_unique<zelTransportHdr>();
        zelTransportSpec spec;
        spec.lowerTransport = "TCP";
        spec.unicast = 1;
        spec.interleavedFirst = 0;
        spec.interleavedSecond = 1;
        // The list receives a copy, so the spec must be complete by now; the transport header
        // itself is given away two statements later and must not be touched after that.
        transport->getSpecs().push_back(spec);
        response.addHeader(std::move(transport));
        response.format(out);
        benchmark::DoNotOptimize(out.data());
    }
}

// The parser is made inside the loop, so its construction and the release of the session list are
// timed too.
void parseSdp(benchmark::State& state) {
    for (auto _ : state) {
        zelSdpParser parser;
        const zelSdpSessionList sessions = parser.parse(sdpText.data(), sdpText.size());
        // sdpText holds a single "v=" line, hence exactly one session; an empty list means the
        // text was refused.
        if (sessions.size() != 1)
            state.SkipWithError("SDP refused");
        benchmark::DoNotOptimize(sessions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sdpText.size()));
}

// Cuts at the first '=' only, so "a=fmtp:97 streamtype=4; ..." gives "a" and the rest of the line,
// later '=' signs included.
void splitSdp(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(splitLines(sdpText, '='));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sdpText.size()));
}

// The description is parsed once before the loop, so only the writing is timed.
void writeSdp(benchmark::State& state) {
    zelSdpParser parser;
    const zelSdpSessionList sessions = parser.parse(sdpText.data(), sdpText.size());
    std::string out;
    for (auto _ : state) {
        // Emptying the string normally keeps its buffer, so later iterations seldom have to
        // allocate for the output.
        out.clear();
        writeSdpSession(*sessions.at(0), out);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

// Benchmarks run in the order of registration, which prints each parser directly above its
// baseline.
BENCHMARK(parseSetupRequest);
BENCHMARK(splitSetupRequest);
BENCHMARK(formatSetupResponse);
BENCHMARK(parseSdp);
BENCHMARK(splitSdp);
BENCHMARK(writeSdp);

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
