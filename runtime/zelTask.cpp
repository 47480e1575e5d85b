/*
 * Default task behaviour: posting goes through the group, and cancelling does nothing unless a
 * subclass overrides it.
 */
#include "runtime/zelTask.h"

#include "runtime/zelResults.h"
#include "runtime/zelTaskGroup.h"

zelTask::~zelTask() {
    m_group = nullptr;
}

void zelTask::shiftDueTime(zelInt64 delta) {
    // Unsigned addition wraps around, where a signed overflow would be undefined.
    m_dueTime =
        static_cast<zelInt64>(static_cast<zelUInt64>(m_dueTime) + static_cast<zelUInt64>(delta));
}

void zelTask::cancel() {}

int zelTask::post() {
    return m_group ? m_group->post(this) : zel::taskResult::noGroup;
}

int zelTask::post(std::unique_ptr<zelTask> task) {
    const int result = task->post();
    if (result == zel::taskResult::ok)
        static_cast<void>(task.release()); // the worker deletes it after its run
    return result;
}
