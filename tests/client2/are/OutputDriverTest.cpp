#include "support/AudioComposerDouble.h"
#include "support/AudioTestSupport.h"

#include "client2/are/zelARECounters.h"
#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelAREOutputDriver.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "client2/are/zelAudioRenderingEngine.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelClock.h"
#include "runtime/zelRef.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Allocations are counted by replacing this test program's global allocation functions; they
// count only on a thread that switched counting on.
namespace {

thread_local bool countingAllocations = false;
std::atomic<long> allocationsCounted{0};

void* allocate(std::size_t size) {
    if (countingAllocations)
        allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A device whose play cursor moves only when the test takes bytes through the driver's callback.
class HandDevice : public zelAREOutputDevice {
public:
    explicit HandDevice(zelUInt32 held) : m_held(held) {}
    int open(const zelAREFormat&, Fill, void*) override { return openResult; }
    void close() override {}
    zelUInt32 getHeldBytes() const override { return m_held; }
    const char* getError() const override { return "no device"; }
    bool raiseThreadPriority() override { return false; }
    int openResult = 0;

private:
    zelUInt32 m_held;
};

// Writes one value into every voice it is given; counts its renders.
class SteadySource : public zelARESound {
public:
    explicit SteadySource(zelInt16 value) : zelARESound(nullptr, nullptr), m_value(value) {}
    zelUInt32 render(zelUInt64, zelUInt32 frames, zelUInt32 count, const zelUInt32*,
                     const zelUInt32*, zelUInt8* const* buffers) override {
        ++renders;
        for (zelUInt32 j = 0; j < count; ++j) {
            for (zelUInt32 s = 0; buffers[j] != nullptr && s < frames * 2; ++s) {
                buffers[j][2 * s] = zelUInt8(zelUInt16(m_value) & 0xFF);
                buffers[j][2 * s + 1] = zelUInt8(zelUInt16(m_value) >> 8);
            }
        }
        return frames;
    }
    std::atomic<int> renders{0}; // read by the test while the driver's thread renders

private:
    zelInt16 m_value;
};

std::vector<std::string> traces;
void keepTrace(const char* line) {
    traces.emplace_back(line);
}

class OutputDriver : public ::testing::Test {
protected:
    void open(zelUInt32 heldBytes, zelUInt32 latencyMs, zelAREFormat format = {48000, 16, 2}) {
        clockInit();
        auto device = std::make_unique<HandDevice>(heldBytes);
        driver = std::make_unique<zelAREOutputDriver>(std::move(device));
        // Only the thread-free steps: the test is the device and the clock of passes. A test
        // that takes nothing while the driver stops has it close at once, without waiting for
        // blocks that never come.
        driver->setSource(&source);
        driver->setCloseFadeWait(0);
        startFormat = format;
        latency = latencyMs;
        ASSERT_EQ(startWithoutThread(), 0);
    }
    int startWithoutThread() {
        // start() would run a thread; the same initialisation runs here on the test's thread.
        driver->configure(&startFormat, latency, nullptr);
        return driver->initialise();
    }
    // The left sample of a frame of what was played.
    zelInt16 frameAt(size_t frame) const {
        return zelInt16(zelUInt16(played[4 * frame] | played[4 * frame + 1] << 8));
    }
    void play(zelUInt32 bytes) {
        std::vector<zelUInt8> out(bytes);
        driver->fill(out.data(), bytes);
        played.insert(played.end(), out.begin(), out.end());
    }
    void SetUp() override {
        traces.clear();
        previousHook = zel::are::setDebugTraceHook(&keepTrace);
    }
    void TearDown() override { zel::are::setDebugTraceHook(previousHook); }

    SteadySource source{1000};
    std::unique_ptr<zelAREOutputDriver> driver;
    zelAREFormat startFormat;
    zelUInt32 latency = 0;
    std::vector<zelUInt8> played;
    zel::are::DebugTraceHook previousHook = nullptr;
};

TEST_F(OutputDriver, DoesNothingWhileStopped) {
    open(4096, 0);
    driver->stop();
    EXPECT_TRUE(driver->pass());
    EXPECT_TRUE(driver->pass());
    EXPECT_EQ(source.renders.load(), 0);
    EXPECT_EQ(driver->getBytesWritten(), 0);
    EXPECT_EQ(driver->getStatistics().passes, 2u);
    EXPECT_EQ(driver->getStatistics().resyncs, 0u);
}

TEST_F(OutputDriver, FillsTheLatencyAheadAndPlaysWhatWasRenderedThenSilence) {
    open(4096, 0);
    ASSERT_TRUE(driver->pass());
    EXPECT_EQ(driver->getStatistics().resyncs, 1u);
    EXPECT_EQ(driver->getBytesWritten(), zelInt64(driver->getLatencyBytes()));
    EXPECT_EQ(driver->getQueuedBytes(), driver->getLatencyBytes());
    EXPECT_EQ(source.renders.load(), 1);
    // The source's frames from the first on, the queue's last 5 ms fading out (its last frame at
    // 1/241), then silence where nothing was rendered.
    play(driver->getLatencyBytes() + 8);
    const size_t queuedFrames = driver->getLatencyBytes() / 4;
    EXPECT_EQ(frameAt(0), 1000);
    EXPECT_EQ(frameAt(queuedFrames - 241), 1000);
    EXPECT_EQ(frameAt(queuedFrames - 240), std::lround(1000 * 240 / 241.0));
    EXPECT_EQ(frameAt(queuedFrames - 1), std::lround(1000 / 241.0));
    EXPECT_EQ(frameAt(queuedFrames), 0);
    EXPECT_EQ(driver->getStatistics().starvations, 1u);
    EXPECT_EQ(driver->getStatistics().starvationBytes, 8u);
}

// The device's own silence before and after the logged blocks is no part of them: the first
// logged block with sound, kept whole with its frame, is what the written sound is lined up by.
TEST_F(OutputDriver, KeepsTheFirstBlockWithSoundItGaveTheDeviceWhileTheLogIsOn) {
    zel::are::setDeviceLog(true);
    open(4096, 0);
    play(1920); // nothing rendered yet: silence
    zelUInt64 frame = 0;
    std::vector<zelUInt8> kept;
    EXPECT_FALSE(zel::are::deviceSound(frame, kept));
    ASSERT_TRUE(driver->pass());
    play(1920);
    play(1920);
    ASSERT_TRUE(zel::are::deviceSound(frame, kept));
    EXPECT_EQ(frame, 480u) << "the second block, the first with sound";
    EXPECT_EQ(kept, std::vector<zelUInt8>(played.begin() + 1920, played.begin() + 3840));
    zel::are::setDeviceLog(true);
    EXPECT_FALSE(zel::are::deviceSound(frame, kept)) << "a new log forgets it";
    zel::are::setDeviceLog(false);
    play(1920);
    EXPECT_FALSE(zel::are::deviceSound(frame, kept)) << "kept only while the log is on";
}

TEST_F(OutputDriver, PlaysSilenceWhenStarvedAndGoesOnWhereTheSoundStopped) {
    zel::are::resetRunCounters();
    open(4096, 0);
    ASSERT_TRUE(driver->pass());
    // The device plays far past what was written before the next pass: one starvation, heard as
    // silence, never as the ring's old sound.
    for (int i = 0; i < 20; ++i)
        play(4096);
    for (size_t i = driver->getLatencyBytes(); i < played.size(); ++i)
        ASSERT_EQ(played[i], 0) << i;
    EXPECT_EQ(driver->getStatistics().starvations, 1u);
    EXPECT_FALSE(traces.empty());
    EXPECT_NE(traces.back().find("Buffer startvation by ["), std::string::npos);
    ASSERT_TRUE(driver->pass());
    // Nothing rendered was skipped: the stream goes on from the latency's end.
    EXPECT_EQ(driver->getPlayTime(), zelInt64(driver->getLatencyBytes()));
    EXPECT_EQ(driver->getBytesWritten() - driver->getPlayTime(), zelInt64(driver->getLatencyBytes()));
    // It comes back fading in over 5 ms.
    const size_t resumedAt = played.size() / 4;
    play(241 * 4);
    EXPECT_EQ(frameAt(resumedAt), std::lround(1000 / 240.0));
    EXPECT_EQ(frameAt(resumedAt + 239), 1000);
    EXPECT_EQ(frameAt(resumedAt + 240), 1000);
    EXPECT_EQ(driver->getStatistics().starvations, 1u);
    // The silence between the two sounds is one gap of the run, with its length.
    const zel::are::RunCounters counters = zel::are::runCounters();
    EXPECT_EQ(counters.starved, 1u);
    EXPECT_EQ(counters.starvedUs, zelUInt64(20 * 1024 - driver->getLatencyBytes() / 4) * 1000000 / 48000);
}

TEST_F(OutputDriver, TellsTheDeviceFrameEachStreamOffsetWentOutAtAcrossAStarvation) {
    open(4096, 0);
    ASSERT_TRUE(driver->pass());
    const zelInt64 latencyFrames = zelInt64(driver->getLatencyBytes() / 4);
    play(4000);
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(0), 0);
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(999), 999);
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(1000), -1); // not yet gone
    // The rest of the queue, then 1000 frames of silence: the stream goes on 1000 frames later.
    play(driver->getLatencyBytes());
    ASSERT_EQ(driver->getStatistics().starvations, 1u);
    ASSERT_TRUE(driver->pass());
    play(400);
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(latencyFrames - 1), latencyFrames - 1);
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(latencyFrames), latencyFrames + 1000);
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(latencyFrames + 99), latencyFrames + 1099);
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(latencyFrames + 100), -1);
}

