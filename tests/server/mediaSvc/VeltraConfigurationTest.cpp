// The encoder board's control request and answer, against a responder that
// stands for the board's web interface on port 80 of its own loopback address.

#include "server/mediaSvc/veltraConfiguration.h"
#include "SimulatedBoard.h"
#include "server/mediaSvc/relaySocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

using namespace zel::mediaSvc;

namespace {

// Compares the settings text built for an encoder board, the reading of its answer and the verdict
// on it, first in memory and then over a real connection. For the connection, boardResponder
// listens on a loopback address, and a thread of its own takes one request and sends a prepared
// answer. A test checks ready() first and skips when the port cannot be had, runs configureBoard,
// and may then ask for the received request. The results told apart are 0 for accepted, 1 for
// nothing attempted, -3 for no connection, -4 for a refusal and -5 for an answer without a
// verdict.
const char defaultBody[] =
    "vidacq_source=CVBS&vidacq_format=NTSC&vidacq_res=CIF&vidcomp_mode=VBR&vidcomp_strictcbr=YES&"
    "vidcomp_quality=BEST&vidcomp_bitrate=800000000&vidcomp_vbvbuffsize=409600&vidcomp_vbvtarget="
    "25&vidcomp_quant=5&vidcomp_minq=2&vidcomp_maxq=31&vidcomp_gop=60&audacq_freq=44.1&"
    "audcomp_version=MPEG4&audcomp_profile=LC&audcomp_format=ADIF&audcomp_mode=VBR&"
    "audcomp_bitrate=128&audcomp_pnsmode=OFF&audcomp_jspmode=OFF";

// Both prefixes end in a slash, so a test appends the bare name of a setting. Stream 1 is the
// video and stream 2 the audio.
const std::string video = "/uplink/streams/1/encoder/video/";
const std::string audio = "/uplink/streams/2/encoder/audio/";

// Format, name and size agree here, which makes the resolution a known one. The tests of other
// settings build on it, since an unknown resolution keeps those from being used.
zel::config::params palCif() {
    zel::config::params c;
    c.set(video + "inputFormat", "PAL");
    c.set(video + "resolution", "CIF");
    c.set(video + "width", 352u);
    c.set(video + "height", 288u);
    return c;
}

// The board's web interface: takes one request and answers it, then closes,
// or, when told to keep the connection, waits for the uplink to close it.
class boardResponder {
public:
    // Tries for up to about ten seconds, 100 times with 100 ms between. A reason that is already
    // set, such as a missing right to bind, ends the loop before its first try.
    explicit boardResponder(std::string answer, bool keepOpen = false)
        : m_answer(std::move(answer)), m_keepOpen(keepOpen),
          m_reason(kemro::test::boardPortUnavailable()) {
        // Another test's board may hold the port a moment longer; without the
        // right to bind it, there is nothing to wait for.
        for (int attempt = 0; attempt < 100 && !m_ready && m_reason.empty(); ++attempt) {
            m_ready = m_listener.open("127.0.0.7:80", "", false) == 0 && m_listener.listen() == 0;
            if (m_ready)
                break;
            // A port in use may come free, so that error alone is tried again. Another error sets
            // the reason, which ends the loop.
            if (m_listener.getLastError() != EADDRINUSE)
                m_reason = "port 80 of 127.0.0.7 cannot be bound here";
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!m_ready && m_reason.empty())
            m_reason = "port 80 of 127.0.0.7 stayed taken";
        // Started last, when the socket already listens: a client that connects before the thread
        // reaches accept waits in the queue and is not refused.
        if (m_ready)
            m_thread = std::thread([this] { serve(); });
    }
    // A thread that is still joinable when destroyed would end the program. It is not joinable if
    // it never started or if request() has joined it.
    ~boardResponder() {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool ready() const { return m_ready; }
    const std::string& reason() const { return m_reason; }
    // What the board received (after the exchange has ended).
    std::string request() {
        // The join makes m_request complete and free of a race with serve(). Call this after the
        // client's exchange, as it blocks until the thread ends.
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    void serve() {
        std::unique_ptr<relaySocket> connection;
        if (m_listener.accept(connection, 3000) != 0)
            return;
        // The request: its header, then as many bytes as it says.
        char buffer[512];
        // With no length known yet, npos keeps the loop going. Once the header is complete, the
        // total is its end plus the stated length: the default request has its blank line at 76,
        // so 76 + 4 + 403 = 483 bytes.
        std::size_t expected = std::string::npos;
        while (m_request.size() < expected) {
            // receive takes the room in the buffer through size and leaves the number of bytes
            // received there, so it is set anew for each call.
            std::size_t size = sizeof buffer;
            if (connection->receive(buffer, size) <= 0)
                break;
            m_request.append(buffer, size);
            const std::size_t end = m_request.find("\r\n\r\n");
            const std::size_t length = m_request.find("Content-Length: ");
            // "Content-Length: " has 16 characters, so the number begins 16 past its start; stoul
            // stops at the line end.
            if (end != std::string::npos && length != std::string::npos)
                expected = end + 4 + std::stoul(m_request.substr(length + 16));
        }
        connection->send(m_answer.data(), m_answer.size());
        // With m_keepOpen, reads and drops bytes until receive reports the close or a failure.
        // Otherwise the connection is closed at once, which marks the end of an answer without a
        // length.
        for (std::size_t size = sizeof buffer; m_keepOpen && connection->receive(buffer, size) > 0;)
            size = sizeof buffer;
        connection->close();
    }

    std::string m_answer;
    bool m_keepOpen = false;
    std::string m_reason;
    tcpSocket m_listener;
    bool m_ready = false;
    std::thread m_thread;
    // Written by the serving thread; read it only after the join in request().
    std::string m_request;
};

TEST(VeltraConfiguration, PostsTheDefaultSettingsWithoutAnyEncoderSettings) {
    veltraConfiguration board{zel::config::params()};
    EXPECT_FALSE(board.parameters().resolutionKnown());
    // Ties the text above to the Content-Length of 403 written out in the expected requests.
    EXPECT_EQ(std::strlen(defaultBody), 403u);
    EXPECT_EQ(board.request(),
              std::string("POST /webcontrol.cgi HTTP/1.0\r\nContent-Type: text/plain\r\n"
                          "Content-Length: 403\r\n\r\n") +
                  defaultBody);
}

TEST(VeltraConfiguration, WritesTheSettingsOfAKnownResolution) {
    struct Case {
        const char* what;
        std::function<void(zel::config::params&)> set;
        const char* expected;
    };
    // The body must contain each expected piece. Sample rates are written in kHz without needless
    // decimals, 48000 as 48 and 22050 as 22.05, and an audio bit rate of 96.9 is cut to 96, not
    // rounded up.
    const Case cases[] = {
        {"buffer from seconds",
         [](zel::config::params& c) {
             // The video bit rate is set in thousands, so 800 becomes 800000 bits a second. Two
             // seconds of that are 1600000 bits, or a buffer of 200000 bytes.
             c.set(video + "bitRate", 800.0f);
             c.set(video + "vbvBufferSizeSeconds", 2.0f);
         },
         "vidcomp_bitrate=800000&vidcomp_vbvbuffsize=200000&"},
        {"buffer given as well",
         [](zel::config::params& c) {
             // Two seconds would give 200000 again, but a buffer size set directly goes before the
             // one worked out from seconds.
             c.set(video + "bitRate", 800.0f);
             c.set(video + "vbvBufferSizeSeconds", 2.0f);
             c.set(video + "vbvBufferSize", 1234u);
         },
         "vidcomp_vbvbuffsize=1234&"},
        {"48 kHz", [](zel::config::params& c) { c.set(audio + "sampleRate", 48000u); },
         "audacq_freq=48&"},
        {"22.05 kHz", [](zel::config::params& c) { c.set(audio + "sampleRate", 22050u); },
         "audacq_freq=22.05&"},
        {"audio bit rate", [](zel::config::params& c) { c.set(audio + "bitRate", 96.9f); },
         "audcomp_bitrate=96&"},
    };
    for (const Case& c : cases) {
        zel::config::params settings = palCif();
        c.set(settings);
        const veltraParams parameters(settings);
        EXPECT_TRUE(parameters.resolutionKnown()) << c.what;
        EXPECT_NE(parameters.body().find(c.expected), std::string::npos)
            << c.what << ": " << parameters.body();
    }
}

// The format and the resolution name still reach the body, but the settings after them do not: the
// gop stays 60 despite the 12, and the audio stays at 44.1 despite the 48000.
TEST(VeltraConfiguration, KeepsEveryLaterDefaultAfterAnUnknownResolution) {
    zel::config::params settings;
    settings.set(video + "inputFormat", "PAL");
    settings.set(video + "resolution", "QCIF");
    settings.set(video + "width", 176u);
    // PAL QCIF is 144 lines high, so 120 does not fit the format and the name.
    settings.set(video + "height", 120u);
    settings.set(video + "gop", 12u);
    settings.set(audio + "sampleRate", 48000u);
    const veltraParams parameters(settings);
    EXPECT_FALSE(parameters.resolutionKnown());
    std::string expected = defaultBody;
    expected.replace(expected.find("NTSC"), 4, "PAL");
    expected.replace(expected.find("vidacq_res=CIF"), 14, "vidacq_res=QCIF");
    EXPECT_EQ(parameters.body(), expected);
}

// A verdict needs both an HTML tag, in either case, and a comment marker, in either order. The OK
// marker alone gives -5, just as a page without a marker does.
TEST(VeltraConfiguration, JudgesTheBoardsAnswerByItsMarkers) {
    struct Case {
        const char* answer;
        int result;
    };
    const Case cases[] = {
        {"<HTML><!-- OK --></HTML>", 0},
        {"<!-- OK --><HTML></HTML>", 0},
        {"<html><body><!-- OK --></body></html>", 0}, // the marker after the tag
        {"<!-- ERROR --><HTML>failed</HTML>", -4},
        {"<HTML><!-- FAILED --></HTML>", -4},
        {"<HTML>no comment</HTML>", -5},
        {"<!-- OK -->", -5},
        {"", -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(veltraConfiguration::judgeAnswer(c.answer), c.result) << c.answer;
}

// Feeds a text in receives of at most `chunk` bytes, then reports the close.
std::function<long(char*, std::size_t)> feeding(const std::string& text, std::size_t chunk) {
    // The position is shared through a pointer, so copies of the returned function go on from the
    // same place, and it outlives this call.
    auto at = std::make_shared<std::size_t>(0);
    return [text, chunk, at](char* buffer, std::size_t size) -> long {
        // At the end of the text n is 0, which the reader takes as the close.
        const std::size_t n = std::min({size, chunk, text.size() - *at});
        std::memcpy(buffer, text.data() + *at, n);
        *at += n;
        return static_cast<long>(n);
    };
}

TEST(VeltraConfiguration, ReadsAnAnswerByItsLengthOrUntilTheBoardCloses) {
    // Whole receives are taken, so a length is met or passed, never cut short.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-length:\t 12\r\n\r\n";
    const std::string body = "<HTML>12345</HTML>";
    // The head has 40 bytes and states 12, so reading ends once 52 are in. Single bytes stop
    // exactly there, receives of 7 stop at 56, and one of 511 takes all 58.
    for (std::size_t chunk : {1u, 7u, 511u}) {
        const std::string read = veltraConfiguration::readAnswer(feeding(head + body, chunk));
        EXPECT_EQ(read.compare(0, head.size() + 12, head + body.substr(0, 12)), 0) << read;
        EXPECT_LE(read.size(), head.size() + body.size());
        if (chunk == 1) {
            EXPECT_EQ(read, head + body.substr(0, 12));
        }
    }
    struct Case {
        std::string sent;
        std::size_t chunk;
        std::string read;
    };
    // Without a length the text is read until the close. In the last two cases the explicit count
    // of 26 keeps the zero byte in the string: one big receive loses what follows the zero, while
    // single-byte receives lose just the zero itself.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n<HTML><!-- OK", 7, "HTTP/1.0 200 OK\r\n\r\n<HTML><!-- OK"},
        {"<HTML><!-- OK --></HTML>", 5, "<HTML><!-- OK --></HTML>"}, // no line at all
        // A receive is text up to its first zero byte.
        {std::string("HTTP/1.0 200 OK\r\n\r\n<HT\0ML>", 26) + "x", 511,
         "HTTP/1.0 200 OK\r\n\r\n<HT"},
        {std::string("HTTP/1.0 200 OK\r\n\r\n<HT\0ML>", 26) + "x", 1,
         "HTTP/1.0 200 OK\r\n\r\n<HTML>x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(veltraConfiguration::readAnswer(feeding(c.sent, c.chunk)), c.read) << c.sent;
}

TEST(VeltraConfiguration, ConfiguresTheBoardAtPort80OfItsStreamAddress) {
    boardResponder board("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                         "<HTML><!-- OK --><BODY>done</BODY></HTML>");
    if (!board.ready())
        GTEST_SKIP() << board.reason();
    zel::config::params settings;
    // Port 1234 belongs to the stream. The control request goes to port 80 of the same host, where
    // the responder listens.
    settings.set("/uplink/source/address", "127.0.0.7:1234");
    EXPECT_EQ(veltraConfiguration::configureBoard(settings), 0);
    EXPECT_EQ(board.request(),
              std::string("POST /webcontrol.cgi HTTP/1.0\r\nContent-Type: text/plain\r\n"
                          "Content-Length: 403\r\n\r\n") +
                  defaultBody);
}

TEST(VeltraConfiguration, ReportsARefusalAndAnAnswerWithoutMarkers) {
    const std::pair<const char*, int> answers[] = {
        {"HTTP/1.0 200 OK\r\n\r\n<HTML><!-- ERROR --></HTML>", -4},
        {"HTTP/1.0 404 Not Found\r\n\r\nnothing here", -5},
    };
    for (const auto& answer : answers) {
        // A new responder for each answer, as one serves a single connection. Its destructor ends
        // the thread before the next one binds the port.
        boardResponder board(answer.first);
        if (!board.ready())
            GTEST_SKIP() << board.reason();
        zel::config::params settings;
        settings.set("/uplink/source/address", "127.0.0.7:1234");
        EXPECT_EQ(veltraConfiguration::configureBoard(settings), answer.second) << answer.first;
    }
}

TEST(VeltraConfiguration, JudgesWhatABoardThatKeepsItsConnectionSentWithinTheAnswerTime) {
    struct Case {
        const char* answer;
        int result;
    };
    // The first two answers state no length and the third promises 1000 bytes that do not come, so
    // in each case the reader waits out its time and judges what it has.
    const Case cases[] = {
        {"", -5}, // says nothing at all
        {"HTTP/1.0 200 OK\r\n\r\n<HTML><!-- OK -->", 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n<HTML><!-- ERROR -->", -4},
    };
    for (const Case& c : cases) {
        boardResponder board(c.answer, true);
        if (!board.ready())
            GTEST_SKIP() << board.reason();
        zel::config::params settings;
        settings.set("/uplink/source/address", "127.0.0.7:1234");
        // Shortens the wait for an answer to 300 ms, the least time the exchange must take below.
        settings.set("/uplink/source/controlTimeoutMs", 300u);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(veltraConfiguration::configureBoard(settings), c.result) << c.answer;
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, std::chrono::milliseconds(300)) << c.answer;
        EXPECT_LT(took, std::chrono::seconds(5))
            << c.answer; // catches only an answer never given up
    }
}

TEST(VeltraConfiguration, LeavesTheBoardAloneWithoutAPortInTheAddress) {
    for (const char* address : {"127.0.0.7", ""}) {
        zel::config::params settings;
        // For the empty string the address is left unset, which has to end the same way as an
        // address without a port.
        if (*address)
            settings.set("/uplink/source/address", address);
        veltraConfiguration board(settings);
        EXPECT_EQ(board.connect(), 1) << address;
        EXPECT_EQ(board.configure(), 1) << address;
    }
    // With a port in the address the connection is tried, so its failure gives -3 and not the 1 of
    // a board left alone.
    zel::config::params nobody;
    nobody.set("/uplink/source/address", "127.0.0.9:1234"); // nothing listens at its port 80
    EXPECT_EQ(veltraConfiguration::configureBoard(nobody), -3);
}

} // namespace
