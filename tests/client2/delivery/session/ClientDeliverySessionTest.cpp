/*
 * Checks how a client delivery session attaches to a service: the DESCRIBE it sends, the result it
 * reports for each kind of answer or silence, and how it treats data: URLs and local files. The
 * last two tests cover refused commands and the count of live sessions. The usual path runs from a
 * scripted server, whose lambda makes the replies, through the session to a recording observer. A
 * return of 0 from serviceAttach says only that the call was taken; the outcome is in the attach
 * record after observer.wait has seen the confirmation, so results are read after that wait.
 */
#include "DeliveryTestSupport.h"

#include "../rtpclient/RTPClientTestSupport.h"
#include "client2/delivery/session/zelClientDeliverySession.h"
#include "client2/delivery/session/zelRTSPClientClock.h"
#include "client2/delivery/zelDeliveryErrors.h"
#include "m4ff/zelM4FFFile.h"
#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

using namespace deliverytest;

namespace {

// The build has to define this macro as the directory that holds the test files.
const std::string dataDir = KEMRO_TEST_DATA_DIR;

// The SDP our own server answers DESCRIBE with for the file.
std::string sdpOf(const std::string& file) {
    bool ok = false;
    zelM4FFFile movieFile(dataDir + "/" + file, zelM4FFFile::openExisting, ok);
    // A file that does not open is reported here, but the function still goes on and returns a
    // text; the caller's own checks then fail as well.
    EXPECT_TRUE(ok);
    const zelM4FFSdpMovie movie(movieFile);
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    std::string text;
    description.getText(text);
    return text;
}

// Cuts the whole attribute line, its line end included: with the attribute at 100 and its CR LF at
// 150, 150 + 2 - 100 = 52 characters go. The SDP must contain the attribute, since erase throws
// when given npos as its position.
std::string withoutIod(std::string sdp) {
    const std::size_t at = sdp.find("a=mpeg4-iod");
    return sdp.erase(at, sdp.find("\r\n", at) + 2 - at);
}

// playerInfo decides whether the URL of an RTSP request gets the kemropres query. The time-out is
// in seconds and the configuration raises it to its floor, so a 3 passed here reads back as 10.
zelClientDeliveryConfig configWith(bool playerInfo, zelUInt32 timeout = 30, int transport = 1) {
    zelClientDeliveryConfig config(0.25f, timeout, 10000, false);
    config.setSendPlayerInfo(playerInfo);
    config.setTransportType(transport);
    return config;
}

TEST(ClientDeliverySession, AsksForTheDescriptionWithExactlyTheHeadersItPromises) {
    for (bool playerInfo : {false, true}) {
        // A 404 ends the attach after one request, which leaves exactly one DESCRIBE to compare.
        scriptedServer server(
            [](const std::string& r, int) { return response(r, 404, "Not Found"); });
        // The observer and the configuration are declared before the session, which uses them by
        // pointer: locals are destroyed in reverse order, so the session ends first.
        recordingObserver observer;
        const zelClientDeliveryConfig config = configWith(playerInfo);
        zelClientDeliverySession delivery(&observer, &config);
        zelDmifAttachParams attach;
        attach.url = server.url("x.mp4").c_str();
        ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
        ASSERT_TRUE(observer.wait("attach"));
        EXPECT_EQ(attach.result, 14);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The URL enters the pattern as it is, so its dots match any character; the question mark
        // of the query is escaped because it must be matched literally.
        const std::string uri =
            server.url("x.mp4") +
            // The GUID in braces, escaped as every request-URI suffix is.
            (playerInfo ? "\\?kemropres=%7b[0-9A-F]{8}%2d[0-9A-F]{4}%2d[0-9A-F]{4}%2d[0-9A-F]{4}"
                          "%2d[0-9A-F]{12}%7d"
                        : "");
        // regex_match has to cover the request from end to end, so an extra header, a changed
        // order or a byte after the blank line fails the test. Only the GUID, the date and the
        // whole seconds of the timestamp may vary; the timestamp's fraction is fixed at .000.
        const std::regex expected(
            "DESCRIBE " + uri +
            " RTSP/1.0\r\ncseq: 1\r\ndate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} "
            "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\ntimestamp: [0-9]+\\.000\r\nuser-agent: "
            "Kemro Player 3\\.0\\.5\\.86 Release\r\naccept: application/sdp\r\n\r\n");
        // PrintToString shows CR and LF as escapes, so a wrong line end can be seen in the failure
        // message.
        EXPECT_TRUE(std::regex_match(requests[0], expected))
            << ::testing::PrintToString(requests[0]);
    }
}

TEST(ClientDeliverySession, EndsEachAttachWithTheResultItsAnswerCalls) {
    const std::string sdp = sdpOf("server/mp4_sp_aac_iods.mp4");
    // One scripted outcome: answer gets the server (to build URLs on its address), the request and
    // the request's index from 0. describes is the number of requests expected in total, so each
    // redirect that is followed adds one.
    struct Case {
        const char* what;
        std::function<std::string(const scriptedServer&, const std::string&, int)> answer;
        zelInt32 result;
        std::size_t describes;
    };
    const Case cases[] = {
        {"a redirect, then the file",
         [&](const scriptedServer& s, const std::string& r, int i) {
             // The content base names y.mp4, as the file is now served from there; the end of the
             // loop checks that the attach record's URL has moved to it too.
             return i == 0
                        ? response(r, 302, "Moved", "location: " + s.url("y.mp4") + "\r\n")
                        : response(r, 200, "OK", "content-base: " + s.url("y.mp4/") + "\r\n", sdp);
         },
         0, 2},
        {"a sixth redirect",
         [](const scriptedServer& s, const std::string& r, int i) {
             // Each reply points to a new name: x.mp4 leads to r0.mp4, and so on to r4.mp4, which
             // makes six requests. The sixth reply, index 5, names r5.mp4, which is not asked for:
             // five redirects are followed and the next one ends the attach with 6.
             return response(r, 302, "Moved",
                             "location: " + s.url("r" + std::to_string(i) + ".mp4") + "\r\n");
         },
         6, 6},
        {"a redirect without a location",
         [](const scriptedServer&, const std::string& r, int) { return response(r, 301, "Moved"); },
         6, 1},
        {"404",
         [](const scriptedServer&, const std::string& r, int) {
             return response(r, 404, "Not Found");
         },
         14, 1},
        {"503",
         [](const scriptedServer&, const std::string& r, int) {
             return response(r, 503, "Service Unavailable");
         },
         15, 1},
        {"500",
         [](const scriptedServer&, const std::string& r, int) { return response(r, 500, "Error"); },
         4, 1},
        {"200 without Content-Length",
         [&](const scriptedServer&, const std::string& r, int) {
             // The body is the same good SDP as in the first case, so the missing length alone
             // causes the 5.
             return response(r, 200, "OK", "", sdp, false);
         },
         5, 1},
        {"an SDP without a=mpeg4-iod",
         [&](const scriptedServer& s, const std::string& r, int) {
             // Only the iod line is taken out; the description is otherwise the one that attaches
             // with 0.
             return response(r, 200, "OK", "content-base: " + s.url("x.mp4/") + "\r\n",
                             withoutIod(sdp));
         },
         16, 1},
        {"an SDP the parser refuses",
         [](const scriptedServer&, const std::string& r, int) {
             // The second line is not of SDP's type=value form. This differs from the hinting
             // tool's descriptions further down, which lack required lines but are still accepted.
             return response(r, 200, "OK", "", "v=0\r\nnot an sdp\r\n");
         },
         7, 1},
    };
    for (const Case& c : cases) {
        // The script needs the server's URL but is itself an argument of the server's constructor,
        // so it reaches the server through this pointer. It is set before serviceAttach, and so
        // before a request can call the script.
        scriptedServer* self = nullptr;
        scriptedServer server([&](const std::string& r, int i) { return c.answer(*self, r, i); });
        self = &server;
        recordingObserver observer;
        const zelClientDeliveryConfig config = configWith(false);
        zelClientDeliverySession delivery(&observer, &config);
        zelDmifAttachParams attach;
        attach.url = server.url("x.mp4").c_str();
        ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0) << c.what;
        ASSERT_TRUE(observer.wait("attach")) << c.what << " " << server.requestCount();
        // Leaves time for a wrong second confirmation or a further request to show up. The wait
        // above has used up the first confirmation, so the count must be back at 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(observer.count("attach"), 0u) << c.what << ": confirmed once";
        EXPECT_EQ(attach.result, c.result) << c.what;
        EXPECT_EQ(server.requestCount(), c.describes) << c.what;
        if (c.result == 0) {
            EXPECT_GT(attach.getIodLength(), 0u);
            EXPECT_EQ(attach.streams.size(), 2u);
            EXPECT_EQ(std::string(attach.url.getText()), server.url("y.mp4"));
        }
    }
}