TEST_F(OutputDriver, TheDeviceCallbackAllocatesNothingHoweverOftenTheStreamIsPlacedAnew) {
    zel::are::setDebugTraceHook(nullptr); // the test's own hook keeps its lines in a vector
    open(4096, 10);
    const zelUInt32 latencyBytes = driver->getLatencyBytes();
    const zelInt64 latencyFrames = zelInt64(latencyBytes / 4);
    ASSERT_GT(latencyFrames, 0);
    std::vector<zelUInt8> block(latencyBytes + 4);

    // The counter sees allocations at all (a sanitizer's own allocator would hide them).
    allocationsCounted.store(0);
    countingAllocations = true;
    auto* probe = new std::vector<int>(3);
    countingAllocations = false;
    delete probe;
    ASSERT_GE(allocationsCounted.load(), 1);

    // Every block plays all that is queued and one frame of silence: the stream's next frames go
    // to the device one frame later each time, a new placement per block, more of them than the
    // record keeps.
    constexpr int blocks = 5000;
    allocationsCounted.store(0);
    for (int i = 0; i < blocks; ++i) {
        ASSERT_TRUE(driver->pass());
        ASSERT_EQ(driver->getQueuedBytes(), latencyBytes);
        countingAllocations = true;
        driver->fill(block.data(), zelUInt32(block.size()));
        countingAllocations = false;
    }
    EXPECT_EQ(allocationsCounted.load(), 0);
    // The record still places the latest blocks (block i's frames went out i frames late); its
    // oldest half went when it was full, the first block's with it.
    for (const zelInt64 i : {zelInt64(blocks - 1), zelInt64(blocks - 100)}) {
        EXPECT_EQ(driver->deviceFrameOfStreamOffset(i * latencyFrames), i * (latencyFrames + 1))
            << i;
        EXPECT_EQ(driver->deviceFrameOfStreamOffset(i * latencyFrames + latencyFrames - 1),
                  i * (latencyFrames + 1) + latencyFrames - 1)
            << i;
    }
    EXPECT_EQ(driver->deviceFrameOfStreamOffset(0), -1);
}

// Numbers its frames by their stream offset, so that a gap or a repeat shows.
class CountingSource : public zelARESound {
public:
    CountingSource() : zelARESound(nullptr, nullptr) {}
    zelUInt32 render(zelUInt64 position, zelUInt32 frames, zelUInt32 count, const zelUInt32*,
                     const zelUInt32*, zelUInt8* const* buffers) override {
        for (zelUInt32 j = 0; j < count; ++j) {
            for (zelUInt32 f = 0; buffers[j] != nullptr && f < frames; ++f) {
                const zelUInt16 value = zelUInt16(position + f);
                for (int c = 0; c < 2; ++c) {
                    buffers[j][4 * f + 2 * c] = zelUInt8(value & 0xFF);
                    buffers[j][4 * f + 2 * c + 1] = zelUInt8(value >> 8);
                }
            }
        }
        return frames;
    }
};

TEST_F(OutputDriver, PlaysEveryRenderedFrameOnceAndInOrderWhateverTheBlockSizes) {
    open(4096, 0);
    CountingSource counting;
    driver->setSource(&counting);
    const zelUInt32 blocks[] = {1920, 4, 7680, 400, 12, 3840, 19200, 1920};
    for (zelUInt32 block : blocks) {
        ASSERT_TRUE(driver->pass());
        // Short of the queue's last 5 ms, which fade out when a block takes them.
        play(std::min(block, driver->getQueuedBytes() - 241 * 4));
    }
    ASSERT_GT(played.size(), 19200u);
    for (size_t f = 0; f < played.size() / 4; ++f)
        ASSERT_EQ(zelUInt16(played[4 * f] | played[4 * f + 1] << 8), zelUInt16(f)) << f;
    EXPECT_EQ(driver->getStatistics().starvations, 0u);
}

