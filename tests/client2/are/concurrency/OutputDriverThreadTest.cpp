// The output driver's thread against the driver's own end: a stop while the device still opens,
// and a real device opened after a driver that cannot open.

#include "client2/are/zelARECounters.h"
#include "client2/are/zelAREOutputDevice.h"
#include "client2/are/zelAREOutputDriver.h"
#include "client2/are/zelARESink.h"
#include "runtime/zelClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What a held device reports, kept apart from the device: the test reads it after the device
// has gone with the thread that held it last.
struct OpenGate {
    std::mutex lock;
    std::condition_variable changed;
    int freeOpens = 0;   // opens that return at once, before the one held
    int opens = 0;
    bool opening = false; // the held open began
    bool released = false;
    bool filled = false;
    bool silent = false; // what the callback gave in the held open was silence
    int closes = 0;
    bool threadEnded = false;
    bool destroyed = false;

    template <class Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return predicate(*this); });
    }
    void note(bool OpenGate::*flag) {
        const std::lock_guard<std::mutex> guard(lock);
        this->*flag = true;
        changed.notify_all();
    }
};

// A device whose open returns only when the test releases it, and which pulls one block through
// the callback before its open returns, as a real device does.
class HeldOpenDevice : public zelAREOutputDevice {
public:
    explicit HeldOpenDevice(std::shared_ptr<OpenGate> gate) : m_gate(std::move(gate)) {}
    ~HeldOpenDevice() override { m_gate->note(&OpenGate::destroyed); }
    int open(const zelAREFormat&, Fill fill, void* context) override {
        {
            std::unique_lock<std::mutex> guard(m_gate->lock);
            if (++m_gate->opens <= m_gate->freeOpens)
                return 0;
            m_gate->opening = true;
            m_gate->changed.notify_all();
            m_gate->changed.wait(guard, [this] { return m_gate->released; });
        }
        std::vector<zelUInt8> block(1920, 0x5A);
        fill(context, block.data(), zelUInt32(block.size()));
        const bool silent =
            std::all_of(block.begin(), block.end(), [](zelUInt8 b) { return b == 0; });
        const std::lock_guard<std::mutex> guard(m_gate->lock);
        m_gate->filled = true;
        m_gate->silent = silent;
        m_gate->changed.notify_all();
        return 0;
    }
    void close() override {
        const std::lock_guard<std::mutex> guard(m_gate->lock);
        ++m_gate->closes;
        m_gate->changed.notify_all();
    }
    zelUInt32 getHeldBytes() const override { return 1920; }
    const char* getError() const override { return "no device"; }
    bool raiseThreadPriority() override { return false; }
    void threadEnding() override { m_gate->note(&OpenGate::threadEnded); }

private:
    std::shared_ptr<OpenGate> m_gate;
};

struct OpenCase {
    const char* what;
    bool withFirstSound;
    bool newFormat; // the device opened at once, and is held when it opens again for a new format
};

