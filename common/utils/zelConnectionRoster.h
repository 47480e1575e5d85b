#pragma once

#include "common/utils/zelSockHandler.h"
#include "runtime/zelMutex.h"

#include <atomic>
#include <map>
#include <utility>

class zelSockMgrService;

// How a server shares out the descriptors the process may open (RLIMIT_NOFILE):
// a few stay with the server itself (listeners, event sets, files, logs), a
// connection takes one, and what a connection opens (the sockets and files of
// its sessions) comes out of the rest. Every connection up to the cap keeps its
// descriptor, so that a new client can always be accepted and answered.
struct zelDescriptorBudget {
    // Kept for the server itself.
    static constexpr zelUInt32 reserved = 64;

    zelUInt32 connections = 0;
    // Left for what the connections open.
    zelUInt32 remaining = 0;

    // At most `wantedConnections`, and at most a quarter of what is left after the reserve, so
    // that sessions have the rest. `limit` 0 reads the process's own.
    static zelDescriptorBudget of(zelUInt32 wantedConnections, zelUInt32 limit = 0);
    // The process's limit of open descriptors (its soft limit), 0 when it cannot be read.
    static zelUInt32 processLimit();
};

// The time limits of a server's connections: a request must be whole within
// requestTimeoutMs of its first byte, and a connection that holds nothing (no
// session) may stay silent for idleTimeoutMs at most.
struct zelConnectionTimeouts {
    zelUInt32 requestTimeoutMs = 10000;
    zelUInt32 idleTimeoutMs = 60000;

    // True when the connection has outstayed its time at `nowMs` (all on the engine clock):
    // `partialSinceMs` is when the bytes of a request not yet whole began to come (0: none),
    // `lastInputMs` when the last bytes came.
    bool expired(zelInt64 nowMs, zelInt64 partialSinceMs, zelInt64 lastInputMs,
                 bool holdsSession) const {
        if (partialSinceMs != 0 && nowMs - partialSinceMs >= requestTimeoutMs)
            return true;
        return !holdsSession && nowMs - lastInputMs >= idleTimeoutMs;
    }
};

// The open connections of a TCP server, against its cap, as its listener sees
// them: each connection counts itself in while it lives and tells when it was
// last active and whether it holds a session. At the cap the connection without
// a session that has been quiet longest gives way to a newcomer; when every
// connection holds one, the newcomer is refused.
//
// Connections report from their socket threads and the listener asks from its
// own: everything here is guarded by the roster's lock.
class zelConnectionRoster {
public:
    explicit zelConnectionRoster(zelUInt32 maxConnections) : m_maxConnections(maxConnections) {}

    // A connection's handler counts itself while it lives.
    void counted() { ++m_count; }
    void uncounted() { --m_count; }
    zelUInt32 count() const { return m_count.load(); }
    zelUInt32 getMaxConnections() const { return m_maxConnections.load(); }
    void setMaxConnections(zelUInt32 count) { m_maxConnections.store(count); }

    // A connection just accepted; what the connection itself has told already stands.
    void opened(zelHandlerAddress connection, zelInt64 atMs);
    void active(zelHandlerAddress connection, zelInt64 atMs, bool holdsSession);
    void closed(zelHandlerAddress connection);
    // The connection without a session that has been quiet longest, taken off the list; false
    // when every connection holds a session.
    bool takeOldestIdle(zelHandlerAddress& connection);

    // For the listener, before it registers a connection it accepted: true when there is room,
    // made if need be by closing the quietest idle connection through the networking service;
    // false when the newcomer is to be refused (closed as it comes).
    bool makeRoom(zelSockMgrService& networking);

    zelUInt32 getRefusedOverCap() const { return m_refusedOverCap.load(); }
    zelUInt32 getEvictedAtCap() const { return m_evictedAtCap.load(); }

    // Newcomers refused at the cap may be kept a moment to be told why before they are closed;
    // each holds a descriptor out of the server's reserve meanwhile, so at most maxAnswering at
    // once. True when one more may be kept (counted until answered() says it has gone).
    static constexpr zelUInt32 maxAnswering = 16;
    bool startAnswering();
    void answered() { --m_answering; }
    zelUInt32 answering() const { return m_answering.load(); }

private:
    struct state {
        zelHandlerAddress address;
        zelInt64 activeMs;
        bool holdsSession;
        // Orders connections last active within the same millisecond: the earlier goes first.
        zelUInt64 sequence;
    };

    std::atomic<zelUInt32> m_maxConnections;
    std::atomic<zelUInt32> m_count{0};
    std::atomic<zelUInt32> m_refusedOverCap{0};
    std::atomic<zelUInt32> m_evictedAtCap{0};
    std::atomic<zelUInt32> m_answering{0};
    zelMutexObj m_lock;
    std::map<std::pair<zelInt32, zelInt32>, state> m_states;
    zelUInt64 m_sequence = 0; // under the lock
};
