/*
 * Carries one queued request to the player adapter and keeps the list such requests wait in. Each
 * entry gets its number on being appended, and the caller holds the lock throughout.
 */
#include "control/session/zelMediaControlCommandQueue.h"

#include "client2/systems/zelMediaPlayerAdapter.h"

int zelMediaControlCommand::execute(zelMediaPlayerAdapter& adapter) const
{
    // Set before the call, 0 included; a stop leaves the adapter's due time as it is.
    if (m_kind == play || m_kind == pause || m_kind == seek)
        adapter.setDueTime(m_due);
    switch (m_kind) {
    case play:
        return adapter.play();
    case pause:
        return adapter.pause();
    case stop:
        return adapter.stop();
    case seek: {
        double target = m_position;
        double duration = 0.0;
        if (adapter.getDuration(duration) == 0) {
            if (duration - 2.0 < target)
                target = duration - 2.0;
            // Checked last, so that a short medium starts at 0: a duration of 1.5 gives -0.5
            // above, then 0.
            if (target < 0.0)
                target = 0.0;
        }
        return adapter.seek(target);
    }
    default:
        return 1;
    }
}

void zelMediaControlCommandQueue::pushBack(const zelMediaControlCommand& command)
{
    // Reading and raising the count are two steps, so only the caller's lock keeps numbers unique.
    m_commands.push_back({command, m_pushed.load() + 1});
    m_pushed.fetch_add(1);
}

void zelMediaControlCommandQueue::popFront()
{
    if (!m_commands.empty())
        m_commands.pop_front();
}

void zelMediaControlCommandQueue::popBack()
{
    if (!m_commands.empty())
        m_commands.pop_back();
}

// Dropping ends at the first command that is not a seek: seek, play, seek becomes seek, play, new
// seek.
void zelMediaControlCommandQueue::pushSeek(double seconds, zelInt64 dueTime)
{
    // A started head stays: with busy set only what lies behind it may go.
    while (!m_commands.empty() && m_commands.back().command.kind() == zelMediaControlCommand::seek &&
           (m_busy ? m_commands.size() > 1 : true))
        m_commands.pop_back();
    zelMediaControlCommand command(zelMediaControlCommand::seek, seconds);
    command.setDueTime(dueTime);
    pushBack(command);
}

void zelMediaControlCommandQueue::clear()
{
    // The count of pushed commands stays, so later numbers never repeat those dropped here.
    m_commands.clear();
    m_busy = false;
}
