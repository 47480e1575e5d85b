#include "protocols/rtp/zelRTCPPacket.h"
#include "server/zelRTPMgrService.h"
#include "server/zelRTPSession.h"
#include "tests/server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace serverTest;

namespace {

const std::vector<zelUInt8> aacConfig = {0x12, 0x10};        // AAC LC, 44100 Hz
const std::vector<zelUInt8> celpVbrConfig = {0x45, 0x89, 0}; // CELP, 8000 Hz, FineRateControl

struct sentPacket {
    zelRTPHeader header;
    std::vector<zelUInt8> payload;
};

// One session at a time on a clock the test moves, sent to a connection
// stand-in (interleaved) or to a loopback UDP peer, sendNext called by hand.
class RTPSessionBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(networking.start(nullptr), 0);
        services.networking = &networking;
        services.rtpManager = &manager;
        services.rtspManager = &rtspSide;
        services.clock = [this] { return clock.now(); };
    }
    void TearDown() override {
        session.reset();
        networking.shutdown();
    }

    zelRTPHooks hooks() {
        zelRTPHooks h = zelRTPSystemHooks();
        h.timeOfDay = [this] { return clock.now(); };
        return h;
    }

    // False when the stream cannot be set up.
    bool makeSession(std::unique_ptr<scriptedTrackReader> reader) {
        this->reader = reader.get();
        bool ok = false;
        session = std::make_unique<zelRTPSession>(
            services, "rtsp://h/x/trackid=1", 1,
            zelRef<zel::mediaSvc::trackReader>(reader.release()), nullptr, ok);
        if (!ok)
            session.reset();
        return ok;
    }

    int addInterleaved() {
        auto* handler = new captureHandler(framesLock, frames);
        connection = networking.registerHandler(handler, false);
        zelTransportSpec transport;
        transport.lowerTransport = "TCP";
        transport.interleavedFirst = 0;
        zelUInt32 identifier = 0;
        return session->addDestination(transport, connection, identifier);
    }

    int addUdp(const std::string& address = "127.0.0.1") {
        zelTransportSpec transport;
        transport.unicast = 1;
        transport.destination = address;
        transport.clientPortFirst = peer.port();
        transport.clientPortSecond = peer.port() + 1;
        zelUInt32 identifier = 0;
        const int result = session->addDestination(transport, zelHandlerAddress(), identifier);
        serverPorts = {transport.serverPortFirst, transport.serverPortSecond};
        return result;
    }

    // The first `count` RTP packets the session sends, by whichever form it has.
    std::vector<sentPacket> collect(std::size_t count, bool interleaved) {
        std::vector<sentPacket> out;
        zelTimeValue due;
        zelUInt32 bytes = 0;
        std::size_t taken = 0;
        while (out.size() < count) {
            const std::size_t before = out.size();
            const zelUInt8 more = session->sendNext(due, bytes);
            if (interleaved) {
                // The connection's socket thread takes the frames in a moment.
                waitFor([&] { return frameCount() > taken; }, 500);
                std::lock_guard<std::mutex> guard(framesLock);
                for (; taken < frames.size(); ++taken)
                    if (frames[taken].channel == 0)
                        out.push_back(parse(frames[taken].packet));
            } else {
                std::vector<zelUInt8> datagram;
                while (out.size() < count && peer.receive(false, datagram, 300))
                    out.push_back(parse(datagram));
            }
            if (!more || out.size() == before)
                break;
        }
        return out;
    }

    std::size_t frameCount() {
        std::lock_guard<std::mutex> guard(framesLock);
        return frames.size();
    }

    static sentPacket parse(const std::vector<zelUInt8>& bytes) {
        sentPacket p;
        if (zelRTPParseHeader(bytes.data(), bytes.size(), p.header))
            p.payload.assign(
                bytes.begin() + static_cast<long>(p.header.payloadOffset),
                bytes.begin() + static_cast<long>(p.header.payloadOffset + p.header.payloadLength));
        return p;
    }

    manualClock clock;
    zelSockMgrService networking{1, 0};
    zelRTPMgrService manager{1, 0, hooks()};
    recordingRtspSide rtspSide;
    zelMediaServerServices services;
    std::unique_ptr<zelRTPSession> session;
    scriptedTrackReader* reader = nullptr;
    std::mutex framesLock;
    std::vector<interleavedFrame> frames;
    zelHandlerAddress connection;
    udpPeer peer;
    std::pair<zelInt32, zelInt32> serverPorts{-1, -1};
};

