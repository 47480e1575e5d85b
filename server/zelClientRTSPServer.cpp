#include "server/zelClientRTSPServer.h"

#include "common/log/zelLogService.h"
#include "common/utils/zelConnectionRoster.h"
#include "common/utils/zelSockMgrService.h"
#include "config/params.h"
#include "protocols/rtp/zelRTPPort.h"
#include "runtime/zelClock.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/sap/sapAnnouncer.h"
#include "server/zelLiveChannels.h"
#include "server/zelRTPMgrService.h"
#include "server/zelRTSPMgrService.h"
#include "server/zelServerLog.h"
#include "server/zelSvrRTSPHandler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <thread>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

constexpr zelUInt32 serverSendLimit = 10485760;
// What a stream holds open at most: a UDP socket for RTP and one for RTCP, and its file.
constexpr zelUInt32 descriptorsPerStream = 3;
constexpr zelUInt16 serverPacketSize = 1460;

// Failures after which the listener is still sound: the connection went away
// before it was taken, a signal came, or descriptors ran out for a moment.
bool recoverableAcceptError(int error) {
    return error == ECONNABORTED || error == EINTR || error == EAGAIN || error == EWOULDBLOCK ||
           error == EPROTO || error == EMFILE || error == ENFILE;
}

} // namespace

void zelMediaServerSettings::read(const zel::config::params& configuration) {
    std::string text;
    if (configuration.get("/mediaServer/bindAddress", text) && !text.empty())
        bindAddress = text;
    unsigned int count = 0;
    if (configuration.get("/mediaServer/maxConnections", count) && count > 0)
        maxConnections = count;
    if (configuration.get("/mediaServer/sessionTimeout", count) && count > 0)
        sessionTimeoutSeconds = count;
    if (configuration.get("/mediaServer/requestTimeout", count) && count > 0)
        requestTimeoutMs = count;
    if (configuration.get("/mediaServer/idleTimeout", count) && count > 0)
        idleTimeoutMs = count;
    if (configuration.get("/mediaServer/maxSessionsPerConnection", count) && count > 0)
        maxSessionsPerConnection = count;
}

zelClientRTSPServer& globalClientRTSPServer::instance() {
    static zelClientRTSPServer server;
    static const bool registered = [] {
        zel::kemroserver::misc::mediaServerBase::setInstance(&server);
        return true;
    }();
    static_cast<void>(registered);
    return server;
}

zelRTSPAcceptHandler::zelRTSPAcceptHandler(zelUInt16 port, const std::string& bindAddress,
                                           zelSockMgrService* networking,
                                           zelRTSPMgrService* manager)
    : zelSockHandler(typeStream), m_port(port), m_address(port, bindAddress.c_str()),
      m_networking(networking), m_manager(manager) {}

zelUInt32 zelRTSPAcceptHandler::getRefusedOverCap() const {
    return m_manager ? m_manager->connections().getRefusedOverCap() : 0;
}

zelUInt32 zelRTSPAcceptHandler::getEvictedAtCap() const {
    return m_manager ? m_manager->connections().getEvictedAtCap() : 0;
}

int zelRTSPAcceptHandler::open() {
    // A listen after a failed bind would take any address on a port of the system's choice.
    if (m_socket.bind(m_address) != 0 || m_socket.listen(SOMAXCONN) != 0)
        return -1;
    inetAddress bound;
    if (m_socket.getLocalAddress(bound) != 0 || bound.getPort() != m_port || !m_socket.isOpen())
        return -1;
    setNonBlocking(true);
    readSocketOptions();
    return 0;
}

