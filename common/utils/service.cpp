#include "common/utils/service.h"

#include "runtime/zelResults.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

namespace zel::common::utils {

service::service() : m_end(createThreadSignal()) {
    if (m_end && m_end->create(true, false) != zel::result::success)
        m_end.reset();
}

service::~service() {
    // A thread that has signalled its end is only leaving: wait the moment it takes, so that
    // it is joined rather than left to finish alone while the process may be ending.
    zelMutexGuard guard(m_mutex);
    if (m_thread && m_end && m_end->wait(0) == zel::wait::signalled)
        while (!m_thread->isFinished())
            sleepMs(1);
}

bool service::isOwnThread() const {
    return m_threadId.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool service::threadRunning() {
    zelMutexGuard guard(m_mutex);
    if (!m_thread || m_thread->isFinished())
        return false;
    // The end is signalled as the thread's last step: a thread that has
    // signalled it is only leaving, so wait the moment it takes.
    if (m_end && m_end->wait(0) == zel::wait::signalled) {
        while (!m_thread->isFinished())
            sleepMs(1);
        return false;
    }
    return true;
}

int service::activate() {
    zelMutexGuard guard(m_mutex);
    if (!m_end)
        return -1;
    if (threadRunning())
        return -1;
    m_thread.reset(createThread(zel::priority::normal));
    if (!m_thread)
        return -1;
    m_end->reset();
    if (m_thread->start(&service::threadEntry, this) != zel::result::success) {
        m_thread.reset();
        return -1;
    }
    return 0;
}

unsigned service::threadEntry(void* argument) {
    auto* self = static_cast<service*>(argument);
    self->m_threadId.store(std::this_thread::get_id(), std::memory_order_relaxed);
    if (self->m_realTime.load(std::memory_order_relaxed))
        runCurrentThreadInRealTime();
    self->m_queue.attachReader();
    const int result = self->svc();
    self->stop(0);
    self->m_queue.detachReader();
    self->m_threadId.store(std::thread::id(), std::memory_order_relaxed);
    self->m_end->set();
    return static_cast<unsigned>(result);
}

int service::start(void* /*argument*/) {
    return 0;
}

int service::stop(int /*flags*/) {
    return 0;
}

int service::wait() {
    if (isOwnThread())
        return -1;
    m_mutex.lock(zel::wait::infinite);
    const bool running = m_thread && !m_thread->isFinished();
    m_mutex.unlock();
    if (running) {
        m_end->wait(zel::wait::infinite);
        // The end is the thread's last step but one: it is leaving.
        m_mutex.lock(zel::wait::infinite);
        while (m_thread && !m_thread->isFinished())
            sleepMs(1);
        m_mutex.unlock();
    }
    return 0;
}

int service::flush() {
    m_queue.flush();
    return 0;
}

int service::svc() {
    return 0;
}

} // namespace zel::common::utils