struct splitCase {
    const char* what;
    zelUInt8 streamType;
    zelUInt8 objectType;
    zelUInt32 timeScale;
    std::vector<scriptedUnit> units;
    std::vector<zelUInt8> config;
    std::vector<std::size_t> interleavedLengths;
    std::vector<std::size_t> udpLengths;
    std::vector<bool> markers;
    std::vector<zelUInt32> timestampSteps;
    // The start of every packet's payload: AU-headers-length and the first header.
    std::vector<zelUInt8> payloadStart;
};

std::vector<splitCase> splitCases() {
    return {
        {"a 3000-byte video unit",
         4,
         0x20,
         90000,
         evenUnits(2, 3000, 3000),
         {},
         {1444, 1444, 112},
         {1448, 1448, 104},
         {false, false, true},
         {0, 0},
         {}},
        {"300-byte AAC frames",
         5,
         0x40,
         44100,
         evenUnits(9, 300, 1024),
         aacConfig,
         {1210, 1210},
         {1210, 1210},
         {true, true},
         {4096},
         {0, 64, 300 >> 5, (300 << 3) & 0xff}},
        {"100-byte AAC frames",
         5,
         0x40,
         44100,
         evenUnits(17, 100, 1024),
         aacConfig,
         {818, 818},
         {818, 818},
         {true, true},
         {8192},
         {0, 128, 100 >> 5, (100 << 3) & 0xff}},
        {"20-byte CELP-vbr frames",
         5,
         0x40,
         8000,
         evenUnits(21, 20, 160),
         celpVbrConfig,
         {212, 212},
         {212, 212},
         {true, true},
         {1600},
         {0, 80, 20 << 2}},
        {"a 3000-byte AAC unit",
         5,
         0x40,
         44100,
         evenUnits(2, 3000, 1024),
         aacConfig,
         {1444, 1444, 124},
         {1448, 1448, 116},
         {false, false, true},
         {0, 0},
         {0, 16, 3000 >> 5, (3000 << 3) & 0xff}},
    };
}

TEST_F(RTPSessionBench, SplitsUnitsIntoPacketsAsThePayloadFormatsSay) {
    for (const splitCase& c : splitCases()) {
        for (bool interleaved : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (interleaved ? ", interleaved" : ", over UDP"));
            ASSERT_TRUE(makeSession(std::make_unique<scriptedTrackReader>(
                c.streamType, c.objectType, c.timeScale, c.units, 0, c.config)));
            ASSERT_EQ(interleaved ? addInterleaved() : addUdp(), 0);
            const auto& lengths = interleaved ? c.interleavedLengths : c.udpLengths;
            const auto packets = collect(lengths.size(), interleaved);
            ASSERT_EQ(packets.size(), lengths.size());
            for (std::size_t i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(packets[i].payload.size(), lengths[i]) << "packet " << i;
                EXPECT_EQ(packets[i].header.marker, c.markers[i]) << "packet " << i;
                EXPECT_EQ(packets[i].header.payloadType, c.streamType == 5 ? 96 : 97);
                if (i > 0) {
                    EXPECT_EQ(packets[i].header.timestamp - packets[i - 1].header.timestamp,
                              c.timestampSteps[i - 1])
                        << "packet " << i;
                }
                ASSERT_GE(packets[i].payload.size(), c.payloadStart.size());
                EXPECT_TRUE(std::equal(c.payloadStart.begin(), c.payloadStart.end(),
                                       packets[i].payload.begin()))
                    << "packet " << i;
            }
            // Behind its AU headers each packet carries the units' bytes as the reader gave
            // them, in order: a unit of its own, a fragment, or frames gathered and held back.
            std::vector<zelUInt8> sent;
            for (const auto& p : packets) {
                std::size_t skip = 0;
                if (c.streamType == 5 && p.payload.size() >= 2)
                    skip = 2 + ((std::size_t{p.payload[0]} << 8 | p.payload[1]) + 7) / 8;
                ASSERT_LE(skip, p.payload.size());
                sent.insert(sent.end(), p.payload.begin() + static_cast<long>(skip),
                            p.payload.end());
            }
            std::vector<zelUInt8> read;
            for (std::size_t u = 0; u < c.units.size() && read.size() < sent.size(); ++u)
                read.insert(read.end(), c.units[u].size, static_cast<zelUInt8>(u + 1));
            read.resize(std::min(read.size(), sent.size()));
            EXPECT_EQ(sent, read);
            session.reset();
            {
                std::lock_guard<std::mutex> guard(framesLock);
                frames.clear();
            }
            std::vector<zelUInt8> rest;
            while (peer.receive(false, rest, 50) || peer.receive(true, rest, 0)) {
            }
        }
    }
}

