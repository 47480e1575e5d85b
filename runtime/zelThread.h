#pragma once

#include "runtime/zelTypes.h"

// Priority types a thread can be given; any other value selects normal.
namespace zel::priority {
constexpr int timeCritical = 0;
constexpr int highest = 1;
constexpr int aboveNormal = 2;
constexpr int normal = 3;
constexpr int belowNormal = 4;
constexpr int lowest = 5;
constexpr int idle = 7;
} // namespace zel::priority

// States a thread object reports.
namespace zel::threadState {
constexpr int idle = 0;
constexpr int running = 1; // also kept after the entry function returned: see isFinished()
constexpr int terminated = 4;
constexpr int error = 5;
} // namespace zel::threadState

// A thread of the engine. Operations return zel::result codes.
class zelThread {
public:
    using Entry = unsigned (*)(void* argument);

    virtual ~zelThread() = default;
    // Runs entry(argument) on a new thread; an object starts at most once.
    // Returns once the thread has applied its priority: failure when that
    // priority was refused, while the thread runs on at the one it began with.
    virtual int start(Entry entry, void* argument) = 0;
    // terminate, suspend and resume on a started thread may be refused by the
    // platform: failure, and the refusal is traced.
    virtual int terminate() = 0;
    // Recorded while idle and applied at start; applied at once afterwards.
    virtual int setPriority(int priorityType) = 0;
    virtual int getPriority() const = 0;
    virtual int getState() const = 0;
    // The system thread id, 0 until the thread has begun to run.
    virtual zelUInt32 getThreadId() const = 0;
    // True before start and once the entry function has returned.
    virtual bool isFinished() const = 0;
    virtual int suspend() = 0;
    virtual int resume() = 0;
};

// A new idle thread object, or null when it cannot be made.
zelThread* createThread(int priorityType);

// Moves the calling thread into the system's real-time round (first in, first out, at the
// lowest real-time level, below a sound device's thread), where it runs as soon as it wakes
// whatever ordinary work keeps the processors busy. Needs a privilege the process may not have:
// false then, and the thread stays as it was.
bool runCurrentThreadInRealTime();

// Suspends the calling thread; 0 yields the processor.
void sleepMs(zelUInt32 milliseconds);