TEST_F(OutputDriver, FadesOutAtAPauseAndGoesOnFadingInAtTheResumeWithoutSkippingAFrame) {
    open(4096, 0);
    CountingSource counting;
    driver->setSource(&counting);
    ASSERT_TRUE(driver->pass());
    play(240 * 4);
    driver->pause();
    // The pause's first block: 5 ms (240 frames) fading out, then silence.
    play(1024 * 4);
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(240 + k), zelInt16(std::lround((240 + k) * (1.0f - (k + 1) / 240.0f)))) << k;
    for (size_t f = 480; f < played.size() / 4; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
    const zelInt64 written = driver->getBytesWritten();
    ASSERT_TRUE(driver->pass());
    play(1024 * 4);
    EXPECT_EQ(driver->getBytesWritten(), written) << "nothing is rendered while paused";
    EXPECT_EQ(driver->getStatistics().starvations, 0u);

    driver->resume();
    const size_t resumedAt = played.size() / 4;
    play(1024 * 4);
    // The frame after the fade out comes first, fading in, and every frame after it in order.
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(resumedAt + k), zelInt16(std::lround((480 + k) * ((k + 1) / 240.0f)))) << k;
    for (zelUInt32 f = 240; f < 1024; ++f)
        ASSERT_EQ(frameAt(resumedAt + f), zelInt16(480 + f)) << f;
}

// A counting source whose stream the test pauses, stops or plays.
class StreamSource : public CountingSource {
public:
    void collectStates(zelAREStreamStates& states) const override {
        states.playing = states.playing || state == playing;
        states.paused = states.paused || state == paused;
        states.halted = states.halted || state == halted;
        states.stateAt = std::max(states.stateAt, at);
        states.cuts += cuts;
    }
    enum { playing, paused, halted } state = playing;
    zelInt64 at = 0;    // the engine time a timed pause or play takes hold at
    zelUInt64 cuts = 0; // stops and seeks so far
};

TEST_F(OutputDriver, HoldsTheQueueWhileItsStreamsArePausedAndGoesOnWhereItStopped) {
    open(4096, 0);
    StreamSource stream;
    driver->setSource(&stream);
    ASSERT_TRUE(driver->pass());
    play(240 * 4);
    stream.state = StreamSource::paused;
    ASSERT_TRUE(driver->pass());
    play(1024 * 4);
    // One fade of the queue at the pass that found the streams paused, then silence; nothing
    // rendered meanwhile.
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(240 + k), zelInt16(std::lround((240 + k) * (1.0f - (k + 1) / 240.0f)))) << k;
    for (size_t f = 480; f < played.size() / 4; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
    const zelInt64 written = driver->getBytesWritten();
    ASSERT_TRUE(driver->pass());
    EXPECT_EQ(driver->getBytesWritten(), written);

    stream.state = StreamSource::playing;
    ASSERT_TRUE(driver->pass());
    const size_t resumedAt = played.size() / 4;
    play(1024 * 4);
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(resumedAt + k), zelInt16(std::lround((480 + k) * ((k + 1) / 240.0f)))) << k;
    for (zelUInt32 f = 240; f < 1024; ++f)
        ASSERT_EQ(frameAt(resumedAt + f), zelInt16(480 + f)) << f;
    EXPECT_EQ(driver->getStatistics().starvations, 0u);
}

TEST_F(OutputDriver, PausesAndPlaysAtTheFramesOfTheirTimesWithoutSkippingAFrame) {
    open(4096, 0);
    StreamSource stream;
    driver->setSource(&stream);
    ASSERT_TRUE(driver->pass());
    // The device takes 10 ms blocks (480 frames); the first frame of the first at 1000 ms.
    double now = 1000.0;
    const auto block = [&] {
        std::vector<zelUInt8> out(480 * 4);
        driver->fillAt(out.data(), zelUInt32(out.size()), now);
        played.insert(played.end(), out.begin(), out.end());
        now += 10.0;
    };
    block();
    // Paused for 1025 ms, known 15 ms ahead: the sound plays on to one fade before, and is
    // silent from the frame of 1025 ms (frame 1200).
    stream.state = StreamSource::paused;
    stream.at = 1025;
    ASSERT_TRUE(driver->pass());
    const zelInt64 written = driver->getBytesWritten();
    for (int i = 0; i < 3; ++i)
        block();
    for (zelUInt32 f = 0; f < 960; ++f)
        ASSERT_EQ(frameAt(f), zelInt16(f)) << f;
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(960 + k), zelInt16(std::lround((960 + k) * (1.0f - (k + 1) / 240.0f))))
            << k;
    for (size_t f = 1200; f < played.size() / 4; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
    ASSERT_TRUE(driver->pass());
    EXPECT_EQ(driver->getBytesWritten(), written) << "nothing is rendered while paused";
    EXPECT_EQ(driver->getOrigin(), 1000);

    // Played for 1055 ms, known ahead: silence up to its frame (5 ms into the block of 1050 ms),
    // then the frame after the fade out, fading in, and every frame after it in order. The
    // origin moves on by the 30 ms between the two times, whatever the clock said meanwhile.
    stream.state = StreamSource::playing;
    stream.at = 1055;
    ASSERT_TRUE(driver->pass());
    EXPECT_EQ(driver->getOrigin(), 1030);
    const size_t resumedAt = 1920 + 720;
    for (int i = 0; i < 3; ++i)
        block();
    for (size_t f = 1200; f < resumedAt; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(resumedAt + k), zelInt16(std::lround((1200 + k) * ((k + 1) / 240.0f))))
            << k;
    for (size_t f = resumedAt + 240; f < played.size() / 4; ++f)
        ASSERT_EQ(frameAt(f), zelInt16(1200 + f - resumedAt)) << f;
    EXPECT_EQ(driver->getOrigin(), 1030);
    EXPECT_EQ(driver->getStatistics().starvations, 0u);
}