TEST_F(RTPSessionBench, StartsAtIncrementZeroAndJumpsByThePauseOnPlay) {
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(30, 500, 3000))));
    ASSERT_EQ(addInterleaved(), 0);
    zelUInt16 sequence = 0;
    zelUInt32 before = 0;
    session->rtpInfo(sequence, before);
    zelTimeValue due;
    zelUInt32 bytes = 0;
    // Each packet at the moment it is due, as the RTP service sends them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(session->sendNext(due, bytes), 1);
        clock.microseconds = static_cast<zelInt64>(due.seconds) * 1000000 + due.microseconds;
    }
    ASSERT_TRUE(waitFor([&] { return frameCount() >= 3; }));
    std::vector<sentPacket> packets;
    {
        std::lock_guard<std::mutex> guard(framesLock);
        for (const interleavedFrame& frame : frames)
            packets.push_back(parse(frame.packet));
    }
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].header.timestamp, before);
    EXPECT_EQ(packets[0].header.sequence, sequence);
    EXPECT_EQ(packets[1].header.timestamp - packets[0].header.timestamp, 3000u);

    session->requestStop();
    EXPECT_EQ(session->sendNext(due, bytes), 0);
    EXPECT_TRUE(session->idle());

    clock.advanceMs(5000);
    session->setRange(zelRTPRange());
    session->setStartReference(clock.now());
    ASSERT_EQ(session->sendNext(due, bytes), 1);
    ASSERT_TRUE(waitFor([&] { return frameCount() >= 4; }));
    std::lock_guard<std::mutex> guard(framesLock);
    std::vector<sentPacket> rtp;
    for (const interleavedFrame& frame : frames)
        if (frame.channel == 0)
            rtp.push_back(parse(frame.packet));
    ASSERT_EQ(rtp.size(), 4u); // and a sender report on channel 1, due by now
    const sentPacket resumed = rtp[3];
    const zelUInt32 step = resumed.header.timestamp - packets[2].header.timestamp;
    EXPECT_NEAR(static_cast<double>(step), 3000 + 5.0 * 90000, 90);
    // The next packet is due one unit after the resumed one, not 5 s of backlog.
    const zelTimeValue now = clock.now();
    const double dueIn = (due.seconds - now.seconds) + (due.microseconds - now.microseconds) / 1e6;
    EXPECT_NEAR(dueIn, 3000.0 / 90000, 0.002);
}

// The RTP-Info of a resume names the time stamp the packets carry, even when the RTP thread
// sends the first of them a while after the answer went out (a busy machine).
TEST_F(RTPSessionBench, KeepsTheResumeTheRtpInfoNamedWhenTheFirstPacketGoesOutLate) {
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(30, 500, 3000))));
    ASSERT_EQ(addInterleaved(), 0);
    zelTimeValue due;
    zelUInt32 bytes = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(session->sendNext(due, bytes), 1);
        clock.microseconds = static_cast<zelInt64>(due.seconds) * 1000000 + due.microseconds;
    }
    session->requestStop();
    EXPECT_EQ(session->sendNext(due, bytes), 0);

    clock.advanceMs(2000);
    zelUInt16 sequence = 0;
    zelUInt32 named = 0;
    session->rtpInfo(sequence, named);
    clock.advanceMs(40); // the answer's way to the RTP thread
    session->setRange(zelRTPRange());
    session->setStartReference(clock.now());
    ASSERT_EQ(session->sendNext(due, bytes), 1);
    ASSERT_TRUE(waitFor([&] { return frameCount() >= 3; }));
    std::lock_guard<std::mutex> guard(framesLock);
    std::vector<sentPacket> rtp;
    for (const interleavedFrame& frame : frames)
        if (frame.channel == 0)
            rtp.push_back(parse(frame.packet));
    ASSERT_EQ(rtp.size(), 3u);
    // RTP-Info names where the stream stands (its last unit); the resumed packet is one unit on.
    EXPECT_EQ(rtp[2].header.timestamp - named, 3000u);
    EXPECT_EQ(rtp[2].header.sequence, sequence);
}

