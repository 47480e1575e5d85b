#include "common/utils/zelSockService.h"

#include "common/utils/zelSocketApi.h"
#include "runtime/zelClock.h"

#include <utility>

using zel::common::utils::messageBlock;

namespace {

// Requests carried out between two passes at most, so that a flood of
// requests cannot hold the sockets up.
constexpr int requestsPerRound = 256;

// The key of the wake handle in the watched set; handler keys are their handles.
constexpr zelUInt64 wakeKey = ~zelUInt64(0);

} // namespace

zelSockRequestBlock::zelSockRequestBlock() : messageBlock(&m_request, sizeof m_request) {
    advanceWritePtr(sizeof m_request);
}

zelSockRequestBlock::~zelSockRequestBlock() {
    freeSockBuffers(m_request.buffers, m_request.count);
}

zelSockService::zelSockService(zelUInt8 number, zelUInt8 identifier, bool dedicated)
    : zelService("SocketSvc", identifier, dedicated), m_number(number), m_table(tableStep),
      m_eventSet(zel::sys::createEventSet()), m_ready(256),
      m_wakeHandle(zel::sys::createWakeHandle()) {
    if (m_wakeHandle >= 0 &&
        zel::sys::watchInEventSet(m_eventSet, m_wakeHandle, zel::sys::pollRead, wakeKey, false) !=
            0) {
        zel::sys::closeWakeHandle(m_wakeHandle);
        m_wakeHandle = -1;
    }
}

zelSockService::~zelSockService() {
    shutdown();
    deleteEveryHandler();
    zel::sys::closeWakeHandle(m_wakeHandle);
    zel::sys::closeEventSet(m_eventSet);
}

int zelSockService::start(void* /*argument*/) {
    zelMutexGuard guard(m_serviceLock);
    if (isStarted() || m_eventSet < 0)
        return -1; // a running service keeps the requests it has to carry out
    // Requests left from before the last stop name handlers that are gone.
    flush();
    return startService(raisedWaterMark);
}

int zelSockService::shutdown() {
    auto* quit = new zelSockRequestBlock();
    quit->request().quit = 1;
    m_wakePending.store(true);
    zel::sys::signalWakeHandle(m_wakeHandle);
    return postQuitAndWait(quit);
}

int zelSockService::stop(int /*flags*/) {
    stopService();
    deleteEveryHandler();
    zelMutexGuard guard(m_heldLock);
    m_heldCloses.clear(); // their handlers are gone
    m_closesHeld.store(false);
    return 0;
}

zelInt32 zelSockService::addHandler(zelSockHandler* handler) {
    if (!handler)
        return -1;
    zelMutexGuard serviceGuard(m_serviceLock);
    if (!isStarted())
        return -1;
    zelMutexGuard tableGuard(m_tableLock);
    if (m_table.size() >= maxHandlers)
        return -1;
    const auto inserted = m_table.insert(m_table.end(), handler);
    if (inserted.second == m_table.invalidHandle)
        return -1;
    handler->m_owner = this;
    handler->m_address = {static_cast<zelInt32>(inserted.second), m_number};
    m_handlerCount.store(m_table.size(), std::memory_order_relaxed);
    m_added.push_back(inserted.second);
    return static_cast<zelInt32>(inserted.second);
}

int zelSockService::postRequest(zelUInt8 operation, bool on, zelUInt32 handle,
                                zelSockBuffer* buffers, zelUInt32 count, bool quit) {
    auto* block = new zelSockRequestBlock();
    zelSockRequest& request = block->request();
    request.quit = quit ? 1 : 0;
    request.on = on ? 1 : 0;
    request.operation = operation;
    request.handle = handle;
    request.count = buffers ? count : 0;
    request.buffers = buffers;
    for (zelUInt32 i = 0; i < request.count; ++i)
        request.total += buffers[i].length;
    // A stopped service would keep the request, and a poster that met its
    // full queue would wait for ever.
    if (!isStarted() || putMessage(block) != 0) {
        delete block;
        return -1;
    }
    wake();
    return 0;
}

void zelSockService::wake() {
    // One signal per wait is enough: the woken thread takes every queued request.
    if (!m_wakePending.exchange(true))
        zel::sys::signalWakeHandle(m_wakeHandle);
}

