/*
 * Checks the text that RTSP header classes write, and how two headers of the same name are merged.
 * A table of factories builds one header after another and compares the printed line, with
 * Transport tested separately for its many parameters. The merge tests show that list headers
 * append the other's entries while a single-valued one keeps its own value, and that a list stops
 * growing at 255 entries. The expected strings fix blanks, separators and decimals exactly, so a
 * change in formatting shows up here.
 */
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRangeTime.h"
#include "protocols/rtsp/zelTransportHdr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string printed(const zelRTSPHeader& header) {
    std::string out;
    header.print(out);
    return out;
}

// The fields count as in struct tm: weekday 0 is Sunday, month 10 is November and year 94 is 1994.
// It prints as Sun, 06 Nov 1994 08:49:37 GMT.
zelRTSPDate sampleDate() {
    zelRTSPDate date;
    date.weekday = 0;
    date.day = 6;
    date.month = 10;
    date.year = 94;
    date.hour = 8;
    date.minute = 49;
    date.second = 37;
    return date;
}

} // namespace

TEST(RTSPHeader, EveryClassWritesItsLowerCaseNameAndValue) {
    struct Case {
        // A factory instead of a ready object lets one table hold many classes behind the base
        // pointer, and a header is built just when its row is reached.
        std::function<std::unique_ptr<zelRTSPHeader>()> make;
        const char* expected;
    };
    // Fixed rules to read from the rows: decimal values get three places, names are lowered
    // whatever the caller passed, and an empty value still leaves the blank after the colon. An
    // extension value that brings its own leading blank doesn't get a second one. A negative
    // second argument to the timestamp leaves that part out.
    const Case cases[] = {
        {[] { return std::make_unique<zelRTSPHeader>("X-Foo", "bar"); }, "x-foo: bar\r\n"},
        {[] { return std::make_unique<zelCSeqHdr>(7); }, "cseq: 7\r\n"},
        {[] { return std::make_unique<zelBWHdr>(4294967295u); }, "bandwidth: 4294967295\r\n"},
        {[] { return std::make_unique<zelBlkSizeHdr>(1400); }, "blocksize: 1400\r\n"},
        {[] { return std::make_unique<zelContLenHdr>(0); }, "content-length: 0\r\n"},
        {[] { return std::make_unique<zelScaleHdr>(-1.5); }, "scale: -1.500\r\n"},
        {[] { return std::make_unique<zelSpeedHdr>(2); }, "speed: 2.000\r\n"},
        {[] { return std::make_unique<zelConferenceHdr>("199702170042.SAA08642@obiwan"); },
         "conference: 199702170042.SAA08642@obiwan\r\n"},
        {[] { return std::make_unique<zelContBaseHdr>("rtsp://h/a/"); },
         "content-base: rtsp://h/a/\r\n"},
        {[] { return std::make_unique<zelContLocnHdr>("rtsp://h/b"); },
         "content-location: rtsp://h/b\r\n"},
        {[] { return std::make_unique<zelLocationHdr>("rtsp://h/c"); }, "location: rtsp://h/c\r\n"},
        {[] { return std::make_unique<zelRefererHdr>("rtsp://h/d"); }, "referer: rtsp://h/d\r\n"},
        {[] { return std::make_unique<zelServerHdr>("Kemro/1.0"); }, "server: Kemro/1.0\r\n"},
        {[] { return std::make_unique<zelUserAgentHdr>(""); }, "user-agent: \r\n"},
        {[] { return std::make_unique<zelExtnHdr>("X-Accept-Dynamic-Rate", " 1"); },
         "x-accept-dynamic-rate: 1\r\n"},
        {[] { return std::make_unique<zelExtnHdr>("X-Plain", "1"); }, "x-plain: 1\r\n"},
        {[] {
             return std::make_unique<zelContTypeHdr>(zelMediaType{"application", "sdp"});
         },
         "content-type: application/sdp\r\n"},
        {[] { return std::make_unique<zelDateHdr>("Last-Modified", sampleDate()); },
         "last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {[] { return std::make_unique<zelRetryHdr>(120); }, "retry-after: 120\r\n"},
        {[] { return std::make_unique<zelRetryHdr>(sampleDate()); },
         "retry-after: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {[] { return std::make_unique<zelSessionHdr>("12345"); }, "session: 12345\r\n"},
        {[] { return std::make_unique<zelSessionHdr>("12345", 60); },
         "session: 12345;timeout=60\r\n"},
        {[] { return std::make_unique<zelTimestampHdr>(12.5, -1.0); }, "timestamp: 12.500\r\n"},
        {[] { return std::make_unique<zelTimestampHdr>(12.5, 0.25); },
         "timestamp: 12.500 0.250\r\n"},
        {[] {
             auto h = std::make_unique<zelAcceptHdr>();
             // A quality of -1.0 means none was given and prints nothing; an explicit 1, as in the
             // third entry, is still written as q=1.000.
             h->getEntries().push_back({"application", "sdp", -1.0});
             h->getEntries().push_back({"text", "plain", 0.5});
             h->getEntries().push_back({"*", "*", 1});
             return h;
         },
         "accept: application/sdp, text/plain; q=0.500, */*; q=1.000\r\n"},
        {[] {
             // The second tag has no country part, so it prints without a hyphen.
             return std::make_unique<zelContLangHdr>(std::vector<zelLangTag>{{"en", "US"}, {"de"}});
         },
         "content-language: en-US, de\r\n"},
        {[] {
             return std::make_unique<zelStrListHdr>("Public", zelStrList{"OPTIONS", "PLAY"});
         },
         "public: OPTIONS, PLAY\r\n"},
        {[] {
             auto h = std::make_unique<zelRangeHdr>();
             // An end of -1.0 leaves the range open: the hyphen is written and followed by a blank
             // instead of a time.
             h->getSpecs().push_back({rangeNpt, 0, -1.0});
             return h;
         },
         "range: npt=0.000- \r\n"},
        {[] {
             // The constructor argument is the time parameter that follows all specs, given in
             // seconds since 1970 and written in UTC with its fraction as .250.
             auto h = std::make_unique<zelRangeHdr>(981173106.25);
             // 3725.5 s is 1 * 3600 + 2 * 60 + 5.5, hence 01:02:05.500; the whole 7200 s prints
             // without decimals.
             h->getSpecs().push_back({rangeNpt, 3725.5, 7200});
             // The SMPTE form drops the fraction, so 75.25 s becomes 00:01:15.
             h->getSpecs().push_back({rangeSmpte, 75.25, -1.0});
             // Here the start is the open side and is written as a blank, while an end of 0 is a
             // real time, the first second of 1970.
             h->getSpecs().push_back({rangeClock, -1.0, 0});
             return h;
         },
         "range: npt=01:02:05.500-02:00:00,smpte=00:01:15- ,clock= -19700101T000000Z"
         ";time=20010203T040506.250Z\r\n"},
        {[] {
             auto h = std::make_unique<zelRTPinfoHdr>();
             h->getEntries().push_back({"rtsp://h/a/trackID=1", 1, 2});
             // A field set to absent is left out together with its name. The RTP time 4294967294
             // is close to the top of 32 bits and must still print as an ordinary unsigned value.
             h->getEntries().push_back(
                 {"rtsp://h/a/trackID=2", zelRTPInfoEntry::absent, 4294967294u});
             h->getEntries().push_back({"B", zelRTPInfoEntry::absent, zelRTPInfoEntry::absent});
             return h;
         },
         "rtp-info: url=rtsp://h/a/trackID=1;seq=1;rtptime=2,url=rtsp://h/a/trackID=2;"
         "rtptime=4294967294,url=B\r\n"},
    };
    for (const Case& c : cases) {
        const auto header = c.make();
        EXPECT_EQ(printed(*header), c.expected);
        // Looks at the stored name, not the printed line: getName() itself has to be free of
        // capitals.
        for (const char ch : header->getName())
            EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << header->getName();
    }
}

TEST(TransportHdr, WritesParametersWithoutBlanksOnOneLine) {
    zelTransportHdr header;
    // A fresh spec already stands for RTP/AVP over UDP. Parameters that are not set are left out
    // of the line, which is why this one shows nothing but the fields assigned here.
    zelTransportSpec tcp;
    tcp.lowerTransport = "TCP";
    tcp.unicast = 1;
    tcp.interleavedFirst = 0;
    tcp.interleavedSecond = 1;
    header.getSpecs().push_back(tcp);
    EXPECT_EQ(printed(header), "transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");

    zelTransportSpec udp;
    udp.unicast = 1;
    udp.clientPortFirst = 5000;
    udp.clientPortSecond = 5001;
    udp.serverPortFirst = 6970;
    udp.serverPortSecond = 6971;
    // Written as hexadecimal digits in capitals, without a prefix. It also comes before the ports
    // although it is assigned after them, because the output order is fixed by the header.
    udp.ssrc = 0x1234abcd;
    zelTransportSpec multicast;
    multicast.multicast = 1;
    zelTransportSpec everything;
    everything.profile = "MP4";
    everything.append = 1;
    everything.destination = "224.2.0.1";
    everything.ttl = 16;
    everything.layers = 2;
    // With the second channel left unset, a single number is written instead of a pair; portFirst
    // below behaves the same way.
    everything.interleavedFirst = 4;
    everything.portFirst = 3456;
    // Several modes are joined with a comma and a blank, so the value is put in quotes; the commas
    // between specs stand outside them.
    everything.mode = {"PLAY", "RECORD"};
    // Assigning replaces the list, so the TCP spec printed above is gone from the next line.
    header.getSpecs() = {udp, multicast, everything};
    EXPECT_EQ(printed(header), "transport: RTP/AVP/UDP;unicast;ssrc=1234ABCD;client_port=5000-5001;"
                               "server_port=6970-6971,RTP/AVP/UDP;multicast,RTP/MP4/UDP;append;"
                               "destination=224.2.0.1;ttl=16;layers=2;interleaved=4;port=3456;"
                               "mode=\"PLAY, RECORD\"\r\n");
}

TEST(RTSPHeader, ListHeadersMergeAndSingleValuedOnesRefuse) {
    zelStrListHdr publicHeader("public", {"OPTIONS", "DESCRIBE"});
    EXPECT_TRUE(
        publicHeader.merge(std::make_unique<zelStrListHdr>("public", zelStrList{"PLAY", "PAUSE"})));
    EXPECT_EQ(printed(publicHeader), "public: OPTIONS, DESCRIBE, PLAY, PAUSE\r\n");
    // Being the same class is not enough: the names have to agree too, or the words of one header
    // would end up under another.
    EXPECT_FALSE(publicHeader.merge(std::make_unique<zelStrListHdr>("require", zelStrList{"x"})));
    EXPECT_FALSE(publicHeader.merge(std::make_unique<zelCSeqHdr>(1)));
    EXPECT_FALSE(publicHeader.merge(nullptr));
    // None of the three refused merges changed the list: two words of its own and two merged ones
    // remain.
    EXPECT_EQ(publicHeader.getWords().size(), 4u);

    zelCSeqHdr cseq(3);
    EXPECT_FALSE(cseq.merge(std::make_unique<zelCSeqHdr>(4)));
    // Refusing leaves the first value standing; the later CSeq does not overwrite it.
    EXPECT_EQ(cseq.getValue(), 3u);

    zelTransportHdr transport;
    transport.getSpecs().resize(1);
    auto second = std::make_unique<zelTransportHdr>();
    second->getSpecs().resize(2);
    // Marks the last of the two incoming specs. Finding it at index 2 afterwards shows that they
    // were appended in order behind the existing one.
    second->getSpecs()[1].mode = {"PLAY"};
    EXPECT_TRUE(transport.merge(std::move(second)));
    ASSERT_EQ(transport.getSpecs().size(), 3u);
    EXPECT_EQ(transport.getSpecs()[2].mode, zelStrList{"PLAY"});
    EXPECT_FALSE(transport.merge(std::make_unique<zelRangeHdr>()));

    zelRangeHdr range;
    auto otherRange = std::make_unique<zelRangeHdr>(5.0);
    otherRange->getSpecs().push_back({rangeNpt, 1, 2});
    EXPECT_TRUE(range.merge(std::move(otherRange)));
    EXPECT_EQ(range.getSpecs().size(), 1u);
    // Merging takes over the specs but not the other header's time of 5.0; -1.0 still means that
    // no time is set.
    EXPECT_EQ(range.getTime(), -1.0);

    zelAcceptHdr accept;
    auto otherAccept = std::make_unique<zelAcceptHdr>();
    otherAccept->getEntries().push_back({"application", "sdp", 1.0});
    EXPECT_TRUE(accept.merge(std::move(otherAccept)));
    EXPECT_EQ(accept.getEntries().size(), 1u);

    zelRTPinfoHdr info;
    auto otherInfo = std::make_unique<zelRTPinfoHdr>();
    otherInfo->getEntries().push_back({"u", 1, 2});
    EXPECT_TRUE(info.merge(std::move(otherInfo)));
    EXPECT_EQ(info.getEntries().size(), 1u);

    zelContLangHdr lang({{"en"}});
    EXPECT_TRUE(lang.merge(std::make_unique<zelContLangHdr>(std::vector<zelLangTag>{{"fr"}})));
    EXPECT_EQ(lang.getTags().size(), 2u);
}

TEST(RTSPHeader, MergingStopsAtTheListLimit) {
    zelStrListHdr allow("allow", zelStrList(200, "PLAY"));
    // 200 + 55 reaches the limit of 255 exactly and is accepted; one word more is refused and the
    // list keeps its size.
    EXPECT_TRUE(allow.merge(std::make_unique<zelStrListHdr>("allow", zelStrList(55, "PAUSE"))));
    EXPECT_EQ(allow.getWords().size(), 255u);
    EXPECT_FALSE(allow.merge(std::make_unique<zelStrListHdr>("allow", zelStrList{"SETUP"})));
    EXPECT_EQ(allow.getWords().size(), 255u);

    zelTransportHdr transport;
    // The same limit holds for a list of structures, here filled by resize() with default specs.
    transport.getSpecs().resize(255);
    auto more = std::make_unique<zelTransportHdr>();
    more->getSpecs().resize(1);
    EXPECT_FALSE(transport.merge(std::move(more)));
}

TEST(RTSPHeader, DumpsNameValueAndClassPart) {
    std::ostringstream out;
    zelSessionHdr("abc", 30).dump(out);
    zelRTSPHeader("Foo", "bar").dump(out);
    // There is no separator between the name and "Value", and the name is the lowered one, so Foo
    // shows as foo. The timeout comes from the session class; the base class adds nothing after
    // the value.
    EXPECT_EQ(out.str(), "Header = sessionValue = abc, Timeout = 30\nHeader = fooValue = bar\n");
}