TEST_F(OutputDriver, HoldsAtAPausesTimeAheadOfItsStreamsAndLetsGoOfOneTheyNeverFollow) {
    open(4096, 0);
    StreamSource stream;
    driver->setSource(&stream);
    ASSERT_TRUE(driver->pass());
    double now = 1000.0;
    const auto block = [&] {
        std::vector<zelUInt8> out(480 * 4);
        driver->fillAt(out.data(), zelUInt32(out.size()), now);
        played.insert(played.end(), out.begin(), out.end());
        now += 10.0;
    };
    // Told of a pause at 1015 ms while the streams still play: silence from frame 720 on; the
    // streams' own pause coming later changes nothing.
    driver->expectPause(1015);
    ASSERT_TRUE(driver->pass());
    block();
    block();
    stream.state = StreamSource::paused;
    ASSERT_TRUE(driver->pass());
    block();
    for (zelUInt32 f = 0; f < 480; ++f)
        ASSERT_EQ(frameAt(f), zelInt16(f)) << f;
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(480 + k), zelInt16(std::lround((480 + k) * (1.0f - (k + 1) / 240.0f))))
            << k;
    for (size_t f = 720; f < played.size() / 4; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
    // Told of the play at 1045 ms before the streams play: the held sound comes back at its
    // frame (240 into the block of 1040 ms) and goes on from the frame after the fade.
    driver->expectPlay(1045);
    ASSERT_TRUE(driver->pass());
    block();
    block();
    for (zelUInt32 f = 1440; f < 2160; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(2160 + k), zelInt16(std::lround((720 + k) * ((k + 1) / 240.0f)))) << k;
    EXPECT_EQ(driver->getOrigin(), 1030);

    // A pause the streams never follow: held at its time, let go a second after it.
    StreamSource other;
    open(4096, 0);
    driver->setSource(&other);
    ASSERT_TRUE(driver->pass());
    double at = 0.0;
    clockNowMsDouble(at);
    driver->expectPause(zelInt64(at) - 1000);
    ASSERT_TRUE(driver->pass());
    played.clear();
    play(480 * 4);
    for (zelUInt32 f = 0; f < 480; ++f)
        ASSERT_EQ(frameAt(f), zelInt16(f)) << "the streams play on, and so does the output " << f;
}

TEST_F(OutputDriver, TakesUpAPauseAndAPlayToldLongBeforeAndHoldsExactlyBetweenThem) {
    // A pause and a play told together long before their times (a run's whole schedule): the
    // device's blocks take each up a latency (100 ms) before its time, the queue goes on filling
    // up to the pause, silence starts at the pause's frame and the sound comes back at the
    // play's, the origin moved on by exactly the time between them. Told only once its time had
    // passed (a busy machine kept the teller from its processor), the output held from then on
    // while the streams counted the pause from its time: a hole after the play.
    open(4096, 0);
    StreamSource stream;
    driver->setSource(&stream);
    ASSERT_TRUE(driver->pass());
    double base = 0.0;
    clockNowMsDouble(base);
    const zelInt64 pauseAt = zelInt64(base) + 5000;
    const zelInt64 playAt = pauseAt + 300;
    driver->expectPause(pauseAt);
    driver->expectPlay(playAt);
    double now = double(pauseAt) - 110.0;
    const auto block = [&] {
        std::vector<zelUInt8> out(480 * 4);
        driver->fillAt(out.data(), zelUInt32(out.size()), now);
        played.insert(played.end(), out.begin(), out.end());
        now += 10.0;
        ASSERT_TRUE(driver->pass());
    };
    block();
    EXPECT_FALSE(driver->isHeld()) << "taken up more than a latency before its time";
    const zelInt64 written = driver->getBytesWritten();
    block();
    EXPECT_TRUE(driver->isHeld());
    // Until its fade begins the queue fills as it plays: nothing runs dry before the pause.
    EXPECT_EQ(driver->getBytesWritten(), written + 480 * 4);
    while (now < double(playAt) + 20.0)
        block();
    const zelUInt32 pauseFrame = 11 * 480;
    const zelUInt32 playFrame = 41 * 480;
    for (zelUInt32 f = 0; f < pauseFrame - 240; ++f)
        ASSERT_EQ(frameAt(f), zelInt16(f)) << f;
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(pauseFrame - 240 + k),
                  zelInt16(std::lround((pauseFrame - 240 + k) * (1.0f - (k + 1) / 240.0f))))
            << k;
    for (zelUInt32 f = pauseFrame; f < playFrame; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(playFrame + k),
                  zelInt16(std::lround((pauseFrame + k) * ((k + 1) / 240.0f))))
            << k;
    for (size_t f = playFrame + 240; f < played.size() / 4; ++f)
        ASSERT_EQ(frameAt(f), zelInt16(pauseFrame + f - playFrame)) << f;
    EXPECT_EQ(driver->getOrigin(), pauseAt - 110 + (playAt - pauseAt));
    EXPECT_EQ(driver->getStatistics().starvations, 0u);
    // The streams' own pause, timed at the pause's time, comes only now: it was held already,
    // and the sound plays on.
    stream.state = StreamSource::paused;
    stream.at = pauseAt;
    ASSERT_TRUE(driver->pass());
    EXPECT_FALSE(driver->isHeld());
    const size_t from = played.size() / 4;
    block();
    for (zelUInt32 f = 0; f < 480; ++f)
        ASSERT_EQ(frameAt(from + f), zelInt16(pauseFrame + from + f - playFrame)) << f;
}

