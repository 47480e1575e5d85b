#include "support/AudioTestSupport.h"

#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelAREOutputDriver.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelAudioRenderingEngine.h"
#include "runtime/zelClock.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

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
    int renders = 0;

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
        // Only the thread-free steps: the test is the device and the clock of passes.
        driver->setSource(&source);
        startFormat = format;
        latency = latencyMs;
        ASSERT_EQ(startWithoutThread(), 0);
    }
    int startWithoutThread() {
        // start() would run a thread; the same initialisation runs here on the test's thread.
        driver->configure(&startFormat, latency, nullptr);
        return driver->initialise();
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

TEST_F(OutputDriver, DoesNothingWhileThePlayAndWriteCursorsAreEqual) {
    open(0, 0);
    EXPECT_TRUE(driver->pass());
    EXPECT_TRUE(driver->pass());
    EXPECT_EQ(source.renders, 0);
    EXPECT_EQ(driver->getBytesWritten(), 0);
    EXPECT_EQ(driver->getStatistics().passes, 2u);
    EXPECT_EQ(driver->getStatistics().resyncs, 0u);
}

TEST_F(OutputDriver, FillsTheLatencyAheadAndPlaysWhatWasRendered) {
    open(4096, 0);
    ASSERT_TRUE(driver->pass());
    EXPECT_EQ(driver->getStatistics().resyncs, 1u);
    EXPECT_EQ(driver->getBytesWritten(), zelInt64(driver->getLatencyBytes()));
    EXPECT_EQ(source.renders, 1);
    // What the device held at the resynchronisation plays silence, then the source's frames.
    play(4096 + 8);
    EXPECT_EQ(played[0], 0);
    EXPECT_EQ(played[4096], 1000 & 0xFF);
}

TEST_F(OutputDriver, CorrectsAndCountsStarvation) {
    open(4096, 0);
    ASSERT_TRUE(driver->pass());
    // The device plays far past what was written before the next pass.
    for (int i = 0; i < 20; ++i)
        play(4096);
    ASSERT_TRUE(driver->pass());
    EXPECT_EQ(driver->getStatistics().starvations, 1u);
    EXPECT_FALSE(traces.empty());
    EXPECT_NE(traces.back().find("Buffer startvation by ["), std::string::npos);
    // Written again up to the latency ahead of the play position.
    EXPECT_EQ(driver->getBytesWritten() - driver->getPlayTime(), zelInt64(driver->getLatencyBytes()));
}

TEST_F(OutputDriver, CorrectsAndCountsAWritePositionOutsideTheCursorWindow) {
    // 20 ms of latency is less than the device holds: the write cursor lies beyond the window.
    open(4800, 20);
    driver->pass();
    EXPECT_GE(driver->getStatistics().misalignments, 1u);
    bool traced = false;
    for (const std::string& t : traces)
        traced = traced || t.find("Buffer write cursor miss-aligned play=[") != std::string::npos;
    EXPECT_TRUE(traced);
}

TEST_F(OutputDriver, ResynchronisesOnReportsMoreThan200FramesOff) {
    open(4096, 0);
    driver->pass();
    const zelInt64 origin = driver->getOrigin();
    EXPECT_EQ(driver->timeToStreamOffset(origin), 0);
    EXPECT_EQ(driver->timeToStreamOffset(origin + 1000), 48000);
    EXPECT_EQ(driver->timeToStreamOffset(origin - 1), 0);
    struct Case {
        zelInt64 actual;
        zelUInt32 resyncs;
    };
    const Case cases[] = {{1200, 1}, {800, 1}, {1201, 2}, {799, 3}};
    for (const Case& c : cases) {
        driver->onSourceTiming({nullptr, 1000, c.actual});
        driver->pass();
        EXPECT_EQ(driver->getStatistics().resyncs, c.resyncs) << c.actual;
    }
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

TEST(SdlOutput, ReportsAnUnusableDriverFromStartAndTheEngineStillOpens) {
    const EnvironmentVariable driverName("SDL_AUDIODRIVER", "no-such-driver");
    std::unique_ptr<zelAREDriver> driver = createAudioDriver();
    const zelAREFormat format{48000, 16, 2};
    EXPECT_EQ(driver->start(&format, 0, nullptr, nullptr), zel::are::deviceUnavailable);
    driver.reset();

    LineLog log;
    zelAudioRenderingEngine engine;
    EXPECT_EQ(engine.open({}, 0, nullptr, &log), 0);
    EXPECT_TRUE(log.contains("audio output unavailable"));
}

TEST(SdlOutput, APausedDriverWritesSilenceWhileItsPositionsAdvance) {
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
        for (int i = 0; i < 500 && driver->getPlayTime() < 48000; ++i)
            sleepMs(10);
        EXPECT_GE(driver->getPlayTime(), 48000) << "the positions advance";
        EXPECT_EQ(source.renders, 0);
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
