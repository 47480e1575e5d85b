#include "DeliveryTestSupport.h"

#include "../rtpclient/RTPClientTestSupport.h"
#include "client2/delivery/session/zelClientDeliverySession.h"
#include "m4ff/zelM4FFFile.h"
#include "protocols/rtp/zelRTCPPacket.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "runtime/zelClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

using namespace deliverytest;

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;

std::string sdpOf(const std::string& file) {
    bool ok = false;
    zelM4FFFile movieFile(dataDir + "/" + file, zelM4FFFile::openExisting, ok);
    const zelM4FFSdpMovie movie(movieFile);
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    std::string text;
    description.getText(text);
    return text;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The session header of the scripted servers' one RTSP session.
const std::string inSession = "session: 12345678\r\n";

using results = std::vector<zelInt32>;

// A sink that also notes the engine clock as each unit is handed to it.
class stampingSink : public rtpclienttest::recordingSink {
public:
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) override {
        zelInt64 now = 0;
        clockNowMs(now);
        {
            std::lock_guard<std::mutex> guard(lock);
            handedAtMs.push_back(now);
        }
        return recordingSink::onPacket(std::move(buffer), size, time, errorFlags);
    }
    // Guarded by the lock, as the units are.
    std::vector<zelInt64> handedAtMs;
};

// A delivery session on a scripted RTSP server on 127.0.0.1 that describes `sdp` at `path` (its
// content base `path/`) and answers every other request by `answer`, or without one with 200 OK
// in session 12345678. Each primitive goes out with a call id of its own and waits for its
// confirmation; the records, and the sinks given to streams, are kept until the session has
// ended, and whatever the session logs is kept in `ui`.
class scriptedSession {
public:
    using script =
        std::function<std::string(const std::string& request, const scriptedServer& server)>;

    explicit scriptedSession(const std::string& sdp, script answer = nullptr,
                             zelFloat32 buffering = 0.25f, const std::string& path = "x.mp4")
        : server([this, sdp, path, answer](const std::string& r, int) {
              if (methodOf(r) == "DESCRIBE")
                  return response(r, 200, "OK", "content-base: " + server.url(path + "/") + "\r\n",
                                  sdp);
              return answer ? answer(r, server) : response(r, 200, "OK", inSession);
          }),
          m_path(path), m_config(configOf(buffering, &ui)), delivery(&observer, &m_config) {}

    // Attached, with result 0.
    bool attach() {
        m_attach.url = server.url(m_path).c_str();
        if (!confirmed(delivery.serviceAttach(&m_attach, nullptr, 0), "attach"))
            return false;
        EXPECT_EQ(m_attach.result, 0);
        return m_attach.result == 0;
    }

    // One channel add of the streams `ids`, entry i asking for urls[i] when given; every entry
    // is to be set up. Null when the add went wrong or was not confirmed.
    zelDmifChannelAddParams* add(const std::vector<zelUInt16>& ids,
                                 const std::vector<std::string>& urls = {}) {
        zelDmifChannelAddParams& params = kept(m_adds);
        params.callId = m_callId++;
        params.entries.resize(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            params.entries[i].esId = ids[i];
            if (i < urls.size())
                params.entries[i].url = urls[i].c_str();
        }
        if (!confirmed(delivery.channelAdd(&params), "add"))
            return nullptr;
        for (const auto& entry : params.entries)
            EXPECT_EQ(entry.result, 0) << entry.esId;
        return &params;
    }
    // The stream of one stream's channel add; null without it.
    zelDeliveryStream* addStream(zelUInt16 esId) {
        const zelDmifChannelAddParams* params = add({esId});
        return params ? params->entries[0].stream : nullptr;
    }

