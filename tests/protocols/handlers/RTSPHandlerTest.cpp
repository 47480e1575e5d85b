/*
 * Drives the RTSP connection handler by hand over a TCP pair on loopback: with no networking
 * service, the tests themselves poll the socket and call handleInput and handleOutput on one
 * thread. The recording subclass turns each message, interleaved frame and framing error into an
 * item in order of arrival, and the tests compare those items, the return codes and the bytes that
 * reach the peer. In these cases handleInput returns 1 to go on reading, 0 when reading ends with
 * output still to come, and -1 for a lost connection.
 */
#include "protocols/handlers/zelRTSPHandler.h"

#include "common/utils/sockets.h"
#include "common/utils/zelSocketApi.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

// A handler that keeps what the framing hands it. On an error it answers with
// the code as status text, closing on 413 and on a lost connection.
class recordingHandler : public zelRTSPHandler {
public:
    using zelRTSPHandler::zelRTSPHandler;

    // Which fields count depends on the kind: text for a message, code for an error, with text if
    // a message came along, and frame with payloadLength for a frame. The rest stay empty or 0.
    struct item {
        char kind; // 'm' message, 'f' frame, 'e' error
        std::string text;
        zelUInt8 code = 0;
        // Holds the 4-byte header as well as the payload, so its size is payloadLength + 4.
        std::vector<zelUInt8> frame;
        zelUInt32 payloadLength = 0;
    };
    std::vector<item> items;

protected:
    void handleMessage(std::unique_ptr<zelRTSPMessage> message) override {
        item it{'m', {}, 0, {}, 0};
        // Formats the parsed message again, so the text shows what the parser understood, not the
        // raw input.
        message->format(it.text);
        items.push_back(std::move(it));
    }
    void handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) override {
        items.push_back({'f', {}, 0, std::move(frame), payloadLength});
    }
    // Counts reads, not frames: several frames taken by one handleInput still add 1.
    void inputTaken() override { ++inputsTaken; }

public:
    int inputsTaken = 0;

protected:
    // The returned message is the reply to write; without a message to answer there is none. The
    // close flag goes back to the framing: set, it ends the connection once the reply is out.
    std::unique_ptr<zelRTSPMessage> handleError(std::unique_ptr<zelRTSPMessage> message,
                                                zelUInt8 code, bool& close) override {
        item it{'e', {}, code, {}, 0};
        if (message)
            message->format(it.text);
        items.push_back(std::move(it));
        // A bad message or a wrong version leaves the connection open, which lets a test feed
        // further requests after an error.
        close = code == errorTooLarge || code == errorConnectionLost;
        if (!message)
            return nullptr;
        auto reply = std::make_unique<zelRTSPMessage>();
        reply->setStatus(code);
        // Fixed at 1 whatever the request carried; no test compares this header of an error reply.
        reply->addHeader(std::make_unique<zelCSeqHdr>(1));
        if (close)
            reply->addHeader(std::make_unique<zelStrListHdr>("connection", zelStrList{"close"}));
        return reply;
    }
};

