// The encoder-board uplink against a simulated board on loopback: its web
// interface on port 80 of 127.0.0.7 and its stream, fed with units cut from
// the project's m4v and AAC streams.

#include "SimulatedBoard.h"
#include "ZirReader.h"
#include "server/mediaSvc/logSink.h"
#include "server/mediaSvc/uplinkImplVeltra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unistd.h>

using namespace zel::mediaSvc;
using kemro::test::boardPacket;
using kemro::test::bytes;
using kemro::test::simulatedBoard;

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;

// Cut from the file on first use and then shared. Board scripts and test bodies may ask at the
// same time, which the initialisation of a local static allows for. Unit 0 starts with the
// configuration headers followed by a VOP, while unit 1 starts with a VOP straight away; several
// tests rely on that difference.
const std::vector<bytes>& videoUnits() {
    static const std::vector<bytes> units =
        kemro::test::m4vUnits(kemro::test::readFile(dataDir + "/vdec/mp4v_sp_176x144.m4v"));
    return units;
}

// Shared like the video units, so the references handed out stay valid until the program ends.
const std::vector<bytes>& audioFrames() {
    static const std::vector<bytes> frames =
        kemro::test::aacFrames(kemro::test::readFile(dataDir + "/audio/aac_lc_44100_mono.aac"));
    return frames;
}

