#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPParser.h"
#include "protocols/rtsp/zelRangeTime.h"
#include "protocols/rtsp/zelTransportHdr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

namespace {

std::unique_ptr<zelRTSPMessage> parseText(const std::string& text, bool& ok) {
    zelRTSPParser parser;
    return parser.parse(text.data(), text.data() + text.size(), &ok);
}

std::unique_ptr<zelRTSPMessage> parseOk(const std::string& text) {
    bool ok = false;
    auto message = parseText(text, ok);
    EXPECT_TRUE(ok) << text;
    return message;
}

bool accepted(const std::string& text) {
    bool ok = false;
    parseText(text, ok);
    return ok;
}

std::string request(const std::string& headers) {
    return "OPTIONS * RTSP/1.0\r\n" + headers + "\r\n";
}

std::string response(const std::string& headers) {
    return "RTSP/1.0 200 OK\r\n" + headers + "\r\n";
}

std::string formatted(const zelRTSPMessage& message) {
    std::string out;
    message.format(out);
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(RTSPParser, ReadsARequestLineAndItsHeaders) {
    const auto message = parseOk("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_TRUE(message->isRequest());
    std::string text;
    message->getMethod(text);
    EXPECT_EQ(text, "OPTIONS");
    message->getURI(text);
    EXPECT_EQ(text, "*");
    ASSERT_EQ(message->getHeaderCount(), 1);
    EXPECT_EQ(message->findHeaderAs<zelCSeqHdr>("cseq")->getValue(), 1u);
}

TEST(RTSPParser, ReadsAStatusLineWithTheReasonAfterItsBlank) {
    const auto message = parseOk("RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 12345;timeout=60\r\n\r\n");
    EXPECT_FALSE(message->isRequest());
    EXPECT_EQ(message->getStatusCode(), 200);
    std::string reason;
    message->getReasonPhrase(reason);
    EXPECT_EQ(reason, "OK");
    EXPECT_EQ(message->findHeaderAs<zelCSeqHdr>("cseq")->getValue(), 2u);
    const auto* session = message->findHeaderAs<zelSessionHdr>("session");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getId(), "12345");
    EXPECT_EQ(session->getTimeout(), 60u);
}

TEST(RTSPParser, StoresMethodsAsTheMessageKeepsThem) {
    struct Case {
        const char* method;
        const char* stored;
    };
    const Case cases[] = {{"PLAY", "PLAY"},
                          {"PAUSE", "PAUSE"},
                          {"SETUP", "SETUP"},
                          {"RECORD", "RECORD"},
                          {"OPTIONS", "OPTIONS"},
                          {"TEARDOWN", "TEARDOWN"},
                          {"REDIRECT", "REDIRECT"},
                          {"DESCRIBE", "DESCRIBE"},
                          {"ANNOUNCE", "ANNOUNCE"},
                          {"GET_PARAMETER", "GET_PARAM"},
                          {"SET_PARAMETER", "SET_PARAM"}};
    for (const Case& c : cases) {
        const auto message =
            parseOk(std::string(c.method) + " rtsp://h:554/a/b?c=d RTSP/1.0\r\nCSeq: 9\r\n\r\n");
        std::string text;
        message->getMethod(text);
        EXPECT_EQ(text, c.stored);
        message->getURI(text);
        EXPECT_EQ(text, "rtsp://h:554/a/b?c=d");
    }
}

TEST(RTSPParser, ReadsLinesEndedByBareLineFeedsAndFoldedValues) {
    const auto message = parseOk("SETUP rtsp://h/a RTSP/1.0\ncseq: 3\nCSEQ-x: 1\nTransport: "
                                 "RTP/AVP;unicast;\r\n client_port=5000-5001\n\n");
    EXPECT_EQ(message->findHeaderAs<zelCSeqHdr>("cseq")->getValue(), 3u);
    const auto* transport = message->findHeaderAs<zelTransportHdr>("transport");
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->getSpecs()[0].clientPortSecond, 5001);

    const auto info = parseOk("RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://h/a/t1;seq=1,\r\n\t"
                              "url=rtsp://h/a/t2;rtptime=7\r\n\r\n");
    const auto* rtpInfo = info->findHeaderAs<zelRTPinfoHdr>("rtp-info");
    ASSERT_NE(rtpInfo, nullptr);
    ASSERT_EQ(rtpInfo->getEntries().size(), 2u);
    EXPECT_EQ(rtpInfo->getEntries()[0].url, "rtsp://h/a/t1");
    EXPECT_EQ(rtpInfo->getEntries()[0].seq, 1u);
    EXPECT_EQ(rtpInfo->getEntries()[0].rtptime, zelRTPInfoEntry::absent);
    EXPECT_EQ(rtpInfo->getEntries()[1].url, "rtsp://h/a/t2");
    EXPECT_EQ(rtpInfo->getEntries()[1].rtptime, 7u);

    // An extension value keeps its fold and its leading blank.
    const auto folded = parseOk(request("X-Foo: bar\r\n baz\r\n"));
    const auto* extension = folded->findHeaderAs<zelExtnHdr>("x-foo");
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->getText(), " bar\r\n baz");
}

