#include "common/utils/messageQueue.h"

#include "common/utils/messageBlock.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelThreadSignal.h"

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

// Milliseconds from now until the deadline, 0 when it is not after now.
int millisecondsUntil(const zelTimeValue& deadline) {
    zelTimeValue now;
    clockNowTimeval(now.seconds, now.microseconds);
    if (!(now < deadline))
        return 0;
    zelTimeValue left{deadline.seconds - now.seconds, deadline.microseconds - now.microseconds};
    left.normalize();
    const zelInt64 ms = static_cast<zelInt64>(left.seconds) * 1000 + left.microseconds / 1000;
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
    zelInt64 deadline = 0;
    if (timeoutMs > 0) {
        clockNowMs(deadline);
        deadline += timeoutMs;
    }
    zelMutexGuard guard(m_mutex);
    while (!reader && m_blocks.size() >= m_highWaterMark) {
        int waitMs = zel::wait::infinite;
        if (timeoutMs >= 0) {
            zelInt64 now = 0;
            clockNowMs(now);
            if (timeoutMs == 0 || now >= deadline)
                return -1;
            waitMs = static_cast<int>(deadline - now);
        }
        m_mutex.unlock();
        m_notFull->wait(waitMs);
        m_mutex.lock(zel::wait::infinite);
    }
    try {
        m_blocks.push_back(block);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    updateRoom();
    m_notEmpty->set();
    return 0;
}

int messageQueue::dequeue(messageBlock*& out, const zelTimeValue* deadline) {
    if (!valid())
        return -1;
    m_reader.store(std::this_thread::get_id(), std::memory_order_relaxed);
    zelMutexGuard guard(m_mutex);
    if (m_blocks.empty()) {
        const int timeoutMs = deadline ? millisecondsUntil(*deadline) : zel::wait::infinite;
        m_mutex.unlock();
        m_notEmpty->wait(timeoutMs);
        m_mutex.lock(zel::wait::infinite);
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
    if (count >= m_highWaterMark)
        m_notFull->reset();
    else if (count < m_lowWaterMark)
        m_notFull->set();
}

zelUInt32 messageQueue::getCount() {
    zelMutexGuard guard(m_mutex);
    return static_cast<zelUInt32>(m_blocks.size());
}

} // namespace zel::common::utils