int zelSockService::postBatch(std::vector<zelSockBatchItem>& items) {
    if (items.empty())
        return 0;
    if (isStarted()) {
        auto* block = new zelSockBatchBlock(std::move(items));
        items.clear();
        if (tryPutMessage(block) == 0) {
            wake();
            return 0;
        }
        items.swap(block->items());
        delete block;
    }
    bool held = false;
    for (zelSockBatchItem& item : items) {
        if (item.buffers)
            m_buffersDropped += item.count;
        if (!item.close || !isStarted())
            continue;
        zelMutexGuard guard(m_heldLock);
        m_heldCloses.push_back(item.handle);
        held = true;
    }
    freeBatchItems(items);
    if (held) {
        m_closesHeld.store(true);
        wake();
    }
    return -1;
}

bool zelSockService::takeHeldCloses() {
    if (!m_closesHeld.exchange(false))
        return false;
    std::vector<zelUInt32> closes;
    {
        zelMutexGuard guard(m_heldLock);
        closes.swap(m_heldCloses);
    }
    bool closed = false;
    for (const zelUInt32 handle : closes)
        closed = removeHandler(handle) || closed;
    return closed;
}

bool zelSockService::holdsHandle(zelUInt32 handle) {
    zelMutexGuard guard(m_tableLock);
    return m_table.contains(handle);
}

zelSockHandler* zelSockService::findHandler(zelUInt32 handle) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_table.find(handle);
    return it != m_table.end() ? *it : nullptr;
}

int zelSockService::svc() {
    if (!markRunning())
        return -1;
    std::size_t active = 0;
    const auto isQuit = [](messageBlock& block) {
        auto* request = dynamic_cast<zelSockRequestBlock*>(&block);
        return request && request->request().quit;
    };
    for (;;) {
        // Asked to quit: what is queued is dropped and the handlers go with the stop.
        if (quitAsked())
            return dropUntilQuit(isQuit);
        messageBlock* block = nullptr;
        zelTimeValue now;
        clockNowTimeval(now.seconds, now.microseconds);
        // Closes held beside the queue came while it was full, so a wait would not end for
        // them: the loop takes them before it waits again.
        const bool held = m_closesHeld.load();
        int taken = getMessage(block, active != 0 || held ? &now : nullptr);
        bool passDue = takeHeldCloses();
        for (int round = 0; taken == 0; ++round) {
            auto* request = dynamic_cast<zelSockRequestBlock*>(block);
            if (request && request->request().quit) {
                delete block;
                return 0;
            }
            if (request && carryOut(*request))
                passDue = true;
            else if (auto* batch = dynamic_cast<zelSockBatchBlock*>(block); batch && carryOut(*batch))
                passDue = true;
            delete block;
            if (round + 1 >= requestsPerRound || quitAsked())
                break;
            taken = getMessage(block, &now);
        }
        if (quitAsked())
            continue;
        writeThrough();
        if (passDue || active != 0)
            active = runPass();
    }
}

bool zelSockService::carryOut(zelSockRequestBlock& block) {
    zelSockRequest& request = block.request();
    if (request.operation & zelSockHandler::closeEvent)
        return removeHandler(request.handle);

    zelSockHandler* const handler = findHandler(request.handle);
    if (!handler)
        return false; // gone: the block frees the buffers

    m_touched.push_back(request.handle);
    const zelUInt8 bits =
        request.operation & (zelSockHandler::readEvent | zelSockHandler::writeEvent);
    if (!request.buffers) {
        const zelUInt8 mask = handler->getEventMask();
        handler->setEventMask(request.on ? mask | bits : mask & ~bits);
        return true;
    }
    const bool on = (bits & zelSockHandler::writeEvent) && request.on;
    if (sendTo(*handler, request.buffers, request.count, request.total, on)) {
        block.releaseBuffers();
        if (on)
            m_written.push_back(request.handle);
    }
    return true;
}