TEST(RTSPParser, ReadsTransportSpecs) {
    struct Case {
        const char* value;
        std::function<void(const zelTransportSpec&)> check;
    };
    const Case cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.lowerTransport, "UDP");
             EXPECT_EQ(s.unicast, 1);
             EXPECT_EQ(s.multicast, 0);
             EXPECT_EQ(s.clientPortFirst, 5000);
             EXPECT_EQ(s.clientPortSecond, 5001);
             EXPECT_EQ(s.serverPortFirst, -1);
             EXPECT_EQ(s.portFirst, -1);
             EXPECT_EQ(s.interleavedFirst, -1);
             EXPECT_EQ(s.ttl, -1);
             EXPECT_EQ(s.layers, -1);
             EXPECT_EQ(s.ssrc, 0xFFFFFFFFu);
             EXPECT_TRUE(s.mode.empty());
         }},
        {"RTP/MP4",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.profile, "MP4");
             EXPECT_EQ(s.lowerTransport, "TCP");
             EXPECT_EQ(s.multicast, 1);
         }},
        // An IPv6 destination, bare as this server writes it or in brackets.
        {"RTP/AVP/UDP;unicast;destination=::1;client_port=5000-5001",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.destination, "::1");
             EXPECT_EQ(s.clientPortFirst, 5000);
         }},
        {"RTP/AVP;unicast;destination=[2001:db8::7];server_port=6970-6971",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.destination, "2001:db8::7");
             EXPECT_EQ(s.serverPortFirst, 6970);
         }},
        // The form with blanks around "=" that older writers used.
        {"RTP/AVP/UDP; unicast; client_port = 5000-5001; server_port = 6970-6971",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.clientPortFirst, 5000);
             EXPECT_EQ(s.serverPortSecond, 6971);
         }},
        {"RTP/AVP/TCP;unicast;interleaved=254-255;ssrc=0A0b0C0d;mode=\"PLAY\"",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.interleavedFirst, 254);
             EXPECT_EQ(s.interleavedSecond, 255);
             EXPECT_EQ(s.ssrc, 0x0A0B0C0Du);
             EXPECT_EQ(s.mode, zelStrList{"PLAY"});
         }},
        {"RTP/AVP;multicast;destination=224.2.0.1;ttl=127;layers=2;port=3456-3457;append",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.destination, "224.2.0.1");
             EXPECT_EQ(s.ttl, 127);
             EXPECT_EQ(s.layers, 2);
             EXPECT_EQ(s.portFirst, 3456);
             EXPECT_EQ(s.append, 1);
             EXPECT_EQ(s.multicast, 1);
         }},
        // One method without quotes, as clients send it.
        {"RTP/AVP/TCP;unicast;interleaved=0-1;mode=PLAY",
         [](const zelTransportSpec& s) { EXPECT_EQ(s.mode, zelStrList{"PLAY"}); }},
        {"RTP/AVP;unicast;client_port=5000-5001;mode=record;ttl=2",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.mode, zelStrList{"RECORD"});
             EXPECT_EQ(s.ttl, 2);
         }},
        // The first value of a parameter wins.
        {"RTP/AVP;client_port=1-2;client_port=3-4;mode=\"RECORD\";mode=\"PLAY, RECORD\";"
         "destination;destination=h",
         [](const zelTransportSpec& s) {
             EXPECT_EQ(s.clientPortFirst, 1);
             EXPECT_EQ(s.mode, zelStrList{"RECORD"});
             EXPECT_EQ(s.destination, "");
         }},
    };
    for (const Case& c : cases) {
        const auto message = parseOk(request(std::string("Transport: ") + c.value + "\r\n"));
        const auto* transport = message->findHeaderAs<zelTransportHdr>("transport");
        ASSERT_NE(transport, nullptr) << c.value;
        ASSERT_EQ(transport->getSpecs().size(), 1u) << c.value;
        c.check(transport->getSpecs()[0]);
    }

    // Two Transport lines give one header with both specs.
    const auto two = parseOk(request("Transport: RTP/AVP/TCP;interleaved=0-1\r\n"
                                     "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"));
    EXPECT_EQ(two->getHeaderCount(), 1);
    EXPECT_EQ(two->findHeaderAs<zelTransportHdr>("transport")->getSpecs().size(), 2u);
}

