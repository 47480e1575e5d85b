#include "protocols/rtsp/zelRTSPHeaders.h"
#include "server/httpsvr/zelHTTPMessage.h"
#include "server/httpsvr/zelHTTPStatusTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::unique_ptr<zelHTTPMessage> parse(const std::string& text) {
    return parseHTTPMessage(text.data(), text.data() + text.size());
}

} // namespace

TEST(HTTPMessage, ReadsARequestLineWithRunsOfBlanks) {
    const auto message = parse("GET  /programGuide   HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(message->isRequest());
    EXPECT_EQ(message->getMethod(), "GET");
    EXPECT_EQ(message->getURI(), "/programGuide");
    EXPECT_EQ(message->getVersion(), "HTTP/1.0");
    EXPECT_EQ(message->getParseStatus(), 0);
}

TEST(HTTPMessage, TakesAHeaderValueAfterTheBlanksThatFollowTheColon) {
    struct Case {
        const char* line;
        const char* value;
    };
    const Case cases[] = {
        {"Content-Length:100", "100"},  {"Content-Length: 100", "100"},
        {"Content-Length:\t 100", "100"}, {"Content-Length:", ""},
        {"Content-Length", ""},         {"Content-Length: 100  ", "100"},
    };
    for (const Case& c : cases) {
        const auto message = parse(std::string("POST / HTTP/1.1\r\n") + c.line + "\r\n\r\n");
        ASSERT_EQ(message->getHeaderCount(), 1u) << c.line;
        EXPECT_EQ(message->getHeader(0)->getName(), "content-length") << c.line;
        EXPECT_EQ(message->getHeader(0)->getRawValue(), c.value) << c.line;
    }
    EXPECT_EQ(parse("POST / HTTP/1.1\r\nContent-Length:100\r\n\r\n")->getContentLength(), 100u);
}

TEST(HTTPMessage, KeepsTheFirstValueOfARepeatedHeader) {
    const auto message =
        parse("GET / HTTP/1.1\r\nConnection: close\r\nconnection: keep-alive\r\n\r\n");
    EXPECT_EQ(message->getHeaderCount(), 1u);
    EXPECT_TRUE(message->isConnectionClose());
}

TEST(HTTPMessage, ReadsAStatusLineAsAResponseKeepingItsOwnVersion) {
    const auto message = parse("HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_FALSE(message->isRequest());
    EXPECT_EQ(message->getStatusCode(), 404);
    EXPECT_EQ(message->getReason(), "Not");
    EXPECT_EQ(message->getVersion(), "HTTP/1.1");
    EXPECT_EQ(message->getURI(), "");
}

TEST(HTTPMessage, RecordsTheStatusOfFieldsThatDoNotFit) {
    struct Case {
        std::string text;
        zelUInt8 status;
    };
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 256; ++i)
        manyHeaders += "x" + std::to_string(i) + ": y\r\n";
    manyHeaders += "\r\n";
    std::string exactlyEnough = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 255; ++i)
        exactlyEnough += "x" + std::to_string(i) + ": y\r\n";
    exactlyEnough += "\r\n";
    const Case cases[] = {
        {"GET /" + std::string(1022, 'a') + " HTTP/1.1\r\n\r\n", 0},
        {"GET /" + std::string(1023, 'a') + " HTTP/1.1\r\n\r\n", zel::httpStatus::uriTooLarge},
        {std::string(15, 'M') + " / HTTP/1.1\r\n\r\n", 0},
        {std::string(16, 'M') + " / HTTP/1.1\r\n\r\n", zel::httpStatus::badRequest},
        {"HTTP/1.1 200 " + std::string(1024, 'r') + "\r\n\r\n", zel::httpStatus::badRequest},
        {exactlyEnough, 0},
        {manyHeaders, zel::httpStatus::badRequest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text)->getParseStatus(), c.status) << c.text.substr(0, 40);
}

TEST(HTTPMessage, ReadsContentLengthAsDigitsOnly) {
    struct Case {
        const char* value;
        zelUInt64 length;
    };
    const Case cases[] = {{"10", 10},  {"-5", 0}, {"abc", 0}, {"12abc", 12},
                          {"99999999999999999999999", ~zelUInt64{0}}};
    for (const Case& c : cases)
        EXPECT_EQ(parse(std::string("POST / HTTP/1.1\r\ncontent-length: ") + c.value + "\r\n\r\n")
                      ->getContentLength(),
                  c.length)
            << c.value;
}

TEST(HTTPMessage, FormatsAResponseHeadAndItsBody) {
    zelHTTPMessage response;
    response.setResponse(200, "OK");
    zelRTSPDate date;
    date.year = 94;
    date.month = 10;
    date.day = 6;
    date.hour = 8;
    date.minute = 49;
    date.second = 37;
    date.weekday = 0;
    response.addHeader(std::make_unique<zelDateHdr>("date", date));
    response.addHeader(std::make_unique<zelServerHdr>("Kemro"));
    std::string head;
    response.formatHead(head);
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\nserver: Kemro\r\n\r\n");

    response.addHeader(std::make_unique<zelContLenHdr>(3));
    response.setBody("abcdef");
    std::string all;
    response.formatAll(all);
    EXPECT_EQ(all.substr(all.size() - 7), "\r\n\r\nabc");
}

TEST(HTTPMessage, RefusesANullHeaderAndAHeaderPastTheLimit) {
    zelHTTPMessage message;
    EXPECT_FALSE(message.addHeader(nullptr));
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(message.addHeader(std::make_unique<zelRTSPHeader>("h" + std::to_string(i), "v")));
    EXPECT_FALSE(message.addHeader(std::make_unique<zelRTSPHeader>("one-more", "v")));
}

TEST(HTTPMessage, SurvivesBytesWithoutLineEnds) {
    const std::string junk("\r\r\n\0\r\n:\r\n\r", 10);
    const auto message = parse(junk);
    EXPECT_TRUE(message->isRequest());
    EXPECT_EQ(parseHTTPMessage(nullptr, nullptr)->getHeaderCount(), 0u);
}

TEST(HTTPStatusTable, AddressesItsRowsFromOne) {
    struct Case {
        zelUInt8 index;
        zelUInt16 code;
        const char* reason;
    };
    const Case cases[] = {{1, 100, "Continue"},
                          {3, 200, "OK"},
                          {21, 404, "Not Found"},
                          {30, 413, "Request Entity Too Large"},
                          {35, 427, "SOAPAction Required"},
                          {41, 505, "HTTP Version not supported"}};
    for (const Case& c : cases) {
        const zelHTTPStatus* row = zelHTTPStatusRow(c.index);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->code, c.code);
        EXPECT_STREQ(row->reason, c.reason);
    }
    EXPECT_EQ(zelHTTPStatusRow(0), nullptr);
    EXPECT_EQ(zelHTTPStatusRow(42), nullptr);
    EXPECT_EQ(zelHTTPStatusRow(100), nullptr);
}
