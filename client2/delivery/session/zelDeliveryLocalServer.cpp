#include "client2/delivery/session/zelDeliveryLocalServer.h"

#include "common/utils/zelSockMgrService.h"
#include "runtime/zelMutex.h"

#include <new>

namespace {

// Five shared socket threads, as the media server runs them.
constexpr zelUInt8 sharedSocketServices = 5;

class networkingOnly : public zelDeliveryLocalServer {
public:
    networkingOnly() : m_networking(sharedSocketServices, 0) {}
    int start() override { return m_networking.start(nullptr); }
    void stop() override { m_networking.shutdown(); }
    zelSockMgrService* networking() override { return &m_networking; }
    std::string hostName() const override { return "localhost"; }
    zelUInt16 port() const override { return 0; }
    bool addFile(const std::string&) override { return false; }
    bool addLocation(const std::string&) override { return false; }

private:
    zelSockMgrService m_networking;
};

zelMutex& factoryLock() {
    static zelMutexObj* const lock = new zelMutexObj();
    return *lock;
}

zelDeliveryLocalServer::factory& theFactory() {
    static auto* const f = new zelDeliveryLocalServer::factory();
    return *f;
}

} // namespace

void zelDeliveryLocalServer::setFactory(factory make) {
    const zelMutexGuard guard(factoryLock());
    theFactory() = std::move(make);
}

std::unique_ptr<zelDeliveryLocalServer> zelDeliveryLocalServer::make() {
    factory f;
    {
        const zelMutexGuard guard(factoryLock());
        f = theFactory();
    }
    if (f)
        if (auto server = f())
            return server;
    return std::unique_ptr<zelDeliveryLocalServer>(new (std::nothrow) networkingOnly());
}
