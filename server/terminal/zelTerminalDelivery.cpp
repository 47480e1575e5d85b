#include "server/terminal/zelTerminalDelivery.h"

#include "client2/delivery/rtpclient/zelClientRTPSession.h"
#include "client2/delivery/session/zelClientDeliverySession.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "common/utils/zelSockMgrService.h"
#include "config/networkTimeouts.h"
#include "config/params.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelServerLog.h"

#include <new>

namespace {

// As many shared socket threads as the server's own networking service runs.
constexpr zelUInt8 fallbackSocketThreads = 5;

bool reachableAsLocalhost(const std::string& address) {
    return address.empty() || address == "0.0.0.0" || address == "127.0.0.1";
}

// Only this machine reaches a server bound to a loopback address.
bool loopbackOnly(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

} // namespace

zelInProcessMediaServer::zelInProcessMediaServer(zelMediaServerSettings settings)
    : m_server(std::move(settings)) {}

zelInProcessMediaServer::~zelInProcessMediaServer() {
    stop();
}

int zelInProcessMediaServer::start() {
    if (m_listening || m_fallback)
        return 0;
    if (m_server.create(0) && m_server.start()) {
        m_listening = true;
        return 0;
    }
    zelServerLog("the media server cannot listen on %s: local files cannot be played",
                 m_server.settings().bindAddress.c_str());
    m_server.stop();
    m_server.deleteServices();
    m_fallback.reset(new (std::nothrow) zelSockMgrService(fallbackSocketThreads, 0));
    if (!m_fallback || m_fallback->start(nullptr) != 0) {
        m_fallback.reset();
        return -1;
    }
    return 0;
}

void zelInProcessMediaServer::stop() {
    if (m_listening) {
        m_server.stop();
        m_server.deleteServices();
        m_listening = false;
    }
    if (m_fallback) {
        m_fallback->shutdown();
        m_fallback.reset();
    }
}

zelSockMgrService* zelInProcessMediaServer::networking() {
    return m_listening ? m_server.networking() : m_fallback.get();
}

std::string zelInProcessMediaServer::hostName() const {
    const std::string& address = m_server.settings().bindAddress;
    return reachableAsLocalhost(address) ? std::string("localhost") : address;
}

zelUInt16 zelInProcessMediaServer::port() const {
    return m_listening ? m_server.getPort() : 0;
}

bool zelInProcessMediaServer::addFile(const std::string& path) {
    zel::mediaSvc::mediaManager* const media = m_listening ? m_server.mediaManager() : nullptr;
    if (!media)
        return false;
    media->allowFile(path);
    return true;
}

bool zelInProcessMediaServer::addLocation(const std::string& url) {
    zel::mediaSvc::mediaManager* const media = m_listening ? m_server.mediaManager() : nullptr;
    if (!media)
        return false;
    {
        const std::lock_guard<std::mutex> guard(m_locationsLock);
        ++m_locationAsks[url];
    }
    media->allowLocation(url);
    return true;
}

void zelInProcessMediaServer::releaseLocation(const std::string& url) {
    {
        const std::lock_guard<std::mutex> guard(m_locationsLock);
        const auto asks = m_locationAsks.find(url);
        if (asks == m_locationAsks.end() || --asks->second > 0)
            return;
        m_locationAsks.erase(asks);
    }
    // The location stays allowed: only the reads of the players that are gone end.
    if (zel::mediaSvc::mediaManager* const media = m_listening ? m_server.mediaManager() : nullptr)
        media->cancelReadsOf(url);
}

namespace zel::terminal {

void installDelivery(const zel::config::params& configuration) {
    // The server's HTTP and FTP files wait on their servers as the configuration says.
    zel::config::applyNetworkTimeouts(configuration);
    zelMediaServerSettings settings;
    settings.read(configuration);
    // The player's own streams come with the delivery's prebuffer at once, so that it starts
    // their play-out on their first unit instead of waiting for the prebuffer to fill.
    settings.startLeadMs = zelClientRTPSession::localServerStartLeadMs;
    // Its threads run in real time while only this machine can reach it: no peer elsewhere can
    // keep them busy.
    settings.realTime = loopbackOnly(settings.bindAddress);
    zelDeliveryLocalServer::setFactory([settings]() -> std::unique_ptr<zelDeliveryLocalServer> {
        return std::unique_ptr<zelDeliveryLocalServer>(
            new (std::nothrow) zelInProcessMediaServer(settings));
    });
    zelISMADeliveryLayerFactory::setSessionMaker(
        [](zelDMIFInstanceObserver* observer,
           const zelClientDeliveryConfig& config) -> std::unique_ptr<zelDMIFInstance> {
            return std::unique_ptr<zelDMIFInstance>(
                new (std::nothrow) zelClientDeliverySession(observer, &config));
        });
}

void uninstallDelivery() {
    zelISMADeliveryLayerFactory::setSessionMaker(nullptr);
    zelDeliveryLocalServer::setFactory(nullptr);
}

} // namespace zel::terminal