// The lines the uplink writes, kept while the test runs.
class logLines {
public:
    // The log is reached through a global function, and its target captures this object. The
    // destructor therefore has to take the target away again before the members go.
    logLines() {
        mediaServerLog().setTarget([this](const std::string& line) {
            // Lines can come from the uplink's own threads while a test is asking has(), so both
            // sides take the lock.
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        });
    }
    ~logLines() { mediaServerLog().setTarget(nullptr); }
    // Matches from the start of a line, since rfind() with position 0 tries no other place. A text
    // that ends in a newline therefore has to match the whole line, while a shorter one matches
    // any line beginning with it.
    bool has(const std::string& start) {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Settings for a board whose video has esid 3 and whose audio has esid 4; the tests ask
// createTrackReader() for these numbers. Without audio, streamCount remains 2 but the second
// stream has no entries, and the uplink then reports a channel of video alone.
zel::config::params channel(const std::string& address, bool audio = true) {
    zel::config::params c;
    c.set("/channelType", "Veltra");
    c.set("/channelName", "news");
    c.set("/uplink/source/address", address);
    c.set("/streamCount", 2u);
    c.set("/uplink/streams/1/esid", 3u);
    c.set("/uplink/streams/1/encoder/type", "video");
    c.set("/uplink/streams/1/encoder/video/inputFormat", "PAL");
    if (audio) {
        c.set("/uplink/streams/2/esid", 4u);
        c.set("/uplink/streams/2/encoder/type", "audio");
        c.set("/uplink/streams/2/encoder/audio/sampleRate", 44100u);
        c.set("/uplink/streams/2/encoder/audio/channels", static_cast<zelUInt8>(1));
    }
    return c;
}

// The unit number must lie within videoUnits(), as the index is not checked. Stamps are in ticks
// of 90 kHz, so consecutive pictures at 25 per second lie 90000 / 25 = 3600 apart.
boardPacket videoPacket(std::size_t unit, uint32_t stamp, uint8_t flags = 0) {
    boardPacket p;
    p.video = true;
    p.stamp = stamp;
    p.flags = flags;
    p.sequence = static_cast<uint16_t>(unit);
    p.payload = videoUnits()[unit];
    return p;
}

// An AAC frame holds 1024 samples, which at 44100 Hz is 1024 * 90000 / 44100, or about 2090 ticks.
// That is the step the scripts use between audio stamps.
boardPacket audioPacket(std::size_t frame, uint32_t stamp) {
    boardPacket p;
    p.video = false;
    p.stamp = stamp;
    p.payload = audioFrames()[frame];
    return p;
}

// A probe that finds the configuration in the first video unit.
simulatedBoard::script probeAnswer() {
    return [](zel::mediaSvc::relaySocket& c) {
        simulatedBoard::send(c, audioPacket(0, 0)); // audio first is skipped
        simulatedBoard::send(c, videoPacket(0, 0));
        // Stays with the connection until the uplink closes it, so the end of the probe is the
        // uplink's own decision.
        simulatedBoard::waitForClose(c);
    };
}

// The status is 0 for a unit and 1 for the end of the stream. The initial -1 remains when the
// reader is not a live one or when no entry came in time, so a test can tell silence from an end.
struct unitRead {
    int status = -1;
    bytes payload;
    zelUInt64 decodingTime = 0;
    zelUInt64 compositionTime = 0;
    zelUInt32 duration = 0;
};

// Waits up to five seconds before reading, so an uplink that delivers nothing makes a test fail
// instead of hang. The end of a stream must count as an entry as well, since the tests expect to
// read status 1 through here.
unitRead next(trackReader& reader) {
    unitRead out;
    auto* live = dynamic_cast<trackReaderImplLive*>(&reader);
    if (!live || !live->waitForEntry(5000))
        return out;
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0;
    zelUInt32 flags = 0;
    out.status =
        reader.readNextAU(data, size, out.decodingTime, out.compositionTime, out.duration, flags);
    // Copied at once, so the result does not depend on how long the reader keeps the bytes behind
    // data.
    if (out.status == 0)
        out.payload.assign(data, data + size);
    return out;
}

// A loopback address of the test's own, so that boards of tests run side by
// side do not meet at port 80.
std::string boardHost() {
    // There is a current test only while one is running. The fixture calls this from a member
    // initialiser, and googletest builds the fixture for each test, so the name is available.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return "127.0.7." + std::to_string(10 + std::hash<std::string>()(name) % 200);
}

class VeltraBench : public ::testing::Test {
protected:
    // The board is built before SetUp() runs, so it is known by now whether it could be set up. A
    // skip here keeps the test body from running, so a machine that cannot provide the board does
    // not count as a failure.
    void SetUp() override {
        if (!board.ready())
            GTEST_SKIP() << board.reason();
    }
    // The uplinks are locals of the test bodies and are destroyed before these members. Of the
    // two, log goes first and board last.
    simulatedBoard board{boardHost()};
    logLines log;
};

TEST_F(VeltraBench, OpensOnTheFirstVideoUnitsConfigurationAfterSkippingAudio) {
    // The script has to be in place before open(), because open() connects to the board to probe
    // it.
    board.serve(probeAnswer());
    uplinkImplVeltra uplink(channel(board.address()));
    ASSERT_EQ(uplink.open(), 0);
    const bytes& first = videoUnits()[0];
    // Finds the VOP start code 00 00 01 B6. Everything ahead of it is what the uplink should
    // report as configuration. The unit must contain a VOP, as nothing else ends the scan.
    std::size_t vop = 0;
    while (
        !(first[vop] == 0 && first[vop + 1] == 0 && first[vop + 2] == 1 && first[vop + 3] == 0xB6))
        ++vop;
    EXPECT_EQ(uplink.getVideoConfig(),
              bytes(first.begin(), first.begin() + static_cast<long>(vop)));
    EXPECT_EQ(uplink.getChannelType(), uplinkImplLive::channelAudioVideo);
    EXPECT_EQ(uplink.timeScale(3), 90000u);
    // An esid that the channel does not have gives a time scale of 0.
    EXPECT_EQ(uplink.timeScale(5), 0u);
    // The probe configured the board once with the channel's settings.
    ASSERT_EQ(board.requests().size(), 1u);
    EXPECT_EQ(board.requests()[0].rfind("POST /webcontrol.cgi HTTP/1.0\r\n", 0), 0u);
}

TEST_F(VeltraBench, RefusesAStreamWhoseFirstVideoUnitStartsWithAVop) {
    board.serve([](zel::mediaSvc::relaySocket& c) {
        // With nothing ahead of the VOP there is no configuration to take. The uplink gives up
        // with -5 on this unit, a different result from the one for a probe that ran out of time.
        simulatedBoard::send(c, videoPacket(1, 0)); // a VOP, no headers
        simulatedBoard::waitForClose(c);
    });
    uplinkImplVeltra uplink(channel(board.address()));
    EXPECT_EQ(uplink.open(), -5);
}

// What a board sends the probe: audio alone for as long as the uplink stays
// connected, then, when `videoAfter` packets are given, the configuration's
// video unit after that many. Audio is paced as the board paces it.
simulatedBoard::script audioAlone(int videoAfter = -1) {
    return [videoAfter](zel::mediaSvc::relaySocket& c) {
        // The count is compared before audio is sent, so audioAlone(20) sends frames 0 to 19 and
        // then the video unit with stamp 20 * 2090 = 41800, after about 20 * 23 = 460 ms. The
        // default of -1 does not match a count that starts at 0, which leaves audio alone.
        for (uint32_t i = 0;; ++i) {
            if (static_cast<int>(i) == videoAfter) {
                simulatedBoard::send(c, videoPacket(0, i * 2090));
                break;
            }
            // A failed send means the uplink has closed the connection, and it is the way out of
            // this loop when no video is asked for.
            if (!simulatedBoard::send(c, audioPacket(i % audioFrames().size(), i * 2090)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(23));
        }
        simulatedBoard::waitForClose(c);
    };
}

// A board that sends its video alone, paced, for as long as the uplink stays connected.
simulatedBoard::script videoAlone() {
    // A step of 3600 ticks and a pause of 40 ms both stand for 25 pictures per second. The units
    // repeat from the start when they run out, and unit 0 with the configuration is sent first.
    return [](zel::mediaSvc::relaySocket& c) {
        for (uint32_t i = 0;; ++i) {
            if (!simulatedBoard::send(c, videoPacket(i % videoUnits().size(), i * 3600)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    };
}

// A board that sends a little and then nothing more, leaving a packet half sent.
simulatedBoard::script goesSilent() {
    return [](zel::mediaSvc::relaySocket& c) {
        simulatedBoard::send(c, audioPacket(0, 0));
        simulatedBoard::send(c, audioPacket(1, 2090));
        const bytes half = videoPacket(0, 0).frame();
        // Ten bytes begin a packet that is never finished, so the probe is left in the middle of a
        // read. Its time limit has to hold there too, not just between packets.
        c.send(half.data(), 10);
        simulatedBoard::waitForClose(c);
    };
}

// One stream alone, in slot 1, with the same esid 4 that the audio of channel() has. The checks
// can therefore ask for reader 4 whichever settings were used.
zel::config::params audioChannel(const std::string& address) {
    zel::config::params c;
    c.set("/channelType", "Veltra");
    c.set("/channelName", "radio");
    c.set("/uplink/source/address", address);
    c.set("/streamCount", 1u);
    c.set("/uplink/streams/1/esid", 4u);
    c.set("/uplink/streams/1/encoder/type", "audio");
    c.set("/uplink/streams/1/encoder/audio/sampleRate", 44100u);
    c.set("/uplink/streams/1/encoder/audio/channels", static_cast<zelUInt8>(1));
    return c;
}

TEST_F(VeltraBench, ProbeEndsWithinItsTimeWhateverTheBoardSends) {
    // The first two kinds share the settings of channel(); audioVideoOrAudio adds
    // audioOnlyFallback. The third uses audioChannel(), which has no video stream to wait for.
    enum class channelKind { audioVideo, audioVideoOrAudio, audioOnly };
    struct Case {
        const char* board;
        // A function that makes the script, called once per case when its turn comes.
        std::function<simulatedBoard::script()> sends;
        channelKind kind;
        zelUInt32 timeoutMs;
        int opened;
        zelInt32 type;
        // Null where the probe should finish early on what the board sent. The lower time bound
        // and the search in the log are then left out.
        const char* logged; // a line the probe wrote, when it gave up or settled
    };
    const Case cases[] = {
        {"nothing at all",
         [] { return [](zel::mediaSvc::relaySocket& c) { simulatedBoard::waitForClose(c); }; },
         channelKind::audioVideo, 600, uplinkImplVeltra::probeTimedOut, uplinkImplLive::channelNone,
         "uplinkImplVeltra: probe gave up after 600 ms: the board sent no whole packet\n"},
        {"only ever audio", [] { return audioAlone(); }, channelKind::audioVideo, 600,
         uplinkImplVeltra::probeTimedOut, uplinkImplLive::channelNone,
         "uplinkImplVeltra: probe gave up after 600 ms: the board sent audio but no video "
         "configuration\n"},
        {"audio, then silence within a packet", [] { return goesSilent(); },
         channelKind::audioVideo, 600, uplinkImplVeltra::probeTimedOut, uplinkImplLive::channelNone,
         "uplinkImplVeltra: probe gave up after 600 ms: the board sent audio but no video "
         "configuration\n"},
        {"only ever audio, to a channel that may carry audio alone", [] { return audioAlone(); },
         channelKind::audioVideoOrAudio, 600, 0, uplinkImplLive::channelAudio,
         "uplinkImplVeltra: no video configuration within 600 ms: the channel carries the "
         "board's audio alone\n"},
        {"nothing at all, to a channel that may carry audio alone",
         [] { return [](zel::mediaSvc::relaySocket& c) { simulatedBoard::waitForClose(c); }; },
         channelKind::audioVideoOrAudio, 600, uplinkImplVeltra::probeTimedOut,
         uplinkImplLive::channelNone,
         "uplinkImplVeltra: probe gave up after 600 ms: the board sent no whole packet\n"},
        {"only ever audio, to an audio channel", [] { return audioAlone(); },
         channelKind::audioOnly, 600, 0, uplinkImplLive::channelAudio, nullptr},
        {"only ever video, to an audio channel", [] { return videoAlone(); },
         channelKind::audioOnly, 600, uplinkImplVeltra::probeTimedOut, uplinkImplLive::channelNone,
         "uplinkImplVeltra: probe gave up after 600 ms: the board sent no audio\n"},
        {"video after half a second of audio", [] { return audioAlone(20); },
         channelKind::audioVideo, 10000, 0, uplinkImplLive::channelAudioVideo, nullptr},
        {"video after half a second of audio, to a channel that may carry audio alone",
         [] { return audioAlone(20); }, channelKind::audioVideoOrAudio, 10000, 0,
         uplinkImplLive::channelAudioVideo, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        // The settings are built afresh for each case, so a fallback or time limit set for one
        // does not reach the next.
        zel::config::params settings = c.kind == channelKind::audioOnly
                                           ? audioChannel(board.address())
                                           : channel(board.address());
        settings.set("/uplink/source/probeTimeoutMs", c.timeoutMs);
        if (c.kind == channelKind::audioVideoOrAudio)
            settings.set("/uplink/source/audioOnlyFallback", true);
        // One board serves the whole table. Its script is replaced before each new uplink
        // connects, and the uplink of the previous case has been destroyed by then.
        board.serve(c.sends());
        uplinkImplVeltra uplink(settings);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(uplink.open(), c.opened);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count();
        // The probe waits its whole time only when it gives up or settles; the
        // bound above is generous and catches only a probe that does not end.
        if (c.logged) {
            // A case that gives up or settles must have used its full time: with a limit of 600 ms
            // the accepted range is 600 up to 5599 ms. The cases with a limit of 10000 ms expect
            // video after roughly half a second and are held to the upper bound alone.
            EXPECT_GE(took, static_cast<long>(c.timeoutMs));
            EXPECT_TRUE(log.has(c.logged));
        }
        EXPECT_LT(took, static_cast<long>(c.timeoutMs) + 5000);
        // Readers are asked for only after an open that succeeded.
        if (c.opened != 0)
            continue;
        EXPECT_EQ(uplink.getChannelType(), c.type);
        // Both sides are true when the channel carries audio alone and no reader for esid 3 is
        // made, and both are false when video was found. Either mismatch fails.
        EXPECT_EQ(!uplink.createTrackReader(3), c.type == uplinkImplLive::channelAudio);
        EXPECT_TRUE(uplink.createTrackReader(4));
    }
}

TEST_F(VeltraBench, CarriesTheBoardsAudioAloneWhenNoVideoCameWithinTheProbe) {
    zel::config::params settings = channel(board.address());
    // Time enough for the board's audio to reach the probe on a busy machine.
    settings.set("/uplink/source/probeTimeoutMs", 2000u);
    settings.set("/uplink/source/audioOnlyFallback", true);
    board.serve(audioAlone());
    uplinkImplVeltra uplink(settings);
    ASSERT_EQ(uplink.open(), 0);
    ASSERT_EQ(uplink.getChannelType(), uplinkImplLive::channelAudio);
    // start() makes a connection of its own after the probe's, so the script for the streaming
    // part is set between open() and start().
    board.serve([](zel::mediaSvc::relaySocket& c) {
        // Video that comes now is read and dropped: the channel carries no video.
        simulatedBoard::send(c, videoPacket(0, 0));
        // Three frames for the two that are read: a unit goes out when the next one of its stream
        // arrives, so the third frame stays held.
        for (uint32_t i = 0; i < 3; ++i)
            simulatedBoard::send(c, audioPacket(i, i * 2090));
        simulatedBoard::waitForClose(c);
    });
    ASSERT_EQ(uplink.start(), 0);
    zelRef<trackReader> audio = uplink.createTrackReader(4);
    ASSERT_TRUE(audio);
    const unitRead first = next(*audio);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.payload, audioFrames()[0]);
    const unitRead second = next(*audio);
    EXPECT_EQ(second.payload, audioFrames()[1]);
    // Times count from the first audio stamp, here 0, so the second frame is at 2090.
    EXPECT_EQ(second.compositionTime, 2090u);
    EXPECT_EQ(uplink.stop(), 0);
}

// A unit's duration is the distance to the next stamp of the same stream, so the uplink holds each
// unit until its successor comes. Six video units are sent and five can be read. The stamps are
// chosen to cover a start away from 0, a wrap of the 32-bit clock and a step back.
TEST_F(VeltraBench, DeliversEachUnitOnePacketLateWithItsDuration) {
    board.serve(probeAnswer());
    uplinkImplVeltra uplink(channel(board.address()));
    ASSERT_EQ(uplink.open(), 0);
    board.serve([&](zel::mediaSvc::relaySocket& c) {
        const uint32_t wrap = 0xFFFFFFFFu - 295; // 2^32 - 296: the board's clock wraps next
        simulatedBoard::send(c, videoPacket(0, wrap - 7200, 0x13)); // three debug bytes
        // Audio starts from a different stamp than video. Each stream counts from its own first
        // packet, so this one is expected at time 0 as well.
        simulatedBoard::send(c, audioPacket(0, 1000));
        simulatedBoard::send(c, videoPacket(1, wrap - 3600));
        simulatedBoard::send(c, audioPacket(1, 3000));
        simulatedBoard::send(c, videoPacket(2, wrap));
        simulatedBoard::send(c, videoPacket(3, 200));
        simulatedBoard::send(c, videoPacket(4, 1000));
        simulatedBoard::send(c, videoPacket(5, 500)); // a step back
        simulatedBoard::waitForClose(c);
    });
    ASSERT_EQ(uplink.start(), 0);
    zelRef<trackReader> video = uplink.createTrackReader(3);
    zelRef<trackReader> audio = uplink.createTrackReader(4);
    ASSERT_TRUE(video && audio);

    const unitRead v0 = next(*video);
    ASSERT_EQ(v0.status, 0);
    EXPECT_EQ(v0.payload, videoUnits()[0]); // the debug bytes were skipped
    // The first stamp becomes time 0 although the board's clock stood at 4294967000 - 7200 =
    // 4294959800.
    EXPECT_EQ(v0.compositionTime, 0u);
    EXPECT_EQ(v0.duration, 0u); // a first unit at time 0 gets no duration
    const unitRead v1 = next(*video);
    // The decoding time of this unit is the composition time of the one before it, so it is still
    // 0 while the composition time has moved to 3600.
    EXPECT_EQ(v1.decodingTime, 0u);
    EXPECT_EQ(v1.compositionTime, 3600u);
    EXPECT_EQ(v1.duration, 3600u);
    const unitRead v2 = next(*video);
    EXPECT_EQ(v2.compositionTime, 7200u);
    // The stamp goes from 4294967000 to 200. Subtracted as unsigned 32-bit numbers that is 200 -
    // 4294967000 + 4294967296 = 496, so a wrap needs no special case.
    EXPECT_EQ(v2.duration, 496u); // across the wrap
    const unitRead a0 = next(*audio);
    EXPECT_EQ(a0.payload, audioFrames()[0]);
    EXPECT_EQ(a0.compositionTime, 0u);
    const unitRead v3 = next(*video);
    // The durations add up across the wrap: 7200 + 496 = 7696, and the next unit follows 1000 -
    // 200 = 800 ticks later.
    EXPECT_EQ(v3.compositionTime, 7696u);
    EXPECT_EQ(v3.duration, 800u);
    // A wrap is normal and must not be reported. The space after 200 keeps the text from matching
    // a longer number that begins with the same digits.
    EXPECT_FALSE(log.has("WARNING: uplinkImplVeltra::incrementTimestamp: found incoming=200 "));
    const unitRead v4 = next(*video);
    EXPECT_EQ(v4.compositionTime, 8496u);
    // The step back from 1000 to 500 is computed in the same way and comes out as 4294967296 - 500
    // = 4294966796. The uplink warns about it but delivers the unit with that duration.
    EXPECT_EQ(v4.duration, 4294966796u);
    EXPECT_TRUE(log.has("WARNING: uplinkImplVeltra::incrementTimestamp: found incoming=500 "
                        "last=1000 timeDiff=4294966796\n"));
    EXPECT_TRUE(log.has("WARNING: duration = 4294966796\n"));
    EXPECT_EQ(uplink.stop(), 0);
}

TEST_F(VeltraBench, StopsWhileTheBoardSendsAndEndsBothReaders) {
    board.serve(probeAnswer());
    uplinkImplVeltra uplink(channel(board.address()));
    ASSERT_EQ(uplink.open(), 0);
    std::atomic<bool> stopSending{false};
    board.serve([&](zel::mediaSvc::relaySocket& c) {
        // Sends without a pause, so the uplink is busy with units when stop() comes. The loop ends
        // when a send fails or when the test sets the flag.
        for (uint32_t i = 0; !stopSending; ++i) {
            if (!simulatedBoard::send(c, videoPacket(i % videoUnits().size(), i * 3600)) ||
                !simulatedBoard::send(c, audioPacket(i % audioFrames().size(), i * 2090)))
                break;
        }
    });
    ASSERT_EQ(uplink.start(), 0);
    zelRef<trackReader> video = uplink.createTrackReader(3);
    zelRef<trackReader> audio = uplink.createTrackReader(4);
    // One unit read shows that the stream is flowing, so the stop below meets a working connection
    // and not one still being made.
    EXPECT_EQ(next(*video).status, 0);
    EXPECT_EQ(uplink.stop(), 0);
    stopSending = true;
    // Whatever was queued is dropped: the next read is the end.
    EXPECT_EQ(next(*video).status, 1);
    EXPECT_EQ(next(*audio).status, 1);
}

TEST_F(VeltraBench, ReconnectsOnlyWhenStartedAgainAfterAFailedRead) {
    board.serve(probeAnswer());
    uplinkImplVeltra uplink(channel(board.address()));
    ASSERT_EQ(uplink.open(), 0);
    board.serve([](zel::mediaSvc::relaySocket& c) {
        simulatedBoard::send(c, videoPacket(0, 0));
        // Unit 0 is sound and this packet differs from a valid one only in its stated length, so
        // the failure comes while reading the payload.
        boardPacket huge = videoPacket(1, 3600);
        // 2^31 is 2147483648; the log line below names 16 bytes fewer, 2147483632.
        huge.lengthOverride = int64_t(1) << 31; // no unit is that large
        simulatedBoard::send(c, huge);
        simulatedBoard::waitForClose(c);
    });
    // Taken after the probe, so its connection is already included and each start() should add
    // exactly one.
    const int connectionsBefore = board.connections();
    ASSERT_EQ(uplink.start(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The failure happens on another thread, so the log is polled for up to five seconds. The
    // check after the loop tells a line found from time run out.
    while (!log.has("uplinkImplVeltra: unable to read 2147483632 bytes of video data\n") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.has("uplinkImplVeltra: unable to read 2147483632 bytes of video data\n"));
    // The span in which an uplink that reconnects by itself would show up as another connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(board.connections(), connectionsBefore + 1); // nobody came back by itself
    board.serve([](zel::mediaSvc::relaySocket& c) { simulatedBoard::waitForClose(c); });
    // Started again without a stop() in between: after a failed read that is accepted and gives a
    // new connection.
    ASSERT_EQ(uplink.start(), 0);
    // The board counts a connection once it has taken it from its backlog.
    for (int i = 0; i < 500 && board.connections() < connectionsBefore + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(board.connections(), connectionsBefore + 2);
    EXPECT_EQ(uplink.stop(), 0);
}

TEST_F(VeltraBench, DropsTheUnitsOfAStreamTheChannelHasNoReaderFor) {
    board.serve(probeAnswer());
    uplinkImplVeltra uplink(channel(board.address(), false));
    ASSERT_EQ(uplink.open(), 0);
    EXPECT_EQ(uplink.getChannelType(), uplinkImplLive::channelVideo);
    board.serve([](zel::mediaSvc::relaySocket& c) {
        // Audio is sent both before and between the video units. The uplink has to read these
        // packets to their end and drop them, or it would lose its place in the stream.
        simulatedBoard::send(c, audioPacket(0, 0));
        simulatedBoard::send(c, videoPacket(0, 0));
        simulatedBoard::send(c, audioPacket(1, 2090));
        simulatedBoard::send(c, videoPacket(1, 3600));
        simulatedBoard::waitForClose(c);
    });
    ASSERT_EQ(uplink.start(), 0);
    zelRef<trackReader> video = uplink.createTrackReader(3);
    // Unit 0 goes out when unit 1 arrives, so this read also shows that the audio packet between
    // them was passed over.
    EXPECT_EQ(next(*video).payload, videoUnits()[0]);
    EXPECT_EQ(uplink.stop(), 0);
}

TEST_F(VeltraBench, RecordsWhatTheBoardSendsWhileRecording) {
    // An array and not a pointer to a literal, because mkdtemp() writes the final name over the X
    // characters.
    char folder[] = "/tmp/kemro-board-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    zel::config::params c = channel(board.address());
    // A base name, to which the recorder adds an ending for each stream: the files read below are
    // live.cmv and live.cma.
    c.set("/uplink/writeToDisk/baseFileName", std::string(folder) + "/live");
    board.serve(probeAnswer());
    uplinkImplVeltra uplink(c);
    ASSERT_EQ(uplink.open(), 0);
    // Recording is refused with 1 until start() has been called.
    EXPECT_EQ(uplink.setRecording(true), 1); // not started
    board.serve([&](zel::mediaSvc::relaySocket& s) {
        // The reader thread takes commands between packets: audio keeps it
        // turning until the recording has begun.
        for (bool on = false; !on; uplink.isRecording(on)) {
            // Frame 10 is not among the four frames compared later, so these extra packets cannot
            // be mistaken for them.
            simulatedBoard::send(s, audioPacket(10, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // Even units carry 0x10 in the packet flags and odd ones 0x00. The recorded flags are
            // expected to follow that pattern, with 0x4100 for units 0 and 2 and 0x0100 for units
            // 1 and 3.
            simulatedBoard::send(
                s, videoPacket(i, static_cast<uint32_t>(i * 3600), i % 2 ? 0x00 : 0x10));
            simulatedBoard::send(s, audioPacket(i, static_cast<uint32_t>(i * 2090)));
        }
        simulatedBoard::waitForClose(s);
    });
    ASSERT_EQ(uplink.start(), 0);
    ASSERT_EQ(uplink.setRecording(true), 0);
    zelRef<trackReader> video = uplink.createTrackReader(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(next(*video).status, 0); // the fourth stays held
    // The third frame goes out when the fourth arrives, which is then recorded.
    zelRef<trackReader> audio = uplink.createTrackReader(4);
    // Skips the frames that kept the thread turning and stops at frame 2. That frame is released
    // by the arrival of frame 3, the last packet sent, so the board has nothing left on the way
    // when recording ends. A status other than 0 ends the loop too.
    for (unitRead a = next(*audio); a.status == 0 && a.payload != audioFrames()[2];)
        a = next(*audio);
    // Ended before the files are read, as the check for a complete file needs them finished.
    EXPECT_EQ(uplink.setRecording(false), 0);

    const auto recorded = kemro::test::readZir(std::string(folder) + "/live.cmv");
    ASSERT_TRUE(recorded.complete);
    // One record for the configuration, then the four video units.
    ASSERT_EQ(recorded.records.size(), 5u);
    EXPECT_EQ(recorded.records[0].kind, 128);
    EXPECT_EQ(recorded.records[0].payload, uplink.getVideoConfig());
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& r = recorded.records[i + 1];
        EXPECT_EQ(r.payload, videoUnits()[i]) << i;
        EXPECT_EQ(r.flags, i % 2 ? 0x0100 : 0x4100) << i;
        // Times in the file count from the first unit in ticks of 90 kHz, so the fourth is at 3 *
        // 3600 = 10800.
        EXPECT_EQ(r.compositionTime, i * 3600) << i;
        EXPECT_FLOAT_EQ(r.frameRate, 25.0f);
    }
    // Audio that kept the thread turning may lead the recorded frames.
    const auto sound = kemro::test::readZir(std::string(folder) + "/live.cma");
    // The configuration record and four frames make five; each frame 10 recorded before them adds
    // one more.
    ASSERT_GE(sound.records.size(), 5u);
    EXPECT_EQ(sound.records[0].length, 90u);
    EXPECT_EQ(sound.records[0].kind, 128);
    EXPECT_EQ(sound.records[0].payload, (std::vector<uint8_t>{0x12, 0x08}));
    // Counted from the end, because the number of leading frames varies from run to run. With
    // exactly five records this is 1, the one after the configuration.
    const std::size_t first = sound.records.size() - 4;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(sound.records[first + i].payload, audioFrames()[i]) << i;
    EXPECT_EQ(uplink.stop(), 0);
    std::system((std::string("rm -rf ") + folder).c_str());
}

} // namespace
