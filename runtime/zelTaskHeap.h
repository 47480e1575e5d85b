#pragma once

#include "runtime/zelMutex.h"
#include "runtime/zelTypes.h"

#include <memory>

class zelTask;

// One worker's tasks, a binary min-heap on due time in a fixed array. Insert
// from any thread, take from the worker; results are zel::taskResult codes.
class zelTaskHeap {
public:
    static constexpr zelUInt32 workerCapacity = 4096;

    zelTaskHeap() = default;
    zelTaskHeap(const zelTaskHeap&) = delete;
    zelTaskHeap& operator=(const zelTaskHeap&) = delete;

    // A heap that cannot be allocated keeps capacity 0 and refuses every task.
    int init(zelUInt32 capacity);
    // wake: the task became the head while the worker is not about to take
    // again, so the worker must recompute its wait.
    int insert(zelTask* task, bool& wake);
    // Removes the head when it is due. delay: milliseconds until the head is
    // due (0 or less when it was taken); empty: nothing is left.
    int take(zelTask*& task, zelInt32& delay, bool& empty);
    int pop(zelTask*& task);

    zelUInt32 getCount();

private:
    std::unique_ptr<zelTask*[]> m_tasks;
    zelUInt32 m_count = 0;
    zelUInt32 m_capacity = 0;
    // Set while the worker, having taken a task, will come back without waiting.
    bool m_rechecking = false;
    zelMutexObj m_mutex;
};