    // One user command, `texts[i]` for stream ids[i]. Null when it went wrong or was not
    // confirmed; else the command with each entry's result and text as the session left them.
    zelDmifChannelList* command(const std::vector<zelUInt16>& ids,
                                const std::vector<const char*>& texts) {
        zelDmifChannelList& list = kept(m_commands);
        list.callId = m_callId++;
        list.resize(static_cast<zelInt32>(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            list.at(static_cast<zelInt32>(i))->esId = ids[i];
            list.at(static_cast<zelInt32>(i))->setText(i < texts.size() ? texts[i] : "");
        }
        return confirmed(delivery.userCommand(&list), "command") ? &list : nullptr;
    }
    // The same text for every stream: each entry's result (none without a confirmation).
    results resultsOf(const std::vector<zelUInt16>& ids, const char* text) {
        const zelDmifChannelList* list = command(ids, std::vector<const char*>(ids.size(), text));
        results out;
        for (zelInt32 i = 0; list && i < list->getCount(); ++i)
            out.push_back(list->entries[static_cast<std::size_t>(i)].result);
        return out;
    }
    // One stream's result; -1 without a confirmation.
    zelInt32 resultOf(zelUInt16 esId, const char* text) {
        const results r = resultsOf({esId}, text);
        return r.empty() ? -1 : r[0];
    }

    // One channel delete of the streams `ids`; every one is to be removed.
    bool remove(const std::vector<zelUInt16>& ids) {
        zelDmifChannelIdArray& params = kept(m_removes);
        params.callId = m_callId++;
        params.entries.resize(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            params.entries[i].esId = ids[i];
        if (!confirmed(delivery.channelDelete(&params), "delete"))
            return false;
        for (const auto& entry : params.entries)
            EXPECT_EQ(entry.result, 0) << entry.esId;
        return true;
    }

    bool detach() {
        m_detach.callId = m_callId++;
        return confirmed(delivery.serviceDetach(&m_detach), "detach");
    }

    // A sink of the session's, now the stream's.
    stampingSink& sinkOf(zelDeliveryStream* stream) {
        stampingSink& sink = kept(m_sinks);
        stream->setSink(&sink);
        return sink;
    }

    std::string url(const std::string& path) const { return server.url(path); }
    // The request line and the headers up to the date of each request of that method.
    std::vector<std::string> headsOf(const std::string& method) {
        std::vector<std::string> heads;
        for (const auto& r : server.requests())
            if (methodOf(r) == method)
                heads.push_back(r.substr(0, r.find("date:")));
        return heads;
    }

    scriptedServer server;
    recordingObserver observer;
    rtpclienttest::recordingUserInterface ui;

private:
    static zelClientDeliveryConfig configOf(zelFloat32 buffering, zelUserInterface* ui) {
        zelClientDeliveryConfig config(buffering, 30, 10000, false);
        config.setOuterUserInterface(ui);
        return config;
    }
    template <typename T> static T& kept(std::deque<std::unique_ptr<T>>& records) {
        records.push_back(std::make_unique<T>());
        return *records.back();
    }
    // The primitive was taken and then confirmed.
    bool confirmed(int taken, const char* kind) {
        EXPECT_EQ(taken, 0) << kind;
        if (taken != 0)
            return false;
        const bool came = observer.wait(kind);
        EXPECT_TRUE(came) << "no confirmation of the " << kind;
        return came;
    }

    const std::string m_path;
    zelUInt32 m_callId = 2;
    zelDmifAttachParams m_attach;
    zelDmifDetachParams m_detach;
    std::deque<std::unique_ptr<zelDmifChannelAddParams>> m_adds;
    std::deque<std::unique_ptr<zelDmifChannelList>> m_commands;
    std::deque<std::unique_ptr<zelDmifChannelIdArray>> m_removes;
    std::deque<std::unique_ptr<stampingSink>> m_sinks;
    zelClientDeliveryConfig m_config;

public:
    // Last, so that it ends before anything it may still use.
    zelClientDeliverySession delivery;
};

// One aggregate session of two standard streams (video ES 1, audio ES 2), as our server
// describes mp4_sp_aac_iods.mp4.
// Ten video units of a tenth of a second each (1536 ticks), interleaved on a channel: unit i
// holds `size` bytes of value i.
void sendVideoUnits(scriptedServer& server, zelUInt16 firstSequence, zelUInt32 firstTime,
                    std::size_t size, zelUInt8 channel = 0) {
    for (zelUInt16 i = 0; i < 10; ++i) {
        rtpclienttest::rtpPacket p;
        p.sequence = static_cast<zelUInt16>(firstSequence + i);
        p.timestamp = firstTime + i * 1536u;
        p.payloadType = 97;
        p.payload = rtpclienttest::bytesOf(size, static_cast<zelUInt8>(i));
        auto bytes = rtpclienttest::encode(p, true);
        bytes[1] = channel;
        server.sendRaw(std::string(bytes.begin(), bytes.end()));
    }
}

// Waits up to ten seconds for that many units at the sink.
void waitForUnits(rtpclienttest::recordingSink& sink, std::size_t count) {
    for (int i = 0; i < 1000 && sink.count() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ChannelRequests, SetUpPlayPauseAndTearDownAnAggregateSessionOneRequestAtATime) {
    scriptedSession s(sdpOf("server/mp4_sp_aac_iods.mp4"), [](const std::string& r,
                                                              const scriptedServer& server) {
        if (methodOf(r) == "PLAY")
            return response(r, 200, "OK",
                            inSession + "rtp-info: url=" + server.url("x.mp4/group1/trackid=1") +
                                ";seq=100;rtptime=0,url=" + server.url("x.mp4/group1/trackid=2") +
                                ";seq=200;rtptime=0\r\n");
        return response(r, 200, "OK", inSession);
    });
    ASSERT_TRUE(s.attach());

    const zelDmifChannelAddParams* add =
        s.add({1, 2}, {s.url("x.mp4/group1/trackid=1"), s.url("x.mp4/group1/trackid=2")});
    ASSERT_NE(add, nullptr);
    ASSERT_NE(add->entries[0].stream, nullptr);
    stampingSink& sink = s.sinkOf(add->entries[0].stream);

    auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].substr(0, requests[1].find("date:")),
              "SETUP " + s.url("x.mp4/group1/trackid=1") + " RTSP/1.0\r\ncseq: 2\r\n");
    EXPECT_TRUE(has(requests[1], "transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
        << requests[1];
    // The second set-up waited for the first reply, and carries its session right after cseq.
    EXPECT_EQ(requests[2].substr(0, requests[2].find("date:")),
              "SETUP " + s.url("x.mp4/group1/trackid=2") +
                  " RTSP/1.0\r\ncseq: 3\r\nsession: 12345678\r\n");
    EXPECT_TRUE(has(requests[2], "interleaved=2-3"));

    EXPECT_EQ(s.resultsOf({1, 2}, "PLAY"), (results{0, 0}));
    requests = s.server.requests();
    ASSERT_EQ(requests.size(), 4u) << "one PLAY for the aggregate session";
    EXPECT_EQ(requests[3].substr(0, requests[3].find("date:")),
              "PLAY " + s.url("x.mp4/group1") + " RTSP/1.0\r\ncseq: 4\r\nsession: 12345678\r\n");
    EXPECT_FALSE(has(requests[3], "range:"));

    sendVideoUnits(s.server, 100, 0, 50);
    waitForUnits(sink, 8);
    ASSERT_GE(sink.count(), 8u);
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        for (std::size_t i = 0; i < sink.units.size(); ++i) {
            EXPECT_EQ(sink.units[i].bytes, rtpclienttest::bytesOf(50, static_cast<zelUInt8>(i)));
            EXPECT_EQ(sink.units[i].flags, 0u);
            EXPECT_EQ(sink.units[i].time.compositionTime, static_cast<zelInt64>(i) * 100);
        }
    }

    EXPECT_EQ(s.resultsOf({1, 2}, "PLAY 30"), (results{12, 12})) << "already playing";
    EXPECT_EQ(s.resultsOf({1, 2}, "PAUSE"), (results{0, 0}));
    EXPECT_EQ(s.resultsOf({1, 2}, "PAUSE"), (results{0, 0})) << "a paused session pauses again";
    EXPECT_EQ(s.server.requests().size(), 5u) << "without a request";
    EXPECT_EQ(s.resultsOf({1, 2}, "PLAY 30"), (results{0, 0}));
    requests = s.server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(methodOf(requests[4]), "PAUSE");
    EXPECT_TRUE(has(requests[5], "range: npt=30.000- \r\n")) << requests[5];

    // A seek of a stream and of the one on its clock, as stream control sends it: the session
    // is paused and played from 12 once, the second stream's entries riding on the first's.
    {
        const zelDmifChannelList* seek =
            s.command({1, 1, 2, 2}, {"PAUSE", "PLAY 12", "PAUSE", "PLAY 12"});
        ASSERT_NE(seek, nullptr);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(seek->entries[i].result, 0) << i;
        requests = s.server.requests();
        ASSERT_EQ(requests.size(), 8u);
        EXPECT_EQ(methodOf(requests[6]), "PAUSE");
        EXPECT_EQ(methodOf(requests[7]), "PLAY");
        EXPECT_TRUE(has(requests[7], "range: npt=12.000- \r\n")) << requests[7];
    }
    const zelDmifChannelList* stop = s.command({1, 2}, {"STOP", "STOP"});
    ASSERT_NE(stop, nullptr);
    EXPECT_STREQ(stop->entries[0].getText(), "PAUSE");
    EXPECT_EQ(methodOf(s.server.requests().back()), "PAUSE");

    ASSERT_TRUE(s.remove({1, 2}));
    requests = s.server.requests();
    std::size_t teardowns = 0;
    for (const auto& r : requests)
        teardowns += methodOf(r) == "TEARDOWN";
    EXPECT_EQ(teardowns, 1u);
    EXPECT_TRUE(has(requests.back(), "TEARDOWN " + s.url("x.mp4/group1") + " RTSP/1.0"));

    ASSERT_TRUE(s.detach());
}

// A server's answer to a PAUSE: a session it already holds paused (455) is where the PAUSE was
// to take it; any other refusal fails the command.
TEST(ChannelRequests, TakesAPauseRefusedAsAlreadyPausedAsDoneAndAnyOtherRefusalAsAFailure) {
    const std::string sdp = sdpOf("server/mp4_sp_aac_iods.mp4");
    const struct {
        int status;
        const char* reason;
        zelInt32 result;
    } cases[] = {{200, "OK", 0},
                 {455, "Method Not Valid in This State", 0},
                 {454, "Session Not Found", 4},
                 {500, "Internal Server Error", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        scriptedSession s(sdp, [&c](const std::string& r, const scriptedServer&) {
            if (methodOf(r) == "PAUSE")
                return response(r, c.status, c.reason, inSession);
            return response(r, 200, "OK", inSession);
        });
        ASSERT_TRUE(s.attach());
        const zelDmifChannelAddParams* add = s.add({1});
        ASSERT_NE(add, nullptr);
        ASSERT_EQ(add->entries[0].result, 0);
        EXPECT_EQ(s.resultOf(1, "PLAY"), 0);
        EXPECT_EQ(s.resultOf(1, "PAUSE"), c.result);
        EXPECT_EQ(methodOf(s.server.requests().back()), "PAUSE");
        if (c.result == 0) {
            // Paused, the session plays again on the next PLAY.
            EXPECT_EQ(s.resultOf(1, "PLAY"), 0);
            EXPECT_EQ(methodOf(s.server.requests().back()), "PLAY");
        }
        ASSERT_TRUE(s.detach());
    }
}

// Removing one stream of a playing aggregate session tears down that stream alone: the other
// keeps its units and the session still pauses and plays; the removal of its last stream tears
// the whole session down.
TEST(ChannelRequests, TearsDownOneStreamOfAnAggregateSessionAloneAndTheWholeWithItsLastStream) {
    scriptedSession s(sdpOf("server/mp4_sp_aac_iods.mp4"));
    ASSERT_TRUE(s.attach());

    const zelDmifChannelAddParams* add = s.add({1, 2});
    ASSERT_NE(add, nullptr);
    zelDeliveryStream* const video = add->entries[0].stream;
    ASSERT_NE(video, nullptr);
    stampingSink& sink = s.sinkOf(video);
    EXPECT_EQ(s.resultOf(1, "PLAY"), 0);

    EXPECT_TRUE(s.remove({2}));
    ASSERT_EQ(s.headsOf("TEARDOWN"),
              std::vector<std::string>{"TEARDOWN " + s.url("x.mp4/group1/trackid=2") +
                                       " RTSP/1.0\r\ncseq: 5\r\nsession: 12345678\r\n"});
    sendVideoUnits(s.server, 100, 0, 30);
    waitForUnits(sink, 8);
    EXPECT_GE(sink.count(), 8u) << "the stream that stays goes on receiving";

    EXPECT_EQ(s.resultOf(1, "PAUSE"), 0);
    EXPECT_EQ(methodOf(s.server.requests().back()), "PAUSE");
    EXPECT_EQ(s.resultOf(1, "PLAY"), 0);
    EXPECT_EQ(methodOf(s.server.requests().back()), "PLAY");

    EXPECT_TRUE(s.remove({1}));
    const auto all = s.headsOf("TEARDOWN");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(has(all.back(), "TEARDOWN " + s.url("x.mp4/group1") + " RTSP/1.0"))
        << "the last stream ends the session: " << all.back();

    ASSERT_TRUE(s.detach());
}

// A stream set up into the session once it plays waits for the presentation to play it: its
// SETUP alone goes out. The presentation's PLAY of it then goes to the session without a range
// (what plays goes on where it stands), and the stream starts from the RTP-Info the answer gives
// for it. A stream set up along with it starts with that PLAY: its own PLAY is done without a
// request. A PLAY of a stream that played all along is still refused.
TEST(ChannelRequests, HoldsAStreamSetUpIntoAPlayingSessionUntilThePresentationPlaysIt) {
    scriptedSession s(sdpOf("server/mp4_sp_aac_iods.mp4"), [](const std::string& r,
                                                              const scriptedServer& server) {
        if (methodOf(r) == "PLAY")
            return response(r, 200, "OK",
                            inSession + "rtp-info: url=" + server.url("x.mp4/group1/trackid=2") +
                                ";seq=7;rtptime=0,url=" + server.url("x.mp4/group1/trackid=1") +
                                ";seq=300;rtptime=9000\r\n");
        return response(r, 200, "OK", inSession);
    });
    ASSERT_TRUE(s.attach());
    ASSERT_NE(s.addStream(2), nullptr);
    ASSERT_EQ(s.resultOf(2, "PLAY 0"), 0);
    ASSERT_EQ(s.server.requestCount(), 3u);

    zelDeliveryStream* const video = s.addStream(1);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(methodOf(s.server.requests().back()), "SETUP");
    EXPECT_EQ(s.server.requestCount(), 4u) << "the stream waits for the presentation's PLAY";

    ASSERT_EQ(s.resultOf(1, "PLAY 0"), 0);
    auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].substr(0, requests[4].find("date:")),
              "PLAY " + s.url("x.mp4/group1") + " RTSP/1.0\r\ncseq: 5\r\nsession: 12345678\r\n");
    EXPECT_FALSE(has(requests[4], "range:")) << "what plays goes on where it stands";

    stampingSink& sink = s.sinkOf(video);
    // Video units from the sequence number and time the answer gave, on the second channel pair.
    sendVideoUnits(s.server, 300, 9000, 40, 2);
    waitForUnits(sink, 8);
    ASSERT_GE(sink.count(), 8u);
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        for (std::size_t i = 0; i < sink.units.size(); ++i)
            EXPECT_EQ(sink.units[i].bytes, rtpclienttest::bytesOf(40, static_cast<zelUInt8>(i)));
    }

