#pragma once

#include "common/utils/zelServiceMgr.h"
#include "common/utils/zelSockService.h"

#include <memory>
#include <vector>

// The networking service: a fixed number of shared socket services, and a
// dedicated one for each handler registered as dedicated. Handlers are
// addressed by {handle, service number}; every operation on a registered
// handler goes through here as a request to its socket service, and a stale
// address only frees what came with the request.
//
// Sends and closes made while a send batch is open on the calling thread are
// gathered by the batch and handed over with it (see zelSockSendBatch), never
// waiting for a socket service.
class zelSockMgrService : public zelServiceMgr<zelSockService> {
public:
    zelSockMgrService(zelUInt8 sharedCount, zelUInt8 identifier);
    ~zelSockMgrService() override;

    // Takes the handler over: a dedicated service of its own, or the shared
    // service with the fewest handlers (the lowest number on a tie). {-1, -1}
    // when the manager is not started or the service is full; the handler
    // stays the caller's then.
    virtual zelHandlerAddress registerHandler(zelSockHandler* handler, bool dedicated);
    // The same for a handler the caller holds: the service takes it when it registers it, and it
    // is deleted here when it does not.
    template <typename Handler>
    zelHandlerAddress registerHandler(std::unique_ptr<Handler> handler, bool dedicated) {
        const zelHandlerAddress address =
            registerHandler(static_cast<zelSockHandler*>(handler.get()), dedicated);
        if (address.isValid())
            static_cast<void>(handler.release());
        return address;
    }

    // Each 0 once queued; -1 for a number that names no service (the buffers
    // freed then) or a service that has stopped.
    // A close is never dropped: one a batch cannot queue is carried out beside the queue.
    int closeHandler(zelInt32 handle, zelInt32 number);
    int setHandlerEvents(zelInt32 handle, zelInt32 number, bool on);
    int sendBuffers(zelInt32 handle, zelInt32 number, zelSockBuffer* buffers, zelUInt32 count);
    bool isHandleValid(zelInt32 handle, zelInt32 number);

    int closeHandler(zelHandlerAddress address) {
        return closeHandler(address.handle, address.service);
    }
    int setHandlerEvents(zelHandlerAddress address, bool on) {
        return setHandlerEvents(address.handle, address.service, on);
    }
    int sendBuffers(zelHandlerAddress address, zelSockBuffer* buffers, zelUInt32 count) {
        return sendBuffers(address.handle, address.service, buffers, count);
    }
    bool isHandleValid(zelHandlerAddress address) {
        return isHandleValid(address.handle, address.service);
    }

    // Hands a batch's items to the service numbered `number` (see zelSockService::postBatch);
    // the items left are the caller's to free.
    int postBatch(zelInt32 number, std::vector<zelSockBatchItem>& items);
    // The buffers every service has dropped so far.
    zelUInt64 getBuffersDropped();

    zelUInt8 getSharedCount() const { return m_sharedCount; }

private:
    const zelUInt8 m_sharedCount;
    zelMutexObj m_dedicatedLock; // guards adding dedicated services, after the service lock
};