// A connected pair on 127.0.0.1: the peer as a plain socket, the other end in the handler.
class RTSPHandlerFixture : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which getLocalAddress then reports. Connecting
    // before accepting works on a single thread because the listening socket's backlog completes
    // the connection. A second call replaces both ends, so a test that loops over cases starts
    // each one with no items and no last CSeq.
    void open(bool clientSide) {
        streamSocket listener;
        ASSERT_EQ(listener.bind(inetAddress(0, "127.0.0.1")), 0);
        ASSERT_EQ(listener.listen(4), 0);
        inetAddress where;
        ASSERT_EQ(listener.getLocalAddress(where), 0);
        peerSocket = std::make_unique<streamSocket>();
        ASSERT_EQ(peer().connect(where), 0);
        auto* accepted = new streamSocket();
        inetAddress from;
        ASSERT_EQ(listener.accept(*accepted, &from), 0);
        handler = std::make_unique<recordingHandler>(accepted, true, from, where, clientSide);
    }

    // Sends the bytes from the peer and lets the handler read until it has
    // them all; the last result of handleInput.
    zelInt8 feed(const std::string& bytes) {
        // Everything is sent before the handler reads any of it, so the text has to fit into the
        // loopback socket buffers.
        EXPECT_EQ(peer().send(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        std::size_t got = 0;
        zelInt8 result = 1;
        // TCP may hand the bytes over in pieces, so reading repeats until the reported counts add
        // up. A result of 0 or less ends it early, since the handler then wants no more input; 2 s
        // without data ends it too.
        while (got < bytes.size() && result > 0) {
            zel::sys::pollEntry entry{handler->getHandle(), zel::sys::pollRead, 0};
            if (zel::sys::pollSockets(&entry, 1, 2000) <= 0)
                break;
            zelUInt32 received = 0;
            result = handler->handleInput(received);
            got += received;
        }
        return result;
    }

    // Collects what arrives until the line has been quiet for 200 ms, the other end has closed or
    // an error occurs.
    std::string readPeer() {
        std::string out;
        char buffer[4096];
        for (;;) {
            zel::sys::pollEntry entry{peer().getHandle(), zel::sys::pollRead, 0};
            if (zel::sys::pollSockets(&entry, 1, 200) <= 0)
                break;
            const long got = peer().receive(buffer, sizeof buffer);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    // The array comes from new[] and its data from malloc, as for the other buffers queued here. A
    // send that succeeds takes them over; after a refused one they are still the caller's.
    static zelSockBuffer* oneBuffer(const std::string& text) {
        auto* buffers = new zelSockBuffer[1];
        buffers[0].data = std::malloc(text.size());
        std::memcpy(buffers[0].data, text.data(), text.size());
        buffers[0].length = static_cast<zelUInt32>(text.size());
        return buffers;
    }

    streamSocket& peer() { return *peerSocket; }

    std::unique_ptr<streamSocket> peerSocket;
    std::unique_ptr<recordingHandler> handler;
};

} // namespace

TEST_F(RTSPHandlerFixture, AcceptsEachFormOfHeadEnd) {
    // The second form ends the last header line with a bare newline and the blank line with CR LF;
    // the third uses bare newlines for both.
    const char* const ends[] = {"\r\n\r\n", "\n\r\n", "\n\n"};
    open(false);
    // Rises with each request, because all three share a connection and a server refuses a
    // repeated CSeq.
    zelUInt32 cseq = 1;
    for (const char* end : ends) {
        SCOPED_TRACE(end);
        std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(cseq++);
        request += end;
        EXPECT_EQ(feed(request), 1);
    }
    ASSERT_EQ(handler->items.size(), 3u);
    for (const auto& it : handler->items)
        EXPECT_EQ(it.kind, 'm');
}

TEST_F(RTSPHandlerFixture, GivesTheOverflowErrorForAFullBufferWithoutHeadEnd) {
    open(false);
    std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Pad: ";
    // The start is 36 bytes long, so 4060 letters bring the request to exactly 4096 bytes with no
    // blank line in it.
    request.append(4096 - request.size(), 'a');
    EXPECT_EQ(feed(request), 0); // the 413 reply is still to be written
    ASSERT_EQ(handler->items.size(), 1u);
    EXPECT_EQ(handler->items[0].kind, 'e');
    EXPECT_EQ(handler->items[0].code, zelRTSPHandler::errorTooLarge);
    // The unfinished head is still parsed as far as it goes and handed to handleError, which needs
    // a message to build a reply.
    EXPECT_NE(handler->items[0].text.find("OPTIONS * RTSP/1.0"), std::string::npos);
    zelUInt32 sent = 0;
    // With the reply written and closing announced, -1 asks for the connection to be closed.
    EXPECT_EQ(handler->handleOutput(sent), -1);
    EXPECT_NE(readPeer().find("RTSP/1.0 413 Request Entity Too Large\r\n"), std::string::npos);
}

TEST_F(RTSPHandlerFixture, TakesBodiesUpToTheLimitAndRefusesLargerOnesUnread) {
    struct Case {
        zelUInt32 length;
        bool accepted;
    };
    // The limit itself, one byte above it, and a length that fits 32 unsigned bits but would turn
    // negative in a signed int.
    const Case cases[] = {{65536, true}, {65537, false}, {4000000000u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        open(false);
        std::string request =
            "DESCRIBE rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " + std::to_string(c.length) +
            "\r\n\r\n";
        // For a refused length no body is sent at all, so the error has to come from the head
        // alone.
        if (c.accepted)
            request.append(c.length, 'b');
        feed(request);
        ASSERT_EQ(handler->items.size(), 1u);
        if (c.accepted) {
            EXPECT_EQ(handler->items[0].kind, 'm');
            const std::string& text = handler->items[0].text;
            // The head contains no small b, so the count is the length of the body: the whole of
            // it arrived.
            EXPECT_EQ(std::count(text.begin(), text.end(), 'b'), 65536);
        } else {
            EXPECT_EQ(handler->items[0].kind, 'e');
            EXPECT_EQ(handler->items[0].code, zelRTSPHandler::errorTooLarge);
            EXPECT_TRUE(handler->isClosing());
        }
    }
}

TEST_F(RTSPHandlerFixture, ServerTakesSkippedCSeqsButNoneAtOrBelowTheLast) {
    open(false);
    feed("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    feed("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    // A gap from 1 to 3 is fine, but a repeat of 3 is not, nor is a request without a CSeq. Both
    // errors leave the connection open, so the fourth request is still read.
    feed("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    feed("OPTIONS * RTSP/1.0\r\n\r\n");
    ASSERT_EQ(handler->items.size(), 4u);
    EXPECT_EQ(handler->items[0].kind, 'm');
    EXPECT_EQ(handler->items[1].kind, 'm');
    EXPECT_EQ(handler->items[2].code, zelRTSPHandler::errorBadMessage);
    EXPECT_EQ(handler->items[3].code, zelRTSPHandler::errorBadMessage);
    // Refused requests do not move the last CSeq.
    EXPECT_EQ(handler->getLastCSeq(), 3u);
}

TEST_F(RTSPHandlerFixture, ClientTakesAnyCSeq) {
    open(true);
    feed("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
    feed("RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n");
    // Going back from 7 to 2 would be refused on the server side.
    feed("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    ASSERT_EQ(handler->items.size(), 3u);
    for (const auto& it : handler->items)
        EXPECT_EQ(it.kind, 'm');
}

TEST_F(RTSPHandlerFixture, RefusesOtherVersionsAndTheWrongKindForTheSide) {
    struct Case {
        bool clientSide;
        const char* text;
        zelUInt8 code;
    };
    // In turn: a wrong version, a response sent to a server, a request sent to a client, and a
    // first line that is neither. Each gets a new connection, so CSeq 1 cannot fail as a repeat.
    const Case cases[] = {
        {false, "OPTIONS * RTSP/1.1\r\nCSeq: 1\r\n\r\n", zelRTSPHandler::errorVersion},
        {false, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", zelRTSPHandler::errorBadMessage},
        {true, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", zelRTSPHandler::errorBadMessage},
        {false, "NOT A MESSAGE\r\n\r\n", zelRTSPHandler::errorBadMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        open(c.clientSide);
        feed(c.text);
        ASSERT_EQ(handler->items.size(), 1u);
        EXPECT_EQ(handler->items[0].kind, 'e');
        EXPECT_EQ(handler->items[0].code, c.code);
    }
}

TEST_F(RTSPHandlerFixture, DeliversFramesSplitOverReadsOnceAndInOrderWithMessages) {
    open(true);
    // The length is given because the header holds a zero byte, at which the string would
    // otherwise end: 4 header bytes and 5 of payload make 9.
    std::string frame("$\x01\x00\x05hello", 9);
    // The first cut falls between the channel and the length, the second after the first payload
    // byte: 2, 3 and 4 bytes.
    feed(frame.substr(0, 2));
    feed(frame.substr(2, 3));
    // With 5 of the 9 bytes in, nothing may be handed on yet.
    EXPECT_TRUE(handler->items.empty());
    feed(frame.substr(5));
    // Message, frame and message arrive in one piece, so the framing has to find each boundary
    // itself and switch between the two forms.
    feed("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n" + std::string("$\x00\x00\x02hi", 6) +
         "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    ASSERT_EQ(handler->items.size(), 4u);
    EXPECT_EQ(handler->items[0].kind, 'f');
    EXPECT_EQ(handler->items[0].payloadLength, 5u);
    EXPECT_EQ(std::string(handler->items[0].frame.begin(), handler->items[0].frame.end()), frame);
    EXPECT_EQ(handler->items[1].kind, 'm');
    EXPECT_EQ(handler->items[2].kind, 'f');
    EXPECT_EQ(handler->items[2].payloadLength, 2u);
    EXPECT_EQ(handler->items[3].kind, 'm');
}

// Frames that came together are read in one go, the read then told once: whoever hands them on
// can do it in one batch. Frames small and large, some longer than the inline buffer.
TEST_F(RTSPHandlerFixture, TakesEveryFrameThatCameTogetherInOneCallAndTellsItOnce) {
    // With its header a payload of 4090 takes 4094 bytes and one of 4093 takes 4097, on either
    // side of the 4096 bytes that fill the buffer in the overflow test. Forty frames of 1400 come
    // to 56160 bytes.
    const std::vector<std::vector<zelUInt32>> cases = {
        {1400},
        std::vector<zelUInt32>(40, 1400),
        {12, 5000, 1, 1400, 4090, 4093, 9000, 30},
        std::vector<zelUInt32>(300, 60),
    };
    for (const auto& sizes : cases) {
        open(true);
        std::string bytes;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            bytes += '$';
            bytes += static_cast<char>(i % 2);
            // The length goes high byte first: 1400 is 0x0578, sent as 0x05 and 0x78.
            bytes += static_cast<char>(sizes[i] >> 8);
            bytes += static_cast<char>(sizes[i] & 0xff);
            // The payload starts at the frame's index and counts up modulo 256, so a frame that is
            // shifted or swapped with its neighbour does not compare equal.
            for (zelUInt32 b = 0; b < sizes[i]; ++b)
                bytes += static_cast<char>(i + b);
        }
        ASSERT_EQ(peer().send(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        zel::sys::pollEntry entry{handler->getHandle(), zel::sys::pollRead, 0};
        ASSERT_GT(zel::sys::pollSockets(&entry, 1, 2000), 0);
        zelUInt32 received = 0;
        // A single call, unlike the loop in feed: it has to keep reading until the socket has
        // nothing left.
        EXPECT_EQ(handler->handleInput(received), 1);
        EXPECT_EQ(received, bytes.size());
        EXPECT_EQ(handler->inputsTaken, 1);
        ASSERT_EQ(handler->items.size(), sizes.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto& item = handler->items[i];
            EXPECT_EQ(item.kind, 'f');
            EXPECT_EQ(item.payloadLength, sizes[i]);
            EXPECT_EQ(std::string(item.frame.begin(), item.frame.end()),
                      bytes.substr(at, sizes[i] + 4))
                << "frame " << i;
            // Steps over header and payload to where the next frame starts in the sent bytes.
            at += sizes[i] + 4;
        }
    }
}

// What is queued goes out whole and in its order, however it is cut into entries and buffers
// and however little the socket takes at a time.
TEST_F(RTSPHandlerFixture, WritesEveryQueuedBufferInItsOrderThroughShortWrites) {
    open(false);
    std::string expected;
    std::string got;
    char buffer[65536];
    for (int round = 0; round < 3; ++round) {
        // More buffers than one call gathers, some empty, some large.
        for (int entry = 0; entry < 50; ++entry) {
            // Between 1 and 4 buffers per entry.
            const zelUInt32 count = 1 + static_cast<zelUInt32>(entry % 4);
            auto* buffers = new zelSockBuffer[count];
            zelUInt32 total = 0;
            for (zelUInt32 i = 0; i < count; ++i) {
                // Entry 0 has a single empty buffer; entry 1 has one of 100 + 37 = 137 bytes and
                // an empty one, as 7 + 13 = 20 divides by 5. Empty buffers must neither stall the
                // output nor end it.
                const zelUInt32 length = (entry * 7 + i * 13) % 5 == 0 ? 0 : 100 + entry * 37 + i;
                std::string text;
                for (zelUInt32 b = 0; b < length; ++b)
                    text += static_cast<char>('a' + (entry + i + b + round) % 26);
                // One byte more than needed, so that an empty buffer still has a real allocation:
                // malloc(0) may return null.
                buffers[i] = {std::malloc(length + 1), length};
                std::memcpy(buffers[i].data, text.data(), length);
                expected += text;
                total += length;
            }
            ASSERT_TRUE(handler->send(buffers, count, total));
        }
        zelInt8 result = 1;
        // The bound turns an output that never finishes into a failed check instead of a hang.
        for (int pass = 0; pass < 10000 && result > 0; ++pass) {
            zelUInt32 sent = 0;
            result = handler->handleOutput(sent);
            // The peer reads a little at a time, so that the socket fills and writes come short.
            zel::sys::pollEntry entry{peer().getHandle(), zel::sys::pollRead, 0};
            if (zel::sys::pollSockets(&entry, 1, 0) > 0) {
                const long n = peer().receive(buffer, 3000);
                if (n > 0)
                    got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(handler->getQueuedBytes(), 0u);
    }
    // An empty queue only means that the socket has taken everything; the peer still has the
    // remainder to read.
    got += readPeer();
    ASSERT_EQ(got.size(), expected.size());
    // Compared as a plain truth value, which keeps a mismatch from printing both long strings.
    EXPECT_TRUE(got == expected);
}

TEST_F(RTSPHandlerFixture, ServerClosesAfterTheReplyThatAnnouncesIt) {
    open(false);
    // The request asks for closing, so reading ends, yet output stays open for the answer.
    EXPECT_EQ(feed("TEARDOWN rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nConnection: close\r\n\r\n"), 0);
    EXPECT_TRUE(handler->isClosing());
    // Closing alone does not refuse output: a frame queued ahead of the reply is still accepted
    // and written.
    EXPECT_TRUE(handler->send(oneBuffer(std::string("$\x00\x00\x01x", 5)), 1, 5));
    const std::string reply = "RTSP/1.0 200 OK\r\ncseq: 1\r\nconnection: close\r\n\r\n";
    EXPECT_TRUE(handler->send(oneBuffer(reply), 1, static_cast<zelUInt32>(reply.size())));
    auto* late = oneBuffer("RTSP/1.0 200 OK\r\ncseq: 2\r\n\r\n");
    // Once the reply with "connection: close" is queued, nothing may follow it. The refused
    // buffers remain the test's, which frees them.
    EXPECT_FALSE(handler->send(late, 1, 10));
    freeSockBuffers(late, 1);
    zelUInt32 sent = 0;
    // Returns -1 only after both accepted entries are written, as the peer's bytes show.
    EXPECT_EQ(handler->handleOutput(sent), -1);
    EXPECT_EQ(readPeer(), std::string("$\x00\x00\x01x", 5) + reply);
}

TEST_F(RTSPHandlerFixture, RefusesQueuingBeyondTheSendLimitUntilOutputDrains) {
    open(false);
    const zelUInt32 limit = zelSockHandler::getSendLimit();
    // Four chunks leave at most 3 bytes below the limit, whatever the division drops, so the 16
    // that follow cannot fit.
    const zelUInt32 chunk = limit / 4;
    std::vector<zelSockBuffer*> refused;
    for (int i = 0; i < 4; ++i) {
        auto* buffers = new zelSockBuffer[1];
        buffers[0] = {std::calloc(chunk, 1), chunk};
        ASSERT_TRUE(handler->send(buffers, 1, chunk));
    }
    auto* extra = new zelSockBuffer[1];
    extra[0] = {std::calloc(16, 1), 16};
    EXPECT_FALSE(handler->send(extra, 1, 16));
    // Let some of it out, reading on the peer's side.
    while (handler->getQueuedBytes() + 16 > limit) {
        zelUInt32 sent = 0;
        handler->handleOutput(sent);
        char buffer[65536];
        // Unless the peer reads, the socket buffers fill up and the queue stops shrinking.
        peer().receive(buffer, sizeof buffer);
    }
    // The same buffers as before: the refusal left them untouched, so the caller may try again.
    EXPECT_TRUE(handler->send(extra, 1, 16));
}

TEST_F(RTSPHandlerFixture, ReportsALostConnection) {
    open(true);
    peer().close();
    zelUInt32 received = 0;
    zel::sys::pollEntry entry{handler->getHandle(), zel::sys::pollRead, 0};
    // The peer's close makes the socket readable, with end of stream as the thing to read.
    ASSERT_GT(zel::sys::pollSockets(&entry, 1, 2000), 0);
    EXPECT_EQ(handler->handleInput(received), -1);
    ASSERT_EQ(handler->items.size(), 1u);
    EXPECT_EQ(handler->items[0].code, zelRTSPHandler::errorConnectionLost);
}
