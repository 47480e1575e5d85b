#include "runtime/zelTaskWorker.h"

#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskGroup.h"

zelTaskWorker::~zelTaskWorker() {
    stop();
    // The thread may be on its way into or out of the loop; it uses this
    // object until its entry returns.
    while (!isFinished())
        sleepMs(1);
    // Tasks still waiting when the worker stopped never run; those the heap owns are freed
    // with what they hold instead of being lost.
    zelTask* task = nullptr;
    while (m_heap.pop(task) == zel::taskResult::ok) {
        if (task->getAutoDelete())
            delete task;
    }
}

int zelTaskWorker::init(zelTaskGroup* group) {
    m_group = group;
    m_thread.reset(createThread(zel::priority::normal));
    m_signal.reset(createThreadSignal());
    if (m_signal && m_signal->create(false, false) != zel::result::success)
        m_signal.reset();
    m_heap.init(zelTaskHeap::workerCapacity);
    return m_thread && m_signal ? zel::taskResult::ok : zel::taskResult::outOfMemory;
}

int zelTaskWorker::setPriority(int priorityType) {
    return m_thread ? m_thread->setPriority(priorityType) : zel::result::failure;
}

int zelTaskWorker::start() {
    if (!m_thread || !m_signal)
        return zel::taskResult::workerNotStarted;
    if (m_thread->getState() == zel::threadState::running)
        return zel::taskResult::noGroup;
    // A refused priority leaves the thread running at the priority it began
    // with (the thread layer traces the refusal): the worker is started.
    m_thread->start(threadEntry, this);
    if (m_thread->getState() != zel::threadState::running)
        return zel::taskResult::workerNotStarted;
    m_started.store(true);
    return zel::taskResult::ok;
}

void zelTaskWorker::stop() {
    m_stop.store(true);
    if (m_signal)
        m_signal->set();
}

int zelTaskWorker::post(zelTask* task) {
    bool wake = false;
    const int result = m_heap.insert(task, wake);
    if (result == zel::taskResult::ok && wake && m_signal)
        m_signal->set();
    return result;
}

unsigned zelTaskWorker::threadEntry(void* worker) {
    return static_cast<zelTaskWorker*>(worker)->run();
}

unsigned zelTaskWorker::run() {
    if (m_wantsRealTime)
        m_realTime.store(runCurrentThreadInRealTime());
    m_group->workerEntered();
    int wait = zel::wait::infinite;
    while (!m_stop.load()) {
        m_signal->wait(wait);
        if (m_stop.load())
            break;
        for (;;) {
            zelTask* task = nullptr;
            zelInt32 delay = 0;
            bool empty = true;
            m_heap.take(task, delay, empty);
            if (!task) {
                wait = delay > 0 ? delay : zel::wait::infinite;
                break;
            }
            zelInt64 now = 0;
            clockNowMs(now);
            task->setStartTime(now);
            // Read after the run: a task may take itself over while it runs.
            task->run();
            if (task->getAutoDelete())
                delete task;
            if (empty) {
                wait = zel::wait::infinite;
                break;
            }
            sleepMs(0);
            if (m_stop.load())
                break;
        }
    }
    m_group->workerLeft();
    return 0;
}
