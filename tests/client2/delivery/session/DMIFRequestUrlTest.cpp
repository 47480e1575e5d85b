/*
 * Runs a table of RTSP URLs through the two static parsers of zelDMIFRequest and checks host and
 * port separately, with the brackets kept as part of an IPv6 host.
 */
#include "client2/delivery/session/zelDMIFRequest.h"

#include <gtest/gtest.h>

#include <string>

TEST(DMIFRequest, TakesHostAndPortFromUrlsWithIp6HostsInBrackets) {
    struct Case {
        const char* url;
        const char* host;
        zelUInt16 port;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:8554/a.mp4", "127.0.0.1", 8554},
        {"rtsp://h/a.mp4", "h", 0},
        {"rtsp://h", "h", 0},
        {"rtsp://[::1]:8554/a.mp4/group1/trackid=3", "[::1]", 8554},
        {"rtsp://[::1]/a.mp4", "[::1]", 0},
        {"rtsp://[2001:db8::7]:554", "[2001:db8::7]", 554},
        {"rtsp://[::1]", "[::1]", 0},
        {"rtsp://[::1]x:5/a", "[::1]x", 5}, // the host then names no address
        {"rtsp://[::1/a.mp4", "[", 0},      // never closed: up to the first colon
        {"rtsp://[::1]:99999/a", "[::1]", 0},
        {"no scheme", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(zelDMIFRequest::hostFromUrl(c.url), c.host);
        EXPECT_EQ(zelDMIFRequest::portFromUrl(c.url), c.port);
    }
}
