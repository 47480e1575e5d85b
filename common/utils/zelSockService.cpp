#include "common/utils/zelSockService.h"

#include "common/utils/zelSocketApi.h"
#include "runtime/zelClock.h"

#include <utility>

using zel::common::utils::messageBlock;

namespace {

// Requests carried out between two passes at most, so that a flood of
// requests cannot hold the sockets up.
constexpr int requestsPerRound = 256;

} // namespace

zelSockRequestBlock::zelSockRequestBlock() : messageBlock(&m_request, sizeof m_request) {
    advanceWritePtr(sizeof m_request);
}

zelSockRequestBlock::~zelSockRequestBlock() {
    freeSockBuffers(m_request.buffers, m_request.count);
}

zelSockService::zelSockService(zelUInt8 number, zelUInt8 identifier, bool dedicated)
    : zelService("SocketSvc", identifier, dedicated), m_number(number), m_table(tableStep),
      m_wakeHandle(zel::sys::createWakeHandle()) {}

zelSockService::~zelSockService() {
    shutdown();
    deleteEveryHandler();
    zel::sys::closeWakeHandle(m_wakeHandle);
}

int zelSockService::start(void* /*argument*/) {
    zelMutexGuard guard(m_serviceLock);
    if (isStarted())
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
    // One signal per wait is enough: the woken thread takes every queued request.
    if (!m_wakePending.exchange(true))
        zel::sys::signalWakeHandle(m_wakeHandle);
    return 0;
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
    for (;;) {
        messageBlock* block = nullptr;
        zelTimeValue now;
        clockNowTimeval(now.seconds, now.microseconds);
        int taken = getMessage(block, active != 0 ? &now : nullptr);
        bool passDue = false;
        for (int round = 0; taken == 0; ++round) {
            auto* request = dynamic_cast<zelSockRequestBlock*>(block);
            if (request && request->request().quit) {
                delete block;
                return 0;
            }
            if (request && carryOut(*request))
                passDue = true;
            delete block;
            if (round + 1 >= requestsPerRound)
                break;
            taken = getMessage(block, &now);
        }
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

    const zelUInt8 oldMask = handler->getEventMask();
    const zelUInt8 bits =
        request.operation & (zelSockHandler::readEvent | zelSockHandler::writeEvent);
    const zelUInt8 newMask = request.on ? oldMask | bits : oldMask & ~bits;
    handler->setEventMask(newMask);
    if (request.buffers) {
        if (handler->send(request.buffers, request.count, request.total)) {
            m_bytesQueued += request.total;
            block.releaseBuffers();
        } else if (!(oldMask & zelSockHandler::writeEvent)) {
            handler->setEventMask(newMask & ~zelSockHandler::writeEvent);
        }
    }
    return true;
}

std::size_t zelSockService::runPass() {
    m_walk.clear();
    zelUInt64 queued = 0;
    {
        zelMutexGuard guard(m_tableLock);
        for (auto it = m_table.begin(); it != m_table.end(); ++it) {
            zelSockHandler* const handler = *it;
            queued += handler->getQueuedBytes();
            const zelUInt8 want =
                handler->getEventMask() & (zelSockHandler::readEvent | zelSockHandler::writeEvent);
            if (want)
                m_walk.push_back({it.handle(), handler, handler->getHandle(), want});
        }
    }
    zelUInt64 drained = 0;
    std::size_t lost = 0;
    m_closing.clear();
    serveReady(drained, lost);
    closeExpired();

    m_bytesQueued.store(queued >= drained ? queued - drained : 0);
    for (const zelUInt32 handle : m_closing)
        removeHandler(handle);
    return m_walk.size() - lost;
}

void zelSockService::closeExpired() {
    zelInt64 now = 0;
    clockNowMs(now);
    if (now - m_lastExpiryCheckMs < pollTimeoutMs)
        return;
    m_lastExpiryCheckMs = now;
    zelMutexGuard guard(m_tableLock);
    for (auto it = m_table.begin(); it != m_table.end(); ++it)
        if ((*it)->isExpired(now))
            m_closing.push_back(it.handle());
}

void zelSockService::serveReady(zelUInt64& drained, std::size_t& lost) {
    const std::size_t count = m_walk.size();
    m_pollSet.resize(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const passEntry& entry = m_walk[i];
        m_pollSet[i] = {entry.socket, entry.want, 0};
    }
    // The wait ends early when a request comes in.
    m_pollSet[count] = {m_wakeHandle, zel::sys::pollRead, 0};
    ++m_pollCount;
    const bool wakeable = m_wakeHandle >= 0;
    const int timeout = wakeable ? pollTimeoutMs : 10;
    const int ready = zel::sys::pollSockets(m_pollSet.data(), wakeable ? count + 1 : count, timeout);
    if (ready == 0)
        ++m_pollTimeouts;
    if (ready <= 0)
        return;
    if (wakeable && m_pollSet[count].ready) {
        // Drain before re-arming: a request posted between the two finds the
        // flag still set and sends no signal, and the loop takes it from the
        // queue before it waits again. The other order would let the drain eat
        // that request's signal while the flag stays set, and no later request
        // would signal again: every one would wait out the whole poll.
        zel::sys::drainWakeHandle(m_wakeHandle);
        m_wakePending.store(false);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const zelUInt8 ready = m_pollSet[i].ready;
        if (!ready)
            continue;
        zelSockHandler* const handler = m_walk[i].handler;
        bool closing = false;
        const zelUInt64 queuedBefore = handler->getQueuedBytes();
        // Each result clears its interest from the mask as the call left it,
        // so an interest a handler asked for itself during a call stays.
        if (ready & zel::sys::pollWrite) {
            zelUInt32 sent = 0;
            const zelInt8 result = handler->handleOutput(sent);
            m_bytesSent += sent;
            if (result <= 0)
                handler->setEventMask(handler->getEventMask() & ~zelSockHandler::writeEvent);
            closing = result < 0;
        }
        if ((ready & zel::sys::pollRead) && !closing) {
            zelUInt32 received = 0;
            const zelInt8 result = handler->handleInput(received);
            m_bytesReceived += received;
            if (result <= 0)
                handler->setEventMask(handler->getEventMask() & ~zelSockHandler::readEvent);
            closing = result < 0;
        }
        const zelUInt64 queuedAfter = handler->getQueuedBytes();
        if (queuedAfter < queuedBefore)
            drained += queuedBefore - queuedAfter;
        const zelUInt8 mask = handler->getEventMask();
        if (closing) {
            m_closing.push_back(m_walk[i].handle);
            ++lost;
        } else if (!(mask & (zelSockHandler::readEvent | zelSockHandler::writeEvent))) {
            ++lost;
        }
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
    const zelUInt64 queued = handler->getQueuedBytes();
    zelUInt64 before = m_bytesQueued.load();
    m_bytesQueued.store(before >= queued ? before - queued : 0);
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
    for (zelSockHandler* handler : handlers) {
        const zelUInt64 queued = handler->getQueuedBytes();
        const zelUInt64 before = m_bytesQueued.load();
        m_bytesQueued.store(before >= queued ? before - queued : 0);
        if (!isDedicated())
            ++m_handlersRemoved;
        delete handler;
    }
}
