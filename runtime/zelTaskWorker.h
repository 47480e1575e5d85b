#pragma once

#include "runtime/zelTaskHeap.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

#include <atomic>
#include <memory>

class zelTask;
class zelTaskGroup;

// One thread of a task group: it sleeps until the earliest task of its heap
// is due, runs it and deletes it. Tasks of one worker never overlap.
class zelTaskWorker {
public:
    zelTaskWorker() = default;
    // Stops the thread and waits until it has left its loop.
    ~zelTaskWorker();
    zelTaskWorker(const zelTaskWorker&) = delete;
    zelTaskWorker& operator=(const zelTaskWorker&) = delete;

    // Makes the thread, the wake-up event and the heap; outOfMemory when the
    // thread or the event cannot be made.
    int init(zelTaskGroup* group);
    int setPriority(int priorityType);
    // Before the start: the thread asks for the real-time round as it begins (kept as it was
    // without the privilege). Whether it got it, once its loop runs.
    void setRealTime(bool on) { m_wantsRealTime = on; }
    bool inRealTime() const { return m_realTime.load(); }
    // ok, noGroup when already running, workerNotStarted when the thread
    // cannot be started. Does not wait for the thread to run.
    int start();
    // Asks the loop to leave; returns at once.
    void stop();
    // True from a successful start until the stop: the worker takes tasks then, also before its
    // thread reaches its loop, which finds them in the heap when it gets there.
    bool takesTasks() const { return m_started.load() && !m_stop.load(); }
    int post(zelTask* task);
    unsigned run();

    bool isFinished() const { return !m_thread || m_thread->isFinished(); }

private:
    static unsigned threadEntry(void* worker);

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    zelTaskGroup* m_group = nullptr;
    bool m_wantsRealTime = false;
    std::atomic<bool> m_realTime{false};
    std::unique_ptr<zelThread> m_thread;
    std::unique_ptr<zelThreadSignal> m_signal;
    zelTaskHeap m_heap;
};