TEST(ClientDeliverySession, GivesUpOnASilentServerAtTheTimeOutFloor) {
    // The empty string means that no reply is sent.
    scriptedServer server([](const std::string&, int) { return std::string(); });
    recordingObserver observer;
    const zelClientDeliveryConfig config = configWith(false, 3);
    // The 3 seconds asked for are below the floor; the wait measured below must therefore be near
    // 10 seconds, not 3.
    EXPECT_EQ(config.getRequestTimeout(), 10u);
    zelClientDeliverySession delivery(&observer, &config);
    zelDmifAttachParams attach;
    attach.url = server.url("x.mp4").c_str();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
    ASSERT_TRUE(observer.wait("attach", 30));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(attach.result, 3);
    // One second below the floor, as slack for how the time-out is measured; a time-out of 3
    // seconds would still fail here.
    EXPECT_GE(waited, std::chrono::seconds(9));
}

// The request time-outs run on the clock the session is given: a server that never answers is
// given up on when that clock says the time-out has passed, however little real time went by.
TEST(ClientDeliverySession, GivesUpOnASilentServerWhenItsClockSaysTheTimeOutHasPassed) {
    // A clock that moves only when the test calls advance. With a 60 second time-out taken at 1000
    // the deadline is 1060: until then waitMs gives 10 and the client polls again, and after
    // advance(61) the clock reads 1061 and waitMs gives 0.
    class steppedClock : public zelRTSPClientClock {
    public:
        zelTimeValue now() override { return zelTimeValue{m_seconds.load(), 0}; }
        // The client looks again every 10 ms until the time-out is due.
        int waitMs(const zelTimeValue& deadline) override { return now() < deadline ? 10 : 0; }
        // Real time spent waiting is deliberately not added, or the time-out would no longer
        // depend on advance alone.
        void waited(const zelTimeValue&) override {}
        void advance(zelInt32 seconds) { m_seconds += seconds; }

    private:
        // Atomic because the test advances it while the session is reading it.
        std::atomic<zelInt32> m_seconds{1000};
    };
    const auto clock = std::make_shared<steppedClock>();
    // Told by the server's script, which runs as the server reads a request.
    std::promise<void> asked;
    scriptedServer server([&asked](const std::string&, int index) {
        // A promise can be set only once; a second set_value would throw, hence the check for the
        // first request.
        if (index == 0)
            asked.set_value();
        return std::string();
    });
    recordingObserver observer;
    const zelClientDeliveryConfig config = configWith(false, 60);
    zelClientDeliverySession delivery(&observer, &config, clock);
    zelDmifAttachParams attach;
    attach.url = server.url("x.mp4").c_str();
    ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
    // Waiting for the server to read the request makes the two checks below meaningful: the
    // request is out, and the attach is still open because the clock has not moved.
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(observer.count("attach"), 0u);
    // The client takes its time-out's start from the clock once the request is sent, which may
    // be after the server read it: the clock moves on a minute again until the client has
    // given up, far less than the minute of the time-out on any other clock.
    bool gaveUp = false;
    for (int step = 0; step < 20 && !gaveUp; ++step) {
        clock->advance(61);
        gaveUp = observer.wait("attach", 1);
    }
    ASSERT_TRUE(gaveUp);
    EXPECT_EQ(attach.result, 3);
}

