#include "common/utils/zelService.h"

#include "common/utils/messageBlock.h"
#include "runtime/zelThread.h"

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

int zelService::putMessage(messageBlock* block, int timeoutMs) {
    return m_queue.enqueue(block, timeoutMs);
}

int zelService::startService(zelUInt32 waterMark) {
    zelMutexGuard guard(m_serviceLock);
    if (m_started.load())
        return -1;
    m_started.store(true);
    if (waterMark != 0) {
        m_queue.setHighWaterMark(waterMark);
        m_queue.setLowWaterMark(waterMark);
    }
    const unsigned runsBefore = m_runs.load();
    if (activate() != 0) {
        m_started.store(false);
        return -1;
    }
    // A thread that ends without ever running its loop leaves nothing to wait for.
    while (m_runs.load() == runsBefore) {
        if (!threadRunning()) {
            m_started.store(false);
            return -1;
        }
        sleepMs(10);
    }
    return 0;
}

void zelService::stopService() {
    zelMutexGuard guard(m_serviceLock);
    flush();
    m_started.store(false);
    m_running.store(false);
}

int zelService::postQuitAndWait(messageBlock* quit) {
    // A quit message left in the queue of a service that does not run would
    // end its next start at once.
    if (!isStarted() || isOwnThread()) {
        delete quit;
        return isStarted() ? -1 : 0;
    }
    if (putMessage(quit) != 0) {
        delete quit;
        return -1;
    }
    return wait();
}
