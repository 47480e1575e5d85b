#include "RTPClientTestSupport.h"

#include "client2/delivery/rtpclient/zelClientRTPSession.h"
#include "protocols/rtp/zelRTCPPacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace rtpclienttest;
using zel::common::utils::inetAddress;

namespace {

// The worker as a session sees it, on a clock the test moves by hand.
class fakeHost : public zelClientRTPSessionHost {
public:
    fakeHost() : m_library(hooks()) {}

    zelTimeValue now() override { return clock; }
    // A timer runs `lateness` seconds after its time, or after now when that has passed: the
    // worker of a busy machine.
    void addTimer(zelUInt32 handle, zelTimeValue at) override {
        zelTimeValue runs = at < clock ? clock : at;
        runs.seconds += static_cast<zelInt32>(lateness);
        runs.microseconds += static_cast<zelInt32>((lateness - static_cast<zelInt32>(lateness)) * 1e6 + 0.5);
        runs.normalize();
        timers.emplace(runs, std::make_pair(handle, at));
    }
    void removeTimer(zelUInt32 handle, zelTimeValue at) override {
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->second.first == handle && !(it->second.second < at) && !(at < it->second.second)) {
                timers.erase(it);
                return;
            }
    }
    void enterSlaveModeForGroup(zelUInt64) override {
        for (auto* s : group)
            s->enterSlaveMode();
    }
    void leaveSlaveModeForGroup(zelUInt64) override {
        for (auto* s : group)
            s->leaveSlaveMode();
    }
    zelRTPLibrary& library() override { return m_library; }
    zelSockMgrService* networking() override { return nullptr; }
    zelUserInterface* userInterface() override { return &ui; }

    // Moves the clock to `seconds`, running every timer that falls due on the way, in order.
    void advanceTo(double seconds) {
        const zelTimeValue target = at(seconds);
        while (!timers.empty() && timers.begin()->first <= target) {
            const auto it = timers.begin();
            clock = std::max(clock, it->first);
            const zelUInt32 handle = it->second.first;
            timers.erase(it);
            sessions.at(handle)->onTimer();
        }
        clock = target;
    }
    static zelTimeValue at(double seconds) {
        zelTimeValue t;
        t.seconds = static_cast<zelInt32>(seconds);
        t.microseconds = static_cast<zelInt32>((seconds - t.seconds) * 1e6 + 0.5);
        t.normalize();
        return t;
    }

    zelTimeValue clock = at(100.0);
    double lateness = 0.0;
    // When each timer runs: its handle and the time it was set for.
    std::multimap<zelTimeValue, std::pair<zelUInt32, zelTimeValue>> timers;
    std::map<zelUInt32, zelClientRTPSession*> sessions;
    std::vector<zelClientRTPSession*> group;
    recordingUserInterface ui;

private:
    zelRTPHooks hooks() {
        zelRTPHooks h = zelRTPSystemHooks();
        h.timeOfDay = [this] { return clock; };
        return h;
    }
    zelRTPLibrary m_library;
};

struct streamSpec {
    const char* encoding = "MP4V-ES";
    zelUInt8 payloadType = 96;
    zelUInt32 clockRate = 90000;
    // Near a known end the buffer plays out without rebuffering: the tests give each stream the
    // end of what they feed it.
    double streamEnd = 60.0;
    float prebuffer = 0.25f;
    bool localServer = true;
    zelUInt32 senderLeadMs = 0;
    bool joinsPlaying = false;
    zelAUHeaderLayout layout;
    std::vector<zelUInt8> config;
    zelInt32 streamType = -1;
    bool otherHeaderFields = false;
    zelClientRTPTransport transport = zelClientRTPTransport::interleaved;
};

// One session over the RTSP connection's channels (or its own UDP sockets on the loopback,
// which the test does not read: it hands the session its datagrams), fed by hand.
struct fixture {
    explicit fixture(fakeHost& host, const streamSpec& spec = streamSpec(), zelUInt32 handle = 1)
        : host(host), framed(spec.transport == zelClientRTPTransport::interleaved),
          session(host, handle) {
        zelClientRTPSessionSetup setup;
        setup.transport = spec.transport;
        setup.bindAddress = "127.0.0.1";
        setup.prebuffer = spec.prebuffer;
        setup.localServer = spec.localServer;
        setup.senderLeadMs = spec.senderLeadMs;
        setup.joinsPlaying = spec.joinsPlaying;
        zelUInt16 port = 0;
        EXPECT_EQ(session.init(setup, port, nullptr), 0);
        zelClientRTPFormat format;
        format.payloadType = spec.payloadType;
        format.encodingName = spec.encoding;
        format.clockRate = spec.clockRate;
        format.streamEnd = spec.streamEnd;
        format.layout = spec.layout;
        format.config = spec.config;
        format.streamType = spec.streamType;
        format.otherHeaderFields = spec.otherHeaderFields;
        EXPECT_EQ(session.configure(format), 0);
        session.setSink(&sink);
        host.sessions[handle] = &session;
    }
    int receive(const rtpPacket& p) {
        return session.packetReceived(encode(p, framed), true, inetAddress(554, "127.0.0.1"));
    }
    // A compound RTCP packet of the sender: its report, then a BYE of `ssrc` for `reason`, or
    // the application packet by which our server says that it has sent all.
    int receiveBye(zelUInt32 ssrc, const std::string& reason, bool allSent = false) {
        zelRTCPWriter writer;
        writer.addReceiverReport(ssrc, {});
        if (allSent)
            writer.addApp(zelRTCPAllSentSubtype, ssrc, zelRTCPAllSentName);
        else
            writer.addBye({ssrc}, reason);
        return receiveRtcp(writer.take());
    }
    int receiveRtcp(std::vector<zelUInt8> data) {
        if (framed) {
            std::vector<zelUInt8> prefix{'$', 1, 0, 0};
            zelRTPWrite16(&prefix[2], static_cast<zelUInt16>(data.size()));
            data.insert(data.begin(), prefix.begin(), prefix.end());
        }
        return session.packetReceived(std::move(data), false, inetAddress(555, "127.0.0.1"));
    }
    fakeHost& host;
    const bool framed;
    zelClientRTPSession session;
    recordingSink sink;
};

rtpPacket video(zelUInt16 seq, zelUInt32 ts, bool marker = true, std::size_t size = 100) {
    rtpPacket p;
    p.sequence = seq;
    p.timestamp = ts;
    p.marker = marker;
    p.payload = bytesOf(size, static_cast<zelUInt8>(seq));
    return p;
}

streamSpec endingAt(double streamEnd) {
    streamSpec spec;
    spec.streamEnd = streamEnd;
    return spec;
}

TEST(ClientRTPSession, PlaysTheFirstUnitOnePrebufferAfterArrivalAndTheNextByItsTimeStamp) {
    fakeHost host;
    fixture f(host, endingAt(0.2));
    ASSERT_EQ(f.session.play(100, 5000, 0.0f, 60.0f, true), -1) << "nothing queued yet";
    host.advanceTo(100.0);
    f.receive(video(100, 5000));
    host.advanceTo(100.01);
    f.receive(video(101, 5000 + 9000));
    host.advanceTo(100.2499);
    EXPECT_EQ(f.sink.units.size(), 0u);
    host.advanceTo(100.25);
    ASSERT_EQ(f.sink.units.size(), 1u);
    host.advanceTo(100.3499);
    EXPECT_EQ(f.sink.units.size(), 1u);
    host.advanceTo(100.35);
    ASSERT_EQ(f.sink.units.size(), 2u);
    EXPECT_EQ(f.sink.units[0].time.decodingTime, 0);
    EXPECT_EQ(f.sink.units[1].time.decodingTime, 100);
    EXPECT_EQ(f.sink.units[1].time.compositionTime, 100);
    EXPECT_NEAR(f.sink.units[1].time.npt, 0.1, 1e-6);
    EXPECT_EQ(f.sink.units[0].flags, 0u);
    EXPECT_EQ(f.sink.units[1].flags, 0u);
    EXPECT_EQ(f.sink.units[1].bytes, bytesOf(100, 101));
}

