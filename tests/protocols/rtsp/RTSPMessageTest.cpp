/*
 * Checks the RTSP message as a whole: its start line, its headers, its body and the table of
 * status codes behind it. A message is a request until a status is set, and format() writes the
 * start line, the headers in the order they were added, a blank line and the body. Headers are
 * owned by the message and found by name in any case; adding one whose name is present tries to
 * merge it. Setters and addHeader() report a refusal by returning false, and the tests then check
 * that the earlier content is still there.
 */
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPMessage.h"
#include "protocols/rtsp/zelRTSPStatusTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

std::string formatted(const zelRTSPMessage& message) {
    // Starts with other text to show that format() replaces the string instead of appending to it.
    std::string out = "stale";
    message.format(out);
    return out;
}

} // namespace

TEST(RTSPMessage, FormatsRequestsAndResponses) {
    zelRTSPMessage response;
    ASSERT_TRUE(response.setStatus(zel::rtspStatus::ok));
    response.addHeader(std::make_unique<zelCSeqHdr>(5));
    EXPECT_EQ(formatted(response), "RTSP/1.0 200 OK\r\ncseq: 5\r\n\r\n");

    zelRTSPMessage request;
    // A new message counts as a request before any start line has been set.
    EXPECT_TRUE(request.isRequest());
    ASSERT_TRUE(request.setRequestLine("OPTIONS", "*"));
    request.addHeader(std::make_unique<zelCSeqHdr>(1));
    EXPECT_EQ(formatted(request), "OPTIONS * RTSP/1.0\r\ncseq: 1\r\n\r\n");

    // The reason is written as stored after the writer's blank: a leading blank of its own
    // gives two.
    zelRTSPMessage blankLed;
    blankLed.setStatusLine(404, " Not Found");
    EXPECT_EQ(formatted(blankLed), "RTSP/1.0 404  Not Found\r\n\r\n");
}