// A play from 0.5 s of a stream with a sync point every 10 units of 1/30 s: the stream starts at
// the sync point at 1/3 s, whose units before 0.5 s go out at once, and the unit at 0.5 s leaves
// when the first did; RTP-Info names the RTP time of 0.5 s, which lies that far after the first
// packet's.
TEST_F(RTPSessionBench, StartsARangedPlayAtTheSyncPointBeforeItsStart) {
    std::vector<scriptedUnit> units = evenUnits(30, 100, 3000);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i].sync = i % 10 == 0;
    ASSERT_TRUE(makeSession(std::make_unique<scriptedTrackReader>(4, 0x20, 90000, units)));
    ASSERT_EQ(addInterleaved(), 0);
    EXPECT_DOUBLE_EQ(session->startTimeFor(0.5), 30000 / 90000.0);
    EXPECT_DOUBLE_EQ(session->startTimeFor(0.2), 0.0);
    zelUInt16 sequence = 0;
    zelUInt32 atStart = 0;
    session->rtpInfo(sequence, atStart, 0.5);

    zelRTPRange range;
    range.start = 0.5;
    session->setRange(range);
    session->setStartReference(clock.now());
    const zelTimeValue started = clock.now();
    zelTimeValue due;
    zelUInt32 bytes = 0;
    std::vector<double> dueIn; // seconds after the start, for each unit sent
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(session->sendNext(due, bytes), 1) << i;
        dueIn.push_back((due.seconds - started.seconds) +
                        (due.microseconds - started.microseconds) / 1e6);
    }
    // Units 10 to 14 end by 0.5 s: each next one is due at once. From unit 15 (0.5 s) on,
    // each is due a unit later.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(dueIn[i], 0.0, 1e-6) << i;
    EXPECT_NEAR(dueIn[5], 1 / 30.0, 1e-5);
    EXPECT_NEAR(dueIn[6], 2 / 30.0, 1e-5);

    ASSERT_TRUE(waitFor([&] { return frameCount() >= 7; }));
    std::lock_guard<std::mutex> guard(framesLock);
    std::vector<sentPacket> rtp;
    for (const interleavedFrame& frame : frames)
        if (frame.channel == 0)
            rtp.push_back(parse(frame.packet));
    ASSERT_GE(rtp.size(), 7u);
    // The scripted reader fills unit i with the byte i + 1: the first is the sync point's.
    ASSERT_FALSE(rtp[0].payload.empty());
    EXPECT_EQ(rtp[0].payload[0], 11);
    EXPECT_EQ(rtp[0].header.sequence, sequence);
    EXPECT_EQ(atStart - rtp[0].header.timestamp, 15000u);
    EXPECT_EQ(rtp[5].header.timestamp, atStart);
    EXPECT_EQ(rtp[5].payload[0], 16);
}