TEST(ClientDeliverySession, FailsARequestAtOnceWhenTheServerClosesItsConnection) {
    // A server that reads the request and hangs up: the attach ends with the silent server's
    // result as soon as the connection is gone, long before its minute-long time-out.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one; getsockname then writes it back into address,
    // from which the URL is built.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, 4);
    // Serves a single connection: it takes in what one recv delivers, ignores the content and
    // closes without a reply.
    std::thread server([listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        char request[4096];
        ::recv(connection, request, sizeof request, 0);
        ::close(connection);
    });
    recordingObserver observer;
    const zelClientDeliveryConfig config = configWith(false, 60);
    zelClientDeliverySession delivery(&observer, &config);
    zelDmifAttachParams attach;
    const std::string url =
        "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.mp4";
    attach.url = url.c_str();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
    EXPECT_TRUE(observer.wait("attach", 90));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(attach.result, 3);
    // A closed connection and a time-out both give result 3, so only the elapsed time tells them
    // apart: under 30 seconds cannot be the 60 second time-out.
    EXPECT_LT(waited, std::chrono::seconds(30));
    // The thread has to be joined before its object is destroyed, or the program is terminated.
    // Joining first also keeps the listener open until accept has returned.
    server.join();
    ::close(listener);
}

TEST(ClientDeliverySession, ReadsADataUrlDescriptionWithoutAskingAnyone) {
    const std::string sdp = sdpOf("server/mp4_sp_aac_iods.mp4");
    zelSdpDescription description;
    zelSdpParser parser;
    description.setSessions(parser.parse(sdp.data(), sdp.size()));
    std::string url;
    ASSERT_EQ(description.getDataUrl(url), 0);
    recordingObserver observer;
    // Player info is switched on so that the missing query checked below is due to the data: URL
    // and not to the configuration.
    const zelClientDeliveryConfig config = configWith(true);
    zelClientDeliverySession delivery(&observer, &config);
    zelDmifAttachParams attach;
    attach.url = url.c_str();
    ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
    ASSERT_TRUE(observer.wait("attach"));
    EXPECT_EQ(attach.result, 0);
    EXPECT_EQ(std::string(attach.url.getText()), url) << "neither rewritten nor given a query";
    EXPECT_EQ(delivery.getRequestSuffix(), "");
    EXPECT_GT(attach.getIodLength(), 0u);
}