// The stop waits for the opening within its bound, then lets the thread go: the driver is gone
// when the open returns, and the thread closes the device alone without touching the driver.
TEST(OutputDriverThread, LetsGoOfADeviceStillOpeningAtItsStopAndTheThreadClosesItAlone) {
    clockInit();
    const OpenCase cases[] = {{"opened at the start", false, false},
                              {"opened with the first sound", true, false},
                              {"opened again for a new format", false, true}};
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto gate = std::make_shared<OpenGate>();
        gate->freeOpens = c.newFormat ? 1 : 0;
        auto driver = std::make_unique<zelAREOutputDriver>(std::make_unique<HeldOpenDevice>(gate));
        // The gate holds the open until after the stop: the bounds only shorten the test.
        driver->setWaitBounds(200, 200);
        const zelAREFormat format{48000, 16, 2};
        if (c.withFirstSound) {
            driver->openDeviceWithFirstSound();
            ASSERT_EQ(driver->start(&format, 0, nullptr, nullptr), 0);
            driver->soundWanted();
        } else if (c.newFormat) {
            ASSERT_EQ(driver->start(&format, 0, nullptr, nullptr), 0);
            EXPECT_TRUE(driver->isDeviceOpen());
            const zelAREFormat other{44100, 16, 2};
            ASSERT_EQ(driver->setFormat(other), 0);
        } else {
            // The start gives up on the device first.
            EXPECT_EQ(driver->start(&format, 0, nullptr, nullptr), zel::are::startTimedOut);
        }
        const int closesBefore = c.newFormat ? 1 : 0;
        ASSERT_TRUE(gate->waitFor([](const OpenGate& g) { return g.opening; }));
        driver->stop();
        EXPECT_FALSE(driver->isDeviceOpen());
        EXPECT_FALSE(driver->isRunning());
        EXPECT_EQ(driver->start(&format, 0, nullptr, nullptr), zel::are::deviceUnavailable)
            << "the device stays with the thread that opens it";
        driver.reset();
        {
            const std::lock_guard<std::mutex> guard(gate->lock);
            EXPECT_EQ(gate->closes, closesBefore);
            EXPECT_FALSE(gate->destroyed);
            gate->released = true;
            gate->changed.notify_all();
        }
        ASSERT_TRUE(gate->waitFor([](const OpenGate& g) { return g.destroyed; }));
        const std::lock_guard<std::mutex> guard(gate->lock);
        EXPECT_TRUE(gate->filled);
        EXPECT_TRUE(gate->silent) << "a callback after the driver's end plays silence";
        EXPECT_EQ(gate->closes, closesBefore + 1) << "the thread closes what it opened";
        EXPECT_TRUE(gate->threadEnded);
    }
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
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// The driver's thread opens a real device after a failed one; the device's open may outlast the
// start's bound, and the driver's stop must not free what the thread still uses.
TEST(SdlOutput, FallsBackFromADriverThatCannotOpenAndNotesHowItPlays) {
    const EnvironmentVariable driverName("SDL_AUDIODRIVER", "no-such-driver");
    // The sound library's own configuration lists its devices through plugins it loads one by
    // one; under ThreadSanitizer every load costs a walk of all modules, and the listing took
    // longer than the start's bound on a busy machine. Without a configuration the library
    // still starts and finds no device.
    const EnvironmentVariable soundConfiguration("ALSA_CONFIG_PATH", "/dev/null");
    std::unique_ptr<zelAREDriver> driver = createAudioDriver();
    const zelAREFormat format{48000, 16, 2};
    EXPECT_EQ(driver->start(&format, 0, nullptr, nullptr), 0);
    const zel::are::OutputNote note = zel::are::outputNote();
    EXPECT_STREQ(note.requested, "no-such-driver");
    // A machine with a sound device plays through it, one without through the silent driver.
    EXPECT_TRUE(note.kind == zel::are::OutputKind::fallback ||
                (note.kind == zel::are::OutputKind::silent && std::string(note.used) == "dummy"))
        << int(note.kind) << " " << note.used;
    driver->stop();
}

// A block that goes to the device late goes out late: the device's thread that asks for the
// blocks runs in the real-time round, below the output driver's thread, where the process may
// put a thread there, and as SDL started it elsewhere.
TEST(SdlOutput, AsksForItsBlocksFromAThreadInTheRealTimeRoundWhereThreadsMayEnterIt) {
    const EnvironmentVariable driverName("SDL_AUDIODRIVER", "dummy");
    // What this process may do: a thread of its own tries the level first.
    bool permitted = false;
    std::thread([&] {
        sched_param parameter{};
        parameter.sched_priority = sched_get_priority_min(SCHED_FIFO);
        permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
    }).join();
    struct Seen {
        std::mutex lock;
        std::condition_variable changed;
        int policy = -1;
        int level = -1;
    } seen;
    const auto fill = [](void* context, zelUInt8* output, zelUInt32 bytes) {
        std::memset(output, 0, bytes);
        auto* into = static_cast<Seen*>(context);
        int policy = -1;
        sched_param parameter{};
        pthread_getschedparam(pthread_self(), &policy, &parameter);
        const std::lock_guard<std::mutex> guard(into->lock);
        into->policy = policy;
        into->level = parameter.sched_priority;
        into->changed.notify_all();
    };
    std::unique_ptr<zelAREOutputDevice> device = createAudioOutputDevice();
    ASSERT_EQ(device->open(zelAREFormat{48000, 16, 2}, fill, &seen), 0) << device->getError();
    {
        std::unique_lock<std::mutex> guard(seen.lock);
        ASSERT_TRUE(seen.changed.wait_for(guard, std::chrono::seconds(30),
                                          [&] { return seen.policy != -1; }));
        EXPECT_EQ(seen.policy, permitted ? SCHED_FIFO : SCHED_OTHER);
        if (permitted) {
            EXPECT_EQ(seen.level, sched_get_priority_min(SCHED_FIFO));
        }
    }
    device->close();
}

} // namespace