bool zelSockService::carryOut(zelSockBatchBlock& block) {
    bool changed = false;
    for (zelSockBatchItem& item : block.items()) {
        if (item.close) {
            changed = removeHandler(item.handle) || changed;
            continue;
        }
        zelSockHandler* const handler = findHandler(item.handle);
        if (!handler)
            continue; // gone: the block frees the buffers
        m_touched.push_back(item.handle);
        changed = true;
        if (sendTo(*handler, item.buffers, item.count, item.total, true)) {
            item.buffers = nullptr;
            item.count = 0;
            m_written.push_back(item.handle);
        }
    }
    return changed;
}

bool zelSockService::sendTo(zelSockHandler& handler, zelSockBuffer* buffers, zelUInt32 count,
                            zelUInt32 total, bool on) {
    const zelUInt8 oldMask = handler.getEventMask();
    const zelUInt8 newMask = on ? oldMask | zelSockHandler::writeEvent : oldMask;
    handler.setEventMask(newMask);
    if (handler.send(buffers, count, total))
        return true;
    // Refused: the handler's own queue is full (a peer that does not read) or it is closing.
    m_buffersDropped += count;
    if (!(oldMask & zelSockHandler::writeEvent))
        handler.setEventMask(newMask & ~zelSockHandler::writeEvent);
    return false;
}

void zelSockService::writeThrough() {
    for (const zelUInt32 handle : m_written) {
        // A socket watched for writability has not had room: it is written when it has.
        const watched* const watching = findWatched(handle);
        if (watching && (watching->want & zelSockHandler::writeEvent))
            continue;
        zelSockHandler* const handler = findHandler(handle);
        // Written already (a handle handed buffers twice), or gone.
        if (!handler || !(handler->getEventMask() & zelSockHandler::writeEvent))
            continue;
        zelUInt32 sent = 0;
        const zelInt8 result = handler->handleOutput(sent);
        m_bytesSent += sent;
        // As after a readiness call: what is left waits for the socket to be writable.
        if (result <= 0)
            handler->setEventMask(handler->getEventMask() & ~zelSockHandler::writeEvent);
        if (result < 0)
            removeHandler(handle);
    }
    m_written.clear();
}

std::size_t zelSockService::runPass() {
    updateTouched();
    m_closing.clear();
    serveReady();
    updateTouched();
    closeExpired();
    for (const zelUInt32 handle : m_closing)
        removeHandler(handle);
    return m_watchCount;
}

void zelSockService::updateInterest(zelUInt32 handle, zelSockHandler* handler) {
    if (!handler) {
        // Gone: its socket, still open, leaves the set, and its bytes the count.
        watched* const gone = findWatched(handle);
        if (!gone)
            return;
        if (gone->want != 0) {
            zel::sys::watchInEventSet(m_eventSet, gone->socket, 0, handle, true);
            --m_watchCount;
        }
        m_bytesQueued.store(m_bytesQueued.load() - gone->queued);
        *gone = watched();
        return;
    }
    const std::size_t slot = handle & 0xffff;
    if (slot >= m_watched.size())
        m_watched.resize(slot + 1);
    watched& entry = m_watched[slot];
    if (entry.handle != handle) {
        // The slot's last handler left the set as it was removed: the slot starts afresh.
        entry = watched();
        entry.handle = handle;
    }
    const zelUInt64 queued = handler->getQueuedBytes();
    const zelUInt64 total = m_bytesQueued.load() - entry.queued + queued;
    m_bytesQueued.store(total);
    entry.queued = queued;
    const int socket = handler->getHandle();
    const zelUInt8 want = socket >= 0 ? handler->getEventMask() & (zelSockHandler::readEvent |
                                                                   zelSockHandler::writeEvent)
                                      : 0;
    if (socket == entry.socket && want == entry.want)
        return;
    // A socket that changed was closed, and the set forgot it then: only one still open leaves.
    const bool known = entry.want != 0 && socket == entry.socket;
    if (entry.want != 0)
        --m_watchCount;
    entry.socket = socket;
    entry.want = 0;
    if (want == 0 && !known)
        return;
    if (zel::sys::watchInEventSet(m_eventSet, socket, want, handle, known) == 0 && want != 0) {
        entry.want = want;
        ++m_watchCount;
    }
}

void zelSockService::updateTouched() {
    {
        zelMutexGuard guard(m_tableLock);
        m_touched.insert(m_touched.end(), m_added.begin(), m_added.end());
        m_added.clear();
    }
    for (const zelUInt32 handle : m_touched)
        updateInterest(handle, findHandler(handle));
    m_touched.clear();
}

