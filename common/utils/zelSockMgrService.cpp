/*
 * Spreads socket handlers over the manager's services and routes later calls to the service that
 * holds each one. Registration yields a handle and a service number, and the other calls use that
 * pair to find the handler again. Closes, event changes and sends become requests posted to that
 * service, except that closes and sends are collected while a batch is current.
 */
#include "common/utils/zelSockMgrService.h"

#include <new>

namespace {
constexpr std::size_t maxServices = 255;
}

zelSockMgrService::zelSockMgrService(zelUInt8 sharedCount, zelUInt8 identifier)
    : zelServiceMgr<zelSockService>("Networking Service", sharedCount, identifier),
      m_sharedCount(sharedCount) {}

zelSockMgrService::~zelSockMgrService() {
    // Ends the services while this class's own members still exist; the base destructor would do
    // it only after they are gone.
    shutdown();
}

zelHandlerAddress zelSockMgrService::registerHandler(zelSockHandler* handler, bool dedicated) {
    if (!handler)
        return {};
    // Read before the handler is published to its service's thread.
    const bool wantsEvents =
        handler->getEventMask() & (zelSockHandler::readEvent | zelSockHandler::writeEvent);
    std::shared_ptr<zelSockService> target;
    zelInt32 handle = -1;
    {
        // Held from the choice of service through addHandler, so a shutdown cannot clear the
        // started flag or copy the list in between.
        zelMutexGuard guard(m_serviceLock);
        if (!isStarted())
            return {};
        if (dedicated) {
            zelMutexGuard dedicatedGuard(m_dedicatedLock);
            if (m_services.size() >= maxServices)
                return {};
            // The number must be the list position plus one, because getService reads index number
            // - 1: with 3 services present the new one is number 4 at index 3.
            const auto number = static_cast<zelUInt8>(m_services.size() + 1);
            try {
                target = std::make_shared<zelSockService>(number, 0, true);
                m_services.push_back(target);
            } catch (const std::bad_alloc&) {
                return {};
            }
            if (target->start(nullptr) != 0) {
                // The lock has not been released since the push, so the last entry is still this
                // service.
                m_services.pop_back();
                return {};
            }
        } else {
            // Dedicated services are appended behind the shared ones and dropped at shutdown, so
            // the shared ones stay in front.
            for (std::size_t i = 0; i < m_sharedCount && i < m_services.size(); ++i) {
                // A service that is not running holds no handlers yet serves none.
                if (!m_services[i]->isStarted())
                    continue;
                // The strict comparison leaves a tie with the lower number: counts of 4, 2 and 2
                // choose service 2.
                if (!target || m_services[i]->getHandlerCount() < target->getHandlerCount())
                    target = m_services[i];
            }
            if (!target)
                return {};
        }
        handle = target->addHandler(handler);
        if (handle == -1)
            return {};
    }
    // A handler that wants events before anyone asked for them still gets
    // served: the request wakes a service that sleeps without work.
    if (wantsEvents)
        target->postRequest(0, true, static_cast<zelUInt32>(handle), nullptr, 0, false);
    return {handle, target->getNumber()};
}

int zelSockMgrService::closeHandler(zelInt32 handle, zelInt32 number) {
    // Posting directly would let the close reach the service ahead of sends still held in the
    // batch. The 0 does not tell whether the service exists.
    if (zelSockSendBatch* batch = zelSockSendBatch::current()) {
        zelSockBatchItem item;
        item.handle = static_cast<zelUInt32>(handle);
        item.close = true;
        batch->add(this, number, item);
        return 0;
    }
    const auto service = getService(number);
    if (!service)
        return -1;
    return service->postRequest(zelSockHandler::closeEvent, true, static_cast<zelUInt32>(handle),
                                nullptr, 0, false);
}

int zelSockMgrService::setHandlerEvents(zelInt32 handle, zelInt32 number, bool on) {
    const auto service = getService(number);
    if (!service)
        return -1;
    return service->postRequest(zelSockHandler::readEvent, on, static_cast<zelUInt32>(handle),
                                nullptr, 0, false);
}

int zelSockMgrService::sendBuffers(zelInt32 handle, zelInt32 number, zelSockBuffer* buffers,
                                   zelUInt32 count) {
    zelSockSendBatch* const batch = zelSockSendBatch::current();
    // Null buffers bypass the batch and post the write event with its switch off.
    if (batch && buffers) {
        zelSockBatchItem item;
        item.handle = static_cast<zelUInt32>(handle);
        item.buffers = buffers;
        item.count = count;
        for (zelUInt32 i = 0; i < count; ++i)
            item.total += buffers[i].length;
        batch->add(this, number, item);
        return 0;
    }
    const auto service = getService(number);
    if (!service) {
        // This call disposes of the buffers even though it fails, so the caller must not free them
        // after the -1.
        freeSockBuffers(buffers, count);
        return -1;
    }
    return service->postRequest(zelSockHandler::writeEvent, buffers != nullptr,
                                static_cast<zelUInt32>(handle), buffers, count, false);
}

int zelSockMgrService::postBatch(zelInt32 number, std::vector<zelSockBatchItem>& items) {
    const auto service = getService(number);
    // Without a service the items stay as they were, buffers included, unlike in sendBuffers.
    return service ? service->postBatch(items) : -1;
}

zelUInt64 zelSockMgrService::getBuffersDropped() {
    zelUInt64 dropped = 0;
    // A dedicated service removed by a shutdown takes its count along, so the sum can fall.
    for (const auto& service : getServiceList())
        dropped += service->getBuffersDropped();
    return dropped;
}

bool zelSockMgrService::isHandleValid(zelInt32 handle, zelInt32 number) {
    const auto service = getService(number);
    // A failed registration's {-1, -1} ends at the lookup, as numbers start at 1.
    return service && service->holdsHandle(static_cast<zelUInt32>(handle));
}
