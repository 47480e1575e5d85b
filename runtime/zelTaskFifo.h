#pragma once

#include "runtime/zelTypes.h"

#include <memory>

class zelTask;

// A serial task queue: of its tasks only the oldest is posted, and the next
// one when the owner reports that the running one has finished, so they never
// overlap. The queue takes no lock: its owner serialises the calls.
class zelTaskFifo {
public:
    explicit zelTaskFifo(zelInt32 initialCapacity);
    // Cancels and deletes the queued tasks; a task already posted is not touched.
    ~zelTaskFifo();
    zelTaskFifo(const zelTaskFifo&) = delete;
    zelTaskFifo& operator=(const zelTaskFifo&) = delete;

    // Appends, and posts the oldest task when none of the queue is running.
    // 20006 when the ring cannot grow (the task stays with the caller); a
    // posting failure is returned with that task left first in the queue and
    // the queue idle, so a later submit tries it again.
    int submit(zelTask* task);
    // The same for a task the caller holds: the queue owns it once appended, and it is deleted
    // here when the ring cannot take it.
    int submit(std::unique_ptr<zelTask> task);
    // Appends without posting: 0 or 20006.
    int enqueue(zelTask* task);
    // The running task has finished: posts the next one or goes idle.
    int startNext();
    int clear();
    // Cancels and deletes the queued tasks due at or after `due`, keeping the others in their
    // order; returns how many went. A task already posted is not touched.
    zelInt32 dropFrom(zelInt64 due);
    // Cancels and deletes the first queued task if it is `task` (its work was done another way);
    // false when another one is first or that one was posted already.
    bool dropHead(const zelTask* task);
    // The owner saw its running task end without starting another: the next submit posts.
    void markIdle() { m_running = false; }
    // Shifts every queued task's due time; returns how many there are.
    zelInt32 shiftDueTimes(zelInt64 delta);
    zelTask* peek() const;

    bool isRunning() const { return m_running; }
    zelInt32 getCount() const { return m_count; }
    zelInt32 getCapacity() const { return m_capacity; }

private:
    int append(zelTask* task);
    bool grow();
    int postOldest();

    static constexpr zelInt32 growth = 100;

    bool m_running = false;
    std::unique_ptr<zelTask*[]> m_ring;
    zelInt32 m_head = -1; // -1 while empty
    zelInt32 m_tail = -1;
    zelInt32 m_count = 0;
    zelInt32 m_capacity = 0;
};
