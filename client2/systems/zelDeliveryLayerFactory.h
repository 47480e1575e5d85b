#pragma once

#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDMIFInstance.h"
#include "runtime/zelMutex.h"

#include <functional>
#include <memory>

// Makes the delivery session of every child client session and holds the delivery configuration
// each new one starts from.
class zelDeliveryLayerFactory {
public:
    virtual ~zelDeliveryLayerFactory() = default;
    // A new delivery session for the observer with the factory's configuration, or null. The
    // caller owns it.
    virtual std::unique_ptr<zelDMIFInstance> createDeliverySession(
        zelDMIFInstanceObserver* observer) = 0;
    virtual void getConfig(zelClientDeliveryConfig& config) = 0;
    virtual void setConfig(const zelClientDeliveryConfig& config) = 0;
};

// The process's factory. The delivery client registers how its sessions are made; until one is
// registered no delivery session can be made and no child session either. The configuration is
// copied into each session when it is made, so a later setConfig reaches only later sessions.
class zelISMADeliveryLayerFactory : public zelDeliveryLayerFactory {
public:
    using SessionMaker = std::function<std::unique_ptr<zelDMIFInstance>(
        zelDMIFInstanceObserver* observer, const zelClientDeliveryConfig& config)>;

    // Process-wide; an empty maker takes the registration back.
    static void setSessionMaker(SessionMaker maker);

    std::unique_ptr<zelDMIFInstance> createDeliverySession(
        zelDMIFInstanceObserver* observer) override;
    void getConfig(zelClientDeliveryConfig& config) override;
    void setConfig(const zelClientDeliveryConfig& config) override;

private:
    // The host's window thread sets the configuration while the control-plane worker makes
    // sessions from it.
    zelMutexObj m_mutex;
    zelClientDeliveryConfig m_config{5.0f, 30, 10000, false};
};

// The process-wide factory, created on the first call; null only when it could not be made.
zelDeliveryLayerFactory* getDeliveryLayerFactory();
