#pragma once

#include "common/utils/zelSockHandler.h"

class zelSockMgrService;

namespace zel::kemroserver::misc {

// The process's media server as the delivery client sees it: made once per
// process, its services created and started while players need it and
// stopped and deleted when the last one has gone. The base does nothing.
class mediaServerBase {
public:
    virtual ~mediaServerBase() = default;

    virtual bool create(int /*unused*/) { return false; }
    virtual bool start() { return false; }
    virtual bool stop() { return false; }
    virtual void deleteServices() {}
    virtual bool configureLogs() { return false; }
    // Closes a registered socket handler and waits until it is gone.
    virtual void closeConnection(zelHandlerAddress /*address*/, zelSockMgrService* /*networking*/) {}

    // The registered server of the process, or null.
    static mediaServerBase* instance();
    static void setInstance(mediaServerBase* server);

    // What live uplinks would read; no live source exists in this system.
    void* getLiveSource() const { return m_liveSource; }

private:
    void* m_liveSource = nullptr;
};

} // namespace zel::kemroserver::misc