TEST_F(OutputDriver, CutsAtASeeksTimeAheadOfItsStreamsAndPlaysNoneOfTheOldSoundAfterIt) {
    // The output sees the streams seeking at a pass, or only that a seek came and went between
    // two passes (its count moved on).
    for (const bool seenSeeking : {true, false}) {
        SCOPED_TRACE(seenSeeking ? "seen seeking" : "seen only by its count");
        open(4096, 0);
        played.clear();
        StreamSource stream;
        driver->setSource(&stream);
        ASSERT_TRUE(driver->pass());
        double now = 1000.0;
        const auto block = [&] {
            std::vector<zelUInt8> out(480 * 4);
            driver->fillAt(out.data(), zelUInt32(out.size()), now);
            played.insert(played.end(), out.begin(), out.end());
            now += 10.0;
        };
        // Told of a seek at 1015 ms while the streams still play: the sound fades out to silence
        // at frame 720, and stays silent while the streams' seek is on its way.
        driver->expectCut(1015);
        ASSERT_TRUE(driver->pass());
        for (int i = 0; i < 3; ++i)
            block();
        ASSERT_TRUE(driver->pass());
        block();
        for (zelUInt32 f = 0; f < 480; ++f)
            ASSERT_EQ(frameAt(f), zelInt16(f)) << f;
        for (zelUInt32 k = 0; k < 240; ++k)
            ASSERT_EQ(frameAt(480 + k),
                      zelInt16(std::lround((480 + k) * (1.0f - (k + 1) / 240.0f))))
                << k;
        for (size_t f = 720; f < played.size() / 4; ++f)
            ASSERT_EQ(frameAt(f), 0) << f;
        // The streams seek: what the queue held after the cut never plays; what they render now
        // comes at the next block, fading in.
        if (seenSeeking)
            stream.state = StreamSource::halted;
        ++stream.cuts;
        const zelInt64 next = driver->getBytesWritten() / 4;
        ASSERT_TRUE(driver->pass());
        EXPECT_EQ(zelInt64(driver->getQueuedBytes() / 4), driver->getBytesWritten() / 4 - next);
        const size_t againAt = played.size() / 4;
        block();
        block();
        for (zelUInt32 k = 0; k < 240; ++k)
            ASSERT_EQ(frameAt(againAt + k), zelInt16(std::lround((next + k) * ((k + 1) / 240.0f))))
                << k;
        for (zelUInt32 f = 240; f < 960; ++f)
            ASSERT_EQ(frameAt(againAt + f), zelInt16(next + f)) << f;
    }

    // A cut the streams never follow: held at its time, let go a second after it.
    StreamSource other;
    open(4096, 0);
    driver->setSource(&other);
    ASSERT_TRUE(driver->pass());
    double at = 0.0;
    clockNowMsDouble(at);
    driver->expectCut(zelInt64(at) - 1000);
    ASSERT_TRUE(driver->pass());
    played.clear();
    play(480 * 4);
    for (zelUInt32 f = 0; f < 480; ++f)
        ASSERT_EQ(frameAt(f), zelInt16(f)) << "the streams play on, and so does the output " << f;
}

TEST_F(OutputDriver, FadesAPauseThatCameLateAtOnce) {
    open(4096, 0);
    StreamSource stream;
    driver->setSource(&stream);
    ASSERT_TRUE(driver->pass());
    std::vector<zelUInt8> out(480 * 4);
    driver->fillAt(out.data(), zelUInt32(out.size()), 1000.0);
    played.insert(played.end(), out.begin(), out.end());
    // A pause due at 1005 ms that the output learns of at 1010 ms: the next block fades out.
    stream.state = StreamSource::paused;
    stream.at = 1005;
    ASSERT_TRUE(driver->pass());
    driver->fillAt(out.data(), zelUInt32(out.size()), 1010.0);
    played.insert(played.end(), out.begin(), out.end());
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(480 + k), zelInt16(std::lround((480 + k) * (1.0f - (k + 1) / 240.0f))))
            << k;
    for (size_t f = 720; f < 960; ++f)
        ASSERT_EQ(frameAt(f), 0) << f;
}

TEST_F(OutputDriver, FadesOutAndLetsTheQueueGoWhenItsStreamsStopOrSeek) {
    open(4096, 0);
    StreamSource stream;
    driver->setSource(&stream);
    ASSERT_TRUE(driver->pass());
    play(240 * 4);
    const zelInt64 origin = driver->getOrigin();
    const zelUInt32 queuedFrames = driver->getQueuedBytes() / 4;
    ASSERT_GT(queuedFrames, 480u);
    stream.state = StreamSource::halted;
    ASSERT_TRUE(driver->pass());
    play(1024 * 4);
    for (zelUInt32 k = 0; k < 240; ++k)
        ASSERT_EQ(frameAt(240 + k), zelInt16(std::lround((240 + k) * (1.0f - (k + 1) / 240.0f)))) << k;
    EXPECT_EQ(driver->getQueuedBytes(), 0u) << "what was queued after the fade never plays";
    // The offsets let go come as much sooner: the origin moves back by their length (and by
    // what the callback's own reading of the device moved it, less than the fade it played).
    const double droppedMs = double(queuedFrames - 240) * 1000.0 / 48000.0;
    const double moved = double(origin - driver->getOrigin());
    EXPECT_GE(moved, droppedMs - 1.0);
    EXPECT_LE(moved, droppedMs + 6.0);

    // The stream plays again: what it renders now comes at once, at the next offset.
    stream.state = StreamSource::playing;
    ASSERT_TRUE(driver->pass());
    const size_t againAt = played.size() / 4;
    const zelInt64 next = driver->getBytesWritten() / 4 - driver->getQueuedBytes() / 4;
    play(480 * 4);
    for (zelUInt32 f = 0; f < 480; ++f)
        ASSERT_EQ(frameAt(againAt + f), zelInt16(next + f)) << f;
}

// A 200 Hz sine at -12 dBFS that goes on from where it stopped, at its peak where the first pass
// ends (a cut there is as loud as it gets): its own steps stay near -75 dBFS. Told to, it has nothing for a pass (its next unit is late), and asks the output to fade
// what it queued of it as a source does, or not; after such a pass it fades in as a source does.
class SineSource : public zelARESound {
public:
    SineSource() : zelARESound(nullptr, nullptr) {}
    zelUInt32 render(zelUInt64, zelUInt32 frames, zelUInt32 count, const zelUInt32*,
                     const zelUInt32*, zelUInt8* const* buffers) override {
        if (missing) {
            missing = false;
            if (askFade && driver != nullptr)
                driver->fadeOutBeforeWindow(0, 240);
            fadeIn = 240;
            return 0;
        }
        for (zelUInt32 f = 0; f < frames; ++f, ++m_next) {
            float value = 8192.0f * std::cos(2.0f * float(M_PI) * 200.0f * float(m_next) / 48000.0f);
            if (fadeIn != 0)
                value *= float(241 - fadeIn--) / 240.0f;
            for (zelUInt32 j = 0; j < count; ++j) {
                for (int c = 0; buffers[j] != nullptr && c < 2; ++c)
                    zel::are::storeAt(buffers[j] + 4 * f + 2 * c, zelInt16(std::lround(value)));
            }
        }
        return frames;
    }
    zelAREDriver* driver = nullptr;
    bool missing = false;
    bool askFade = true;

private:
    zelUInt64 m_next = 0;
    zelUInt32 fadeIn = 0;
};

// The largest step of the left channel: a sample's distance from the line through the two
// before it, in dB of full scale.
double largestStepDb(const std::vector<zelUInt8>& played) {
    double largest = 0.0;
    const auto at = [&played](size_t frame) {
        return double(zelInt16(zelUInt16(played[4 * frame] | played[4 * frame + 1] << 8))) / 32768.0;
    };
    for (size_t f = 2; f < played.size() / 4; ++f)
        largest = std::max(largest, std::fabs(at(f) - 2.0 * at(f - 1) + at(f - 2)));
    return 20.0 * std::log10(largest + 1e-12);
}

