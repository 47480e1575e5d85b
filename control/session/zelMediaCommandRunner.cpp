#include "control/session/zelMediaCommandRunner.h"

#include "client2/systems/zelMediaPlayerAdapter.h"

#include <utility>

zelMediaPlayerAdapter* zelMediaCommandRunner::exchangeAdapter(zelMediaPlayerAdapter* adapter)
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    // A stop held for the presentation that goes has nothing left to stop.
    if (adapter != m_adapter)
        m_stopHeld = false;
    return std::exchange(m_adapter, adapter);
}

void zelMediaCommandRunner::setMediaCondition(int code)
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    m_condition = code;
}

int zelMediaCommandRunner::mediaCondition() const
{
    auto& self = const_cast<zelMediaCommandRunner&>(*this);
    const std::lock_guard<std::recursive_mutex> guard(self.m_queue.mutex());
    return m_condition;
}

void zelMediaCommandRunner::queue(int kind, double position, zelInt64 dueTime)
{
    {
        const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
        if (kind == zelMediaControlCommand::seek) {
            m_queue.pushSeek(position, dueTime);
        } else {
            zelMediaControlCommand command(kind, position);
            command.setDueTime(dueTime);
            m_queue.pushBack(command);
        }
    }
    m_poster.postMediaCommand();
}

int zelMediaCommandRunner::stopNow()
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    m_queue.clear();
    m_changeLooks = 0;
    if (m_adapter == nullptr) {
        m_stopHeld = false;
        return 1;
    }
    if (holdsForChange(stopWouldBeLost())) {
        // The state read is the one before the change on its way (a start reads as stopped),
        // or a seek still finding where it lands, which the adapter does not stop: the stop
        // goes once the change is told.
        m_stopHeld = true;
        m_stopping = false;
        return 0;
    }
    m_stopHeld = false;
    return sendStop();
}

bool zelMediaCommandRunner::holdsForChange(bool changing)
{
    // Looks again in a while should the change's notification never come; a change that never
    // ends holds the command for ten seconds at most.
    if (!changing || m_changeLooks >= changeLooksMost)
        return false;
    ++m_changeLooks;
    m_poster.postMediaCommandLater(changeRetryMs);
    return true;
}

bool zelMediaCommandRunner::stopWouldBeLost()
{
    if (m_adapter->isStateChanging())
        return true;
    zelInt32 state = zelMediaPlayerAdapter::stateStopped;
    return m_adapter->getPlayState(state) == 0 && state == zelMediaPlayerAdapter::stateSeeking;
}

int zelMediaCommandRunner::sendStop()
{
    zelInt32 before = zelMediaPlayerAdapter::stateStopped;
    const bool known = m_adapter->getPlayState(before) == 0;
    const int result = m_adapter->stop();
    // Commands queued after a stop of playing or paused streams wait until it has taken hold: a
    // play asked while they still play would otherwise count as done.
    m_stopping = result == 0 && known &&
                 (before == zelMediaPlayerAdapter::statePlaying ||
                  before == zelMediaPlayerAdapter::statePaused);
    return result;
}

bool zelMediaCommandRunner::runHeldStop()
{
    if (m_adapter == nullptr)
        return false; // exchangeAdapter lets go of it with its presentation
    if (holdsForChange(stopWouldBeLost()))
        return false;
    m_changeLooks = 0;
    m_stopHeld = false;
    sendStop();
    return true;
}

bool zelMediaCommandRunner::isIdle()
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    return m_queue.isEmpty();
}

bool zelMediaCommandRunner::hasWaiting()
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    return m_stopHeld || m_queue.size() > (m_queue.isBusy() ? 1u : 0u);
}

int zelMediaCommandRunner::playState(zelInt32& state)
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    if (m_adapter == nullptr)
        return 1;
    return m_adapter->getPlayState(state) == 0 ? 0 : 1;
}

void zelMediaCommandRunner::drop(const zelMediaControlCommand& command, int result)
{
    m_changeLooks = 0;
    m_queue.popFront();
    if (m_report)
        m_report(command, result);
}

void zelMediaCommandRunner::run()
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    // A held stop goes first: what was queued after it waits for it.
    if (m_stopHeld && !runHeldStop())
        return;
    if (m_queue.isBusy() || m_queue.isEmpty())
        return;
    const zelMediaControlCommand command = m_queue.front();
    if (m_condition == 0 || m_condition == -2) {
        // Nothing reported yet, or no stream to drive: the command goes unrun.
        drop(command, 1);
        return;
    }
    if (m_condition != 1) {
        // The streams are gone for now: try again later (the poster keeps one retry).
        m_poster.postMediaCommandLater(100);
        return;
    }
    if (m_adapter == nullptr)
        return; // waits for the adapter
    zelInt32 state = 0;
    if (m_adapter->getPlayState(state) != 0) {
        drop(command, 1);
        return;
    }
    if (m_stopping) {
        if (state != zelMediaPlayerAdapter::stateStopped)
            return; // the stop's notification posts the run step again
        m_stopping = false;
    }
    if (holdsForChange(m_adapter->isStateChanging())) {
        // The state read is about to change (a start still on its way reads as stopped): the
        // command waits for the change's notification. A seek waits too: a stream still
        // waiting for the confirm of the play before refuses it and would play on from where
        // it stands while the others move.
        return;
    }
    m_changeLooks = 0;
    if ((command.kind() == zelMediaControlCommand::play &&
         state == zelMediaPlayerAdapter::statePlaying) ||
        (command.kind() == zelMediaControlCommand::pause &&
         (state == zelMediaPlayerAdapter::statePaused ||
          state == zelMediaPlayerAdapter::stateStopped))) {
        drop(command, 0);
        return;
    }
    m_queue.setBusy();
    const int result = command.execute(*m_adapter);
    if (m_report)
        m_report(command, result);
    if (result == 1) {
        // It did not act: nothing will complete it.
        m_queue.popFront();
        m_queue.clearBusy();
        m_poster.postMediaCommand();
    }
}

int zelMediaCommandRunner::complete(unsigned long newest)
{
    const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
    if (!m_queue.isBusy()) {
        // Nothing started to complete (a command waits behind a stop or a change still taking
        // hold, or for its streams, or a stop waits for a change): what waits looks again.
        if (!m_queue.isEmpty() || m_stopHeld)
            m_poster.postMediaCommand();
        return 0;
    }
    if (m_queue.isEmpty() || m_queue.frontNumber() > newest)
        return 0;
    const int kind = m_queue.front().kind();
    m_queue.popFront();
    m_queue.clearBusy();
    m_poster.postMediaCommand();
    return kind;
}
