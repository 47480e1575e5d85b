#pragma once

#include "common/utils/messageBlock.h"
#include "common/utils/zelHandleTable.h"
#include "common/utils/zelService.h"
#include "common/utils/zelSockHandler.h"
#include "common/utils/zelSockSendBatch.h"
#include "common/utils/zelSocketApi.h"

#include <atomic>
#include <vector>

// A request to a socket service, carried through its queue.
struct zelSockRequest {
    zelUInt8 quit = 0;
    zelUInt8 on = 0;        // 1 switches the operation bits on, 0 off
    zelUInt8 operation = 0; // zelSockHandler read, write and close bits
    zelUInt32 handle = 0;
    zelUInt32 total = 0; // sum of the buffer lengths
    zelUInt32 count = 0;
    zelSockBuffer* buffers = nullptr;
};

// The block that carries a request. It owns the request's buffers until a
// handler takes them, so a request dropped anywhere (a stale handle, a flush
// at stop, a queue deleted with blocks in it) frees them.
class zelSockRequestBlock : public zel::common::utils::messageBlock {
public:
    zelSockRequestBlock();
    ~zelSockRequestBlock() override;

    zelSockRequest& request() { return m_request; }
    // Gives the buffers up to whoever took them.
    void releaseBuffers() {
        m_request.buffers = nullptr;
        m_request.count = 0;
        m_request.total = 0;
    }

private:
    zelSockRequest m_request;
};

// The block that carries a batch: its items, whose buffers it frees unless a handler took them.
class zelSockBatchBlock : public zel::common::utils::messageBlock {
public:
    explicit zelSockBatchBlock(std::vector<zelSockBatchItem> items)
        : messageBlock(nullptr, 0), m_items(std::move(items)) {}
    ~zelSockBatchBlock() override { freeBatchItems(m_items); }

    std::vector<zelSockBatchItem>& items() { return m_items; }

private:
    std::vector<zelSockBatchItem> m_items;
};

// A socket service ("SocketSvc"): one thread that keeps socket handlers in a
// handle table, waits on all their sockets at once, calls them when their
// sockets can be read or written, and carries out the requests other threads
// post for them. A posted request wakes the wait at once, so the thread sleeps
// while nothing happens; about once a second it asks each handler whether it
// has outstayed its time (zelSockHandler::isExpired) and closes those that have.
//
// The sockets stay in a watched set between waits: a pass updates only the handlers that a
// request, a call or a registration touched, so that its cost follows what happens, not how
// many handlers wait. Buffers handed to a handler whose socket had room are written as soon as
// the requests at hand are carried out; only what the socket cannot take waits for it to be
// writable. The once-a-second round also brings every handler's interest up to date,
// for any change made without a request.
//
// The table is touched only under the table lock, and handlers are called
// with no lock held: other threads add handlers at any time, and a handler
// may register further handlers from its callbacks. Only this service's
// thread deletes its handlers.
class zelSockService : public zelService {
public:
    static constexpr zelUInt32 maxHandlers = 0x7fff;
    // The longest wait on the sockets: the expiry checks run at least this often.
    static constexpr int pollTimeoutMs = 1000;
    // The handle table grows by this many handlers as they come, up to maxHandlers.
    static constexpr zelUInt16 tableStep = 1024;

    zelSockService(zelUInt8 number, zelUInt8 identifier, bool dedicated);
    ~zelSockService() override;

    int start(void* argument) override;
    int stop(int flags) override;
    int svc() override;
    int shutdown() override;

    // The handler's handle, or -1 when the service is not started or full.
    // The service owns the handler from then on.
    zelInt32 addHandler(zelSockHandler* handler);
    // Queues a request (blocking while the queue is full, except on this
    // service's own thread): 0; -1 when the service is not started, the
    // buffers freed then.
    int postRequest(zelUInt8 operation, bool on, zelUInt32 handle, zelSockBuffer* buffers,
                    zelUInt32 count, bool quit);
    // Queues a batch's sends and closes as one request, never waiting: 0 once queued (the items
    // taken), -1 when the service has stopped or its queue is full. The items' buffers are
    // dropped (and counted) then, while their closes are kept beside the queue and carried out
    // all the same, unless the service has stopped (its handlers are gone with it).
    int postBatch(std::vector<zelSockBatchItem>& items);
    bool holdsHandle(zelUInt32 handle);