TEST_F(OutputDriver, FadesBothEdgesOfAStarvationAndOfASourcesMissingUnitAndCountsTheGap) {
    struct Case {
        const char* what;
        bool starve;       // the device plays past the queue before the next pass
        bool askFade;      // the source asks for its queued sound to fade (as sources do)
        double stepAtMost; // dBFS
    };
    const Case cases[] = {
        {"starved", true, true, -50.0},
        {"a unit missing", false, true, -50.0},
        // The measure sees a hard cut: without the fade the step is the sine's level.
        {"a unit missing, no fade asked", false, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zel::are::resetRunCounters();
        open(4096, 0);
        played.clear();
        SineSource sine;
        sine.driver = driver.get();
        sine.askFade = c.askFade;
        driver->setSource(&sine);
        ASSERT_TRUE(driver->pass());
        for (int i = 0; i < 8; ++i)
            play(480 * 4);
        zelUInt64 silentFrames = 0;
        if (c.starve) {
            // The 960 frames queued, then 2880 of silence.
            for (int i = 0; i < 8; ++i)
                play(480 * 4);
            silentFrames = 8 * 480 - 960;
        } else {
            // The pass that renders after the queued sound finds no unit: its window is silent.
            sine.missing = true;
            ASSERT_TRUE(driver->pass());
            silentFrames = driver->getQueuedBytes() / 4 - 960;
            for (int i = 0; i < 8; ++i)
                play(480 * 4);
        }
        ASSERT_TRUE(driver->pass());
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(driver->pass());
            play(480 * 4);
        }
        const double step = largestStepDb(played);
        if (c.stepAtMost < 0.0) {
            EXPECT_LT(step, c.stepAtMost);
        } else {
            EXPECT_GT(step, -30.0);
        }
        // A starvation between two stretches of sound is the output's gap; the missing unit's
        // silence is the source's to count (SourceTest), not the output's.
        const zel::are::RunCounters counters = zel::are::runCounters();
        EXPECT_EQ(counters.starved, c.starve ? 1u : 0u);
        EXPECT_EQ(counters.starvedUs, c.starve ? silentFrames * 1000000 / 48000 : 0u);
        EXPECT_GT(silentFrames, 0u);
    }
}