    // The sound played all along: a PLAY of it while the session plays is not for this session.
    EXPECT_NE(s.resultOf(2, "PLAY 0"), 0);
    EXPECT_EQ(s.server.requestCount(), 5u);
}

// Streams set up together into a playing session start with the first PLAY the presentation
// asks for any of them, whether their PLAYs come in one command or one after the other; a pause
// before that PLAY pauses the session, and the resume starts them too.
TEST(ChannelRequests, StartsEveryWaitingStreamOfAPlayingSessionWithOnePlay) {
    // One session of the scene's streams and its pictures and sound, as our server describes
    // the file to every client.
    bool ok = false;
    zelM4FFFile movieFile(dataDir + "/m4ff/media_video_audio.mp4", zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok);
    const zelM4FFSdpMovie movie(movieFile);
    zelSdpDescription description;
    ASSERT_EQ(description.buildFromMovie(movie, true), 0);
    description.joinSessions();
    ASSERT_EQ(description.getSessionCount(), 1);
    std::string sdp;
    ASSERT_EQ(description.getText(sdp), 0);
    std::vector<zelUInt16> scene;
    std::vector<zelUInt16> media;
    for (int m = 0; m < description.getMediaCount(0); ++m) {
        zelUInt16 id = 0;
        ASSERT_EQ(description.getEsId(0, m, id), 0);
        const zelSdpMedia* item = description.getMedia(0, m);
        ASSERT_NE(item, nullptr);
        (item->mediaType == "application" ? scene : media).push_back(id);
    }
    ASSERT_GE(scene.size(), 2u);
    scene.resize(2);
    ASSERT_GE(media.size(), 2u);
    media.resize(2);

    struct scenario {
        const char* name;
        bool oneCommand;  // both PLAYs in one command
        bool pauseBefore; // the session pauses before the PLAY
    };
    const scenario scenarios[] = {
        {"one command", true, false},
        {"one command after the other", false, false},
        {"a pause first", false, true},
    };
    for (const scenario& run : scenarios) {
        SCOPED_TRACE(run.name);
        scriptedSession s(sdp);
        ASSERT_TRUE(s.attach());
        auto command = [&](const std::vector<zelUInt16>& ids, const char* text) {
            EXPECT_EQ(s.resultsOf(ids, text), results(ids.size(), 0)) << text;
        };
        ASSERT_NE(s.add(scene), nullptr);
        command(scene, "PLAY 0");
        ASSERT_NE(s.add(media), nullptr);
        const std::size_t setUp = s.server.requestCount();
        if (run.pauseBefore) {
            command(scene, "PAUSE");
            command(scene, "PLAY");
        }
        if (run.oneCommand) {
            command(media, "PLAY 0");
        } else {
            command({media[0]}, "PLAY 0");
            command({media[1]}, "PLAY 0");
        }
        const auto requests = s.server.requests();
        std::vector<std::string> sent;
        for (std::size_t i = setUp; i < requests.size(); ++i)
            sent.push_back(methodOf(requests[i]) +
                           (has(requests[i], "range:") ? " with a range" : ""));
        const std::vector<std::string> wanted = run.pauseBefore
                                                    ? std::vector<std::string>{"PAUSE", "PLAY"}
                                                    : std::vector<std::string>{"PLAY"};
        EXPECT_EQ(sent, wanted);
    }
}