    zelUInt8 getNumber() const { return m_number; }
    zelUInt32 getHandlerCount() const { return m_handlerCount.load(std::memory_order_relaxed); }

    zelUInt32 getHandlersRemoved() const { return m_handlersRemoved.load(); }
    zelUInt64 getBytesReceived() const { return m_bytesReceived.load(); }
    zelUInt64 getBytesSent() const { return m_bytesSent.load(); }
    zelUInt64 getBytesQueued() const { return m_bytesQueued.load(); }
    // Buffers dropped unsent: their batch found the queue full, or their handler's queue was
    // full (a peer that does not read).
    zelUInt64 getBuffersDropped() const { return m_buffersDropped.load(); }
    // Readiness checks made so far; a service whose handlers want nothing makes none.
    zelUInt64 getPollCount() const { return m_pollCount.load(); }
    // Waits that ran their whole time-out with nothing ready and no request posted.
    zelUInt64 getPollTimeouts() const { return m_pollTimeouts.load(); }

private:
    // What the watched set holds for a handle.
    struct watched {
        zelUInt32 handle = 0; // 0 (never a handle): the slot holds none
        int socket = -1;
        zelUInt8 want = 0;
        zelUInt64 queued = 0; // the handler's queued bytes when last looked at
    };

    // True when the request changed what the service waits for.
    bool carryOut(zelSockRequestBlock& block);
    bool carryOut(zelSockBatchBlock& block);
    // Hands buffers to the handler, turning its write interest on; false when it refused them.
    bool sendTo(zelSockHandler& handler, zelSockBuffer* buffers, zelUInt32 count,
                zelUInt32 total, bool on);
    // Closes the handlers whose closes were kept beside the queue; true when any was closed.
    bool takeHeldCloses();
    // Writes at once to the handlers given buffers since the last pass whose sockets had room
    // before (not watched for writability): most sends then need neither the watched set
    // changed twice nor a wait on it.
    void writeThrough();
    void wake();
    // Serves the ready handlers once; the number still interested.
    std::size_t runPass();
    void serveReady();
    // Brings the watched set and the queued-bytes count up to date for the touched handles.
    void updateTouched();
    void updateInterest(zelUInt32 handle, zelSockHandler* handler);
    // The watched set's entry of the handle, or null.
    watched* findWatched(zelUInt32 handle) {
        const std::size_t slot = handle & 0xffff;
        return slot < m_watched.size() && m_watched[slot].handle == handle ? &m_watched[slot]
                                                                           : nullptr;
    }
    void closeExpired();
    bool removeHandler(zelUInt32 handle);
    zelSockHandler* findHandler(zelUInt32 handle);
    void deleteEveryHandler();

    const zelUInt8 m_number;
    zelHandleTable<zelSockHandler*> m_table;
    zelMutexObj m_tableLock;
    std::atomic<zelUInt32> m_handlerCount{0};

    std::atomic<zelUInt32> m_handlersRemoved{0};
    std::atomic<zelUInt64> m_bytesReceived{0};
    std::atomic<zelUInt64> m_bytesSent{0};
    std::atomic<zelUInt64> m_bytesQueued{0};
    std::atomic<zelUInt64> m_pollCount{0};
    std::atomic<zelUInt64> m_pollTimeouts{0};
    std::atomic<zelUInt64> m_buffersDropped{0};

    // Closes that found the queue full.
    zelMutexObj m_heldLock;
    std::vector<zelUInt32> m_heldCloses;
    std::atomic<bool> m_closesHeld{false};

    // Handlers registered since the last pass (under the table lock).
    std::vector<zelUInt32> m_added;
    // This service's thread only.
    int m_eventSet = -1;
    // By the handle's slot in the table (its low 16 bits), as the table keeps its handlers: a
    // pass looks an entry up for every socket it serves or writes to, and at a thousand
    // interleaved sessions a hash map's lookups took 8 % of the server's time.
    std::vector<watched> m_watched;
    std::size_t m_watchCount = 0;   // handles watched for something
    std::vector<zelUInt32> m_touched;
    std::vector<zelUInt32> m_written; // handed buffers since the last pass
    std::vector<zel::sys::readyEvent> m_ready;
    std::vector<zelUInt32> m_closing;
    zelInt64 m_lastExpiryCheckMs = 0;
    // Made readable by every posted request while the thread waits on its sockets.
    int m_wakeHandle = -1;
    std::atomic<bool> m_wakePending{false};
};