TEST(ClientRTPSession, PlaysOutAStreamSetUpWhilePlayingAtOnceWhenItsSenderEndsItInThePrebuffer) {
    // A still picture's stream set up while the presentation plays, from a remote server: its
    // one unit (two packets) comes at 100 s, and its prebuffer of 1 s would hold it until
    // 101 s. The sender's BYE after its last packet says that nothing more comes: the stream
    // then plays out at once, with a second unit's time following the first's by its distance.
    // Over UDP the BYE may come before the packets, and before the play's answer the packets
    // and the BYE both. Our server's application packet that says it has sent all, which it
    // sends with the last packet (its BYE waits for the unit's length), does the same. An
    // ordinary stream, a BYE or application packet of another sender, another application
    // packet, one whose source failed, and a BYE of the play before a pause keep the hold.
    enum class order { afterPackets, beforePackets, beforePlay, beforePause };
    enum class says { bye, allSent, otherApp };
    struct {
        const char* what;
        bool joinsPlaying;
        bool byeSent;
        says kind;
        order when;
        zelUInt32 byeSsrc;
        const char* reason;
        double firstAt; // when the first unit goes out
    } cases[] = {
        {"joined, BYE at 100.4 s", true, true, says::bye, order::afterPackets, 0x1234abcd,
         "end of range", 100.4},
        {"joined, all sent at 100.4 s", true, true, says::allSent, order::afterPackets, 0x1234abcd,
         "", 100.4},
        {"joined, BYE before the packets", true, true, says::bye, order::beforePackets, 0x1234abcd,
         "end of range", 100.0},
        {"joined, all sent before the packets", true, true, says::allSent, order::beforePackets,
         0x1234abcd, "", 100.0},
        {"joined, packets and BYE before the play", true, true, says::bye, order::beforePlay,
         0x1234abcd, "end of range", 100.0},
        {"joined, no BYE", true, false, says::bye, order::afterPackets, 0x1234abcd, "", 101.0},
        {"set up before the play, BYE", false, true, says::bye, order::afterPackets, 0x1234abcd,
         "end of range", 101.0},
        {"set up before the play, all sent", false, true, says::allSent, order::afterPackets,
         0x1234abcd, "", 101.0},
        {"joined, BYE of another sender", true, true, says::bye, order::afterPackets, 0x5555,
         "end of range", 101.0},
        {"joined, all sent by another sender", true, true, says::allSent, order::afterPackets,
         0x5555, "", 101.0},
        {"joined, BYE of another sender before the packets", true, true, says::bye,
         order::beforePackets, 0x5555, "end of range", 101.0},
        {"joined, another application packet", true, true, says::otherApp, order::afterPackets,
         0x1234abcd, "", 101.0},
        {"joined, BYE of a failed source", true, true, says::bye, order::afterPackets, 0x1234abcd,
         nullptr, 101.0},
        {"joined, BYE of the play before a pause", true, true, says::bye, order::beforePause,
         0x1234abcd, "end of range", 101.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeHost host;
        streamSpec spec;
        spec.encoding = "X-MP4PNG";
        spec.clockRate = 1000;
        spec.streamEnd = 1.0;
        spec.prebuffer = 1.0f;
        spec.localServer = false;
        spec.joinsPlaying = c.joinsPlaying;
        fixture f(host, spec);
        auto bye = [&] {
            if (!c.byeSent)
                return;
            if (c.kind == says::otherApp) {
                zelRTCPWriter writer;
                writer.addReceiverReport(c.byeSsrc, {});
                writer.addApp(zelRTCPAllSentSubtype, c.byeSsrc, "ABCD");
                writer.addApp(2, c.byeSsrc, zelRTCPAllSentName);
                f.receiveRtcp(writer.take());
                return;
            }
            f.receiveBye(c.byeSsrc,
                         c.reason ? std::string(c.reason) : zelRTCPSourceFailedReason("gone"),
                         c.kind == says::allSent);
        };
        auto packets = [&] {
            f.receive(video(300, 5000, false));
            f.receive(video(301, 5000, true));
            f.receive(video(302, 5600, true));
        };
        if (c.when == order::beforePause) {
            // The play before ended (a BYE while paused); the next play sends the stream anew.
            f.session.play(200, 4000, 0.0f, 1.0f, false);
            ASSERT_EQ(f.session.pause(), 0);
            bye();
        }
        if (c.when == order::beforePlay) {
            packets();
            bye();
        }
        f.session.play(300, 5000, 0.0f, 1.0f, false);
        if (c.when == order::beforePackets)
            bye();
        if (c.when != order::beforePlay)
            packets();
        // What is due at once goes.
        host.advanceTo(100.0);
        if (c.firstAt > 100.0) {
            EXPECT_EQ(f.sink.count(), 0u);
            host.advanceTo(100.4);
            if (c.when == order::afterPackets)
                bye();
            host.advanceTo(c.firstAt - 0.001);
            EXPECT_EQ(f.sink.count(), 0u);
            host.advanceTo(c.firstAt);
        }
        ASSERT_EQ(f.sink.count(), 1u);
        // The log tells how far the unit's time moved up: the rest of its prebuffer, up to
        // 101 s; a stream held for it logs nothing of the kind.
        const bool moved = c.firstAt < 101.0;
        EXPECT_EQ(host.ui.logged("it plays out now"), moved);
        if (moved) {
            EXPECT_TRUE(host.ui.logged(", " +
                                       std::to_string(std::llround((101.0 - c.firstAt) * 1000)) +
                                       " ms ahead of its time"));
        }
        EXPECT_EQ(f.sink.units[0].time.npt, 0.0);
        host.advanceTo(c.firstAt + 0.599);
        EXPECT_EQ(f.sink.count(), 1u);
        host.advanceTo(c.firstAt + 0.6);
        ASSERT_EQ(f.sink.count(), 2u);
        EXPECT_NEAR(f.sink.units[1].time.npt, 0.6, 1e-9);
        EXPECT_EQ(f.sink.units[1].time.compositionTime, 600);
    }
}

TEST(ClientRTPSession, HandsEachUnitItsMediaTimeInTicksOfTheStreamsClock) {
    // 29.97 pictures a second at 90 kHz, played from 1.5 s: each unit's media time is the
    // start's ticks and its distance from the start's time stamp, and its seconds say the same.
    fakeHost host;
    fixture f(host, endingAt(2.2));
    f.session.play(100, 7000, 1.5f, 2.2f, true);
    for (zelUInt16 i = 0; i < 20; ++i)
        f.receive(video(static_cast<zelUInt16>(100 + i), 7000 + i * 3003u));
    host.advanceTo(103.0);
    ASSERT_GE(f.sink.units.size(), 19u);
    for (std::size_t i = 0; i < f.sink.units.size(); ++i) {
        const zelDeliveryTimeRecord& time = f.sink.units[i].time;
        EXPECT_EQ(time.media.timeScale, 90000u) << "unit " << i;
        EXPECT_EQ(time.media.ticks, 135000 + static_cast<zelInt64>(i) * 3003) << "unit " << i;
        EXPECT_EQ(time.npt, time.media.seconds()) << "unit " << i;
        EXPECT_EQ(time.playStart, 1.5) << "unit " << i;
    }
}

TEST(ClientRTPSession, StartsOnTheFirstWholeUnitOnlyWhenItsSenderLeadsByAWholePrebuffer) {
    struct {
        zelUInt32 leadMs;
        double firstAt; // when the first unit goes
    } const cases[] = {{250, 100.002}, {1000, 100.002}, {249, 100.25}, {0, 100.25}};
    for (const auto& c : cases) {
        fakeHost host;
        streamSpec spec = endingAt(0.2);
        spec.senderLeadMs = c.leadMs;
        fixture f(host, spec);
        f.session.play(100, 5000, 0.0f, 60.0f, true);
        host.advanceTo(100.0);
        f.receive(video(100, 5000, false)); // the first picture's first packet
        host.advanceTo(100.001);
        f.receive(video(101, 5000)); // its last, but its decoding time needs the next picture
        EXPECT_EQ(f.sink.units.size(), 0u) << c.leadMs;
        host.advanceTo(100.002);
        f.receive(video(102, 5000 + 9000));
        host.advanceTo(100.002);
        EXPECT_EQ(f.sink.units.size(), c.firstAt < 100.1 ? 1u : 0u) << c.leadMs;
        host.advanceTo(c.firstAt - 0.0001);
        EXPECT_EQ(f.sink.units.size(), c.firstAt < 100.1 ? 1u : 0u) << c.leadMs;
        host.advanceTo(c.firstAt);
        ASSERT_EQ(f.sink.units.size(), 1u) << c.leadMs;
        EXPECT_EQ(f.sink.units[0].flags, 0u) << "whole, not cut short: " << c.leadMs;
        EXPECT_EQ(f.sink.units[0].bytes.size(), 200u) << c.leadMs;
        // The next keeps its distance from the start of the play-out, not from the first unit.
        const double base = c.firstAt > 100.1 ? 100.25 : 100.0;
        host.advanceTo(base + 0.0999);
        EXPECT_EQ(f.sink.units.size(), 1u) << c.leadMs;
        host.advanceTo(base + 0.1);
        ASSERT_EQ(f.sink.units.size(), 2u) << c.leadMs;
        EXPECT_EQ(f.sink.units[1].time.decodingTime, 100) << c.leadMs;
    }
}

// Over UDP the rest of the first unit may have been lost: after a second the unit goes as it
// is. Over the RTSP connection nothing is lost, and the unit waits for its rest.
TEST(ClientRTPSession, GivesUpWaitingForTheFirstUnitsRestAfterASecondOnlyOverUdp) {
    for (const auto transport : {zelClientRTPTransport::udp, zelClientRTPTransport::interleaved}) {
        const bool udp = transport == zelClientRTPTransport::udp;
        SCOPED_TRACE(udp ? "udp" : "interleaved");
        fakeHost host;
        streamSpec spec = endingAt(0.2);
        spec.senderLeadMs = 250;
        spec.transport = transport;
        fixture f(host, spec);
        f.session.play(100, 5000, 0.0f, 60.0f, true);
        host.advanceTo(100.0);
        f.receive(video(100, 5000, false));
        host.advanceTo(100.999);
        EXPECT_EQ(f.sink.units.size(), 0u);
        host.advanceTo(101.0);
        if (udp) {
            ASSERT_EQ(f.sink.units.size(), 1u);
            EXPECT_NE(f.sink.units[0].flags, 0u) << "a unit cut short is flagged as such";
            continue;
        }
        host.advanceTo(130.0);
        EXPECT_EQ(f.sink.units.size(), 0u);
        f.receive(video(101, 5000));
        host.advanceTo(130.0);
        ASSERT_EQ(f.sink.units.size(), 1u);
        EXPECT_EQ(f.sink.units[0].flags, 0u);
        EXPECT_EQ(f.sink.units[0].bytes.size(), 200u);
    }
}

// Over the connection a unit waits for its rest, but not for a packet the session dropped for
// want of room in its byte budget: that one never comes, and the unit goes as it is when due.
TEST(ClientRTPSession, WaitsForNoRestDroppedForWantOfRoomOverTheConnection) {
    fakeHost host;
    fixture f(host, endingAt(0.2));
    f.session.play(0, 0, 0.0f, 60.0f, true);
    constexpr std::size_t piece = 60000;
    const std::size_t fitting = (f.session.getByteBudget() + piece - 1) / piece;
    zelUInt16 seq = 0;
    for (; seq <= fitting; ++seq)
        f.receive(video(seq, 0, false, piece));
    EXPECT_TRUE(host.ui.logged("Exceeded queue size"));
    EXPECT_EQ(f.session.getQueuedPackets(), fitting);
    host.advanceTo(100.2499);
    EXPECT_EQ(f.sink.units.size(), 0u);
    host.advanceTo(100.25);
    ASSERT_EQ(f.sink.units.size(), 1u);
    EXPECT_EQ(f.sink.units[0].bytes.size(), fitting * piece);
    EXPECT_EQ(f.sink.units[0].flags, 1u) << "incomplete";
}

// A unit that comes in pieces after its time (a busy sender or receiver): over the RTSP
// connection it goes out whole once its last piece came, by the marker or by the next unit's
// first packet, however late, with its times where the stream's time line puts it (the decoder
// judges how late it is); over UDP it goes out as it is when it is due, and its rest after it,
// both flagged.
TEST(ClientRTPSession, HandsALateUnitOverWholeOverTheConnectionAndAsItComesOverUdp) {
    struct Case {
        const char* what;
        zelClientRTPTransport transport;
        bool restHasMarker; // else the next unit's first packet ends it
        // Units handed over once the first piece came, then once the unit's rest came.
        std::vector<std::size_t> sizesAfterFirst;
        std::vector<std::size_t> sizesAfterRest;
        std::vector<zelUInt32> flagsAtEnd; // of every unit handed over at the end
    };
    const Case cases[] = {
        {"connection, marker", zelClientRTPTransport::interleaved, true, {100, 100},
         {100, 100, 200}, {0, 0, 0}},
        {"connection, next unit", zelClientRTPTransport::interleaved, false, {100, 100},
         {100, 100, 200, 100}, {0, 0, 0, 0}},
        {"udp, marker", zelClientRTPTransport::udp, true, {100, 100, 100},
         {100, 100, 100, 100}, {0, 0, 1, 1}},
        {"udp, next unit", zelClientRTPTransport::udp, false, {100, 100, 100},
         {100, 100, 100, 100, 100}, {0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakeHost host;
        streamSpec spec = endingAt(0.25);
        spec.transport = c.transport;
        fixture f(host, spec);
        const auto sizes = [&] {
            std::vector<std::size_t> out;
            for (const auto& unit : f.sink.units)
                out.push_back(unit.bytes.size());
            return out;
        };
        f.session.play(0, 0, 0.0f, 60.0f, true);
        host.advanceTo(100.0);
        f.receive(video(0, 0));
        host.advanceTo(100.01);
        f.receive(video(1, 9000));
        // The third unit is due at 100.45; its first piece comes after that, its rest long
        // after.
        host.advanceTo(100.6);
        f.receive(video(2, 18000, false));
        host.advanceTo(100.6);
        EXPECT_EQ(sizes(), c.sizesAfterFirst);
        host.advanceTo(103.0);
        EXPECT_EQ(sizes(), c.sizesAfterFirst);
        f.receive(video(3, 18000, c.restHasMarker));
        if (!c.restHasMarker) {
            host.advanceTo(103.0);
            if (c.transport == zelClientRTPTransport::interleaved) {
                EXPECT_EQ(sizes(), c.sizesAfterFirst) << "the last piece without a marker";
            }
            host.advanceTo(103.5);
            f.receive(video(4, 27000));
        }
        host.advanceTo(104.0);
        ASSERT_EQ(sizes(), c.sizesAfterRest);
        std::vector<zelUInt32> flags;
        for (const auto& unit : f.sink.units)
            flags.push_back(unit.flags);
        EXPECT_EQ(flags, c.flagsAtEnd);
        // Where the stream's time line puts the third unit, however late it went.
        EXPECT_EQ(f.sink.units[2].time.compositionTime, 200);
        if (c.transport == zelClientRTPTransport::interleaved) {
            std::vector<zelUInt8> whole = bytesOf(100, 2);
            const std::vector<zelUInt8> rest = bytesOf(100, 3);
            whole.insert(whole.end(), rest.begin(), rest.end());
            EXPECT_EQ(f.sink.units[2].bytes, whole);
        }
    }
}

TEST(ClientRTPSession, PassesOverAnAUHeaderSectionWithoutSizesToTheWholeUnitBehindIt) {
    // A generic visual stream whose fmtp gives only DTS deltas: AU-headers-length 15 bits, a
    // DTS flag and a 14-bit delta, then the unit.
    fakeHost host;
    streamSpec spec = endingAt(0.2);
    spec.encoding = "mpeg4-generic";
    spec.streamType = 4;
    spec.otherHeaderFields = true;
    fixture f(host, spec);
    f.session.play(100, 5000, 0.0f, 60.0f, true);
    host.advanceTo(100.0);
    rtpPacket first = video(100, 5000);
    first.payload = {0x00, 0x0f, 0x9c, 0x20, 1, 2, 3, 4, 5};
    f.receive(first);
    rtpPacket second = video(101, 5000 + 9000);
    second.payload = {0x00, 0x01, 0x00, 6, 7};
    f.receive(second);
    // A section longer than its packet leaves nothing of a unit: the packet goes.
    rtpPacket broken = video(102, 5000 + 18000);
    broken.payload = {0x00, 0x40, 8, 9};
    f.receive(broken);
    host.advanceTo(101.0);
    ASSERT_EQ(f.sink.units.size(), 2u);
    EXPECT_EQ(f.sink.units[0].bytes, (std::vector<zelUInt8>{1, 2, 3, 4, 5}));
    EXPECT_EQ(f.sink.units[1].bytes, (std::vector<zelUInt8>{6, 7}));
    EXPECT_TRUE(host.ui.logged("Malformed AU header section (seq=102)"));
}

TEST(ClientRTPSession, SizesItsByteBudgetByThePrebuffer) {
    struct Case {
        float prebuffer;
        zelUInt32 budget;
    };
    const Case cases[] = {{5.0f, 5u * 2621440u}, {1.0f, 2621440u}, {0.25f, 2621440u}};
    for (const Case& c : cases) {
        fakeHost host;
        streamSpec spec;
        spec.prebuffer = c.prebuffer;
        spec.localServer = false;
        fixture f(host, spec);
        EXPECT_EQ(f.session.getByteBudget(), c.budget) << c.prebuffer;
    }
    // Scene and descriptor streams keep a prebuffer of their own, in their own payload formats
    // and in the generic one by the stream type its fmtp gives.
    const struct {
        const char* encoding;
        zelInt32 streamType;
        bool own;
    } kinds[] = {
        {"X-MP4BIFS", -1, true},    {"X-MP4OD", -1, true},       {"mpeg4-generic", 3, true},
        {"mpeg4-generic", 1, true}, {"mpeg4-generic", 4, false}, {"mpeg4-generic", -1, false},
        {"MP4V-ES", 3, false},
    };
    for (const auto& kind : kinds) {
        for (bool local : {true, false}) {
            fakeHost host;
            streamSpec spec;
            spec.encoding = kind.encoding;
            spec.streamType = kind.streamType;
            spec.prebuffer = 5.0f;
            spec.localServer = local;
            fixture f(host, spec);
            EXPECT_FLOAT_EQ(f.session.getPrebuffer(), !kind.own ? 5.0f
                                                      : local   ? 0.25f
                                                                : 1.0f)
                << kind.encoding << " stream type " << kind.streamType << " local " << local;
        }
    }
}

TEST(ClientRTPSession, ShowsBufferingInWholePercentsThenClearsItOnce) {
    // Packets arrive as fast as they play, or the sender sends a second before the play-out
    // starts and then nothing: the status clears once, when a packet comes after the
    // prebuffer or when the first unit plays.
    const std::vector<double> asFastAsTheyPlay = {100.0, 100.25, 100.5, 100.75, 101.1, 101.2};
    const std::vector<double> allBeforeThePlay = {100.0, 100.25, 100.5, 100.75};
    for (const auto& arrivals : {asFastAsTheyPlay, allBeforeThePlay}) {
        fakeHost host;
        streamSpec spec = endingAt(1.3);
        spec.prebuffer = 1.0f;
        fixture f(host, spec);
        f.session.play(0, 0, 0.0f, 60.0f, true);
        zelUInt16 seq = 0;
        for (double t : arrivals) {
            host.advanceTo(t);
            f.receive(video(seq++, static_cast<zelUInt32>((t - 100.0) * 90000 + 0.5)));
        }
        host.advanceTo(103.0);
        EXPECT_FALSE(f.sink.units.empty());
        const std::vector<std::string> want = {"buffering... 0%", "buffering... 25%",
                                               "buffering... 50%", "buffering... 75%", ""};
        EXPECT_EQ(host.ui.statuses, want) << arrivals.size() << " packets";
        EXPECT_EQ(host.ui.values, (std::vector<zelInt32>{0, 25, 50, 75, 0}));
    }
}

TEST(ClientRTPSession, HoldsTheGroupForADescriptorUnitWithoutItsLastPacketOverTheConnection) {
    fakeHost host;
    streamSpec od;
    od.encoding = "X-MP4OD";
    od.payloadType = 98;
    fixture descriptors(host, od, 1);
    fixture pictures(host, endingAt(1.05), 2);
    host.group = {&descriptors.session, &pictures.session};
    descriptors.session.play(0, 0, 0.0f, 60.0f, true);
    pictures.session.play(0, 0, 0.0f, 60.0f, true);

    rtpPacket first = video(0, 0, false);
    first.payloadType = 98;
    descriptors.receive(first);
    pictures.receive(video(0, 0));
    pictures.receive(video(1, 90000));
    host.advanceTo(100.26);
    EXPECT_EQ(descriptors.sink.units.size(), 0u);
    EXPECT_EQ(descriptors.session.getHold(), zelClientRTPSession::hold::rebuffering);
    EXPECT_EQ(pictures.session.getHold(), zelClientRTPSession::hold::slave);
    EXPECT_EQ(host.ui.statuses.back(), "Rebuffering...");
    EXPECT_EQ(host.ui.values.back(), 30);

    host.advanceTo(100.5);
    rtpPacket last = video(1, 0, true);
    last.payloadType = 98;
    descriptors.receive(last);
    EXPECT_EQ(descriptors.session.getHold(), zelClientRTPSession::hold::none);
    EXPECT_EQ(pictures.session.getHold(), zelClientRTPSession::hold::none);
    host.advanceTo(100.51);
    ASSERT_EQ(descriptors.sink.units.size(), 1u);
    EXPECT_EQ(descriptors.sink.units[0].bytes.size(), 200u);
    EXPECT_EQ(descriptors.sink.units[0].flags, 0u);
    EXPECT_TRUE(host.ui.logged("Restarting after waiting for partial AU"));
}

TEST(ClientRTPSession, StartsTheStreamsOfOnePlayOnTheFirstOnesPlayOutWhileItLiesAhead) {
    // Three streams of one PLAY, each named in its RTP-Info, from a sender pacing them in real
    // time (a second's prebuffer): the first's packets come at 100.0 and fix the play-out start
    // at 101.0; the second's, held up a quarter second on their way, start there too; the
    // third's come after that start has passed and keep a start of their own.
    fakeHost host;
    streamSpec spec;
    spec.prebuffer = 1.0f;
    spec.localServer = false;
    fixture first(host, spec, 1);
    fixture second(host, spec, 2);
    fixture third(host, spec, 3);
    const zelRef<zelSharedPlayout> playout = zelMakeRef<zelSharedPlayout>();
    first.session.play(100, 5000, 0.0f, 60.0f, true, playout);
    second.session.play(200, 9000, 0.0f, 60.0f, true, playout);
    third.session.play(300, 7000, 0.0f, 60.0f, true, playout);
    const auto feed = [](fixture& f, zelUInt16 seq, zelUInt32 ts) {
        f.receive(video(seq, ts));
        f.receive(video(static_cast<zelUInt16>(seq + 1), ts + 9000));
    };
    host.advanceTo(100.0);
    feed(first, 100, 5000);
    host.advanceTo(100.25);
    feed(second, 200, 9000);
    host.advanceTo(100.9999);
    EXPECT_EQ(first.sink.units.size() + second.sink.units.size(), 0u);
    host.advanceTo(101.0);
    EXPECT_EQ(first.sink.units.size(), 1u);
    EXPECT_EQ(second.sink.units.size(), 1u);
    host.advanceTo(101.2);
    feed(third, 300, 7000);
    host.advanceTo(102.1999);
    EXPECT_EQ(third.sink.units.size(), 0u);
    host.advanceTo(102.2);
    EXPECT_EQ(third.sink.units.size(), 1u);
}

TEST(ClientRTPSession, HandsSwappedPacketsOverInOrderAndIgnoresDuplicatesAndStrangers) {
    fakeHost host;
    fixture f(host, endingAt(0.1));
    f.session.play(10, 0, 0.0f, 60.0f, true);
    f.receive(video(10, 0));
    f.receive(video(12, 6000));
    f.receive(video(11, 3000)); // swapped with the one before
    const zelUInt32 queued = f.session.getQueuedBytes();
    f.receive(video(11, 3000)); // a duplicate
    rtpPacket stranger = video(13, 9000);
    stranger.ssrc = 0x0badf00d;
    f.receive(stranger);
    EXPECT_EQ(f.session.getQueuedBytes(), queued);
    EXPECT_TRUE(host.ui.logged("different from original SSRC (0x1234abcd)"));
    host.advanceTo(101.0);
    ASSERT_EQ(f.sink.units.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.sink.units[i].bytes, bytesOf(100, static_cast<zelUInt8>(10 + i)));
        EXPECT_EQ(f.sink.units[i].flags, 0u);
        EXPECT_EQ(f.sink.units[i].time.decodingTime, static_cast<zelInt64>(i) * 33 + (i == 2));
    }
    // Played already: late.
    EXPECT_EQ(f.receive(video(11, 3000)), -1);
}

TEST(ClientRTPSession, MeasuresTimeStampsAcrossTheWrap) {
    fakeHost host;
    fixture f(host, endingAt(0.3));
    f.session.play(0, 0xffffd8f0u, 0.0f, 60.0f, true);
    f.receive(video(0, 0xffffd8f0u));         // 10000 ticks before the wrap
    f.receive(video(1, 0xffffd8f0u + 9000));  // still before it
    f.receive(video(2, 0xffffd8f0u + 18000)); // past it
    host.advanceTo(101.0);
    ASSERT_EQ(f.sink.units.size(), 3u);
    EXPECT_EQ(f.sink.units[1].time.decodingTime, 100);
    EXPECT_EQ(f.sink.units[2].time.decodingTime, 200);
}

TEST(ClientRTPSession, FlagsAVideoUnitShortOfAMiddleFragmentAndTheUnitAfterALostOne) {
    fakeHost host;
    fixture f(host, endingAt(0.12));
    f.session.play(0, 0, 0.0f, 60.0f, true);
    f.receive(video(0, 0, false));
    // 1, the middle fragment, is lost.
    f.receive(video(2, 0, true));
    f.receive(video(3, 3000));
    // 4 and 5 (a whole unit) are lost.
    f.receive(video(6, 9000));
    host.advanceTo(101.0);
    ASSERT_EQ(f.sink.units.size(), 3u);
    EXPECT_EQ(f.sink.units[0].bytes.size(), 200u);
    EXPECT_EQ(f.sink.units[0].flags, 3u);
    EXPECT_EQ(f.sink.units[1].flags, 0u);
    EXPECT_EQ(f.sink.units[2].flags, 3u);
}

// mpeg4-generic with 13-bit sizes and 3-bit indices, one AAC frame per packet.
streamSpec aac() {
    streamSpec spec;
    spec.encoding = "mpeg4-generic";
    spec.payloadType = 97;
    spec.clockRate = 44100;
    spec.layout.sizeLength = 13;
    spec.layout.indexLength = 3;
    spec.layout.indexDeltaLength = 3;
    spec.config = {0x12, 0x10}; // AAC LC, 44.1 kHz, stereo: 1024 samples a frame
    spec.streamEnd = 0.08;
    return spec;
}

rtpPacket aacPacket(zelUInt16 seq, zelUInt32 ts, std::size_t size) {
    rtpPacket p;
    p.sequence = seq;
    p.timestamp = ts;
    p.payloadType = 97;
    p.payload = {0x00, 0x10, static_cast<zelUInt8>(size >> 5), static_cast<zelUInt8>(size << 3)};
    const auto body = bytesOf(size, static_cast<zelUInt8>(seq));
    p.payload.insert(p.payload.end(), body.begin(), body.end());
    return p;
}

TEST(ClientRTPSession, FlagsTheAudioUnitAfterALostPacketAndDropsMalformedSections) {
    fakeHost host;
    fixture f(host, aac());
    f.session.play(0, 0, 0.0f, 60.0f, true);
    f.receive(aacPacket(0, 0, 50));
    f.receive(aacPacket(2, 2048, 60)); // 1 is lost
    const zelUInt32 queued = f.session.getQueuedBytes();
    rtpPacket bad = aacPacket(3, 3072, 40);
    bad.payload[1] = 0xf0; // a header section longer than the packet
    f.receive(bad);
    EXPECT_EQ(f.session.getQueuedBytes(), queued);
    EXPECT_TRUE(host.ui.logged("Malformed AU header section"));
    EXPECT_EQ(f.session.packetReceived({'$', 0, 0, 3, 0x80, 0, 1}, true, inetAddress()), 0);
    EXPECT_TRUE(host.ui.logged("RTP receive error"));
    host.advanceTo(101.0);
    ASSERT_EQ(f.sink.units.size(), 2u);
    EXPECT_EQ(f.sink.units[0].bytes, bytesOf(50, 0));
    EXPECT_EQ(f.sink.units[0].flags, 0u);
    EXPECT_EQ(f.sink.units[1].bytes, bytesOf(60, 2));
    EXPECT_EQ(f.sink.units[1].flags, 2u);
    EXPECT_EQ(f.sink.units[1].time.compositionTime, 46); // 2048 / 44100 s
}

TEST(ClientRTPSession, HandsVisualUnitsOverInSequenceOrderWithDecodingTimesNeverAboveComposition) {
    fakeHost host;
    fixture f(host, endingAt(0.2));
    f.session.play(0, 3000, 0.0f, 60.0f, true);
    // I P B B P B B in decoding order; time stamps are composition times.
    const zelUInt32 cts[] = {3000, 12000, 6000, 9000, 21000, 15000, 18000};
    for (zelUInt16 i = 0; i < 7; ++i)
        f.receive(video(i, cts[i]));
    host.advanceTo(102.0);
    ASSERT_EQ(f.sink.units.size(), 7u);
    zelInt64 lastDts = -1;
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& u = f.sink.units[i];
        EXPECT_EQ(u.bytes, bytesOf(100, static_cast<zelUInt8>(i))) << "unit " << i;
        EXPECT_NEAR(static_cast<double>(u.time.compositionTime), (cts[i] - 3000) / 90.0, 1.0);
        EXPECT_LE(u.time.decodingTime, u.time.compositionTime);
        EXPECT_GE(u.time.decodingTime, lastDts);
        lastDts = u.time.decodingTime;
    }
    EXPECT_EQ(f.sink.units[1].time.decodingTime, 33); // the P decodes at the first B's time
}

TEST(ClientRTPSession, NeverMovesADecodingTimeBackWhenAPictureGoesBeforeTheUnitAfterIt) {
    // I P B B P B B P B B in decoding order, 100 ms apart on the composition line, played from
    // 100.25. The second P falls due before the unit after it is here: the sender runs late and
    // its B-VOPs come after the P has gone (a busy machine), or over UDP the first B's packet
    // comes after the second's and a short hold lets it in before the second goes. Either way
    // those B-VOPs are composed, and so decode, before the P's own time: the P decodes at the
    // first P's time, the latest composed before it.
    struct arrival {
        double at;
        zelUInt16 seq;
    };
    struct testCase {
        const char* name;
        zelClientRTPTransport transport;
        std::vector<arrival> arrivals;
    };
    const zelUInt32 cts[] = {0, 27000, 9000, 18000, 54000, 36000, 45000, 81000, 63000, 72000};
    const testCase cases[] = {
        {"the B-VOPs come after the P has gone", zelClientRTPTransport::interleaved,
         {{100.0, 0}, {100.0, 1}, {100.0, 2}, {100.0, 3}, {100.0, 4}, {100.9, 5}, {100.9, 6},
          {100.9, 7}, {100.9, 8}, {100.9, 9}}},
        {"the first B comes after the second", zelClientRTPTransport::udp,
         {{100.0, 0}, {100.0, 1}, {100.0, 2}, {100.0, 3}, {100.6, 4}, {100.6, 6}, {100.77, 5},
          {100.78, 7}, {100.78, 8}, {100.78, 9}}},
    };
    for (const testCase& c : cases) {
        fakeHost host;
        streamSpec spec;
        spec.transport = c.transport;
        fixture f(host, spec);
        f.session.play(0, 0, 0.0f, 60.0f, true);
        for (const arrival& a : c.arrivals) {
            host.advanceTo(a.at);
            f.receive(video(a.seq, cts[a.seq]));
        }
        host.advanceTo(103.0);
        ASSERT_EQ(f.sink.units.size(), 10u) << c.name;
        zelInt64 lastDts = -1;
        for (std::size_t i = 0; i < 10; ++i) {
            const auto& u = f.sink.units[i];
            EXPECT_EQ(u.bytes, bytesOf(100, static_cast<zelUInt8>(i))) << c.name << " unit " << i;
            EXPECT_LE(u.time.decodingTime, u.time.compositionTime) << c.name << " unit " << i;
            EXPECT_GE(u.time.decodingTime, lastDts) << c.name << " unit " << i;
            lastDts = u.time.decodingTime;
        }
        EXPECT_EQ(f.sink.units[4].time.decodingTime, f.sink.units[1].time.compositionTime)
            << c.name;
    }
}

TEST(ClientRTPSession, ResumesAPausedStreamOfKnownEndWhereItStoodWithoutABurst) {
    fakeHost host;
    fixture f(host, endingAt(1.0));
    f.session.play(0, 0, 0.0f, 60.0f, true);
    for (zelUInt16 i = 0; i < 10; ++i)
        f.receive(video(i, i * 9000u));
    host.advanceTo(100.45); // units 0, 1, 2 played at 100.25, 100.35, 100.45
    ASSERT_EQ(f.sink.units.size(), 3u);
    ASSERT_EQ(f.session.pause(), 0);
    host.advanceTo(110.0);
    EXPECT_EQ(f.sink.units.size(), 3u);
    // The server goes on from the next unit, with its clock moved on meanwhile.
    ASSERT_EQ(f.session.play(10, 9 * 9000u + 10 * 90000u, 0.0f, 60.0f, false), 0);
    host.advanceTo(110.0);
    EXPECT_EQ(f.sink.units.size(), 4u) << "the first queued unit goes at once";
    host.advanceTo(110.05);
    EXPECT_EQ(f.sink.units.size(), 4u) << "and the rest keep their spacing";
    host.advanceTo(110.1);
    EXPECT_EQ(f.sink.units.size(), 5u);
    EXPECT_EQ(f.sink.units[4].time.decodingTime - f.sink.units[3].time.decodingTime, 100);
    // The sender's next unit follows the last queued one on the moved line, one spacing on.
    f.receive(video(10, 9 * 9000u + 10 * 90000u + 9000u));
    host.advanceTo(111.0);
    ASSERT_EQ(f.sink.units.size(), 11u);
    EXPECT_EQ(f.sink.units[10].time.compositionTime - f.sink.units[9].time.compositionTime, 100);
}

TEST(ClientRTPSession, HandsALateUnitOverAsThePlayItCameInNotAsTheNextPlay) {
    // A rewind on a busy machine: the stop is confirmed to the channel (its sink moves on to
    // play 8) while the worker's play-out of the ending play is overdue, and the worker reads
    // the pause and the new play from the start only after that. The units it still hands over
    // say they are play 7's; the new play's say 8.
    fakeHost host;
    fixture f(host, endingAt(1.0));
    f.sink.play = 7;
    f.session.play(0, 0, 0.0f, 1.0f, true);
    for (zelUInt16 i = 0; i < 10; ++i)
        f.receive(video(i, i * 9000u));
    host.advanceTo(100.45); // units 0, 1, 2 played at 100.25, 100.35, 100.45
    ASSERT_EQ(f.sink.units.size(), 3u);
    f.sink.play = 8;
    host.advanceTo(101.5); // units 3 to 9 fall due: the worker's play-out runs late
    ASSERT_EQ(f.sink.units.size(), 10u);
    ASSERT_EQ(f.session.pause(), 0);
    const zelUInt32 again = 10 * 9000u + 2 * 90000u;
    f.session.play(10, again, 0.0f, 1.0f, true);
    for (zelUInt16 i = 0; i < 5; ++i)
        f.receive(video(static_cast<zelUInt16>(10 + i), again + i * 9000u));
    host.advanceTo(103.0);
    ASSERT_EQ(f.sink.units.size(), 15u);
    for (std::size_t i = 0; i < f.sink.units.size(); ++i) {
        EXPECT_EQ(f.sink.units[i].time.play, i < 10 ? 7u : 8u) << "unit " << i;
        EXPECT_NEAR(f.sink.units[i].time.npt, 0.1 * static_cast<double>(i < 10 ? i : i - 10),
                    1e-6)
            << "unit " << i;
    }
}

TEST(ClientRTPSession, HandsEveryUnitOfASeekNearTheEndOverAsTheSeeksPlay) {
    // The channel moves on to the seek's play (8) as the seek is asked, before its PAUSE goes
    // out; the server then sends from 1.5 s to the end at 2 s. Every unit of the seek, its last
    // one too, goes out as play 8's, however late the worker reads the pause and the play.
    fakeHost host;
    fixture f(host, endingAt(2.0));
    f.sink.play = 7;
    f.session.play(0, 0, 0.0f, 2.0f, true);
    for (zelUInt16 i = 0; i < 10; ++i)
        f.receive(video(i, i * 9000u));
    host.advanceTo(100.45);
    ASSERT_EQ(f.sink.units.size(), 3u);
    f.sink.play = 8;
    host.advanceTo(100.6); // the old play's next units still go out, as play 7's
    ASSERT_EQ(f.session.pause(), 0);
    const std::size_t before = f.sink.units.size();
    const zelUInt32 from = 12 * 9000u + 90000u;
    // The seek's packets can come before the worker reads its play.
    for (zelUInt16 i = 0; i < 5; ++i)
        f.receive(video(static_cast<zelUInt16>(20 + i), from + i * 9000u));
    f.session.play(20, from, 1.5f, 2.0f, true);
    host.advanceTo(103.0);
    ASSERT_EQ(f.sink.units.size(), before + 5);
    for (std::size_t i = 0; i < before; ++i)
        EXPECT_EQ(f.sink.units[i].time.play, 7u) << "unit " << i;
    for (std::size_t i = before; i < f.sink.units.size(); ++i) {
        EXPECT_EQ(f.sink.units[i].time.play, 8u) << "unit " << i;
        EXPECT_NEAR(f.sink.units[i].time.npt, 1.5 + 0.1 * static_cast<double>(i - before), 1e-6);
    }
    EXPECT_EQ(f.sink.units.back().bytes, bytesOf(100, 24)) << "the last unit is there";
}

// A seek told ahead presents its first unit at the seek's own time, however soon after the seek
// went out the unit came: handed over only at its play-out time, each unit of the new place
// reaches the composers less far ahead of its presentation than the seek went out ahead of it,
// and the next seek, told as far ahead, cuts the last units of this place off before they are
// handed over. A play that moves the stream on a sender that sent more than the prebuffer ahead at
// once hands that much more over early; the units keep their times on the play-out line, and the
// stream's first play hands each over at its time.
// Steps the clock a millisecond at a time up to `until`, noting when each unit of the fixture's
// session is handed over; `eachStep` runs at every step.
void recordHandovers(fakeHost& host, fixture& f, std::vector<double>& handed, double until,
                     const std::function<void(double)>& eachStep = {}) {
    for (double t = host.clock.seconds + host.clock.microseconds * 1e-6; t < until;) {
        t = std::min(until, t + 0.001);
        host.advanceTo(t);
        while (handed.size() < f.sink.units.size())
            handed.push_back(t);
        if (eachStep)
            eachStep(t);
    }
}

TEST(ClientRTPSession, HandsAMovedPlaysUnitsOverAsFarAheadAsItsSenderSentBeyondThePrebuffer) {
    const struct {
        zelUInt32 leadMs;
        double firstAfter; // the moved play's first unit, after the play
        double ahead;      // the later ones, before their play-out time
    } cases[] = {{350, 0.0, 0.1}, {250, 0.0, 0.0}, {0, 0.25, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leadMs);
        fakeHost host;
        streamSpec spec;
        spec.senderLeadMs = c.leadMs;
        fixture f(host, spec);
        // When each unit is handed over.
        std::vector<double> handed;
        const auto runTo = [&](double until) { recordHandovers(host, f, handed, until); };
        f.session.play(0, 0, 0.0f, 60.0f, true);
        for (zelUInt16 i = 0; i < 20; ++i)
            f.receive(video(i, i * 9000u));
        runTo(100.9);
        ASSERT_GE(handed.size(), 4u);
        for (std::size_t i = 1; i < 4; ++i)
            EXPECT_NEAR(handed[i] - handed[0], 0.1 * static_cast<double>(i), 0.0015)
                << "the first play, unit " << i;
        ASSERT_EQ(f.session.pause(), 0);
        const std::size_t before = f.sink.units.size();
        const zelUInt32 from = 50 * 9000u;
        for (zelUInt16 i = 0; i < 10; ++i)
            f.receive(video(static_cast<zelUInt16>(40 + i), from + i * 9000u));
        f.session.play(40, from, 5.0f, 60.0f, true);
        const double played = 100.9;
        runTo(102.5);
        ASSERT_GE(f.sink.units.size(), before + 8);
        const double first = played + c.firstAfter;
        const zelInt64 firstTime = f.sink.units[before].time.compositionTime;
        for (std::size_t k = 0; k < 8; ++k) {
            const double line = first + 0.1 * static_cast<double>(k);
            EXPECT_NEAR(handed[before + k], std::max(first, line - c.ahead), 0.0015)
                << "the moved play, unit " << k;
            EXPECT_EQ(f.sink.units[before + k].time.compositionTime - firstTime,
                      static_cast<zelInt64>(100 * k))
                << "the moved play, unit " << k;
        }
    }
}

// A sound hands its units over ahead from its first play on and again after a pause, as far as
// its sender sends ahead (each unit as it comes), so that its decoder runs that far ahead of the
// play-out; what it hands over ahead still counts as held, so it does not hold for want of units
// while that much is on its way to the output. After the pause the first queued unit goes at once
// and plays out that far after the play, so that a sender whose next packet comes a while after
// the play, its lead still ahead of the play-out, holds nothing up.
TEST(ClientRTPSession, HandsASoundsUnitsOverAheadOnEveryPlayOfASenderThatSendsAhead) {
    const struct {
        zelUInt32 leadMs;
        double ahead;
        double pauseAt; // with units of the first play still queued
    } cases[] = {{350, 0.35, 100.25}, {0, 0.0, 100.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leadMs);
        fakeHost host;
        streamSpec spec = aac();
        spec.streamType = 5;
        spec.streamEnd = 60.0;
        spec.senderLeadMs = c.leadMs;
        fixture f(host, spec);
        std::vector<double> handed;
        const auto runTo = [&](double until) {
            recordHandovers(host, f, handed, until, [&](double t) {
                EXPECT_EQ(f.session.getHold(), zelClientRTPSession::hold::none) << "at " << t;
            });
        };
        const double frame = 1024.0 / 44100.0;
        f.session.play(0, 0, 0.0f, 60.0f, true);
        for (zelUInt16 i = 0; i < 40; ++i)
            f.receive(aacPacket(i, i * 1024u, 50));
        runTo(c.pauseAt);
        ASSERT_GE(handed.size(), 10u);
        const double start = handed[0];
        for (std::size_t i = 1; i < 10; ++i)
            EXPECT_NEAR(handed[i], std::max(start, start + frame * static_cast<double>(i) - c.ahead),
                        0.0015)
                << "the first play, unit " << i;
        ASSERT_EQ(f.session.pause(), 0);
        runTo(105.0);
        const std::size_t before = f.sink.units.size();
        ASSERT_LE(before, 30u);
        // The server goes on from the next unit, its clock moved on by the pause; its next
        // packet comes 0.3 s after the play (a sender that takes up its own line again).
        ASSERT_EQ(f.session.play(40, 40 * 1024u + 44100u * 5u, 0.0f, 60.0f, false), 0);
        const double resumed = 105.0;
        runTo(resumed + 0.3);
        f.receive(aacPacket(40, 40 * 1024u + 44100u * 5u, 50));
        runTo(resumed + 0.6);
        ASSERT_GE(f.sink.units.size(), before + 10);
        // The first queued unit goes at once and plays out that far after the play; the rest
        // keep their spacing behind it.
        EXPECT_NEAR(handed[before], resumed + 0.001, 0.0015);
        EXPECT_NEAR(start + static_cast<double>(f.sink.units[before].time.compositionTime) / 1000.0,
                    resumed + 0.001 + c.ahead, 0.0015);
        for (std::size_t k = 1; k < 10; ++k)
            EXPECT_NEAR(handed[before + k], resumed + 0.001 + frame * static_cast<double>(k),
                        0.0015)
                << "after the pause, unit " << k;
    }
}

TEST(ClientRTPSession, TrimsAPausedStreamOfUnknownEndToAboutOnePrebuffer) {
    fakeHost host;
    streamSpec live;
    live.streamEnd = -1.0;
    live.prebuffer = 1.0f;
    live.localServer = false;
    fixture f(host, live);
    f.session.play(0, 0, 0.0f, 0.0f, true);
    f.receive(video(0, 0));
    host.advanceTo(101.5);
    ASSERT_EQ(f.session.pause(), 0);
    for (zelUInt16 i = 1; i < 100; ++i) {
        host.advanceTo(101.5 + i * 0.1);
        f.receive(video(i, i * 9000u));
    }
    // One second at ten packets a second, and the one that tipped it over.
    EXPECT_LE(f.session.getQueuedPackets(), 11u);
    EXPECT_GE(f.session.getQueuedPackets(), 10u);
}

TEST(ClientRTPSession, RunsDryWithoutRebufferingAtTheEndOfItsPlayRange) {
    // A stream of 60 s played from 20 s to 21 s: its last unit leaves the buffer empty, which
    // is the range's end and no stall.
    fakeHost host;
    streamSpec spec;
    spec.prebuffer = 1.0f;
    spec.localServer = false;
    fixture f(host, spec);
    f.session.play(0, 0, 20.0f, 21.0f, true);
    for (zelUInt16 i = 0; i < 10; ++i)
        f.receive(video(i, i * 9000u)); // at 100.0, played from 101.0
    host.advanceTo(101.95);
    EXPECT_EQ(f.sink.units.size(), 10u);
    EXPECT_EQ(f.session.getHold(), zelClientRTPSession::hold::none);
    for (const std::string& status : host.ui.statuses)
        EXPECT_EQ(status.find("ebuffering"), std::string::npos) << status;
}

TEST(ClientRTPSession, PlaysOutWhatItHoldsOnceItsSenderHasGoneQuiet) {
    // A stream of 60 s of which the sender sends one second, the last unit late, then stops (a
    // range to the end of a file with B-VOPs, a file whose end the description rounds up): the
    // stream rebuffers, and once the sender has been quiet for a whole restart threshold what is
    // held plays out.
    fakeHost host;
    streamSpec spec;
    spec.prebuffer = 1.0f;
    spec.localServer = false;
    fixture f(host, spec);
    f.session.play(0, 0, 0.0f, 60.0f, true);
    for (zelUInt16 i = 0; i < 9; ++i)
        f.receive(video(i, i * 9000u)); // at 100.0, played from 101.0
    host.advanceTo(101.85);
    f.receive(video(9, 9 * 9000u));
    host.advanceTo(102.5);
    EXPECT_EQ(f.sink.units.size(), 9u);
    EXPECT_EQ(f.session.getHold(), zelClientRTPSession::hold::rebuffering);
    host.advanceTo(102.9); // quiet from 101.85 for the threshold, 1 s
    EXPECT_EQ(f.sink.units.size(), 10u);
    EXPECT_EQ(f.session.getHold(), zelClientRTPSession::hold::none);
    EXPECT_TRUE(host.ui.logged("Restarting... the sender has gone quiet"));
    host.advanceTo(110.0);
    EXPECT_EQ(f.sink.units.size(), 10u) << "nothing more, and no hold again";
    EXPECT_EQ(f.session.getHold(), zelClientRTPSession::hold::none);
}

TEST(ClientRTPSession, PlaysOutWithoutAHoldWhenItsSenderWasQuietLongBeforeItRanDry) {
    // A stream of 60 s of which the sender sends one second at once and stops, its worker
    // running every timer 9 ms late. When the last unit falls due the buffer runs dry, but the
    // sender has been quiet for more than the restart threshold already: waiting for it would
    // only move the last unit on by however late the worker came back to it.
    fakeHost host;
    host.lateness = 0.009;
    streamSpec spec;
    spec.prebuffer = 1.0f;
    spec.localServer = false;
    fixture f(host, spec);
    f.session.play(0, 0, 0.0f, 60.0f, true);
    for (zelUInt16 i = 0; i < 10; ++i)
        f.receive(video(i, i * 9000u)); // at 100.0, played from 101.0
    host.advanceTo(104.0);
    ASSERT_EQ(f.sink.units.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(f.sink.units[i].time.compositionTime, zelInt64(i) * 100) << "unit " << i;
    for (const std::string& status : host.ui.statuses)
        EXPECT_EQ(status.find("ebuffering"), std::string::npos) << status;
}

TEST(ClientRTPSession, RebuffersALiveStreamRunningDryAndGoesOnOnceThePrebufferRefills) {
    fakeHost host;
    streamSpec live;
    live.streamEnd = -1.0;
    live.prebuffer = 1.0f;
    live.localServer = false;
    fixture f(host, live);
    f.session.play(0, 0, 0.0f, 0.0f, true);
    for (zelUInt16 i = 0; i < 10; ++i)
        f.receive(video(i, i * 9000u)); // one second at 100.0
    host.advanceTo(101.95);
    // Units 0 to 8 played; when the ninth fell due it would have left a tenth of a second.
    EXPECT_EQ(f.sink.units.size(), 9u);
    EXPECT_EQ(f.session.getHold(), zelClientRTPSession::hold::rebuffering);
    EXPECT_EQ(host.ui.statuses.back(), "Rebuffering...");
    for (zelUInt16 i = 10; i < 15; ++i)
        f.receive(video(i, i * 9000u));
    EXPECT_EQ(host.ui.statuses.back(), "rebuffering... 60%");
    host.advanceTo(102.5);
    for (zelUInt16 i = 15; i < 20; ++i)
        f.receive(video(i, i * 9000u));
    EXPECT_EQ(f.session.getHold(), zelClientRTPSession::hold::none);
    EXPECT_TRUE(host.ui.logged("Restarting... remaining buffer="));
    host.advanceTo(102.5);
    ASSERT_EQ(f.sink.units.size(), 10u) << "the held unit goes at once";
    // The hold moved the rest of the stream on by its length, 0.6 s.
    EXPECT_EQ(f.sink.units[9].time.compositionTime, 1500);
    host.advanceTo(102.6);
    ASSERT_EQ(f.sink.units.size(), 11u);
    EXPECT_EQ(f.sink.units[10].time.compositionTime, 1600);
}

} // namespace