TEST(RTSPParser, ReadsRanges) {
    struct Case {
        const char* value;
        std::vector<zelRangeSpec> specs;
        double time;
    };
    const Case cases[] = {
        {"npt=5-", {{rangeNpt, 5, -1.0}}, -1.0},
        {"npt=now-", {{rangeNpt, -1.0, -1.0}}, -1.0},
        {"npt=-now", {{rangeNpt, -1.0, -1.0}}, -1.0},
        {"npt=-20.5", {{rangeNpt, -1.0, 20.5}}, -1.0},
        {"npt=0.000-", {{rangeNpt, 0, -1.0}}, -1.0},
        {"npt=1:02:03.5-2:00:00", {{rangeNpt, 3723.5, 7200}}, -1.0},
        {"smpte=10:00:00:12-10:00:05", {{rangeSmpte, 36000, 36005}}, -1.0},
        {"smpte-25=00:01:00-", {{rangeSmpte25, 60, -1.0}}, -1.0},
        {"smpte-30-drop=00:00:01-00:00:02", {{rangeSmpte30Drop, 1, 2}}, -1.0},
        {"clock=19700101T000001Z-19700101T000002.5Z", {{rangeClock, 1, 2.5}}, -1.0},
        {"npt=1-2, npt=3-4;time=19700101T000010Z", {{rangeNpt, 1, 2}, {rangeNpt, 3, 4}}, 10.0},
    };
    for (const Case& c : cases) {
        const auto message = parseOk(request(std::string("Range: ") + c.value + "\r\n"));
        const auto* range = message->findHeaderAs<zelRangeHdr>("range");
        ASSERT_NE(range, nullptr) << c.value;
        ASSERT_EQ(range->getSpecs().size(), c.specs.size()) << c.value;
        for (size_t i = 0; i < c.specs.size(); ++i) {
            EXPECT_EQ(range->getSpecs()[i].kind, c.specs[i].kind) << c.value;
            EXPECT_DOUBLE_EQ(range->getSpecs()[i].start, c.specs[i].start) << c.value;
            EXPECT_DOUBLE_EQ(range->getSpecs()[i].end, c.specs[i].end) << c.value;
        }
        EXPECT_DOUBLE_EQ(range->getTime(), c.time) << c.value;
    }
}

TEST(RTSPParser, ReadsTheOtherValueSyntaxes) {
    const auto message =
        parseOk(request("Accept: application/sdp, text/*;level=1;q=0.5;x, */*\r\n"
                        "Accept-Encoding: gzip, identity\r\n"
                        "Accept-Language: da, en-gb;q=0.8\r\n"
                        "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
                        "Bandwidth: 4000\r\n"
                        "Blocksize: 1400\r\n"
                        "Cache-Control: no-cache, max-age=10, private, x-y=\"q\"\r\n"
                        "Conference: 199702170042.SAA08642@obiwan.arl.wustl.edu\r\n"
                        "Connection: Keep-Alive, close\r\n"
                        "Content-Language: en-US, de\r\n"
                        "Content-Type: text/parameters; charset=utf-8\r\n"
                        "Content-Length: 0\r\n"
                        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                        "Expires: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
                        "If-Modified-Since: Sun Nov 06 08:49:37 1994\r\n"
                        "From: webmaster@example.com\r\n"
                        "If-Match: W/\"a\" \"b\"\r\n"
                        "Proxy-Require: funky-feature\r\n"
                        "Referer: rtsp://h/previous\r\n"
                        "Require: implicit-play, com.foo.bar;x=1\r\n"
                        "Scale: -1.5\r\n"
                        "Speed: 2.5\r\n"
                        "Timestamp: .5 0.25\r\n"
                        "User-Agent: Foo/1.0 (Windows NT 5.0) Bar\r\n"
                        "Via: RTSP/1.0 proxy.example:554 (cache), 1.0 other\r\n"));
    const auto* accept = message->findHeaderAs<zelAcceptHdr>("accept");
    ASSERT_NE(accept, nullptr);
    ASSERT_EQ(accept->getEntries().size(), 3u);
    EXPECT_EQ(accept->getEntries()[1].type, "text");
    EXPECT_EQ(accept->getEntries()[1].subtype, "*");
    EXPECT_DOUBLE_EQ(accept->getEntries()[1].q, 0.5);
    EXPECT_DOUBLE_EQ(accept->getEntries()[2].q, 1.0);
    EXPECT_EQ(message->findHeaderAs<zelStrListHdr>("accept-encoding")->getWords().size(), 2u);
    EXPECT_EQ(message->findHeaderAs<zelBWHdr>("bandwidth")->getValue(), 4000u);
    EXPECT_EQ(message->findHeaderAs<zelBlkSizeHdr>("blocksize")->getValue(), 1400u);
    EXPECT_TRUE(message->isConnectionClose());
    EXPECT_EQ(message->findHeaderAs<zelContLangHdr>("content-language")->getTags().size(), 2u);
    EXPECT_EQ(message->findHeaderAs<zelContTypeHdr>("content-type")->getMediaType().subtype,
              "parameters");
    EXPECT_EQ(message->findHeaderAs<zelDateHdr>("date")->getDate().year, 94);
    const zelRTSPDate expires = message->findHeaderAs<zelDateHdr>("expires")->getDate();
    EXPECT_EQ(expires.form, dateFormRfc850);
    EXPECT_EQ(expires.weekday, 0);
    const zelRTSPDate since = message->findHeaderAs<zelDateHdr>("if-modified-since")->getDate();
    EXPECT_EQ(since.form, dateFormAsctime);
    EXPECT_EQ(since.year, 94);
    EXPECT_EQ(since.month, 10);
    EXPECT_EQ(since.day, 6);
    EXPECT_EQ(message->findHeaderAs<zelStrListHdr>("require")->getWords(),
              (zelStrList{"implicit-play", "com.foo.bar;x=1"}));
    EXPECT_DOUBLE_EQ(message->findHeaderAs<zelScaleHdr>("scale")->getValue(), -1.5);
    EXPECT_DOUBLE_EQ(message->findHeaderAs<zelSpeedHdr>("speed")->getValue(), 2.5);
    EXPECT_DOUBLE_EQ(message->findHeaderAs<zelTimestampHdr>("timestamp")->getValue(), 0.5);
    EXPECT_DOUBLE_EQ(message->findHeaderAs<zelTimestampHdr>("timestamp")->getDelay(), 0.25);
    EXPECT_EQ(message->findHeaderAs<zelUserAgentHdr>("user-agent")->getText(),
              "Foo/1.0 Windows NT 5.0 Bar");
    EXPECT_EQ(message->findHeaderAs<zelRefererHdr>("referer")->getText(), "rtsp://h/previous");
    // Headers read for their syntax only add nothing.
    EXPECT_EQ(message->findHeader("accept-language"), nullptr);
    EXPECT_EQ(message->findHeader("authorization"), nullptr);
    EXPECT_EQ(message->findHeader("via"), nullptr);

    const auto answer = parseOk(
        response("Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER\r\n"
                 "Allow:\r\n"
                 "Content-Base: rtsp://127.0.0.1:8554/clip.mp4/\r\n"
                 "Content-Location: rtsp://h/c\r\n"
                 "Location: rtsp://h/l\r\n"
                 "Retry-After: 120\r\n"
                 "Server: Kemro/1.0 ((nested))\r\n"
                 "Unsupported: funky-feature\r\n"
                 "Vary\r\n"
                 "WWW-Authenticate: Digest realm=\"x\" nonce=\"n\", opaque=\"o\"\r\n"
                 "Proxy-Authenticate: Basic realm=\"y\"\r\n"
                 "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n"));
    EXPECT_EQ(answer->findHeaderAs<zelStrListHdr>("public")->getWords().back(), "GET_PARAM");
    EXPECT_TRUE(answer->findHeaderAs<zelStrListHdr>("allow")->getWords().empty());
    EXPECT_EQ(answer->findHeaderAs<zelContBaseHdr>("content-base")->getText(),
              "rtsp://127.0.0.1:8554/clip.mp4/");
    EXPECT_EQ(answer->findHeaderAs<zelRetryHdr>("retry-after")->getSeconds(), 120u);
    EXPECT_EQ(answer->findHeaderAs<zelServerHdr>("server")->getText(), "Kemro/1.0 nested");
}

