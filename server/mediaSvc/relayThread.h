#pragma once

#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"
#include "runtime/zelTypes.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace zel::mediaSvc {

// The one way into a relay thread: any thread posts a command with the
// signal it wants set when the command is done (or none); only the worker
// takes commands, in posting order.
class commandQueue {
public:
    void post(zelInt32 command, zelThreadSignal* reply);
    // The next command, waiting up to waitMs (-1 without limit); 0 when the
    // wait ran out. `reply` is the command's reply signal, null when none.
    zelInt32 get(zelThreadSignal*& reply, int waitMs);

private:
    struct entry {
        zelInt32 command;
        zelThreadSignal* reply; // not owned
    };
    std::mutex m_lock;
    std::condition_variable m_signal;
    std::deque<entry> m_entries;
};

// A worker thread fed by a command queue; the thread body is run(). Command
// 2 asks the body to end, which stopThread() posts and then waits for.
class relayThread {
public:
    static constexpr zelInt32 commandExit = 2;

    relayThread();
    virtual ~relayThread();
    relayThread(const relayThread&) = delete;
    relayThread& operator=(const relayThread&) = delete;

    // 0, or 1 when a worker exists already or cannot be started.
    int startThread();
    // Posts the exit command and waits until run() has returned; 0.
    virtual int stopThread();
    bool isRunning();
    void setPriority(int priorityType);

    // Posts a command and waits until the worker has handled it.
    void postAndWait(zelInt32 command);

protected:
    virtual int run() = 0;
    commandQueue& queue() { return m_queue; }

private:
    static unsigned entry(void* argument);

    commandQueue m_queue;
    std::unique_ptr<zelThread> m_worker;
    std::unique_ptr<zelThreadSignal> m_finished;
};

} // namespace zel::mediaSvc
