#pragma once

#include "runtime/zelMutex.h"
#include "runtime/zelTimeValue.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

class zelThreadSignal;

namespace zel::common::utils {

class messageBlock;

// The queue of a service: any thread appends, the service's own thread takes
// blocks out in arrival order. A writer blocks while the queue holds its
// high-water count and goes on once the reader has brought the count below
// the low-water count. The queue owns the blocks it holds.
//
// A closed queue (its service is stopping) never makes a writer wait: the
// writers waiting for room, and every later one that finds none, give up at
// once, while a block put in with enqueueAlways (the stop's own message) goes
// in whatever the count. The reader takes what is queued as before. Opening
// the queue again restores the waits.
class messageQueue {
public:
    static constexpr zelUInt32 defaultWaterMark = 64;

    messageQueue();
    virtual ~messageQueue();
    messageQueue(const messageQueue&) = delete;
    messageQueue& operator=(const messageQueue&) = delete;

    // Appends the block and takes it over: 0. A writer waits for room up to
    // the time-out in milliseconds (-1 without limit), except the reader's own
    // thread, which never waits for itself. -1 (the caller keeps the block)
    // when the time-out ran out, for a null block or when memory runs out.
    //
    // Time-outs are measured on a steady clock, never on the engine clock: that
    // one may not run yet, and a restart would set it back in mid-wait.
    int enqueue(messageBlock* block, int timeoutMs = -1);
    // Appends the block whatever the count and whether closed: 0, or -1 (the caller keeps the
    // block) for a null block or when memory runs out.
    int enqueueAlways(messageBlock* block);
    // Takes the oldest block: 0. With an empty queue waits until a block
    // arrives or, with a deadline (an absolute engine-clock time), until the
    // deadline; -1 when none came, `out` untouched. The engine clock is read
    // once, to turn the deadline into a time-out.
    int dequeue(messageBlock*& out, const zelTimeValue* deadline);
    // The same with a time-out in milliseconds (-1 without limit), for waits
    // that are a span of time rather than a moment of the engine's time line.
    int dequeueWithin(messageBlock*& out, int timeoutMs);

    // Deletes every queued block without waiting.
    void flush();

    // See the class comment; a queue is made open.
    void close();
    void open();
    bool isClosed();

    // Names the calling thread as the reader before its first dequeue, so
    // that its own enqueues never wait; detachReader() forgets it again.
    void attachReader() { m_reader.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void detachReader() { m_reader.store(std::thread::id(), std::memory_order_relaxed); }

    void setHighWaterMark(zelUInt32 count);
    void setLowWaterMark(zelUInt32 count);
    zelUInt32 getCount();

private:
    bool valid() const { return m_notEmpty && m_notFull; }
    int take(messageBlock*& out, int timeoutMs);
    // Under the mutex: writers may go on once the count is below both marks,
    // and wait again from the high-water count on (never while closed).
    void updateRoom();
    // Under the mutex: appends and signals the reader.
    int append(messageBlock* block);

    std::deque<messageBlock*> m_blocks;
    zelMutexObj m_mutex;
    std::unique_ptr<zelThreadSignal> m_notEmpty; // manual reset; the reader clears it
    std::unique_ptr<zelThreadSignal> m_notFull;  // manual reset; see updateRoom()
    zelUInt32 m_highWaterMark = defaultWaterMark;
    zelUInt32 m_lowWaterMark = defaultWaterMark;
    bool m_closed = false;
    std::atomic<std::thread::id> m_reader{};
};

} // namespace zel::common::utils