TEST(RTSPParser, WritesEveryHeaderClassSoThatItReadsBack) {
    // The largest double, written out in full.
    char largest[400];
    std::snprintf(largest, sizeof largest, "%.3f", std::numeric_limits<double>::max());
    const std::string requestHeaders[] = {
        "cseq: 7\r\n",
        "bandwidth: 4294967295\r\n",
        "blocksize: 1400\r\n",
        "content-length: 12\r\n",
        "scale: -1.500\r\n",
        "speed: 2.000\r\n",
        "conference: 199702170042.SAA08642@obiwan\r\n",
        "content-base: rtsp://h/a/\r\n",
        "content-location: rtsp://h/b\r\n",
        "referer: rtsp://h/d\r\n",
        "user-agent: Lavf59.27.100\r\n",
        "content-type: application/sdp\r\n",
        "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
        "expires: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
        "if-modified-since: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
        "last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
        "session: 12345;timeout=60\r\n",
        "session: 0123456789abcdef\r\n",
        "timestamp: 12.500 0.250\r\n",
        "timestamp: 12.500\r\n",
        "accept: application/sdp; q=1.000, text/plain; q=0.500\r\n",
        "content-language: en-US, de\r\n",
        "accept-encoding: gzip, identity\r\n",
        "allow: OPTIONS, PLAY\r\n",
        "connection: close\r\n",
        "content-encoding: gzip\r\n",
        "proxy-require: funky\r\n",
        "require: implicit-play\r\n",
        "range: npt=0.000- \r\n",
        "range: npt=now- \r\n",
        "range: npt=01:02:05.500-02:00:00,smpte=00:01:15- ;time=20010203T040506.250Z\r\n",
        "range: clock=19700101T000001Z-19700101T000002.500Z\r\n",
        "range: clock=99991231T235959.999Z-99991231T235959.999Z\r\n",
        std::string("range: npt=") + largest + "- \r\n",
        std::string("speed: ") + largest + "\r\n",
        std::string("scale: -") + largest + "\r\n",
        std::string("timestamp: ") + largest + " " + largest + "\r\n",
        "transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
        "transport: RTP/AVP/UDP;unicast;ssrc=1234ABCD;client_port=5000-5001;"
        "server_port=6970-6971,RTP/AVP/UDP;multicast,RTP/MP4/UDP;multicast;append;"
        "destination=224.2.0.1;ttl=16;layers=2;interleaved=4;port=3456;mode=\"PLAY, RECORD\"\r\n",
    };
    for (const std::string& header : requestHeaders) {
        const std::string text = "SETUP rtsp://h/a RTSP/1.0\r\n" + header + "\r\n";
        bool ok = false;
        const auto message = parseText(text, ok);
        EXPECT_TRUE(ok) << header;
        EXPECT_EQ(formatted(*message), text) << header;
    }
    const char* const responseHeaders[] = {
        "public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAM\r\n",
        "unsupported: funky\r\n",
        "location: rtsp://h/c\r\n",
        "server: Kemro/1.0\r\n",
        "retry-after: 120\r\n",
        "retry-after: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
        ("rtp-info: url=rtsp://h/a/trackID=1;seq=1;rtptime=2,url=rtsp://h/a/trackID=2;"
         "rtptime=4294967294\r\n"),
        "rtp-info: url=rtsp://h/a/trackID=1;rtptime=3;seq=4\r\n",
    };
    for (const char* header : responseHeaders) {
        const std::string text = std::string("RTSP/1.0 200 OK\r\n") + header + "\r\n";
        bool ok = false;
        const auto message = parseText(text, ok);
        EXPECT_TRUE(ok) << header;
        std::string again;
        message->format(again);
        // Everything reads back as written.
        EXPECT_EQ(again, std::string("RTSP/1.0 200 OK\r\n") +
                             (std::string(header).rfind(
                                  "rtp-info: url=rtsp://h/a/trackID=1;rtptime=3", 0) == 0
                                  ? "rtp-info: url=rtsp://h/a/trackID=1;seq=4;rtptime=3\r\n"
                                  : header) +
                             "\r\n")
            << header;
    }
}