void zelSockService::closeExpired() {
    zelInt64 now = 0;
    clockNowMs(now);
    if (now - m_lastExpiryCheckMs < pollTimeoutMs)
        return;
    m_lastExpiryCheckMs = now;
    {
        zelMutexGuard guard(m_tableLock);
        for (auto it = m_table.begin(); it != m_table.end(); ++it) {
            if ((*it)->isExpired(now))
                m_closing.push_back(it.handle());
            m_touched.push_back(it.handle());
        }
    }
    updateTouched();
}

void zelSockService::serveReady() {
    ++m_pollCount;
    const bool wakeable = m_wakeHandle >= 0;
    const int timeout = wakeable ? pollTimeoutMs : 10;
    const int ready = zel::sys::waitOnEventSet(m_eventSet, m_ready.data(), m_ready.size(), timeout);
    if (ready == 0)
        ++m_pollTimeouts;
    for (int i = 0; i < ready; ++i) {
        const zel::sys::readyEvent& event = m_ready[static_cast<std::size_t>(i)];
        if (event.key == wakeKey) {
            // Drain before re-arming: a request posted between the two finds the
            // flag still set and sends no signal, and the loop takes it from the
            // queue before it waits again. The other order would let the drain eat
            // that request's signal while the flag stays set, and no later request
            // would signal again: every one would wait out the whole wait.
            zel::sys::drainWakeHandle(m_wakeHandle);
            m_wakePending.store(false);
            continue;
        }
        const auto handle = static_cast<zelUInt32>(event.key);
        zelSockHandler* const handler = findHandler(handle);
        const watched* const watching = findWatched(handle);
        if (!handler || !watching)
            continue;
        const zelUInt8 readiness = event.ready & watching->want;
        if (!readiness)
            continue;
        m_touched.push_back(handle);
        bool closing = false;
        // Each result clears its interest from the mask as the call left it,
        // so an interest a handler asked for itself during a call stays.
        if (readiness & zel::sys::pollWrite) {
            zelUInt32 sent = 0;
            const zelInt8 result = handler->handleOutput(sent);
            m_bytesSent += sent;
            if (result <= 0)
                handler->setEventMask(handler->getEventMask() & ~zelSockHandler::writeEvent);
            closing = result < 0;
        }
        if ((readiness & zel::sys::pollRead) && !closing) {
            zelUInt32 received = 0;
            const zelInt8 result = handler->handleInput(received);
            m_bytesReceived += received;
            if (result <= 0)
                handler->setEventMask(handler->getEventMask() & ~zelSockHandler::readEvent);
            closing = result < 0;
        }
        if (closing)
            m_closing.push_back(handle);
    }
}

bool zelSockService::removeHandler(zelUInt32 handle) {
    zelSockHandler* handler = nullptr;
    {
        zelMutexGuard guard(m_tableLock);
        const auto it = m_table.find(handle);
        if (it == m_table.end())
            return false;
        handler = *it;
        m_table.erase(it);
        m_handlerCount.store(m_table.size(), std::memory_order_relaxed);
    }
    // The set stops watching the socket and the count forgets the handler's bytes.
    updateInterest(handle, nullptr);
    if (!isDedicated())
        ++m_handlersRemoved;
    // Outside the lock: a handler's destructor may reach for the networking service.
    delete handler;
    return true;
}

void zelSockService::deleteEveryHandler() {
    std::vector<zelSockHandler*> handlers;
    {
        zelMutexGuard guard(m_tableLock);
        for (auto it = m_table.begin(); it != m_table.end(); ++it)
            handlers.push_back(*it);
        m_table.eraseRange(m_table.begin(), m_table.end());
        m_handlerCount.store(0, std::memory_order_relaxed);
    }
    // The sockets close with their handlers, and the set forgets them then.
    m_watched.clear();
    m_watchCount = 0;
    m_bytesQueued.store(0);
    m_written.clear();
    {
        zelMutexGuard guard(m_tableLock);
        m_added.clear();
    }
    m_touched.clear();
    for (zelSockHandler* handler : handlers) {
        if (!isDedicated())
            ++m_handlersRemoved;
        delete handler;
    }
}