// The scene stream of media_video_audio.mp4, in the X-MP4 format that cannot start anywhere: a
// play from the start (after a stop, or a seek to 0) asks for the range from 0, so that a scene
// and a picture sent once come again; a resume and a play from elsewhere go on where it stands.
TEST(ChannelRequests, PlaysAGenericSystemsStreamFromItsStartWithARangeAndResumesItWithout) {
    scriptedSession s(sdpOf("m4ff/media_video_audio.mp4"), [](const std::string& r,
                                                              const scriptedServer& server) {
        if (methodOf(r) == "PLAY")
            return response(r, 200, "OK",
                            inSession + "rtp-info: url=" + server.url("x.mp4/group2/trackid=1") +
                                ";seq=10;rtptime=0\r\n");
        return response(r, 200, "OK", inSession);
    });
    ASSERT_TRUE(s.attach());
    const zelDmifChannelAddParams* add = s.add({1});
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->entries[0].result, 0);

    struct step {
        const char* text;
        const char* method;
        const char* range; // the range line the request carries; null: none
    };
    const step steps[] = {
        {"PLAY 0.000000", "PLAY", "range: npt=0.000- \r\n"},
        {"PAUSE", "PAUSE", nullptr},
        {"PLAY", "PLAY", nullptr}, // a resume
        {"STOP", "PAUSE", nullptr},
        {"PLAY 1.5", "PLAY", nullptr}, // a seek elsewhere: the scene goes on
        {"PAUSE", "PAUSE", nullptr},
        {"PLAY 0", "PLAY", "range: npt=0.000- \r\n"}, // the play after a stop
    };
    for (const step& st : steps) {
        SCOPED_TRACE(st.text);
        const std::size_t before = s.server.requestCount();
        const zelDmifChannelList* list = s.command({1}, {st.text});
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->entries[0].result, 0);
        const auto requests = s.server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const std::string& sent = requests.back();
        EXPECT_EQ(sent.substr(0, sent.find(' ')), st.method);
        EXPECT_TRUE(has(sent, " " + s.url("x.mp4/group2/trackid=1") + " RTSP/1.0")) << sent;
        if (st.range)
            EXPECT_TRUE(has(sent, st.range)) << sent;
        else
            EXPECT_FALSE(has(sent, "range:")) << sent;
    }
}

