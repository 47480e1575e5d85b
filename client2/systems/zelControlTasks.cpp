/*
 * Runs control tasks against a session: each brackets its work with the session's beginTask and
 * endTask, except the delete task, which reposts itself until the session is finished.
 */
#include "client2/systems/zelControlTasks.h"

#include "client2/scene/zelCommandFrame.h"
#include "runtime/zelTaskThreadPool.h"

int zelControlCommandTask::post() {
    setGroup(getTaskGroup(zelTaskCategoryControlPlane));
    return zelTask::post();
}

void zelControlCommandTask::run() {
    {
        // The gate is checked before m_session is touched, since the task holds that pointer
        // uncounted; the lock is released before body() runs.
        const std::lock_guard<std::mutex> guard(m_gate->mutex);
        if (m_gate->session == nullptr || !m_session->beginTask())
            return;
    }
    body();
    m_session->endTask();
}

zelBIFSCommandTask::zelBIFSCommandTask(zelClientSession* session, zelCommandFrame* frame)
    : zelControlCommandTask(session), m_frame(frame) {}

zelBIFSCommandTask::~zelBIFSCommandTask() = default;

void zelBIFSCommandTask::body() { m_session->doBIFSCommand(m_frame.get()); }

void zelServiceAttachConfirmTask::run() {
    if (!m_session->beginTask()) {
        // Ending: the message goes with the session's list.
        return;
    }
    m_session->completeServiceAttach(m_message);
    m_session->endTask();
}

void zelClientSessionDeleteTask::run() {
    // Not counted as a task of the session: the parent's removal ends the session from here.
    if (m_session->isDying())
        return;
    if (!m_session->isFinished()) {
        m_session->postDeleteTask(m_retryMs);
        return;
    }
    // m_session still holds its reference here, so the raw pointer stays valid while the parent
    // removes the child.
    zelClientSession* const session = m_session.get();
    session->callParent([session](zelClientSession& parent) { parent.removeChildSession(session); });
}