TEST_F(RTPSessionBench, SendsTheUnitsWithinItsStartLeadAtOnceAndPacesTheRest) {
    struct {
        zelUInt32 leadMs;
        int atOnce; // units due at once after the first; the rest a unit (1/30 s) apart
    } const cases[] = {{0, 0}, {100, 3}, {250, 7}};
    for (const auto& c : cases) {
        services.startLeadMs = c.leadMs;
        ASSERT_TRUE(
            makeSession(std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(30, 100, 3000))));
        ASSERT_EQ(addInterleaved(), 0);
        session->setStartReference(clock.now());
        const zelTimeValue started = clock.now();
        zelTimeValue due;
        zelUInt32 bytes = 0;
        for (int i = 0; i < 12; ++i) {
            ASSERT_EQ(session->sendNext(due, bytes), 1) << i;
            const double dueIn = (due.seconds - started.seconds) +
                                 (due.microseconds - started.microseconds) / 1e6;
            // Unit i + 1 is due at its time less the lead: at once (now or before) within it.
            EXPECT_NEAR(dueIn, (i + 1) / 30.0 - c.leadMs / 1000.0, 2e-5)
                << c.leadMs << " unit " << i + 1;
            if (i < c.atOnce)
                EXPECT_LT(dueIn, 1e-5) << c.leadMs << " unit " << i + 1;
            else
                EXPECT_GT(dueIn, 1e-5) << c.leadMs << " unit " << i + 1;
        }
        session.reset();
    }
}

TEST_F(RTPSessionBench, RewindsAtTheEndOfTheTrackAndSaysByeAfterTheLastPacket) {
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(3, 200, 3000))));
    session->setOwnerKey(0x0000000200000007ull);
    ASSERT_EQ(addInterleaved(), 0);
    zelTimeValue due;
    zelUInt32 bytes = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(session->sendNext(due, bytes), 1) << i;
    EXPECT_EQ(session->sendNext(due, bytes), 0);
    EXPECT_TRUE(session->idle());
    EXPECT_EQ(reader->position(), 0u);
    EXPECT_GE(reader->seeks(), 1u);
    waitFor([&] { return frameCount() >= 5; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto ends = rtspSide.ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], std::make_pair(7u, 2u));
    std::lock_guard<std::mutex> guard(framesLock);
    // The three units, the compound RTCP packet that says all has been sent, then one ending
    // in a BYE, both on the RTCP channel.
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frames[i].channel, 0) << i;
    EXPECT_EQ(frames[3].channel, 1);
    std::vector<zelRTCPPacketInfo> allSent;
    ASSERT_TRUE(zelRTCPParseCompound(frames[3].packet.data(), frames[3].packet.size(), allSent));
    EXPECT_TRUE(zelRTCPSaysAllSent(allSent.back()));
    EXPECT_EQ(frames[4].channel, 1);
    const std::vector<zelUInt8>& report = frames[4].packet;
    ASSERT_GE(report.size(), 8u);
    // An empty receiver report first (type 201: no stale time mapping), the BYE (203) last.
    EXPECT_EQ(report[1], 201);
    bool bye = false;
    for (std::size_t at = 0; at + 4 <= report.size();) {
        bye = report[at + 1] == 203;
        at += (static_cast<std::size_t>(report[at + 2]) << 8 | report[at + 3]) * 4 + 4;
    }
    EXPECT_TRUE(bye);
}