// How far each stream's time line was moved up because its sender said it had sent all, in
// milliseconds, as the session logged it.
std::vector<zelInt64> timeLineMoves(rtpclienttest::recordingUserInterface& ui) {
    const std::string said = "it plays out now, ";
    std::vector<zelInt64> moves;
    std::lock_guard<std::mutex> guard(ui.lock);
    for (const std::string& line : ui.logs) {
        const std::size_t at = line.find(said);
        if (at != std::string::npos)
            moves.push_back(std::stoll(line.substr(at + said.size())));
    }
    return moves;
}

// A still picture's stream set up while the presentation plays (a later object descriptor
// update of od_stills.mp4 brings it, in an RTSP session of its own beside the scene's), from a
// server on 127.0.0.1 that sends its one unit and, behind it on the connection, the RTCP that
// says it has sent all of the play (our server's application packet, or a BYE): the stream's
// time line moves up so that the unit is due at once instead of a prebuffer later (1 s for a
// stream set up while playing, the configuration asking for 5). Without either it is held for
// that prebuffer: nothing says that no unit follows it. What is judged is where the unit's time
// line stands, not how long the machine took to hand it over.
TEST(ChannelRequests, HandsAStillSetUpWhilePlayingOverAtOnceOnceItsSenderHasSentAll) {
    const std::string sdp = sdpOf("play/od_stills.mp4");
    enum class says { nothing, allSent, bye };
    for (const says said : {says::allSent, says::bye, says::nothing}) {
        const bool bye = said != says::nothing;
        SCOPED_TRACE(said == says::allSent ? "all sent" : bye ? "BYE" : "nothing");
        scriptedSession s(
            sdp,
            [](const std::string& r, const scriptedServer&) {
                // An RTSP session for each stream, named by its track.
                const std::size_t track = r.find("trackid=");
                const std::string session =
                    "session: 7" +
                    (track == std::string::npos
                         ? std::string("0")
                         : r.substr(track + 8, r.find(' ', track) - track - 8)) +
                    "\r\n";
                if (methodOf(r) == "PLAY")
                    return response(r, 200, "OK",
                                    session + "range: npt=0.000-1.000\r\nrtp-info: url=" +
                                        r.substr(5, r.find(' ', 5) - 5) +
                                        ";seq=100;rtptime=5000\r\n");
                return response(r, 200, "OK", session);
            },
            5.0f, "od_stills.mp4");
        ASSERT_TRUE(s.attach());
        ASSERT_NE(s.addStream(1), nullptr);
        ASSERT_EQ(s.resultOf(1, "PLAY 0"), 0);
        zelDeliveryStream* const still = s.addStream(54);
        ASSERT_NE(still, nullptr);
        ASSERT_EQ(s.resultOf(54, "PLAY 0"), 0);
        const std::string setup = s.server.requests()[s.server.requestCount() - 2];
        ASSERT_EQ(methodOf(setup), "SETUP");
        ASSERT_TRUE(has(setup, "trackid=54")) << setup;
        const std::size_t interleaved = setup.find("interleaved=");
        ASSERT_NE(interleaved, std::string::npos) << setup;
        const auto channel = static_cast<zelUInt8>(std::stoi(setup.substr(interleaved + 12)));

        stampingSink& sink = s.sinkOf(still);
        zelInt64 sentAt = 0;
        clockNowMs(sentAt);
        // The picture's unit in two packets, then the sender's report and BYE.
        for (zelUInt16 i = 0; i < 2; ++i) {
            rtpclienttest::rtpPacket p;
            p.sequence = static_cast<zelUInt16>(100 + i);
            p.timestamp = 5000;
            p.marker = i == 1;
            p.payload = rtpclienttest::bytesOf(600, static_cast<zelUInt8>(i));
            auto bytes = rtpclienttest::encode(p, true);
            bytes[1] = channel;
            s.server.sendRaw(std::string(bytes.begin(), bytes.end()));
        }
        if (bye) {
            zelRTCPWriter writer;
            writer.addReceiverReport(0x1234abcd, {});
            if (said == says::allSent)
                writer.addApp(zelRTCPAllSentSubtype, 0x1234abcd, zelRTCPAllSentName);
            else
                writer.addBye({0x1234abcd}, "End of stream");
            std::vector<zelUInt8> report = writer.take();
            std::string frame{'$', static_cast<char>(channel + 1),
                              static_cast<char>(report.size() >> 8),
                              static_cast<char>(report.size() & 0xff)};
            s.server.sendRaw(frame + std::string(report.begin(), report.end()));
        }
        waitForUnits(sink, 1);
        ASSERT_EQ(sink.count(), 1u);
        const std::vector<zelInt64> moves = timeLineMoves(s.ui);
        std::lock_guard<std::mutex> guard(sink.lock);
        EXPECT_EQ(sink.units[0].bytes.size(), 1200u);
        if (bye) {
            // Once, by what was left of the stream's prebuffer as the RTCP came right behind the
            // unit: at most the 1 s of a stream set up while playing, not the 5 s asked for.
            ASSERT_EQ(moves.size(), 1u);
            EXPECT_GT(moves[0], 0);
            EXPECT_LE(moves[0], 1000);
        } else {
            // Not moved: the unit waited for its prebuffer to end, 1 s after it came (a busy
            // machine can only make that later).
            EXPECT_TRUE(moves.empty()) << moves.size();
            EXPECT_GE(sink.handedAtMs[0] - sentAt, 900);
        }
    }
}

} // namespace