// Texts the writer normalises (rounding, blanks) read back to the same text.
TEST(RTSPParser, WritesNormalisedTextsThatReadBackUnchanged) {
    const char* const headers[] = {
        "Range: npt=3599.9996-3599999.9996\r\n", // milliseconds carry across a form
        "Range: npt=0:59:59.5-999:59:59.999\r\n",
        "Range: clock=19700101T000001.0001Z-19700101T000001.9996Z\r\n",
        "Range: smpte=10:00:00:12.5-\r\n",
        "Scale: 1.00049\r\n",
        "Timestamp: .0005\r\n",
        "X-Foo:bar\r\n",
    };
    for (const char* header : headers) {
        const std::string once = formatted(*parseOk(request(header)));
        EXPECT_EQ(formatted(*parseOk(once)), once) << header;
    }
}

TEST(RTSPParser, RefusesWhatTheGrammarDoesNotAccept) {
    const std::string longToken(1024, 'a');
    const char* const refused[] = {
        "",
        "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", // no empty line
        "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nCSeq: 1\r\n\r\n",
        "FOO * RTSP/1.0\r\n\r\n",
        "play * RTSP/1.0\r\n\r\n",
        "OPTIONS * HTTP/1.0\r\n\r\n",
        "OPTIONS http://h/ RTSP/1.0\r\n\r\n",
        "OPTIONS * RTSP/1.0 \r\n\r\n\r\n", // a second message that is empty
        "RTSP/1.0 200 OK\r\nPublic: PLAY\r\n\r\nOPTIONS * RTSP/1.0\r\n\r\n", // two messages
        "RTSP/1.0 200\r\n\r\n",                                              // no reason text
        "RTSP/1.0 200 OK\r\n more\r\n\r\n",                                  // a folded reason text
        "RTSP/1.0 20 OK\r\n\r\n",
        "RTSP/1.0 020 OK\r\n\r\n",
        "RTSP/1.0 200 OK\r\nUser-Agent: x\r\n\r\n", // request header in a response
        "OPTIONS * RTSP/1.0\r\nPublic: OPTIONS\r\n\r\n",
        "RTSP/1.0 200 OK\r\nVary: x\r\n\r\n",
        "RTSP/1.0 200 OK\r\nVary:\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nX-Foo:\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nX-Foo: \t: \r\n\r\n",
        "OPTIONS * RTSP/1.0\r\n CSeq: 1\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nPLAY: 1\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nCSeq: x\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nCSeq: 4294967296\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP/TCP;interleaved=256-257\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;ssrc=1234567\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;ttl=1000\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;source=1.2.3.4\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;destination=[::1\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;destination=[]\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/SAVP\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;mode=\"TEARDOWN\"\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;mode=TEARDOWN\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;mode=\"PLAY\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nTransport: RTP/AVP;mode=PLAY, RECORD\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nX-Note: a\rInjected: b\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nX-Note: a\x01b\r\n\r\n",
        "RTSP/1.0 200 O\rK\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nRange: npt=10-5\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nRange: npt=-\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nRange: npt=1234:00:00-\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nRange: clock=19691231T235959Z-\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nRange: smpte=-00:00:01\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nRange: npt=1-2;time=bad\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nDate: Sun, 06 Nov 1899 08:49:37 GMT\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nDate: Sun Nov 06 08:49:37 1899\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nDate: Sun, 06 Nov 1994 08:49:37\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nUser-Agent: Foo/1.0 (Windows (NT))\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nUser-Agent: Foo (unclosed\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nAccept: application/sdp;q=0.5000\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nAccept: application/sdp;x\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nCache-Control: max-stale=5\r\n\r\n",
        "RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://h/a\r\n\r\n",
        "RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://h/a;seq=1;seq=2\r\n\r\n",
        "RTSP/1.0 200 OK\r\nWWW-Authenticate: Digest realm=\"x\", nonce=\"n\"\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nSession: abc;timeout\r\n\r\n",
        "OPTIONS * RTSP/1.0\r\nScale: -\r\n\r\n",
    };
    for (const char* text : refused)
        EXPECT_FALSE(accepted(text)) << text;

    // Values the writers could not write back: numbers past the largest
    // double, clock times that would be written in year 10000, and status
    // codes of other than three digits.
    const std::string hugeNumber(400, '9');
    const std::string unwritable[] = {
        request("Speed: " + hugeNumber + "\r\n"),
        request("Scale: -" + hugeNumber + ".5\r\n"),
        request("Timestamp: " + hugeNumber + "\r\n"),
        request("Timestamp: 1 " + hugeNumber + "\r\n"),
        request("Range: npt=" + hugeNumber + "-\r\n"),
        request("Range: npt=0-" + hugeNumber + "\r\n"),
        request("Range: clock=99991231T235960Z-\r\n"),
        request("Range: clock=99991231T235959.9996Z-\r\n"),
        request("Range: clock=20000101T000000Z-99991231T235960Z\r\n"),
        request("Range: npt=1-2;time=99991231T235959.99999Z\r\n"),
        "RTSP/1.0 20000 OK\r\n\r\n",
        "RTSP/1.0 2000\r\n\r\n",
        "RTSP/1.0 200OK\r\n\r\n",
    };
    for (const std::string& text : unwritable)
        EXPECT_FALSE(accepted(text)) << text.substr(0, 60);

    // An over-long token fails wherever it stands, never wraps or cuts.
    EXPECT_FALSE(accepted("OPTIONS rtsp://h/" + longToken + " RTSP/1.0\r\n\r\n"));
    EXPECT_FALSE(accepted("RTSP/1.0 200 " + longToken + "\r\n\r\n"));
    EXPECT_FALSE(accepted(request("X-Foo: " + longToken + "\r\n")));
    EXPECT_FALSE(accepted(request("X-" + longToken + ": 1\r\n")));
    EXPECT_FALSE(accepted(request("Session: " + longToken + "\r\n")));
    EXPECT_TRUE(accepted(request("Session: " + longToken.substr(0, 1023) + "\r\n")));
}

