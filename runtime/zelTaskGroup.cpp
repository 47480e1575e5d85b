#include "runtime/zelTaskGroup.h"

#include "runtime/zelResults.h"
#include "runtime/zelTaskWorker.h"
#include "runtime/zelThread.h"

#include <new>

zelTaskGroup::zelTaskGroup() = default;

zelTaskGroup::~zelTaskGroup() {
    stopWorkers();
    m_workers.reset();
}

int zelTaskGroup::createWorkers(zelUInt32 count, bool start, int priorityType, bool realTime) {
    if (m_workers)
        return zel::taskResult::noGroup;
    m_workers.reset(new (std::nothrow) zelTaskWorker[count]);
    if (!m_workers)
        return zel::taskResult::outOfMemory;
    m_workerCount = count;
    int result = zel::taskResult::ok;
    for (zelUInt32 i = 0; i < count; ++i) {
        m_workers[i].init(this);
        m_workers[i].setPriority(priorityType);
        m_workers[i].setRealTime(realTime);
    }
    if (start) {
        for (zelUInt32 i = 0; i < count; ++i) {
            const int started = m_workers[i].start();
            if (started != zel::taskResult::ok)
                result = started;
        }
    }
    return result;
}

int zelTaskGroup::post(zelTask* task) {
    // Not the running count: the pool's users post as soon as its start returns, when a
    // worker's thread may still be on its way into its loop.
    const zelUInt32 first = m_nextWorker.load(std::memory_order_relaxed);
    for (zelUInt32 tried = 0; tried < m_workerCount; ++tried) {
        const zelUInt32 index = (first + tried) % m_workerCount;
        if (!m_workers[index].takesTasks())
            continue;
        const int result = m_workers[index].post(task);
        if (result != zel::taskResult::ok)
            return result;
        m_nextWorker.store((index + 1) % m_workerCount, std::memory_order_relaxed);
        return zel::taskResult::ok;
    }
    return zel::taskResult::noRunningWorker;
}

int zelTaskGroup::stopWorkers() {
    if (!m_workers || m_workerCount == 0)
        return zel::taskResult::noGroup;
    // Every worker is told, also one whose thread has not reached its loop
    // yet: it then leaves at once instead of running on a group that is gone.
    for (zelUInt32 i = 0; i < m_workerCount; ++i)
        m_workers[i].stop();
    while (getRunningCount() != 0)
        sleepMs(100);
    for (zelUInt32 i = 0; i < m_workerCount; ++i) {
        while (!m_workers[i].isFinished())
            sleepMs(1);
    }
    return zel::taskResult::ok;
}

bool zelTaskGroup::allRunning() {
    return m_workerCount > 0 && getRunningCount() == m_workerCount;
}

zelUInt32 zelTaskGroup::getRunningCount() {
    zelMutexGuard guard(m_mutex);
    return m_runningCount;
}

void zelTaskGroup::workerEntered() {
    zelMutexGuard guard(m_mutex);
    ++m_runningCount;
}

void zelTaskGroup::workerLeft() {
    zelMutexGuard guard(m_mutex);
    --m_runningCount;
}