// As the last packet of a play goes (a still picture's one unit, a movie's last picture), the
// receiver hears at once that the sender has sent all of it, by the application packet: one
// holding what came knows that nothing follows. The end itself (the stream stops, the RTSP side
// hears of it, the BYE goes) waits until that packet's units have played out, on the connection
// and over UDP alike, for the receivers that read RTCP apart from RTP.
TEST_F(RTPSessionBench, SaysAtOnceThatTheLastPacketHasGoneAndEndsOnceItsUnitHasPlayedOut) {
    struct {
        const char* what;
        bool interleaved;
        std::size_t units;
        zelUInt32 ticks; // each unit's length, at 90 kHz
    } cases[] = {
        {"a still picture of 1 s on the connection", true, 1, 90000},
        {"a still picture of 1 s over UDP", false, 1, 90000},
        {"three pictures of 40 ms over UDP", false, 3, 3600},
    };
    auto msUntil = [this](const zelTimeValue& t) {
        const zelTimeValue now = clock.now();
        return ((zelInt64{t.seconds} - now.seconds) * 1000000 + t.microseconds - now.microseconds) /
               1000;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(makeSession(std::make_unique<scriptedTrackReader>(
            4, 0x20, 90000, evenUnits(c.units, 200, c.ticks))));
        session->setOwnerKey(0x0000000200000007ull);
        ASSERT_EQ(c.interleaved ? addInterleaved() : addUdp(), 0);
        const std::size_t endsBefore = rtspSide.ends().size();
        // The RTCP the receiver has had so far, by kind: [all sent, BYE].
        std::size_t udpHeard[2] = {0, 0};
        auto heard = [&](int kind) {
            auto count = [&](const std::vector<zelUInt8>& bytes, std::size_t* into) {
                std::vector<zelRTCPPacketInfo> report;
                if (!zelRTCPParseCompound(bytes.data(), bytes.size(), report))
                    return;
                into[0] += zelRTCPSaysAllSent(report.back());
                into[1] += report.back().type == zelRTCPTypeBYE;
            };
            if (!c.interleaved) {
                std::vector<zelUInt8> rtcp;
                while (peer.receive(true, rtcp, 100))
                    count(rtcp, udpHeard);
                return udpHeard[kind];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::size_t counts[2] = {0, 0};
            std::lock_guard<std::mutex> guard(framesLock);
            for (const interleavedFrame& frame : frames)
                if (frame.channel == 1)
                    count(frame.packet, counts);
            return counts[kind];
        };
        zelTimeValue due;
        zelUInt32 bytes = 0;
        std::vector<zelUInt8> datagram;
        for (std::size_t i = 0; i < c.units; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(heard(0), 0u);
            ASSERT_EQ(session->sendNext(due, bytes), 1);
            if (c.interleaved)
                ASSERT_TRUE(waitFor([&] { return frameCount() >= i + 1; }));
            else
                ASSERT_TRUE(peer.receive(false, datagram));
            EXPECT_EQ(msUntil(due), zelInt64{c.ticks} / 90);
            if (i + 1 < c.units)
                clock.advanceMs(zelInt64{c.ticks} / 90);
        }
        EXPECT_EQ(heard(0), 1u) << "all sent, with the last packet";
        EXPECT_EQ(heard(1), 0u) << "no BYE before the last unit has played out";
        EXPECT_EQ(rtspSide.ends().size(), endsBefore);
        clock.advanceMs(zelInt64{c.ticks} / 90);
        EXPECT_EQ(session->sendNext(due, bytes), 0);
        EXPECT_TRUE(session->idle());
        EXPECT_EQ(rtspSide.ends().size(), endsBefore + 1);
        EXPECT_EQ(heard(1), 1u) << "the BYE at the end";
        EXPECT_EQ(heard(0), 1u);
        // The session's own goodbye as it goes is not this case's.
        session.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (peer.receive(true, datagram, 0) || peer.receive(false, datagram, 0)) {
        }
        std::lock_guard<std::mutex> guard(framesLock);
        frames.clear();
    }
}

TEST_F(RTPSessionBench, ClosesAnAggregatedPacketWithTheUnitThatEndsTheRange) {
    // 100-byte AAC frames go eight to a packet; a range ending at the sixth frame's time ends
    // the first packet there and the stream with it, instead of running on to the file's end.
    ASSERT_TRUE(makeSession(std::make_unique<scriptedTrackReader>(
        5, 0x40, 44100, evenUnits(40, 100, 1024), 0, aacConfig)));
    session->setOwnerKey(0x0000000100000003ull);
    ASSERT_EQ(addInterleaved(), 0);
    zelRTPRange range;
    range.start = 0.0;
    range.end = 5 * 1024 / 44100.0;
    session->setRange(range);
    const auto packets = collect(4, true);
    ASSERT_EQ(packets.size(), 1u);
    const std::vector<zelUInt8> headersLength = {0, 6 * 16};
    EXPECT_TRUE(std::equal(headersLength.begin(), headersLength.end(),
                           packets[0].payload.begin()));
    EXPECT_EQ(packets[0].payload.size(), 2 + 6 * 2 + 6 * 100u);
    EXPECT_TRUE(session->idle());
    waitFor([&] { return !rtspSide.ends().empty(); });
    EXPECT_EQ(rtspSide.ends().size(), 1u);
}

// The range ends with the unit composed at its end, found by its composition time in ticks of
// the track's time scale. Past 2^53 ticks two neighbouring times are one double: compared as
// seconds, the unit before the end ended the range.
TEST_F(RTPSessionBench, EndsARangeAtTheUnitComposedExactlyAtItsEnd) {
    const zelUInt64 big = zelUInt64(1) << 53;
    struct Case {
        const char* what;
        zelUInt32 timeScale;
        zelUInt64 first;         // the first unit's composition time
        zelUInt32 unitDuration;  // ticks
        double end;              // the range's end, in seconds as the RTSP side gives it
        zelUInt32 unitsSent;
    };
    const Case cases[] = {
        {"one tick a unit, past 2^53", 1, big, 1, static_cast<double>(big + 4), 5},
        {"one tick a unit, at 2^53", 1, big, 1, static_cast<double>(big), 1},
        {"an NTSC unit's time", 30000, 0, 1001, 3003 / 30000.0, 4},
        {"a range end between two units", 30000, 0, 1001, 0.1, 4},
        {"a 44.1 kHz frame's time, as a client writes it", 44100, 0, 1024, 0.116, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<scriptedUnit> units = evenUnits(10, 100, c.unitDuration);
        for (scriptedUnit& u : units)
            u.compositionTime += c.first;
        ASSERT_TRUE(
            makeSession(std::make_unique<scriptedTrackReader>(4, 0x20, c.timeScale, units)));
        ASSERT_EQ(addInterleaved(), 0);
        zelRTPRange range;
        range.end = c.end;
        session->setRange(range);
        zelTimeValue due;
        zelUInt32 bytes = 0;
        for (int i = 0; i < 12 && session->sendNext(due, bytes) == 1; ++i) {
        }
        EXPECT_EQ(session->unitsSent(), c.unitsSent);
        EXPECT_EQ(reader->reads(), c.unitsSent); // nothing read past the end
        session.reset();
        std::lock_guard<std::mutex> guard(framesLock);
        frames.clear();
    }
}

TEST_F(RTPSessionBench, ChoosesPayloadTypeBandwidthAndModeByTheStream) {
    struct Case {
        const char* what;
        zelUInt8 streamType;
        zelUInt8 objectType;
        zelUInt32 avgBitrate;
        std::vector<zelUInt8> config;
        zelUInt32 maxSize;
        bool ok;
        zelUInt8 payloadType;
        zelUInt32 kbps;
        zelUInt32 mode;
    };
    const Case cases[] = {
        {"visual, no bit rate", 4, 0x20, 0, {}, 0, true, 97, 750, 0},
        {"visual, 5 x 1024", 4, 0x20, 5 * 1024, {}, 0, true, 97, 5, 0},
        {"visual, 1023", 4, 0x20, 1023, {}, 0, true, 97, 750, 0},
        {"visual 0x21", 4, 0x21, 0, {}, 0, false, 0, 0, 0},
        {"JPEG", 4, 0x6c, 0, {}, 0, true, 20, 50, 0},
        {"PNG", 4, 0x6d, 0, {}, 0, true, 120, 50, 0},
        {"AAC, largest 63", 5, 0x40, 0, aacConfig, 63, true, 96, 128, 3},
        {"AAC, largest 64", 5, 0x40, 0, aacConfig, 64, true, 96, 128, 4},
        {"CELP-vbr", 5, 0x40, 0, celpVbrConfig, 20, true, 96, 128, 2},
        {"CELP-cbr", 5, 0x40, 0, {0x45, 0x88, 0}, 20, true, 96, 128, 1},
        {"object descriptors", 1, 1, 0, {}, 0, true, 124, 1, 0},
        {"scene", 3, 1, 0, {}, 0, true, 123, 1, 0},
        {"OCI", 8, 1, 0, {}, 0, false, 0, 0, 0},
        {"clock reference", 2, 1, 0, {}, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto units = evenUnits(2, c.maxSize ? c.maxSize : 10, 100);
        const bool ok = makeSession(std::make_unique<scriptedTrackReader>(
            c.streamType, c.objectType, 1000, units, c.avgBitrate, c.config, c.maxSize));
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        EXPECT_EQ(session->payloadType(), c.payloadType);
        EXPECT_EQ(session->bandwidth(), c.kbps);
        EXPECT_EQ(session->mode(), c.mode);
        session.reset();
    }
}

TEST_F(RTPSessionBench, TakesOneDestinationOnly) {
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(3, 200, 3000))));
    ASSERT_EQ(addInterleaved(), 0);
    EXPECT_EQ(addInterleaved(), -1);
    EXPECT_EQ(addUdp(), -1);
    EXPECT_EQ(session->destinationCount(), 1u);
    session.reset();
    // The interleaved channel was given back to the RTSP side.
    EXPECT_EQ(rtspSide.removedChannels(), std::vector<zelInt32>({0}));
}