zelInt8 zelRTSPAcceptHandler::handleInput(zelUInt32& received) {
    received = 0;
    auto accepted = std::make_unique<streamSocket>();
    inetAddress peer;
    if (m_socket.accept(*accepted, &peer) != 0) {
        const int error = errno;
        ++m_acceptFailures;
        if (!recoverableAcceptError(error)) {
            zelServerLog("accept failed (%s): the listener closes", std::strerror(error));
            return -1;
        }
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            zelServerLog("accept failed (%s): still listening", std::strerror(error));
            // Out of descriptors the listener stays readable: give the system a moment.
            if (error == EMFILE || error == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 1;
    }
    if (m_manager && !m_manager->connections().makeRoom(*m_networking)) {
        refuse(std::move(accepted), peer);
        return 1;
    }
    const zelHandlerAddress address = m_networking->registerHandler(
        std::make_unique<zelSvrRTSPHandler>(std::move(accepted), peer, m_address, m_manager), false);
    if (!address.isValid())
        return 1;
    // Known at once as a connection that may give way at the cap, before it says anything.
    if (m_manager) {
        zelInt64 now = 0;
        clockNowMs(now);
        m_manager->connections().opened(address, now);
    }
    m_networking->setHandlerEvents(address, true);
    return 1;
}

void zelRTSPAcceptHandler::refuse(std::unique_ptr<streamSocket> accepted, const inetAddress& peer) {
    if (m_manager->connections().startAnswering()) {
        // Kept a moment, to answer its first request with the refusal.
        const zelHandlerAddress address = m_networking->registerHandler(
            std::make_unique<zelSvrRTSPHandler>(std::move(accepted), peer, m_address, m_manager,
                                                zelSvrRTSPHandler::role::refusal),
            false);
        if (address.isValid())
            m_networking->setHandlerEvents(address, true);
        return;
    }
    // As many are being answered as the reserve allows: this one hears the status at once, and
    // the socket closes as it goes.
    zelSvrRTSPHandler::writeRefusal(accepted->getHandle());
}

zelInt8 zelRTSPAcceptHandler::handleOutput(zelUInt32& sent) {
    sent = 0;
    return 0;
}

zelClientRTSPServer::zelClientRTSPServer(zelMediaServerSettings settings)
    : m_settings(std::move(settings)) {}

zelClientRTSPServer::~zelClientRTSPServer() {
    stop();
    deleteServices();
}

bool zelClientRTSPServer::create(int /*unused*/) {
    zelSockHandler::setSendLimit(serverSendLimit);
    m_logService = std::make_unique<zelLogService>();
    // The media manager acts on messages only: no tick wakes it while nothing plays.
    m_mediaManager = std::make_unique<zel::mediaSvc::mediaManager>(m_settings.baseDirectory, 2,
                                                                   zelTimeValue{0, 0});
    // Each RTP thread paces and packs the sessions it holds: more of them share the work of
    // many sessions out over the cores.
    zelUInt32 workers = m_settings.rtpWorkers;
    if (workers == 0)
        workers = std::clamp<zelUInt32>(std::thread::hardware_concurrency() / 2, 1,
                                        zelMediaServerSettings::maxRtpWorkers);
    m_rtpManager = std::make_unique<zelRTPMgrService>(
        static_cast<zelUInt8>(std::min<zelUInt32>(workers, 255)), 0);
    m_rtspManager = std::make_unique<zelRTSPMgrService>(1, 0);
    m_networking = std::make_unique<zelSockMgrService>(5, 0);
    if (m_settings.realTime) {
        m_rtpManager->runServicesInRealTime(true);
        m_rtspManager->runServicesInRealTime(true);
        m_networking->runServicesInRealTime(true);
    }
    m_announcer = std::make_unique<zel::sap::sapAnnouncer>();
    m_liveChannels = std::make_unique<zelLiveChannels>(m_services);
    m_mediaManager->setAnnouncer(m_announcer.get());
    m_mediaManager->setLiveChannelHost(m_liveChannels.get());
    if (!m_settings.rootFolder.empty())
        m_mediaManager->setRootFolder(m_settings.rootFolder);

    m_services = zelMediaServerServices();
    m_services.networking = m_networking.get();
    m_services.mediaManager = m_mediaManager.get();
    m_services.rtpManager = m_rtpManager.get();
    m_services.rtspManager = m_rtspManager.get();
    m_services.bindAddress = m_settings.bindAddress;
    m_services.sessionTimeoutSeconds = m_settings.sessionTimeoutSeconds;
    m_services.requestTimeoutMs = m_settings.requestTimeoutMs;
    m_services.idleTimeoutMs = m_settings.idleTimeoutMs;
    m_services.startLeadMs = m_settings.startLeadMs;
    // The process's descriptors are shared out before anything is opened: every connection up
    // to the cap keeps one, so that a new client is always answered, and the streams have the
    // rest, three each at most (their two UDP sockets and their file).
    const zelDescriptorBudget budget = zelDescriptorBudget::of(m_settings.maxConnections);
    m_rtspManager->connections().setMaxConnections(budget.connections);
    m_services.maxStreams = budget.remaining / descriptorsPerStream;
    m_services.maxSessionsPerConnection = m_settings.maxSessionsPerConnection;
    m_rtspManager->setServices(m_services);
    return true;
}

bool zelClientRTSPServer::configureLogs() {
    m_services.maxPacketSize = serverPacketSize;
    if (m_rtspManager)
        m_rtspManager->setServices(m_services);
    if (!m_logService)
        return false;
    zelLogChannelConfig off;
    off.enabled = false;
    return m_logService->configureChannel(zelLogService::errorChannel, off) &&
           m_logService->configureChannel(zelLogService::accessChannel, off);
}

bool zelClientRTSPServer::start() {
    if (!m_networking || !configureLogs())
        return false;
    if (m_mediaManager->open() != 0 || m_rtpManager->start(nullptr) != 0 ||
        m_rtspManager->start(nullptr) != 0 || m_networking->start(nullptr) != 0 ||
        m_announcer->start(nullptr) != 0) {
        stop();
        return false;
    }
    zelRTPRandom generator;
    generator.seed(static_cast<zelUInt32>(std::time(nullptr)));
    std::unique_ptr<zelRTSPAcceptHandler> listener;
    const int attempts = m_settings.port != 0 ? 1 : portAttempts;
    for (int attempt = 0; attempt < attempts && !listener; ++attempt) {
        const zelUInt16 port =
            m_settings.port != 0 ? m_settings.port : portOfDraw(generator.next());
        listener = std::make_unique<zelRTSPAcceptHandler>(port, m_settings.bindAddress,
                                                          m_networking.get(), m_rtspManager.get());
        if (listener->open() != 0)
            listener.reset();
    }
    if (!listener) {
        stop();
        return false;
    }
    const zelUInt16 port = listener->getPort();
    zelRTSPAcceptHandler* raw = listener.get();
    const zelHandlerAddress address = m_networking->registerHandler(std::move(listener), true);
    if (!address.isValid()) {
        stop();
        return false;
    }
    m_listener = raw;
    m_listenerAddress = address;
    m_networking->setHandlerEvents(address, true);
    m_port = port;
    return true;
}

void zelClientRTSPServer::closeConnection(zelHandlerAddress address,
                                          zelSockMgrService* networking) {
    if (!networking || !address.isValid() || networking->closeHandler(address) != 0)
        return;
    // The listener has a socket thread of its own, which does nothing else: a short look finds
    // the close done.
    while (networking->isHandleValid(address))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool zelClientRTSPServer::stop() {
    if (m_networking && m_listener)
        closeConnection(m_listenerAddress, m_networking.get());
    m_listener = nullptr;
    m_listenerAddress = zelHandlerAddress{0, 0};
    if (m_liveChannels)
        m_liveChannels->clear();
    if (m_networking)
        m_networking->shutdown();
    if (m_announcer)
        m_announcer->shutdown();
    if (m_rtspManager)
        m_rtspManager->shutdown();
    if (m_rtpManager)
        m_rtpManager->shutdown();
    if (m_mediaManager)
        m_mediaManager->shutdown();
    m_port = 0;
    return true;
}

void zelClientRTSPServer::deleteServices() {
    // Channels still configured go with the media manager; their senders first.
    if (m_mediaManager)
        m_mediaManager->setLiveChannelHost(nullptr);
    m_liveChannels.reset();
    m_networking.reset();
    m_rtspManager.reset();
    m_rtpManager.reset();
    m_mediaManager.reset();
    m_announcer.reset();
    m_logService.reset();
    m_services = zelMediaServerServices();
}
