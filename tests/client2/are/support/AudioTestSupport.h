/*
 * Lets audio graph code run without a device or a server: calls made on these classes land in
 * public vectors and counters that a test reads back afterwards. The driver renders through the
 * source given to setSource, one pass at a time from the caller's thread or in a loop on its
 * worker thread, and both paths hold the driver's single lock for the pass. A source must be set
 * before either path runs. The session answers lookups with the one composer it was given.
 */
#pragma once

// Neighbours of the audio graph for its tests: a driver that renders the graph when told (or on a
// thread of its own), a session that keeps the requests it is sent, and a log that keeps lines.

#include "client2/are/zelAREDriver.h"
#include "client2/are/zelAREStream.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelMutex.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LineLog : public zelUserInterface {
public:
    void log(const char* format, ...) override {
        // A longer line is cut to 511 characters; vsnprintf still ends it with a null.
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // Formatting is done by now, so the lock covers only the append.
        const std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(line);
    }
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> guard(m_lock);
        // Returns a copy, since a reference would be read after the guard has let go.
        return m_lines;
    }
    bool contains(const std::string& text) {
        // Searches a snapshot, so other threads may log meanwhile; a text spread over two lines is
        // not found.
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// An output driver without a device: the test sets the timeline's origin and renders passes.
class FakeDriver : public zelAREDriver {
public:
    // Destroying a std::thread that is still joinable ends the process, so the worker is joined
    // first.
    ~FakeDriver() override { stopThread(); }

    // A null format keeps the one already set, and a format is stored even when startResult
    // reports a failure.
    int start(const zelAREFormat* format, zelUInt32, zelWidget*, zelUserInterface*) override {
        if (format != nullptr)
            this->format = *format;
        return startResult;
    }
    int openVoice(zelUInt32 voiceId, zelUInt32 flags) override {
        const zelMutexGuard guard(m_lock);
        // Only a negative result refuses, and a refused voice is not recorded.
        if (openVoiceResult < 0)
            return openVoiceResult;
        openedVoices.push_back({voiceId, flags});
        return 0;
    }
    int setFormat(const zelAREFormat& value) override {
        // Only recorded: the format used by timeToStreamOffset and renderPass stays as it was.
        formatsSet.push_back(value);
        return 0;
    }
    void setSource(zelAREStream* value) override { source = value; }
    void stop() override { stopThread(); }
    zelInt64 getPlayTime() override { return 0; }
    zelInt64 timeToStreamOffset(zelInt64 timeMs) const override {
        // Loaded once, so the comparison and the subtraction see the same origin. With origin 1000
        // and rate 48000, time 1250 gives 250 * 48000 / 1000 = 12000 frames, and time 900 gives 0.
        // Multiplying first keeps fractions: 10 ms at 44100 is 441 frames, not 440.
        const zelInt64 o = origin.load();
        return timeMs < o ? 0 : (timeMs - o) * zelInt64(format.rate) / 1000;
    }
    int setVoiceVolume(zelUInt32, float) override { return 0; }
    int setVoicePosition(zelUInt32 voiceId, float x, float, float) override {
        positions.push_back({voiceId, x});
        return 0;
    }
    void requestResync(zelInt32, zelInt32) override { ++resyncRequests; }
    void fadeOutBeforeWindow(zelUInt32 soundFrames, zelUInt32 length) override {
        fadesBefore.push_back({soundFrames, length});
    }
    void resetStatistics() override {}
    void resume() override {}
    void pause() override {}
    zelMutex& getLock() override { return m_lock; }
    void onSourceTiming(const zelARESourceTiming& timing) override {
        reports.push_back({timing.expected, timing.actual});
        const zelInt64 difference = timing.actual - timing.expected;
        // Exactly 200 either way is tolerated; expected 1000 and actual 1201 ask for a resync.
        if (difference > 200 || difference < -200)
            requestResync(0, 0);
    }

    // Renders the source into main-buffer voice 0 (and any extra voices given), as a pass does.
    zelUInt32 renderPass(zelUInt64 position, zelUInt32 frames, std::vector<zelUInt32> ids,
                         std::vector<std::vector<zelUInt8>>& buffers) {
        // The caller passes at least as many buffers as ids, because the source is told the count
        // of ids.
        const zelMutexGuard guard(m_lock);
        std::vector<zelUInt32> flags(ids.size(), 0x10000031u);
        std::vector<zelUInt8*> targets;
        for (auto& buffer : buffers) {
            // The 0xEE fill tells bytes the source left alone from silence it wrote. The pointer
            // is taken after assign, which may move the storage.
            buffer.assign(frames * format.bytesPerFrame(), 0xEE);
            targets.push_back(buffer.data());
        }
        return source->render(position, frames, zelUInt32(ids.size()), ids.data(), flags.data(),
                              targets.data());
    }

    // Renders 10 ms passes without pause on a thread of its own, under the lock, until stopped.
    void startThread() {
        // Set before the thread exists, or its loop could see false and end at once. An earlier
        // thread must have been joined by stopThread.
        m_running = true;
        m_thread = std::thread([this] {
            // 480 frames of 4 bytes: 10 ms at 48000 in 16-bit stereo, whatever format holds.
            std::vector<zelUInt8> buffer(480 * 4);
            zelUInt8* target = buffer.data();
            const zelUInt32 id = 0;
            const zelUInt32 flags = 0x10000031u;
            zelUInt64 position = 0;
            while (m_running.load()) {
                {
                    const zelMutexGuard guard(m_lock);
                    source->render(position, 480, 1, &id, &flags, &target);
                    position += 480;
                    ++passes;
                }
                // The lock is not fair: leave the other thread room to take it.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    // May be called repeatedly, as a joined thread is no longer joinable. Do not call it while
    // holding getLock(): the worker needs that lock to finish its pass, and the join would wait
    // forever.
    void stopThread() {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    struct OpenedVoice {
        zelUInt32 id;
        zelUInt32 flags;
    };
    struct Report {
        zelInt64 expected;
        zelInt64 actual;
    };
    struct Position {
        zelUInt32 voice;
        float x;
    };
    zelAREFormat format{48000, 16, 2};
    std::atomic<zelInt64> origin{0};
    int startResult = 0;
    int openVoiceResult = 0;
    zelAREStream* source = nullptr;
    std::vector<OpenedVoice> openedVoices;
    std::vector<zelAREFormat> formatsSet;
    std::vector<Report> reports;
    std::vector<Position> positions;
    struct FadeBefore {
        zelUInt32 soundFrames;
        zelUInt32 length;
    };
    std::vector<FadeBefore> fadesBefore;
    std::atomic<int> resyncRequests{0};
    std::atomic<int> passes{0};

private:
    zelMutexObj m_lock;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// The engine opens its driver through a plain factory function; tests hand it this one and read
// the driver back from the root sink.
inline std::unique_ptr<zelAREDriver> makeFakeDriver() {
    // Callers see the base type and cast back to FakeDriver to reach its records.
    return std::make_unique<FakeDriver>();
}

class RequestSession : public zelSceneSession {
public:
    explicit RequestSession(zelComposerInterface* composer = nullptr) : composer(composer) {}
    int postBIFSCommand(zelCommandFrame*) override { return 0; }
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest& request) override {
        requests.push_back(request);
        return 0;
    }
    // Every id finds the same composer, or none when it is null; the session does not own it.
    zelComposerInterface* findMediaObject(zelInt32) override { return composer; }
    zelSFNode* findChildSceneRoot(zelInt32) override { return nullptr; }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return nullptr; }

    zelComposerInterface* composer;
    std::vector<zelStreamControlRequest> requests;
};
