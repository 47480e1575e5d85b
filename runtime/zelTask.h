#pragma once

#include "runtime/zelTypes.h"

#include <memory>

class zelTaskGroup;

// A piece of timed work for the task thread pool. The poster sets the due
// time (engine milliseconds) and the group, then posts; a worker of the group
// runs it when it is due and deletes it unless auto-delete was turned off.
class zelTask {
public:
    zelTask() = default;
    virtual ~zelTask();
    zelTask(const zelTask&) = delete;
    zelTask& operator=(const zelTask&) = delete;

    virtual void shiftDueTime(zelInt64 delta);
    // Told before a queue deletes the task without running it.
    virtual void cancel();
    virtual void run() = 0;
    // Hands the task to its group: a zel::taskResult code, noGroup without one.
    virtual int post();
    // Posts an auto-delete task, which its worker then owns; one that cannot be posted is
    // deleted here.
    static int post(std::unique_ptr<zelTask> task);

    // Breaks a tie of due times when the task enters a worker's heap: the
    // lower value runs first.
    zelUInt32 getPrecedence() const { return m_precedence; }
    void setPrecedence(zelUInt32 precedence) { m_precedence = precedence; }
    zelInt64 getDueTime() const { return m_dueTime; }
    void setDueTime(zelInt64 dueTime) { m_dueTime = dueTime; }
    // Written by the worker just before it runs the task; -1 before.
    zelInt64 getStartTime() const { return m_startTime; }
    void setStartTime(zelInt64 startTime) { m_startTime = startTime; }
    bool getAutoDelete() const { return m_autoDelete; }
    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }
    zelTaskGroup* getGroup() const { return m_group; }
    void setGroup(zelTaskGroup* group) { m_group = group; }

private:
    zelUInt32 m_precedence = 0;
    zelInt64 m_dueTime = -1;
    zelInt64 m_startTime = -1;
    bool m_autoDelete = true;
    zelTaskGroup* m_group = nullptr;
};