TEST_F(OutputDriver, FadesTheQueueOutBeforeItClosesWhileTheDeviceTakesIt) {
    // A run that ends closes the output mid-sound: the device takes blocks until the close. With
    // the wait, the blocks it takes during the close fade the queue out; without it, the close
    // cuts the sine where the last block ended.
    struct Case {
        const char* what;
        int waitMs;
        bool faded;
    };
    const Case cases[] = {
        {"waits for the fade", 10000, true},
        {"closes at once", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(4096, 0);
        played.clear();
        SineSource sine;
        driver->setSource(&sine);
        driver->setCloseFadeWait(c.waitMs);
        ASSERT_TRUE(driver->pass());
        for (int i = 0; i < 2; ++i)
            play(480 * 4);
        ASSERT_GT(driver->getQueuedBytes(), 960u * 4);
        std::atomic<bool> stopped{false};
        std::thread closing([&] {
            driver->stop();
            stopped.store(true);
        });
        // The device's callbacks go on, in blocks of 1 ms, until the close has ended. They leave
        // 10 ms queued until the queue is held (a queue played to its end fades out by itself).
        while (!stopped.load()) {
            if (driver->getQueuedBytes() > 480u * 4 || driver->isHeld())
                play(48 * 4);
            else
                std::this_thread::yield();
        }
        closing.join();
        play(480 * 4);
        const double step = largestStepDb(played);
        if (c.faded)
            EXPECT_LT(step, -50.0);
        else
            EXPECT_GT(step, -30.0);
        EXPECT_EQ(driver->getQueuedBytes(), 0u);
        driver->setSource(&source);
    }
}

TEST_F(OutputDriver, KeepsItsTimelineWhenASourceReportsItselfOff) {
    open(4096, 0);
    driver->pass();
    const zelInt64 origin = driver->getOrigin();
    EXPECT_EQ(driver->timeToStreamOffset(origin), 0);
    EXPECT_EQ(driver->timeToStreamOffset(origin + 1000), 48000);
    EXPECT_EQ(driver->timeToStreamOffset(origin - 1), 0);
    const zelInt64 written = driver->getBytesWritten();
    for (zelInt64 actual : {1200, 800, 1201, 799, 100000}) {
        driver->onSourceTiming({nullptr, 1000, actual});
        driver->pass();
        EXPECT_EQ(driver->getStatistics().resyncs, 1u) << actual;
        EXPECT_EQ(driver->getBytesWritten(), written) << "what is queued stays queued";
    }
}

TEST_F(OutputDriver, MovesItsOriginWithADeviceThatFellBehind) {
    open(4096, 0);
    driver->pass();
    play(4096);
    const zelInt64 before = driver->getOrigin();
    // The device takes nothing for a tenth of a second: the stream's next frame plays that much
    // later than the engine clock promised, and the timeline follows it.
    sleepMs(100);
    play(4096);
    EXPECT_GE(driver->getOrigin() - before, 100 - 1024 * 1000 / 48000 - 10);
    const zelInt64 origin = driver->getOrigin();
    EXPECT_EQ(driver->timeToStreamOffset(origin + 1000), 48000);
}

TEST_F(OutputDriver, SchedulesAFormatChangeOnlyForAnotherFormat) {
    open(4096, 0);
    driver->setFormat({48000, 16, 2});
    EXPECT_FALSE(driver->isFormatChangePending());
    driver->setFormat({44100, 16, 2});
    EXPECT_TRUE(driver->isFormatChangePending());
    driver->pass();
    EXPECT_FALSE(driver->isFormatChangePending());
    EXPECT_EQ(driver->getOutputFormat(), (zelAREFormat{44100, 16, 2}));
    EXPECT_EQ(driver->getBufferSize(), 44100u * 4);
}

TEST_F(OutputDriver, GivesTheMainVoiceMonoFlagsForAMonoOutput) {
    open(4096, 0, {48000, 16, 1});
    EXPECT_EQ(driver->getVoiceFlags(0), 0x10000010u);
    open(4096, 0, {48000, 16, 2});
    EXPECT_EQ(driver->getVoiceFlags(0), 0x10000031u);
}

TEST_F(OutputDriver, PansAPositionedVoiceToTheRightOfTheListener) {
    open(4096, 0);
    ASSERT_EQ(driver->openVoice(7, zel::are::positionedVoiceFlags), 0);
    driver->setVoicePosition(7, 10.0f, 0.0f, 0.0f);
    // Only the positioned voice sounds.
    struct OnlyVoice7 : SteadySource {
        OnlyVoice7() : SteadySource(10000) {}
        zelUInt32 render(zelUInt64 p, zelUInt32 frames, zelUInt32 count, const zelUInt32* ids,
                         const zelUInt32* flags, zelUInt8* const* buffers) override {
            std::vector<zelUInt8*> only(buffers, buffers + count);
            for (zelUInt32 j = 0; j < count; ++j) {
                if (ids[j] != 7)
                    only[j] = nullptr;
            }
            return SteadySource::render(p, frames, count, ids, flags, only.data());
        }
    } positioned;
    driver->setSource(&positioned);
    driver->pass();
    play(4096 + 400);
    const auto sample = [this](size_t frame, int channel) {
        const size_t at = 4 * frame + 2 * size_t(channel);
        return zelInt16(zelUInt16(played[at]) | zelUInt16(played[at + 1]) << 8);
    };
    // 1/10 of the level at 10 units, all of it on the right.
    EXPECT_EQ(sample(1030, 0), 0);
    EXPECT_NEAR(sample(1030, 1), 1414, 2);
}

// The output driver with its thread held off (a busy machine keeps it from its processor): start()
// prepares the output and opens the device, and the test runs the passes, the first one whenever
// it chooses, and is the device.
class HeldOffDriver : public zelAREOutputDriver {
public:
    HeldOffDriver() : zelAREOutputDriver(std::make_unique<HandDevice>(1920)) {
        setCloseFadeWait(0);
    }
    int start(const zelAREFormat* format, zelUInt32 latencyMs, zelWidget*,
              zelUserInterface* log) override {
        configure(format, latencyMs, log);
        return initialise();
    }
};

std::unique_ptr<zelAREDriver> makeHeldOffDriver() {
    return std::make_unique<HeldOffDriver>();
}

// The first pass, which starts the timeline, comes after the source was made and its units
// came: the sound starts at the device frame of its first unit's offset, not at the first
// window's start 5 s before its time, and the units after it follow on without a stretch of
// silence no one counts.
TEST(HeldOffOutput, PlaysTheFirstUnitAtItsTimeWhenTheFirstPassComesAfterItsSource) {
    clockInit();
    zel::are::resetRunCounters();
    zel::are::takeFormatCheck();
    LineLog log;
    zelAudioRenderingEngine engine;
    ASSERT_EQ(engine.open({}, 100, nullptr, &log, &makeHeldOffDriver), 0);
    ASSERT_EQ(engine.getOutputResult(), 0);
    auto* driver = static_cast<HeldOffDriver*>(engine.getRoot()->getDriver());
    AudioComposerDouble composer;
    RequestSession session(&composer);
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    scene->setSession(&session);
    zelARESound* sound = engine.createSound();
    engine.getRoot()->addInput(sound);
    zelUInt32 voice = 0;
    const zelUInt32 flags = zel::are::ordinaryVoiceFlags;
    ASSERT_EQ(engine.getRoot()->openVoices(&voice, &flags, 1), 0);
    engine.getRoot()->routeVoices(&voice, nullptr, 1);
    sound->routeVoices(&voice, &voice, 1);
    zelARESource* source = engine.createSource(scene.get(), 5);
    source->routeVoices(nullptr, &voice, 1);
    source->setFlags(zelAREStream::ownsVoices);
    source->setStopOffset(std::numeric_limits<zelInt64>::max());
    sound->addInput(source);
    // 20 units of a ramp, the first 5 s from now (stamped 300 ms after their composition).
    zelInt64 now = 0;
    clockNowMs(now);
    const int units = 20;
    for (int i = 0; i < units; ++i) {
        composer.onUnit(decodedAudio(rampFrames(480, zelInt16(1000 + 480 * i))),
                        now + 4700 + 10 * i);
    }

    // The first pass: the timeline starts, and the device takes 10 ms blocks at the times the
    // timeline gives them, a pass before each.
    ASSERT_TRUE(driver->pass());
    const double origin = double(driver->getOrigin());
    std::vector<zelUInt8> played;
    for (int block = 0; block < 600; ++block) {
        ASSERT_TRUE(driver->pass());
        std::vector<zelUInt8> out(480 * 4);
        driver->fillAt(out.data(), zelUInt32(out.size()), origin + 10.0 * block);
        played.insert(played.end(), out.begin(), out.end());
    }
    const auto left = [&played](size_t frame) {
        return zelInt16(zelUInt16(played[4 * frame] | played[4 * frame + 1] << 8));
    };
    const zelInt64 offset = source->getFirstPlacedOffset();
    ASSERT_GT(offset, zelInt64(driver->getLatencyBytes() / 4)) << "past the first window";
    const zelInt64 frame = driver->deviceFrameOfStreamOffset(offset);
    ASSERT_EQ(frame, offset);
    ASSERT_LT(size_t(frame) + units * 480, played.size() / 4);
    for (zelInt64 f = 0; f < frame; ++f)
        ASSERT_EQ(left(size_t(f)), 0) << f;
    // The sound rises over 5 ms (240 frames), then every frame of the units follows in order
    // (the last 240 fade out: nothing comes after them).
    EXPECT_EQ(left(size_t(frame)), std::lround(1000 / 240.0));
    for (zelInt64 f = 240; f < units * 480 - 240; ++f)
        ASSERT_EQ(left(size_t(frame + f)), zelInt16(1000 + f)) << f;
    EXPECT_EQ(source->getUnitsDropped(), 0u);
    EXPECT_EQ(driver->getStatistics().starvations, 0u);
    EXPECT_EQ(zel::are::runCounters().starved, 0u);
    engine.destroyStream(source);
    engine.destroyStream(sound);
    scene->setSession(nullptr);
}

class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        setenv(name, value, 1);
    }
    ~EnvironmentVariable() {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(SdlOutput, APausedDriverWritesSilenceAndHoldsItsPlace) {
    clockInit();
    char path[] = "/tmp/kemro-audio-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const EnvironmentVariable driverName("SDL_AUDIODRIVER", "disk");
    const EnvironmentVariable file("SDL_DISKAUDIOFILE", path);
    {
        zelAudioRenderingEngine engine;
        ASSERT_EQ(engine.open({}, 0, nullptr, nullptr), 0);
        ASSERT_EQ(engine.getOutputResult(), 0);
        engine.pause();
        SteadySource source(1000);
        engine.getRoot()->getDriver()->setSource(&source);
        auto* driver = static_cast<zelAREOutputDriver*>(engine.getRoot()->getDriver());
        // The device goes on taking silence for a quarter of a second of its own clock.
        for (int i = 0; i < 1000 && driver->getDeviceFrames() < 12000; ++i)
            sleepMs(10);
        EXPECT_GE(driver->getDeviceFrames(), 12000u);
        EXPECT_LE(driver->getPlayTime(), zelInt64(driver->getLatencyBytes()))
            << "the stream waits where the pause found it";
        EXPECT_EQ(source.renders.load(), 0);
        const zelInt64 origin = driver->getOrigin();
        EXPECT_EQ(driver->timeToStreamOffset(origin + 1000), 48000);
        engine.getRoot()->stopDriver();
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    unlink(path);
    ASSERT_GE(bytes.size(), 48000u);
    for (char b : bytes)
        ASSERT_EQ(b, 0);
}

} // namespace

namespace {

// A device whose opening takes as long as the test wants: open() waits until the test lets it go.
class GatedDevice : public zelAREOutputDevice {
public:
    int open(const zelAREFormat&, Fill, void*) override {
        std::unique_lock<std::mutex> guard(m_lock);
        ++m_opening;
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return m_released; });
        ++m_opened;
        return 0;
    }
    void close() override {}
    zelUInt32 getHeldBytes() const override { return 1920; }
    const char* getError() const override { return "no device"; }
    bool raiseThreadPriority() override { return false; }

    // Waits (up to 10 s) until an open() began; false if none did.
    bool waitForOpening() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [this] { return m_opening > 0; });
    }
    void release() {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    int openings() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_opening;
    }
    int opened() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_opened;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_opening = 0;
    int m_opened = 0;
    bool m_released = false;
};

