#include "common/utils/zelService.h"

#include "common/utils/messageBlock.h"
#include "runtime/zelThread.h"

#include <chrono>

using zel::common::utils::messageBlock;

zelService::zelService(const char* name, zelUInt8 identifier, bool dedicated)
    : m_identifier(identifier), m_dedicated(dedicated), m_name(name ? name : "") {}

zelService::~zelService() = default;

int zelService::start(void* /*argument*/) {
    return 0;
}

int zelService::stop(int /*flags*/) {
    return 0;
}

int zelService::svc() {
    return 0;
}

int zelService::getMessage(messageBlock*& out, const zelTimeValue* deadline) {
    return m_queue.dequeue(out, deadline);
}

int zelService::getMessageWithin(messageBlock*& out, int timeoutMs) {
    return m_queue.dequeueWithin(out, timeoutMs);
}

int zelService::putMessage(messageBlock* block, int timeoutMs) {
    const int result = m_queue.enqueue(block, timeoutMs);
    if (result == 0)
        messagePosted();
    return result;
}

int zelService::startService(zelUInt32 waterMark) {
    zelMutexGuard guard(m_serviceLock);
    if (m_started.load())
        return -1;
    m_started.store(true);
    m_quitAsked.store(false);
    m_queue.open();
    if (waterMark != 0) {
        m_queue.setHighWaterMark(waterMark);
        m_queue.setLowWaterMark(waterMark);
    }
    // A thread left behind by a given-up start must keep finding it given up.
    if (threadRunning()) {
        m_started.store(false);
        return -1;
    }
    m_startState.store(startState::starting);
    if (activate() != 0) {
        m_started.store(false);
        return -1;
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_startTimeoutMs.load());
    while (m_startState.load() == startState::starting) {
        // A thread that ends without ever running its loop leaves nothing to wait for.
        if (!threadRunning() || std::chrono::steady_clock::now() >= until) {
            // A loop that begins after this point finds the start given up and returns.
            startState expected = startState::starting;
            if (m_startState.compare_exchange_strong(expected, startState::givenUp)) {
                m_started.store(false);
                return -1;
            }
            break; // it began just now
        }
        sleepMs(10);
    }
    return 0;
}

bool zelService::markRunning() {
    // Running is set before the start is told, so a start that returns finds it set.
    m_running.store(true);
    startState expected = startState::starting;
    if (!m_startState.compare_exchange_strong(expected, startState::running) &&
        expected == startState::givenUp) {
        m_running.store(false);
        return false;
    }
    return true;
}

void zelService::stopService() {
    zelMutexGuard guard(m_serviceLock);
    flush();
    m_started.store(false);
    m_running.store(false);
}

int zelService::dropUntilQuit(const std::function<bool(messageBlock&)>& isQuit) {
    for (;;) {
        messageBlock* block = nullptr;
        if (getMessage(block, nullptr) != 0 || !block)
            continue;
        const bool quit = isQuit(*block);
        delete block;
        if (quit)
            return 0;
    }
}

int zelService::postQuitAndWait(messageBlock* quit) {
    if (!isStarted()) {
        // A quit message left in the queue of a service that does not run
        // would end its next start at once.
        delete quit;
        if (!isOwnThread())
            wait();
        return 0;
    }
    // Writers waiting for room give up, so the thread is not held by one that waits on it.
    m_queue.close();
    askToQuit();
    if (m_queue.enqueueAlways(quit) != 0) {
        delete quit;
        return -1;
    }
    messagePosted();
    return wait();
}
