/*
 * Splits the descriptor limit between connections and what they open, and picks the connection
 * that gives way at the cap. Reports keep a map entry for each connection with its last active
 * time and a running sequence number. makeRoom() first compares the separate atomic count with the
 * cap, and only when that is reached takes an entry off the map and has the networking service
 * close it.
 */
#include "common/utils/zelConnectionRoster.h"

#include "common/utils/zelSockMgrService.h"

#include <algorithm>
#include <limits>
#include <sys/resource.h>

zelUInt32 zelDescriptorBudget::processLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur > std::numeric_limits<zelUInt32>::max())
        return std::numeric_limits<zelUInt32>::max();
    return static_cast<zelUInt32>(files.rlim_cur);
}

zelDescriptorBudget zelDescriptorBudget::of(zelUInt32 wantedConnections, zelUInt32 limit) {
    if (limit == 0)
        limit = processLimit();
    zelDescriptorBudget budget;
    const zelUInt32 available = limit > reserved ? limit - reserved : 0;
    // With a limit of 1024, 960 are available and a quarter is 240: 500 wanted connections become
    // 240, leaving 720. The floor of 1 still admits a connection when the limit is within the
    // reserve.
    budget.connections = std::min(wantedConnections, std::max<zelUInt32>(available / 4, 1));
    budget.remaining = available > budget.connections ? available - budget.connections : 0;
    return budget;
}

void zelConnectionRoster::opened(zelHandlerAddress connection, zelInt64 atMs) {
    zelMutexGuard guard(m_lock);
    // emplace leaves an existing entry alone, so a report from active() that came first is not
    // overwritten.
    m_states.emplace(std::make_pair(connection.handle, connection.service),
                     state{connection, atMs, false, ++m_sequence});
}

void zelConnectionRoster::active(zelHandlerAddress connection, zelInt64 atMs, bool holdsSession) {
    zelMutexGuard guard(m_lock);
    m_states[{connection.handle, connection.service}] = {connection, atMs, holdsSession,
                                                         ++m_sequence};
}

void zelConnectionRoster::closed(zelHandlerAddress connection) {
    zelMutexGuard guard(m_lock);
    m_states.erase({connection.handle, connection.service});
}

bool zelConnectionRoster::takeOldestIdle(zelHandlerAddress& connection) {
    zelMutexGuard guard(m_lock);
    auto oldest = m_states.end();
    // Equal times fall back to the sequence: (500, 7) goes before (500, 9).
    for (auto it = m_states.begin(); it != m_states.end(); ++it)
        if (!it->second.holdsSession &&
            (oldest == m_states.end() ||
             std::make_pair(it->second.activeMs, it->second.sequence) <
                 std::make_pair(oldest->second.activeMs, oldest->second.sequence)))
            oldest = it;
    if (oldest == m_states.end())
        return false;
    connection = oldest->second.address;
    m_states.erase(oldest);
    return true;
}

bool zelConnectionRoster::makeRoom(zelSockMgrService& networking) {
    if (m_count.load() < m_maxConnections.load())
        return true;
    // Room for the newcomer: the quietest connection without a session goes.
    zelHandlerAddress idle;
    if (!takeOldestIdle(idle) || networking.closeHandler(idle) != 0) {
        ++m_refusedOverCap;
        return false;
    }
    ++m_evictedAtCap;
    return true;
}

bool zelConnectionRoster::startAnswering() {
    zelUInt32 now = m_answering.load();
    // A failed exchange reloads `now`, so the cap is checked again and concurrent callers cannot
    // pass it together.
    do {
        if (now >= maxAnswering)
            return false;
    } while (!m_answering.compare_exchange_weak(now, now + 1));
    return true;
}