TEST(DeviceWithFirstSound, TheDeviceOpensOnTheDriversThreadWhileTheGraphGoesOn) {
    clockInit();
    auto gated = std::make_unique<GatedDevice>();
    GatedDevice* device = gated.get();
    zelAREOutputDriver driver(std::move(gated));
    SteadySource source(1000);
    driver.setSource(&source);
    driver.openDeviceWithFirstSound();
    const zelAREFormat format{48000, 16, 2};
    ASSERT_EQ(driver.start(&format, 0, nullptr, nullptr), 0) << "start() waits for no device";
    EXPECT_EQ(device->openings(), 0) << "no sound, no device";
    EXPECT_FALSE(driver.isDeviceOpen());

    driver.soundWanted();
    ASSERT_TRUE(device->waitForOpening());
    // The device is still opening: what the render thread and the host call goes on meanwhile.
    EXPECT_EQ(driver.openVoice(7, zel::are::positionedVoiceFlags), 0);
    {
        const zelMutexGuard graph(driver.getLock());
        EXPECT_EQ(driver.getVoiceCount(), 2u);
    }
    driver.pause();
    driver.resume();
    driver.requestResync(0, 0);
    (void)driver.timeToStreamOffset(1000);
    EXPECT_EQ(source.renders.load(), 0) << "nothing renders before the device plays";
    EXPECT_EQ(device->opened(), 0);
    EXPECT_FALSE(driver.isDeviceOpen());

    device->release();
    for (int i = 0; i < 1000 && source.renders.load() == 0; ++i)
        sleepMs(10);
    EXPECT_TRUE(driver.isDeviceOpen());
    EXPECT_GT(source.renders.load(), 0) << "the driver renders once the device is open";
    EXPECT_EQ(driver.getStatistics().resyncs, 1u) << "the timeline starts with the device";
    driver.soundWanted();
    driver.stop();
    EXPECT_EQ(device->openings(), 1) << "one device for the driver's life";
}

TEST(DeviceWithFirstSound, ADriverStoppedBeforeAnySoundNeverOpensItsDevice) {
    clockInit();
    auto gated = std::make_unique<GatedDevice>();
    GatedDevice* device = gated.get();
    zelAREOutputDriver driver(std::move(gated));
    driver.openDeviceWithFirstSound();
    const zelAREFormat format{48000, 16, 2};
    ASSERT_EQ(driver.start(&format, 0, nullptr, nullptr), 0);
    driver.stop();
    EXPECT_FALSE(driver.isRunning());
    EXPECT_EQ(device->openings(), 0);
    EXPECT_FALSE(driver.isDeviceOpen());
}

TEST(SdlOutput, ASessionsDeviceOpensWithItsFirstSoundAndAPauseBeforeHoldsIt) {
    // A presentation without sound keeps no device; its first node opens one, held by a pause
    // that came before.
    clockInit();
    char path[] = "/tmp/kemro-audio-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const EnvironmentVariable driverName("SDL_AUDIODRIVER", "disk");
    const EnvironmentVariable file("SDL_DISKAUDIOFILE", path);
    {
        zelAudioRenderingEngine engine;
        ASSERT_EQ(engine.open(2, 48000, 16, nullptr, nullptr), 0);
        EXPECT_EQ(engine.getOutputResult(), 0);
        auto* driver = static_cast<zelAREOutputDriver*>(engine.getRoot()->getDriver());
        ASSERT_NE(driver, nullptr);
        EXPECT_TRUE(driver->isRunning());
        engine.resynchronize(0);
        engine.pause();
        sleepMs(100);
        EXPECT_FALSE(driver->isDeviceOpen());
        EXPECT_EQ(driver->getDeviceFrames(), 0u);
        struct stat before{};
        ASSERT_EQ(stat(path, &before), 0);
        EXPECT_EQ(before.st_size, 0) << "no device took any sound";

        SteadySource source(1000);
        driver->setSource(&source);
        zelARESound* sound = engine.createSound();
        ASSERT_NE(sound, nullptr);
        for (int i = 0; i < 1000 && driver->getDeviceFrames() < 12000; ++i)
            sleepMs(10);
        EXPECT_TRUE(driver->isDeviceOpen());
        EXPECT_GE(driver->getDeviceFrames(), 12000u);
        EXPECT_EQ(source.renders.load(), 0) << "the pause before the device holds it";
        engine.resume();
        for (int i = 0; i < 1000 && source.renders.load() == 0; ++i)
            sleepMs(10);
        EXPECT_GT(source.renders.load(), 0);
        engine.stopDriver();
        engine.destroyStream(sound);
    }
    unlink(path);
}

} // namespace