TEST(RTSPMessage, ReadsStartLineFieldsByKind) {
    zelRTSPMessage message;
    message.setRequestLine("PLAY", "rtsp://h/a");
    std::string text;
    // Asking a request for response fields is no error: the text comes back empty and the code as
    // 0. The reverse holds further down, where a response has an empty method.
    message.getReasonPhrase(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(message.getStatusCode(), 0);
    message.getMethod(text);
    EXPECT_EQ(text, "PLAY");
    message.getURI(text);
    EXPECT_EQ(text, "rtsp://h/a");

    // Turns the same message into a response; the status given is looked up in the table for both
    // code and reason.
    message.setStatus(zel::rtspStatus::sessionNotFound);
    EXPECT_FALSE(message.isRequest());
    EXPECT_EQ(message.getStatusCode(), 454);
    message.getReasonPhrase(text);
    EXPECT_EQ(text, "Session Not Found");
    message.getMethod(text);
    EXPECT_EQ(text, "");
    message.getVersion(text);
    EXPECT_EQ(text, "RTSP/1.0");

    EXPECT_FALSE(message.setRequestLine("SET_PARAMETER_XY", "*")); // 16 characters
    // A URI of 1024 characters is already too long.
    EXPECT_FALSE(message.setRequestLine("PLAY", std::string(1024, 'u')));
    // The status is an index into the table, not a code: valid ones run from 1 to 44, so 0 and 45
    // lie just outside at either end.
    EXPECT_FALSE(message.setStatus(0));
    EXPECT_FALSE(message.setStatus(45));
    // The refused calls above left the start line alone; neither the kind nor the code has
    // changed.
    EXPECT_EQ(message.getStatusCode(), 454);

    message.setVersion("RTSP/1.0-and-more");
    message.getVersion(text);
    // Unlike method and URI, an overlong version is not refused but cut to its first 10
    // characters.
    EXPECT_EQ(text, "RTSP/1.0-a");
}

TEST(RTSPMessage, FindsHeadersByNameInAnyCase) {
    zelRTSPMessage message;
    message.addHeader(std::make_unique<zelCSeqHdr>(2));
    auto* cseq = message.findHeaderAs<zelCSeqHdr>("CSeq");
    ASSERT_NE(cseq, nullptr);
    EXPECT_EQ(cseq->getValue(), 2u);
    EXPECT_EQ(message.findHeader("Session"), nullptr);
    EXPECT_EQ(message.findHeaderAs<zelSessionHdr>("cseq"), nullptr); // wrong class reads as absent
}

TEST(RTSPMessage, MergesListHeadersAndRefusesSecondSingleValues) {
    zelRTSPMessage message;
    EXPECT_TRUE(message.addHeader(std::make_unique<zelCSeqHdr>(1)));
    EXPECT_FALSE(message.addHeader(std::make_unique<zelCSeqHdr>(2)));
    // The second CSeq could not be merged, so the first one stays with its value.
    EXPECT_EQ(message.findHeaderAs<zelCSeqHdr>("cseq")->getValue(), 1u);
    EXPECT_FALSE(message.addHeader(nullptr));

    EXPECT_TRUE(
        message.addHeader(std::make_unique<zelStrListHdr>("public", zelStrList{"OPTIONS"})));
    // The differing capital must not create a second header: the words join the existing list, and
    // the count below is 2, CSeq included.
    EXPECT_TRUE(message.addHeader(std::make_unique<zelStrListHdr>("Public", zelStrList{"PLAY"})));
    EXPECT_EQ(message.getHeaderCount(), 2);
    EXPECT_EQ(message.findHeaderAs<zelStrListHdr>("public")->getWords(),
              (zelStrList{"OPTIONS", "PLAY"}));
}

TEST(RTSPMessage, RefusesThe256thHeader) {
    zelRTSPMessage message;
    for (int i = 0; i < zelRTSPMessage::maxHeaders; ++i)
        ASSERT_TRUE(
            message.addHeader(std::make_unique<zelExtnHdr>("x-h" + std::to_string(i), "v")));
    EXPECT_FALSE(message.addHeader(std::make_unique<zelExtnHdr>("x-one-more", "v")));
    EXPECT_EQ(message.getHeaderCount(), 255);
    // Indexes start at 0, so with 255 headers 254 is the last one and 255 gives null.
    EXPECT_EQ(message.getHeader(255), nullptr);
    ASSERT_NE(message.getHeader(254), nullptr);
    EXPECT_EQ(message.getHeader(254)->getName(), "x-h254");
    // Merging into a present list header still works at the limit.
    zelRTSPMessage full;
    // The list header takes the first place and the loop, starting at 1, fills the other 254.
    full.addHeader(std::make_unique<zelStrListHdr>("require", zelStrList{"a"}));
    for (int i = 1; i < zelRTSPMessage::maxHeaders; ++i)
        full.addHeader(std::make_unique<zelExtnHdr>("x-h" + std::to_string(i), "v"));
    EXPECT_TRUE(full.addHeader(std::make_unique<zelStrListHdr>("require", zelStrList{"b"})));
}

TEST(RTSPMessage, ReadsContentLengthAndConnectionClose) {
    zelRTSPMessage message;
    // Without the header the length reads as 0, the same as an explicit zero.
    EXPECT_EQ(message.getContentLength(), 0u);
    EXPECT_FALSE(message.isConnectionClose());
    message.addHeader(std::make_unique<zelContLenHdr>(17));
    EXPECT_EQ(message.getContentLength(), 17u);

    // The comparison is sensitive to case: "Close" does not count, while "close" does, even as the
    // second word of the list.
    message.addHeader(std::make_unique<zelStrListHdr>("connection", zelStrList{"Close"}));
    EXPECT_FALSE(message.isConnectionClose());
    // A new message is needed here, because adding a second connection header to the old one would
    // merge the two lists.
    zelRTSPMessage closing;
    closing.addHeader(
        std::make_unique<zelStrListHdr>("connection", zelStrList{"Keep-Alive", "close"}));
    EXPECT_TRUE(closing.isConnectionClose());
}

TEST(RTSPMessage, WritesAsManyBodyBytesAsContentLengthAndTheBodyAllow) {
    const char body[] = "0123456789";
    struct Case {
        int contentLength; // -1: no header
        const char* expectedBody;
    };
    // The smaller of the two lengths wins: 4 of 10 bytes are written for a length of 4, and 10 for
    // a length of 1000. With no header nothing is written, although a body is set.
    const Case cases[] = {{4, "0123"}, {-1, ""}, {10, "0123456789"}, {1000, "0123456789"}};
    for (const Case& c : cases) {
        zelRTSPMessage message;
        message.setStatus(zel::rtspStatus::ok);
        if (c.contentLength >= 0)
            message.addHeader(std::make_unique<zelContLenHdr>(c.contentLength));
        ASSERT_TRUE(message.copyBody(body, 10));
        const std::string text = formatted(message);
        const std::string::size_type end = text.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // The body begins after the 4 characters of the blank line; the first such sequence ends
        // the headers.
        EXPECT_EQ(text.substr(end + 4), c.expectedBody) << c.contentLength;
    }

    zelRTSPMessage message;
    // setBody() takes over the buffer itself, so it comes from malloc and the test does not free
    // it; copyBody() below leaves the caller's bytes with the caller.
    auto* first = static_cast<zelUInt8*>(std::malloc(3));
    std::memcpy(first, "abc", 3);
    message.setBody(first, 3);
    message.setBody(first, 2); // the same buffer again is not freed
    EXPECT_EQ(message.getBodyLength(), 2u);
    message.copyBody("xyz", 3); // frees the first
    EXPECT_EQ(std::memcmp(message.getBody(), "xyz", 3), 0);
    // A null buffer overrides the length passed with it, so no one reads 5 bytes from nowhere.
    message.setBody(nullptr, 5);
    EXPECT_EQ(message.getBodyLength(), 0u);
}

TEST(RTSPStatusTable, AddressesRowsByOneBasedIndex) {
    // Index 0 is kept free to mean no row, which is also what indexOf() returns for a code not in
    // the table, such as 409.
    EXPECT_EQ(zelRTSPStatusTable::row(0), nullptr);
    EXPECT_EQ(zelRTSPStatusTable::row(45), nullptr);
    EXPECT_EQ(zelRTSPStatusTable::row(zelRTSPStatusTable::noResponse), nullptr);
    EXPECT_EQ(zelRTSPStatusTable::row(1)->code, 100);
    EXPECT_STREQ(zelRTSPStatusTable::row(2)->reason, "OK");
    EXPECT_EQ(zelRTSPStatusTable::row(11)->code, 400);
    EXPECT_STREQ(zelRTSPStatusTable::row(24)->reason, "Request-URI TOO Large");
    EXPECT_EQ(zelRTSPStatusTable::row(26)->code, 451);
    EXPECT_EQ(zelRTSPStatusTable::row(44)->code, 551);
    EXPECT_EQ(zelRTSPStatusTable::indexOf(461), 36);
    EXPECT_EQ(zelRTSPStatusTable::indexOf(409), 0);
    // Starting from 0 lets the first row pass the same check as the others. Codes have to rise
    // strictly from row to row, so a duplicate or a row out of place fails here.
    zelUInt16 previous = 0;
    for (zelUInt8 i = 1; i <= zelRTSPStatusTable::rowCount; ++i) {
        EXPECT_GT(zelRTSPStatusTable::row(i)->code, previous);
        previous = zelRTSPStatusTable::row(i)->code;
    }
}
