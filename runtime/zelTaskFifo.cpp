/*
 * Keeps waiting tasks in a ring of pointers and posts them one at a time. submit() appends, then
 * posts the oldest unless m_running is set; in that case the tasks wait until the owner calls
 * startNext(), or markIdle() and submits again. A task leaves the ring when it is posted, so the
 * count, clear() and the drop methods concern waiting tasks only. Head and tail are both -1 while
 * the ring is empty.
 */
#include "runtime/zelTaskFifo.h"

#include "runtime/zelResults.h"
#include "runtime/zelTask.h"

#include <limits>
#include <new>

zelTaskFifo::zelTaskFifo(zelInt32 initialCapacity) {
    if (initialCapacity <= 0)
        return;
    m_ring.reset(new (std::nothrow) zelTask*[initialCapacity]);
    if (m_ring)
        m_capacity = initialCapacity;
}

zelTaskFifo::~zelTaskFifo() {
    clear();
}

bool zelTaskFifo::grow() {
    // Comparing against the maximum less the growth keeps the check itself from overflowing.
    if (m_capacity > std::numeric_limits<zelInt32>::max() - growth)
        return false;
    const zelInt32 capacity = m_capacity + growth;
    std::unique_ptr<zelTask*[]> ring(new (std::nothrow) zelTask*[capacity]);
    if (!ring)
        return false;
    // Copies in queue order, so the oldest lands in slot 0: with 100 slots and the head at 98,
    // slots 98, 99, 0 become 0, 1, 2. m_capacity must keep its old value until the loop is done.
    for (zelInt32 i = 0; i < m_count; ++i)
        ring[i] = m_ring[(m_head + i) % m_capacity];
    m_ring = std::move(ring);
    m_capacity = capacity;
    m_head = m_count > 0 ? 0 : -1;
    m_tail = m_count - 1;
    return true;
}

int zelTaskFifo::append(zelTask* task) {
    // Also when the queue is empty: a ring made with no slots has none to fill.
    if (m_count == m_capacity && !grow())
        return zel::result::outOfMemory;
    if (m_head < 0) {
        m_head = 0;
        m_tail = 0;
    } else {
        m_tail = (m_tail + 1) % m_capacity;
    }
    m_ring[m_tail] = task;
    ++m_count;
    return 0;
}

int zelTaskFifo::postOldest() {
    if (m_count == 0) {
        m_running = false;
        return 0;
    }
    // Remembered because a failed post puts the task back by restoring the head; the slot still
    // holds its pointer.
    const zelInt32 slot = m_head;
    zelTask* task = m_ring[slot];
    --m_count;
    if (m_count == 0)
        m_head = m_tail = -1;
    else
        m_head = (m_head + 1) % m_capacity;
    m_running = true;
    // After a successful post the task is not touched again, as a worker may already have run and
    // deleted it.
    const int result = task->post();
    if (result == zel::taskResult::ok)
        return 0;
    // Nothing runs now: the task goes back to the front and waits for the
    // next submit instead of being lost with the queue stuck busy.
    m_running = false;
    m_head = slot;
    if (m_count == 0)
        m_tail = slot;
    ++m_count;
    return result;
}

int zelTaskFifo::submit(zelTask* task) {
    const int result = append(task);
    if (result != 0 || m_running)
        return result;
    return postOldest();
}

int zelTaskFifo::submit(std::unique_ptr<zelTask> task) {
    const int result = append(task.get());
    if (result != 0)
        return result;
    // From here a posting failure leaves the task queued, so it must no longer belong to the
    // caller's pointer.
    static_cast<void>(task.release()); // in the ring now
    return m_running ? 0 : postOldest();
}

int zelTaskFifo::enqueue(zelTask* task) {
    return append(task);
}

int zelTaskFifo::startNext() {
    return postOldest();
}

int zelTaskFifo::clear() {
    // All are cancelled before the first is deleted, so a cancel() that reaches another queued
    // task still finds it alive. m_running is left alone, since a posted task may still be
    // running.
    for (zelInt32 i = 0; i < m_count; ++i)
        m_ring[(m_head + i) % m_capacity]->cancel();
    for (zelInt32 i = 0; i < m_count; ++i)
        delete m_ring[(m_head + i) % m_capacity];
    m_count = 0;
    m_head = m_tail = -1;
    return 0;
}

zelInt32 zelTaskFifo::dropFrom(zelInt64 due) {
    // As clear(): every dropped task is cancelled before any is deleted.
    for (zelInt32 i = 0; i < m_count; ++i) {
        zelTask* task = m_ring[(m_head + i) % m_capacity];
        if (task->getDueTime() >= due)
            task->cancel();
    }
    zelInt32 kept = 0;
    // Closes the gaps in place; kept never exceeds i, so no unread slot is overwritten. With due
    // times 10, 30, 20 and a limit of 25, the 20 moves to second place and 1 is returned.
    for (zelInt32 i = 0; i < m_count; ++i) {
        zelTask* task = m_ring[(m_head + i) % m_capacity];
        if (task->getDueTime() < due)
            m_ring[(m_head + kept++) % m_capacity] = task;
        else
            delete task;
    }
    const zelInt32 dropped = m_count - kept;
    m_count = kept;
    if (m_count == 0)
        m_head = m_tail = -1;
    else
        m_tail = (m_head + m_count - 1) % m_capacity;
    return dropped;
}

bool zelTaskFifo::dropHead(const zelTask* task) {
    // The argument is only compared, not dereferenced, so it may point to a task that is already
    // gone.
    if (m_count == 0 || m_ring[m_head] != task)
        return false;
    zelTask* const head = m_ring[m_head];
    head->cancel();
    delete head;
    --m_count;
    if (m_count == 0)
        m_head = m_tail = -1;
    else
        m_head = (m_head + 1) % m_capacity;
    return true;
}

zelInt32 zelTaskFifo::shiftDueTimes(zelInt64 delta) {
    for (zelInt32 i = 0; i < m_count; ++i)
        m_ring[(m_head + i) % m_capacity]->shiftDueTime(delta);
    return m_count;
}

zelTask* zelTaskFifo::peek() const {
    return m_count > 0 ? m_ring[m_head] : nullptr;
}
