/*
 * Makes delivery sessions by calling a maker registered for the whole process, handing it a copy
 * of this factory's configuration. The maker and the configuration each have their own lock, and
 * no call holds both at once.
 */
#include "client2/systems/zelDeliveryLayerFactory.h"

#include "client2/delivery/zelDMIFInstance.h"

#include <new>

namespace {

zelMutex& makerLock() {
    // Never destroyed: a factory may be asked during static destruction.
    static zelMutexObj* const lock = new zelMutexObj();
    return *lock;
}

// Callers hold makerLock() for as long as they use the returned reference.
zelISMADeliveryLayerFactory::SessionMaker& maker() {
    static auto* const theMaker = new zelISMADeliveryLayerFactory::SessionMaker();
    return *theMaker;
}

} // namespace

void zelISMADeliveryLayerFactory::setSessionMaker(SessionMaker newMaker) {
    const zelMutexGuard guard(makerLock());
    maker() = std::move(newMaker);
}

std::unique_ptr<zelDMIFInstance> zelISMADeliveryLayerFactory::createDeliverySession(
    zelDMIFInstanceObserver* observer) {
    // The maker is copied under the lock but run with no lock held here, so it may call
    // setSessionMaker() or getConfig() itself without deadlocking.
    SessionMaker make;
    {
        const zelMutexGuard guard(makerLock());
        make = maker();
    }
    if (!make)
        return nullptr;
    const zelClientDeliveryConfig config = [this] {
        const zelMutexGuard guard(m_mutex);
        return m_config;
    }();
    return make(observer, config);
}

void zelISMADeliveryLayerFactory::getConfig(zelClientDeliveryConfig& config) {
    const zelMutexGuard guard(m_mutex);
    config = m_config;
}

void zelISMADeliveryLayerFactory::setConfig(const zelClientDeliveryConfig& config) {
    const zelMutexGuard guard(m_mutex);
    m_config = config;
}

zelDeliveryLayerFactory* getDeliveryLayerFactory() {
    // Made on first use and deleted at process exit.
    static const std::unique_ptr<zelDeliveryLayerFactory> theFactory(
        new (std::nothrow) zelISMADeliveryLayerFactory());
    // A failed allocation is not retried: the static keeps its null for later calls.
    return theFactory.get();
}
