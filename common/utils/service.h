#pragma once

#include "common/utils/messageQueue.h"
#include "runtime/zelMutex.h"

#include <atomic>
#include <memory>
#include <thread>

class zelThread;
class zelThreadSignal;

namespace zel::common::utils {

// A thread that owns a message queue. activate() runs svc() on a new thread;
// when svc() returns, the thread runs stop(0) and then signals its end.
// Deleting a service does not stop a running loop: owners shut it down first.
class service {
public:
    service();
    virtual ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // 0, or -1 while a previous thread of the service still runs.
    virtual int activate();
    virtual int start(void* argument);
    virtual int stop(int flags);
    // Waits for the thread's end; 0 (-1 when called on the service's own thread).
    virtual int wait();
    // Deletes every queued block without waiting; 0.
    virtual int flush();
    // The thread's body; its result is the thread's.
    virtual int svc();

    // The thread of the next activation runs in real time (the lowest FIFO priority) where the
    // system lets it, and as other threads do where it does not.
    void setRealTime(bool on) { m_realTime.store(on, std::memory_order_relaxed); }

    messageQueue& getQueue() { return m_queue; }
    bool isOwnThread() const;

protected:
    // True until the thread of the last activation has ended.
    bool threadRunning();

    messageQueue m_queue;
    zelMutexObj m_mutex;

private:
    static unsigned threadEntry(void* argument);

    std::unique_ptr<zelThread> m_thread;
    std::unique_ptr<zelThreadSignal> m_end; // manual reset, set as the thread ends
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_realTime{false};
};

} // namespace zel::common::utils
