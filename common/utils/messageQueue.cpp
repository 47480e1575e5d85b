#include "common/utils/messageQueue.h"

#include "common/utils/messageBlock.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelThreadSignal.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

namespace zel::common::utils {

namespace {

std::unique_ptr<zelThreadSignal> makeSignal(bool initiallySet) {
    std::unique_ptr<zelThreadSignal> signal(createThreadSignal());
    if (signal && signal->create(true, initiallySet) != zel::result::success)
        signal.reset();
    return signal;
}

using steadyClock = std::chrono::steady_clock;

// Whole milliseconds left until `until` (rounded up, so a wait never ends
// early), 0 once it has passed.
int millisecondsLeft(steadyClock::time_point until) {
    const auto left = until - steadyClock::now();
    if (left <= steadyClock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                : static_cast<int>(ms);
}

} // namespace

messageQueue::messageQueue() : m_notEmpty(makeSignal(false)), m_notFull(makeSignal(true)) {}

messageQueue::~messageQueue() {
    for (messageBlock* block : m_blocks)
        delete block;
}

int messageQueue::enqueue(messageBlock* block, int timeoutMs) {
    if (!block || !valid())
        return -1;
    // The reader waiting for room it alone can make would wait for ever.
    const bool reader = m_reader.load(std::memory_order_relaxed) == std::this_thread::get_id();
    const steadyClock::time_point until =
        steadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    zelMutexGuard guard(m_mutex);
    while (!reader && m_blocks.size() >= m_highWaterMark) {
        if (m_closed)
            return -1;
        int waitMs = zel::wait::infinite;
        if (timeoutMs >= 0) {
            waitMs = millisecondsLeft(until);
            if (waitMs == 0)
                return -1;
        }
        m_mutex.unlock();
        m_notFull->wait(waitMs);
        m_mutex.lock(zel::wait::infinite);
    }
    return append(block);
}

int messageQueue::enqueueAlways(messageBlock* block) {
    if (!block || !valid())
        return -1;
    zelMutexGuard guard(m_mutex);
    return append(block);
}

int messageQueue::append(messageBlock* block) {
    const bool wasEmpty = m_blocks.empty();
    try {
        m_blocks.push_back(block);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    updateRoom();
    // The reader waits only on an empty queue, and looks at it under the mutex first: a block
    // behind others needs no signal, the reader comes to it before it waits again.
    if (wasEmpty)
        m_notEmpty->set();
    return 0;
}

int messageQueue::dequeue(messageBlock*& out, const zelTimeValue* deadline) {
    return take(out, deadline ? clockMillisecondsUntil(*deadline) : zel::wait::infinite);
}

int messageQueue::dequeueWithin(messageBlock*& out, int timeoutMs) {
    return take(out, timeoutMs < 0 ? zel::wait::infinite : timeoutMs);
}

int messageQueue::take(messageBlock*& out, int timeoutMs) {
    if (!valid())
        return -1;
    m_reader.store(std::this_thread::get_id(), std::memory_order_relaxed);
    const steadyClock::time_point until =
        steadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    zelMutexGuard guard(m_mutex);
    // A wake-up that finds no block (a flush took it) waits out the rest of a
    // time-out; a wait without limit returns it as "none came". A take that may not wait
    // (a time-out of 0) only looks.
    for (bool waited = false; m_blocks.empty(); waited = true) {
        int waitMs = zel::wait::infinite;
        if (timeoutMs >= 0) {
            waitMs = millisecondsLeft(until);
            if ((waited || timeoutMs == 0) && waitMs == 0)
                break;
        } else if (waited) {
            break;
        }
        m_mutex.unlock();
        m_notEmpty->wait(waitMs);
        m_mutex.lock(zel::wait::infinite);
        if (m_blocks.empty())
            m_notEmpty->reset(); // or the next wait would return at once
    }
    // Cleared under the mutex before the queue is looked at, so a block that
    // arrives later sets it again and no wake-up is lost.
    m_notEmpty->reset();
    if (m_blocks.empty())
        return -1;
    out = m_blocks.front();
    m_blocks.pop_front();
    updateRoom();
    return 0;
}

void messageQueue::flush() {
    std::deque<messageBlock*> taken;
    {
        zelMutexGuard guard(m_mutex);
        if (!valid())
            return;
        taken.swap(m_blocks);
        m_notEmpty->reset();
        updateRoom();
    }
    for (messageBlock* block : taken)
        delete block;
}

void messageQueue::close() {
    zelMutexGuard guard(m_mutex);
    if (!valid())
        return;
    m_closed = true;
    // The writers waiting for room wake, find the queue closed and give up.
    updateRoom();
}

void messageQueue::open() {
    zelMutexGuard guard(m_mutex);
    if (!valid())
        return;
    m_closed = false;
    updateRoom();
}

bool messageQueue::isClosed() {
    zelMutexGuard guard(m_mutex);
    return m_closed;
}

void messageQueue::setHighWaterMark(zelUInt32 count) {
    zelMutexGuard guard(m_mutex);
    m_highWaterMark = count;
    updateRoom();
}

void messageQueue::setLowWaterMark(zelUInt32 count) {
    zelMutexGuard guard(m_mutex);
    m_lowWaterMark = count;
    updateRoom();
}

void messageQueue::updateRoom() {
    const std::size_t count = m_blocks.size();
    if (m_closed)
        m_notFull->set();
    else if (count >= m_highWaterMark)
        m_notFull->reset();
    else if (count < m_lowWaterMark)
        m_notFull->set();
}

zelUInt32 messageQueue::getCount() {
    zelMutexGuard guard(m_mutex);
    return static_cast<zelUInt32>(m_blocks.size());
}

} // namespace zel::common::utils
