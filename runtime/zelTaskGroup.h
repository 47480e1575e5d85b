#pragma once

#include "runtime/zelMutex.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <memory>
#include <string>

class zelTask;
class zelTaskWorker;

// The workers of one task category. Tasks go to the workers in turn; results
// are zel::taskResult codes.
class zelTaskGroup {
public:
    zelTaskGroup();
    // Stops the workers and waits for them; tasks still in their heaps are
    // not run, and those set to auto-delete are deleted with the workers.
    ~zelTaskGroup();
    zelTaskGroup(const zelTaskGroup&) = delete;
    zelTaskGroup& operator=(const zelTaskGroup&) = delete;

    // Makes count workers whose threads get the priority type (and ask for the
    // real-time round when realTime is set), and starts them in order when
    // start is set (the last failure is returned).
    int createWorkers(zelUInt32 count, bool start, int priorityType, bool realTime = false);
    // Hands the task to the next worker that takes tasks: one started and not stopped, whether
    // or not its thread has reached its loop yet. noRunningWorker when there is none.
    int post(zelTask* task);
    // Stops every worker and waits until none runs its loop any more.
    int stopWorkers();
    // True when the group has workers and every one runs its loop.
    bool allRunning();

    void setName(const char* name) { m_name = name ? name : ""; }
    const char* getName() const { return m_name.c_str(); }
    void setCategory(int category) { m_category = category; }
    int getCategory() const { return m_category; }
    zelUInt32 getWorkerCount() const { return m_workerCount; }
    zelUInt32 getRunningCount();

    // Called by each worker's thread as its loop begins and ends.
    void workerEntered();
    void workerLeft();

private:
    int m_category = 0;
    zelUInt32 m_workerCount = 0;
    zelUInt32 m_runningCount = 0;
    // Advanced without a lock: two posts at the same moment may pick the
    // same worker, which only evens out less well.
    std::atomic<zelUInt32> m_nextWorker{0};
    std::unique_ptr<zelTaskWorker[]> m_workers;
    std::string m_name;
    zelMutexObj m_mutex; // guards the running count
};