TEST(ClientDeliverySession, TakesTheDescriptionAHintingToolStoresAsOtherServersSendIt) {
    // Without v=, o=, s= or t=, with the tool's own attributes and, but in one, no ISMA line:
    // outside the profile our server keeps to, yet every stream is named. Each comes once in a
    // DESCRIBE answer and once as a data: URL.
    const std::pair<const char*, std::size_t> files[] = {
        {"media_video_audio", 4}, {"media_png_3d", 3}, {"media_asp_video", 2}};
    // Binary mode keeps the line ends as stored, so the parser and the encoder see the file's
    // exact bytes.
    for (const auto& file : files) {
        std::ifstream in(dataDir + "/sdp/" + file.first + ".sdp", std::ios::binary);
        const std::string sdp((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        ASSERT_FALSE(sdp.empty()) << file.first;
        zelSdpParser strict;
        // Shows that the file really is outside the strict profile: the parser returns no sessions
        // for it. Without this check the attaches below could pass without using the tolerant
        // reading.
        ASSERT_TRUE(strict.parse(sdp.data(), sdp.size()).empty()) << file.first;
        Base64Coder coder;
        coder.encode(reinterpret_cast<const zelUInt8*>(sdp.data()),
                     static_cast<zelUInt32>(sdp.size()));
        const std::string dataUrl =
            std::string("data:application/sdp;base64,") + coder.getEncoded();

        scriptedServer* self = nullptr;
        scriptedServer server([&](const std::string& r, int) {
            return response(r, 200, "OK", "content-base: " + self->url("x.mp4/") + "\r\n", sdp);
        });
        self = &server;
        for (const bool asked : {true, false}) {
            SCOPED_TRACE(std::string(file.first) + (asked ? " asked for" : " as a data: URL"));
            recordingObserver observer;
            const zelClientDeliveryConfig config = configWith(false);
            zelClientDeliverySession delivery(&observer, &config);
            zelDmifAttachParams attach;
            const std::string url = asked ? server.url("x.mp4") : dataUrl;
            attach.url = url.c_str();
            ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
            ASSERT_TRUE(observer.wait("attach"));
            EXPECT_EQ(attach.result, 0);
            EXPECT_GT(attach.getIodLength(), 0u);
            // The streams the attach tells of: those whose fmtp gives a configuration.
            EXPECT_EQ(attach.streams.size(), file.second);
        }
        // Both rounds ran against this server's lifetime, so one request means that the data: URL
        // round sent none.
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

TEST(ClientDeliverySession, AsksForALocalFileByItsEscapedRealPath) {
    const auto dir = std::filesystem::temp_directory_path() / "delivery test";
    std::filesystem::create_directories(dir);
    // The names are chosen for the escaping: a space becomes %20, # becomes %23, ~ becomes %7E,
    // and the two UTF-8 bytes of the accented letter become %C3%A9. The directory has a space as
    // well.
    const auto file = dir / "a b#1~\xc3\xa9.mp4";
    // The content is no real movie; this test looks at the URL the attach builds and not at its
    // result.
    std::ofstream(file) << "x";
    recordingObserver observer;
    const zelClientDeliveryConfig config = configWith(true);
    zelClientDeliverySession delivery(&observer, &config);
    zelDmifAttachParams attach;
    attach.url = file.string().c_str();
    ASSERT_EQ(delivery.serviceAttach(&attach, nullptr, 0), 0);
    ASSERT_TRUE(observer.wait("attach"));
    // The temporary directory may be reached through a symbolic link, so the expected path is
    // resolved first, as the session resolves it.
    const std::string real = std::filesystem::canonical(dir).string();
    const std::string url = attach.url.getText();
    // The comparison starts at the path, which leaves out the address in front of it. The slash
    // before the file name stays a slash.
    EXPECT_EQ(url.substr(url.find("/zivevudi&path=")),
              "/zivevudi&path=" + zelClientDeliverySession::escapePath(real) +
                  "/a%20b%231%7E%C3%A9.mp4");
    EXPECT_EQ(url.find('?'), std::string::npos) << "a local file gets no query";
    EXPECT_EQ(delivery.getRequestSuffix(), "");
    std::filesystem::remove_all(dir);
}

TEST(ClientDeliverySession, RefusesMixedAndUnknownCommandsWithoutConfirming) {
    recordingObserver observer;
    zelClientDeliverySession delivery(&observer, nullptr);
    zelDmifChannelAddParams add;
    // One add may not mix a data: URL with an RTSP one: the call returns 1 at once and, as checked
    // at the end, no confirmation follows.
    add.entries.resize(2);
    add.entries[0].url = "data:application/mpeg4-od-au;base64,AQID";
    add.entries[1].url = "rtsp://127.0.0.1/x.mp4/trackID=1";
    EXPECT_EQ(delivery.channelAdd(&add), 1);
    zelDmifChannelList list(1, 0, 0, 2);
    list.at(0)->setText("PLAY");
    // A single unknown command refuses the whole list, the valid PLAY before it included.
    list.at(1)->setText("SEEK 12");
    EXPECT_EQ(delivery.userCommand(&list), 1);
    zelDmifChannelList stop(2, 0, 0, 1);
    stop.at(0)->setText("stop");
    // Commands are matched whatever their case, and a stop is rewritten in the caller's own entry
    // as PAUSE. The text is read before the wait, so the change must be made by the time
    // userCommand returns.
    EXPECT_EQ(delivery.userCommand(&stop), 0);
    EXPECT_STREQ(stop.at(0)->getText(), "PAUSE");
    ASSERT_TRUE(observer.wait("command"));
    EXPECT_EQ(stop.at(0)->result, 1) << "no session for the stream";
    EXPECT_EQ(delivery.channelAdd(nullptr), 1);
    EXPECT_EQ(delivery.serviceDetach(nullptr), 1);
    // Gives confirmations of the refused calls time to arrive. The stop's confirmation was used up
    // by the wait above, so both counts must be 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(observer.count("add"), 0u);
    EXPECT_EQ(observer.count("command"), 0u);
}

// The count belongs to the class, not to one session, so the test starts from 0 only if sessions
// made earlier in the process are gone. The nested blocks end the second session before the first,
// taking the count through 1, 2, 1 and 0.
TEST(ClientDeliverySession, StartsTheLocalServerWithTheFirstSessionAndStopsItWithTheLast) {
    EXPECT_EQ(zelClientDeliverySession::getSessionCount(), 0);
    {
        zelClientDeliverySession first(nullptr, nullptr);
        EXPECT_EQ(zelClientDeliverySession::getSessionCount(), 1);
        {
            zelClientDeliverySession second(nullptr, nullptr);
            EXPECT_EQ(zelClientDeliverySession::getSessionCount(), 2);
        }
        EXPECT_EQ(zelClientDeliverySession::getSessionCount(), 1);
    }
    EXPECT_EQ(zelClientDeliverySession::getSessionCount(), 0);
}

} // namespace
