/*
 * Keeps one worker's tasks in an array-backed binary heap with the earliest due time at slot 0.
 * Posting threads add through insert, which reports whether the worker must be woken; the worker's
 * loop calls take, which pops the head once it is due or else gives the time left. One mutex
 * guards the array, the count and the recheck flag that links both sides; take calls pop while
 * holding it, so it must be re-entrant.
 */
#include "runtime/zelTaskHeap.h"

#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"

#include <new>
#include <utility>

namespace {

// Due times are compared unsigned, so an unset due time (-1) sorts last.
zelUInt64 dueOf(const zelTask* task) {
    return static_cast<zelUInt64>(task->getDueTime());
}

} // namespace

int zelTaskHeap::init(zelUInt32 capacity) {
    zelMutexGuard guard(m_mutex);
    m_count = 0;
    // Capacity stays 0 until the array exists, so after a failed allocation insert answers
    // heapFull instead of writing through null.
    m_capacity = 0;
    m_tasks.reset(new (std::nothrow) zelTask*[capacity]);
    if (!m_tasks)
        return zel::taskResult::outOfMemory;
    m_capacity = capacity;
    return zel::taskResult::ok;
}

int zelTaskHeap::insert(zelTask* task, bool& wake) {
    zelMutexGuard guard(m_mutex);
    wake = false;
    if (m_count >= m_capacity)
        return zel::taskResult::heapFull;
    zelUInt32 slot = m_count;
    m_tasks[slot] = task;
    while (slot > 0) {
        const zelUInt32 parent = (slot - 1) / 2;
        if (dueOf(m_tasks[slot]) >= dueOf(m_tasks[parent]))
            break;
        std::swap(m_tasks[slot], m_tasks[parent]);
        slot = parent;
    }
    // Settled before the tie swap: trading places with a root of equal due time leaves the
    // worker's wait correct and needs no wake.
    const bool newHead = slot == 0;
    // The precedence settles a tie with the parent once, where the climb stopped.
    if (slot > 0) {
        const zelUInt32 parent = (slot - 1) / 2;
        if (dueOf(task) == dueOf(m_tasks[parent]) &&
            task->getPrecedence() < m_tasks[parent]->getPrecedence())
            std::swap(m_tasks[slot], m_tasks[parent]);
    }
    ++m_count;
    wake = newHead && !m_rechecking;
    return zel::taskResult::ok;
}

int zelTaskHeap::take(zelTask*& task, zelInt32& delay, bool& empty) {
    zelMutexGuard guard(m_mutex);
    task = nullptr;
    delay = 0;
    empty = true;
    m_rechecking = false;
    if (m_count == 0)
        return zel::taskResult::heapEmpty;
    // A head due at 0x100000005, seen at 0xFFFFFFFB, gives 5 - 0xFFFFFFFB = 10 ms in 32 bits.
    zelInt64 now = 0;
    clockNowMs(now);
    // Low 32 bits on both sides keep the difference right across the
    // clock's wrap-around.
    delay = static_cast<zelInt32>(static_cast<zelUInt32>(m_tasks[0]->getDueTime()) -
                                  static_cast<zelUInt32>(now));
    if (delay <= 0)
        pop(task);
    empty = m_count == 0;
    if (task && !empty)
        m_rechecking = true;
    return zel::taskResult::ok;
}

int zelTaskHeap::pop(zelTask*& task) {
    zelMutexGuard guard(m_mutex);
    if (m_count == 0)
        return zel::taskResult::heapEmpty;
    task = m_tasks[0];
    --m_count;
    m_tasks[0] = m_tasks[m_count];
    zelUInt32 slot = 0;
    // Sinks the moved task below its earlier child: due times 10, 30, 20, 40 become 40, 30, 20,
    // then 20, 30, 40.
    for (;;) {
        const zelUInt32 left = 2 * slot + 1;
        if (left >= m_count)
            break;
        const zelUInt32 right = left + 1;
        const zelUInt32 child =
            right < m_count && dueOf(m_tasks[right]) < dueOf(m_tasks[left]) ? right : left;
        if (dueOf(m_tasks[child]) >= dueOf(m_tasks[slot]))
            break;
        std::swap(m_tasks[slot], m_tasks[child]);
        slot = child;
    }
    return zel::taskResult::ok;
}

zelUInt32 zelTaskHeap::getCount() {
    zelMutexGuard guard(m_mutex);
    return m_count;
}
