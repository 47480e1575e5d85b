/*
 * Decides, case by case, whether a url taken from an RTP-Info header names the stream that has a
 * given control url. A table holds the inputs with the expected answer, and a single test passes
 * each row to rtpInfoNamesStream. The rows cover absolute and relative urls, an appended query,
 * letter case, default ports and empty input, so a new case needs only a new row.
 */
#include "client2/delivery/session/zelClientRTSPClient.h"

#include <gtest/gtest.h>

namespace {

// Rows are filled by position and the first six members are all strings, so two swapped values
// still compile and quietly test something else.
struct rtpInfoCase {
    const char* what;
    const char* infoUrl;
    const char* controlUrl;
    // Query text added to the control url when it was requested. The url may carry exactly this
    // text or leave it out: with ?kemropres=7 both forms match, while ?kemropres=8 does not.
    const char* suffix;
    const char* base;
    // Stands in for an empty base when the url is relative: stream=0 joined to a request url
    // ending in /test/ gives /test/stream=0. With both empty, a relative url names nothing.
    const char* requestUrl;
    bool names;
};

// The trackid=1 and trackid=10 pairs stand in both directions, since a prefix or substring
// comparison would accept one of them.
const rtpInfoCase rtpInfoCases[] = {
    {"the same absolute url", "rtsp://h/x.mp4/group1/trackid=1", "rtsp://h/x.mp4/group1/trackid=1",
     "", "rtsp://h/x.mp4/", "rtsp://h/x.mp4/group1", true},
    {"trackid=1 is not trackid=10", "rtsp://h/x.mp4/group1/trackid=1",
     "rtsp://h/x.mp4/group1/trackid=10", "", "rtsp://h/x.mp4/", "rtsp://h/x.mp4/group1", false},
    {"trackid=10 is not trackid=1", "rtsp://h/x.mp4/group1/trackid=10",
     "rtsp://h/x.mp4/group1/trackid=1", "", "rtsp://h/x.mp4/", "rtsp://h/x.mp4/group1", false},
    {"a part of the url is not the url", "x.mp4/group1/trackid=1",
     "rtsp://h/x.mp4/group1/trackid=1", "", "", "", false},
    {"a relative url against the base", "trackid=1", "rtsp://h/x.mp4/trackid=1", "",
     "rtsp://h/x.mp4/", "rtsp://h/x.mp4/", true},
    {"a relative trackid=1 against the base is not trackid=10", "trackid=1",
     "rtsp://h/x.mp4/trackid=10", "", "rtsp://h/x.mp4/", "rtsp://h/x.mp4/", false},
    {"a url from the root against the base", "/x.mp4/trackid=2", "rtsp://h:9/x.mp4/trackid=2",
     "", "rtsp://h:9/x.mp4/", "", true},
    {"a relative url against the request url without a base", "stream=0",
     "rtsp://127.0.0.1:8554/test/stream=0", "", "", "rtsp://127.0.0.1:8554/test/", true},
    {"the url as requested, with the query appended",
     "rtsp://h/x.mp4/group1/trackid=1?kemropres=7", "rtsp://h/x.mp4/group1/trackid=1",
     "?kemropres=7", "rtsp://h/x.mp4/", "rtsp://h/x.mp4/group1", true},
    {"the url without the appended query", "rtsp://h/x.mp4/group1/trackid=1",
     "rtsp://h/x.mp4/group1/trackid=1", "?kemropres=7", "rtsp://h/x.mp4/",
     "rtsp://h/x.mp4/group1", true},
    {"another query", "rtsp://h/x.mp4/group1/trackid=1?kemropres=8",
     "rtsp://h/x.mp4/group1/trackid=1", "?kemropres=7", "rtsp://h/x.mp4/",
     "rtsp://h/x.mp4/group1", false},
    {"trackid=1 with the query is not trackid=10", "rtsp://h/x.mp4/group1/trackid=1?kemropres=7",
     "rtsp://h/x.mp4/group1/trackid=10", "?kemropres=7", "rtsp://h/x.mp4/",
     "rtsp://h/x.mp4/group1", false},
    {"a control url holding a query", "rtsp://h/cam?stream=1&track=2",
     "rtsp://h/cam?stream=1&track=2", "", "rtsp://h/cam?stream=1", "", true},
    {"a control url holding another query", "rtsp://h/cam?stream=1&track=20",
     "rtsp://h/cam?stream=1&track=2", "", "rtsp://h/cam?stream=1", "", false},
    {"scheme and host in capitals, the default port given", "RTSP://Host:554/x/trackid=1",
     "rtsp://host/x/trackid=1", "", "", "", true},
    {"another port", "rtsp://h:8554/x/trackid=1", "rtsp://h/x/trackid=1", "", "", "", false},
    {"the path compared with its case", "rtsp://h/X/trackid=1", "rtsp://h/x/trackid=1", "", "",
     "", false},
    {"an IPv6 host with and without the default port", "rtsp://[::1]:554/x/trackid=1",
     "rtsp://[::1]/x/trackid=1", "", "", "", true},
    {"an empty url names nothing", "", "rtsp://h/x/trackid=1", "", "rtsp://h/x/", "", false},
    {"a relative url with neither base nor request url", "trackid=1", "rtsp://h/x/trackid=1", "",
     "", "", false},
};

TEST(RtpInfoUrl, NamesAStreamOnlyByItsWholeUrlAbsoluteOrRelative) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
    // tells which one failed.
    for (const rtpInfoCase& c : rtpInfoCases)
        EXPECT_EQ(rtpInfoNamesStream(c.infoUrl, c.controlUrl, c.suffix, c.base, c.requestUrl),
                  c.names)
            << c.what;
}

} // namespace