// A status line is written back as it was read: a version run into its code would be written
// with a blank between them, so it is refused; the blank after the code is the writer's, and
// the reason keeps what follows it.
TEST(RTSPParser, WritesStatusLinesBackAsTheyWereRead) {
    struct Case {
        std::string text;
        bool accepted;
        const char* reason;
    };
    const std::string longest(1023, 'r');
    const Case cases[] = {
        {"RTSP/1.0 200 OK\r\n\r\n", true, "OK"},
        {"RTSP/1.0 200  OK \r\n\r\n", true, " OK "},
        {"RTSP/1.0 200 \r\n\r\n", true, ""},
        {"RTSP/2.0 461 Unsupported Transport\r\n\r\n", true, "Unsupported Transport"},
        {"RTSP/1.0 200 " + longest + "\r\n\r\n", true, longest.c_str()},
        {"RTSP/1.0 200 " + longest + "r\r\n\r\n", false, ""},
        {"RTSP/1.0200 OK\r\n\r\n", false, ""},
        {"RTSP/1.2221 xx\r\n\r\n", false, ""},
        // A version run into its code, a reason of 1,023 characters and header lines of
        // percent-escaped names: found by the fuzz target.
        {readFile(std::string(KEMRO_TEST_DATA_DIR) + "/rtsp/fuzz_status_line_glued_long_reason.bin"),
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        ASSERT_FALSE(c.text.empty());
        bool ok = false;
        const auto message = parseText(c.text, ok);
        EXPECT_EQ(ok, c.accepted);
        if (!ok)
            continue;
        std::string reason;
        message->getReasonPhrase(reason);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(formatted(*message), c.text);
    }
    // A tab after the version or the code is written as the blank.
    EXPECT_EQ(formatted(*parseOk("RTSP/1.0\t200\tOK\r\n\r\n")), "RTSP/1.0 200 OK\r\n\r\n");
}

TEST(RTSPParser, RefusesThe256thHeaderAndThe256thEntry) {
    std::string headers;
    for (int i = 0; i < 255; ++i)
        headers += "X-H" + std::to_string(i) + ": v\r\n";
    bool ok = false;
    auto message = parseText(request(headers), ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(message->getHeaderCount(), 255);
    message = parseText(request(headers + "X-H255: v\r\n"), ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message->getHeaderCount(), 255);

    std::string words = "a";
    for (int i = 1; i < 255; ++i)
        words += ",a";
    EXPECT_TRUE(accepted(request("Require: " + words + "\r\n")));
    EXPECT_FALSE(accepted(request("Require: " + words + ",a\r\n")));
    EXPECT_FALSE(accepted(request("Require: " + words + "\r\nRequire: b\r\n")));
}

TEST(RTSPParser, KeepsHeadersReadBeforeAnError) {
    bool ok = true;
    const auto message = parseText("OPTIONS * RTSP/1.0\r\nCSeq: 4\r\nBad Line\r\n\r\n", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message->findHeaderAs<zelCSeqHdr>("cseq")->getValue(), 4u);

    // The parser holds no state from a failed parse.
    zelRTSPParser parser;
    const std::string bad = "OPTIONS * RTSP/1.0\r\nCSeq: x\r\n\r\n";
    const std::string good = "OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n";
    parser.parse(bad.data(), bad.data() + bad.size(), &ok);
    EXPECT_FALSE(ok);
    const auto second = parser.parse(good.data(), good.data() + good.size(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(second->findHeaderAs<zelCSeqHdr>("cseq")->getValue(), 5u);
}

TEST(RTSPParser, ReadsFromAStream) {
    std::istringstream in("RTSP/1.0 404 Not Found\r\nCSeq: 3\r\n\r\n");
    zelRTSPParser parser;
    bool ok = false;
    const auto message = parser.parse(&in, nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(message->getStatusCode(), 404);
}

TEST(RTSPParser, ExtensionHeadersKeepTheirLeadingBlankAndReadBackTheSame) {
    const auto message = parseOk(request("X-Foo: bar\r\n"));
    EXPECT_EQ(message->findHeaderAs<zelExtnHdr>("x-foo")->getText(), " bar");
    const std::string once = formatted(*message);
    EXPECT_EQ(once, "OPTIONS * RTSP/1.0\r\nx-foo: bar\r\n\r\n");
    EXPECT_EQ(formatted(*parseOk(once)), once);

    // A value of the longest length reads back after it was written.
    const std::string longest = request("X-Long:" + std::string(1022, ' ') + "v\r\n");
    const auto read = parseOk(longest);
    EXPECT_EQ(read->findHeaderAs<zelExtnHdr>("x-long")->getText().size(), 1023u);
    const std::string written = formatted(*read);
    EXPECT_EQ(formatted(*parseOk(written)), written);

    // A value without a leading blank is written with one, which it must leave room for.
    const std::string unblanked = request("X-Long:" + std::string(1022, 'v') + "\r\n");
    const std::string rewritten = formatted(*parseOk(unblanked));
    EXPECT_EQ(formatted(*parseOk(rewritten)), rewritten);
    EXPECT_FALSE(accepted(request("X-Long:" + std::string(1023, 'v') + "\r\n")));
    EXPECT_FALSE(accepted(request("X-Long:\r\n " + std::string(1020, 'v') + "\r\n")));
}

TEST(RTSPParser, AcceptWithoutQReadsBackWithQOne) {
    const auto message = parseOk(request("Accept: application/sdp\r\n"));
    EXPECT_EQ(formatted(*message),
              "OPTIONS * RTSP/1.0\r\naccept: application/sdp; q=1.000\r\n\r\n");
}

// Requests ffprobe sent to a listener on 127.0.0.1 (see tests/data/README.md).
TEST(RTSPParser, ReadsTheRequestsOfFfprobe) {
    struct Case {
        const char* file;
        const char* method;
        const char* uri;
        zelUInt32 cseq;
    };
    const Case cases[] = {
        {"ffprobe_tcp_options.txt", "OPTIONS", "rtsp://127.0.0.1:18554/clip.mp4", 1},
        {"ffprobe_tcp_describe.txt", "DESCRIBE", "rtsp://127.0.0.1:18554/clip.mp4", 2},
        {"ffprobe_tcp_setup.txt", "SETUP", "rtsp://127.0.0.1:18554/clip.mp4/trackID=1", 3},
        {"ffprobe_tcp_play.txt", "PLAY", "rtsp://127.0.0.1:18554/clip.mp4/", 4},
        {"ffprobe_udp_options.txt", "OPTIONS", "rtsp://127.0.0.1:18554/clip.mp4", 1},
        {"ffprobe_udp_describe.txt", "DESCRIBE", "rtsp://127.0.0.1:18554/clip.mp4", 2},
        {"ffprobe_udp_setup.txt", "SETUP", "rtsp://127.0.0.1:18554/clip.mp4/trackID=1", 3},
        {"ffprobe_udp_play.txt", "PLAY", "rtsp://127.0.0.1:18554/clip.mp4/", 4},
    };
    for (const Case& c : cases) {
        const std::string text = readFile(std::string(KEMRO_TEST_DATA_DIR) + "/rtsp/" + c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        const auto message = parseOk(text);
        EXPECT_TRUE(message->isRequest()) << c.file;
        std::string value;
        message->getMethod(value);
        EXPECT_EQ(value, c.method) << c.file;
        message->getURI(value);
        EXPECT_EQ(value, c.uri) << c.file;
        message->getVersion(value);
        EXPECT_EQ(value, "RTSP/1.0") << c.file;
        ASSERT_NE(message->findHeaderAs<zelCSeqHdr>("CSeq"), nullptr) << c.file;
        EXPECT_EQ(message->findHeaderAs<zelCSeqHdr>("CSeq")->getValue(), c.cseq) << c.file;
        const auto* agent = message->findHeaderAs<zelUserAgentHdr>("User-Agent");
        ASSERT_NE(agent, nullptr) << c.file;
        EXPECT_EQ(agent->getText().rfind("Lavf", 0), 0u) << c.file;

        const std::string method = c.method;
        if (method == "DESCRIBE") {
            const auto* accept = message->findHeaderAs<zelAcceptHdr>("accept");
            ASSERT_NE(accept, nullptr);
            ASSERT_EQ(accept->getEntries().size(), 1u);
            EXPECT_EQ(accept->getEntries()[0].type, "application");
            EXPECT_EQ(accept->getEntries()[0].subtype, "sdp");
        } else if (method == "SETUP") {
            const auto* transport = message->findHeaderAs<zelTransportHdr>("transport");
            ASSERT_NE(transport, nullptr);
            ASSERT_EQ(transport->getSpecs().size(), 1u);
            const zelTransportSpec& spec = transport->getSpecs()[0];
            EXPECT_EQ(spec.protocol, "RTP");
            EXPECT_EQ(spec.profile, "AVP");
            EXPECT_EQ(spec.unicast, 1);
            if (std::string(c.file).find("tcp") != std::string::npos) {
                EXPECT_EQ(spec.lowerTransport, "TCP");
                EXPECT_EQ(spec.interleavedFirst, 0);
                EXPECT_EQ(spec.interleavedSecond, 1);
            } else {
                EXPECT_EQ(spec.lowerTransport, "UDP");
                EXPECT_GT(spec.clientPortFirst, 0);
                EXPECT_EQ(spec.clientPortSecond, spec.clientPortFirst + 1);
            }
        } else if (method == "PLAY") {
            EXPECT_EQ(message->findHeaderAs<zelSessionHdr>("session")->getId(), "12345678");
            const auto* range = message->findHeaderAs<zelRangeHdr>("range");
            ASSERT_NE(range, nullptr);
            ASSERT_EQ(range->getSpecs().size(), 1u);
            EXPECT_EQ(range->getSpecs()[0].kind, rangeNpt);
            EXPECT_EQ(range->getSpecs()[0].start, 0.0);
            EXPECT_EQ(range->getSpecs()[0].end, -1.0);
        }
    }
}

TEST(RTSPParser, ReadsSessionIdsOfEveryCharacterTheSyntaxAllows) {
    const char* const ids[] = {"12345", "C1S4295065598", "a+b/", "Ab$-_.+9", "k3+J_x.Y-$"};
    for (const char* id : ids) {
        const std::string text(id);
        // "/" is not one of them: the id ends before it and the header does not read.
        const bool valid = text.find('/') == std::string::npos;
        bool ok = false;
        const auto message = parseText(request("Session: " + text + ";timeout=60\r\n"), ok);
        ASSERT_EQ(ok, valid) << id;
        if (!valid)
            continue;
        const auto* session = message->findHeaderAs<zelSessionHdr>("session");
        ASSERT_NE(session, nullptr) << id;
        EXPECT_EQ(session->getId(), text);
        EXPECT_EQ(session->getTimeout(), 60u);
    }
}

TEST(RTSPParser, ReadsIp6HostsInBracketsAndRefusesMalformedOnes) {
    struct Case {
        const char* uri;
        bool accepted;
    };
    const Case cases[] = {
        {"rtsp://[::1]:8554/a.mp4", true},
        {"rtsp://[::1]/a.mp4", true},
        {"rtsp://[2001:db8::7]:554/a/group1/trackid=3", true},
        {"rtsp://[::ffff:127.0.0.1]:554/a", true},
        {"rtsp://[::1]", true},
        {"rtsp://[::1/a.mp4", false},   // never closed
        {"rtsp://[]/a.mp4", false},     // empty
        {"rtsp://[1234]/a.mp4", false}, // no colon: not an IPv6 address
        {"rtsp://[::g]/a.mp4", false},
        {"rtsp://[::1]:/a.mp4", false}, // a colon without a port
        {"rtsp://[::1]]/a.mp4", false},
        {"rtsp://[:::::::::::::::::::::::::::::::::::::::::::::::::::::1]/a", false}, // too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        bool ok = false;
        const auto message =
            parseText(std::string("DESCRIBE ") + c.uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", ok);
        EXPECT_EQ(ok, c.accepted);
        if (ok) {
            std::string uri;
            message->getURI(uri);
            EXPECT_EQ(uri, c.uri);
        }
    }
    // The same host in a response's base.
    const auto message = parseOk(response("CSeq: 2\r\nContent-Base: rtsp://[::1]:8554/a.mp4/\r\n"));
    ASSERT_NE(message, nullptr);
}