TEST_F(RTPSessionBench, RefusesUdpDestinationsItWouldHaveToLookUpOrCannotBind) {
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(3, 200, 3000))));
    EXPECT_EQ(addUdp("localhost"), -1);
    EXPECT_EQ(addUdp("127.0.0.256"), -1);
    EXPECT_EQ(addUdp("127.1"), -1);
    // An address of no local interface: every port fails, and the search gives up.
    services.bindAddress = "192.0.2.1";
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(3, 200, 3000))));
    EXPECT_EQ(addUdp(), -1);
    EXPECT_EQ(session->destinationCount(), 0u);
}

TEST_F(RTPSessionBench, SendsSenderReportsAndAByeToTheRtcpPort) {
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(300, 200, 3000))));
    ASSERT_EQ(addUdp(), 0);
    EXPECT_EQ(serverPorts.second, serverPorts.first + 1);
    EXPECT_EQ(serverPorts.first % 2, 0);
    auto packets = collect(2, false);
    ASSERT_EQ(packets.size(), 2u);
    std::vector<zelUInt8> rtcp;
    EXPECT_FALSE(peer.receive(true, rtcp, 50)); // not before the first interval

    // The first report falls due at most 3.08 s after the session opened.
    clock.advanceMs(3100);
    packets = collect(1, false);
    ASSERT_TRUE(peer.receive(true, rtcp));
    std::vector<zelRTCPPacketInfo> report;
    ASSERT_TRUE(zelRTCPParseCompound(rtcp.data(), rtcp.size(), report));
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].type, zelRTCPTypeSR);
    EXPECT_EQ(report[0].ssrc, packets[0].header.ssrc);
    EXPECT_EQ(report[0].sender.packetCount, 3u);
    // The report's RTP time is the stream's clock at the report's moment.
    EXPECT_EQ(report[0].sender.rtpTimestamp, packets[0].header.timestamp);
    EXPECT_EQ(report[1].type, zelRTCPTypeSDES);
    EXPECT_FALSE(report[1].cname.empty());

    session.reset();
    ASSERT_TRUE(peer.receive(true, rtcp));
    ASSERT_TRUE(zelRTCPParseCompound(rtcp.data(), rtcp.size(), report));
    EXPECT_EQ(report.back().type, zelRTCPTypeBYE);
    EXPECT_EQ(report.back().byeSources, std::vector<zelUInt32>{packets[0].header.ssrc});
}

TEST_F(RTPSessionBench, SendsReportsInterleavedOnTheSecondChannel) {
    ASSERT_TRUE(makeSession(
        std::make_unique<scriptedTrackReader>(4, 0x20, 90000, evenUnits(300, 200, 3000))));
    ASSERT_EQ(addInterleaved(), 0);
    collect(1, true);
    clock.advanceMs(3100);
    collect(1, true);
    session.reset();
    waitFor([&] {
        std::lock_guard<std::mutex> guard(framesLock);
        return !frames.empty() && frames.back().channel == 1 && frames.size() >= 4;
    });
    std::lock_guard<std::mutex> guard(framesLock);
    std::vector<zelUInt8> types;
    for (const interleavedFrame& frame : frames) {
        if (frame.channel != 1)
            continue;
        std::vector<zelRTCPPacketInfo> report;
        ASSERT_TRUE(zelRTCPParseCompound(frame.packet.data(), frame.packet.size(), report));
        types.push_back(report.back().type);
    }
    EXPECT_EQ(types, std::vector<zelUInt8>({zelRTCPTypeSDES, zelRTCPTypeBYE}));
}

} // namespace
