/*
 * Runs a worker thread that is driven by commands from a locked queue. Other threads post
 * commands, optionally with a signal to be set in reply, and the derived class's run takes them
 * out in order. Stopping posts the exit command, waits for the finished signal and then for the
 * thread itself, so run must return once it reads that command.
 */
#include "server/mediaSvc/relayThread.h"

#include "runtime/zelResults.h"

#include <chrono>

namespace zel::mediaSvc {

void commandQueue::post(zelInt32 command, zelThreadSignal* reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back({command, reply});
    m_signal.notify_all();
}

// A wait that times out returns 0 with a null reply; a negative waitMs waits until a command
// arrives. The predicate covers spurious wakeups and commands posted before the wait began.
zelInt32 commandQueue::get(zelThreadSignal*& reply, int waitMs) {
    reply = nullptr;
    std::unique_lock<std::mutex> held(m_lock);
    const auto ready = [this] { return !m_entries.empty(); };
    if (waitMs < 0)
        m_signal.wait(held, ready);
    else if (!m_signal.wait_for(held, std::chrono::milliseconds(waitMs), ready))
        return 0;
    const entry first = m_entries.front();
    m_entries.pop_front();
    reply = first.reply;
    return first.command;
}

relayThread::relayThread() : m_finished(createThreadSignal()) {
    if (m_finished)
        m_finished->create(true, false);
}

relayThread::~relayThread() {
    // The derived part is gone by now: a worker still running would call into
    // it, so the derived destructor stops the thread first.
    relayThread::stopThread();
}

unsigned relayThread::entry(void* argument) {
    auto* self = static_cast<relayThread*>(argument);
    const int result = self->run();
    // Nothing may touch the object after this signal, which is why the result is kept in a local.
    self->m_finished->set();
    return static_cast<unsigned>(result);
}

int relayThread::startThread() {
    // A worker whose run has returned still counts as present until stopThread removes it, so a
    // restart needs that call first.
    if (m_worker || !m_finished)
        return 1;
    // Cleared before the start, or the signal of an earlier run would make the new worker look
    // finished.
    m_finished->reset();
    m_worker.reset(createThread(zel::priority::normal));
    if (!m_worker)
        return 1;
    // A failure result counts only if the worker has also finished; otherwise it is kept, so that
    // stopThread can still wait for it.
    if (m_worker->start(&relayThread::entry, this) != zel::result::success &&
        m_worker->isFinished()) {
        m_worker.reset();
        return 1;
    }
    return 0;
}

int relayThread::stopThread() {
    if (!m_worker)
        return 0;
    m_queue.post(commandExit, nullptr);
    // There is no overall time limit, so calling this from the worker itself would wait forever.
    while (m_finished->wait(100) != zel::wait::signalled) {
    }
    // The signal is the body's last step; the thread itself ends a moment later.
    while (!m_worker->isFinished())
        sleepMs(1);
    m_worker.reset();
    return 0;
}

bool relayThread::isRunning() {
    return m_worker && m_finished->wait(0) != zel::wait::signalled;
}

void relayThread::setPriority(int priorityType) {
    if (m_worker)
        m_worker->setPriority(priorityType);
}

void relayThread::postAndWait(zelInt32 command) {
    std::unique_ptr<zelThreadSignal> done(createThreadSignal());
    if (!done || done->create(true, false) != zel::result::success)
        return;
    // The queue only borrows the signal, which lives in this call; the wait below keeps it alive
    // until the worker sets it, so a worker must be running to answer.
    m_queue.post(command, done.get());
    done->wait(zel::wait::infinite);
}

} // namespace zel::mediaSvc
