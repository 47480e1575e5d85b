#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "server/mediaServerBase.h"
#include "server/zelMediaServerServices.h"

#include <atomic>
#include <memory>
#include <string>

class zelLiveChannels;
class zelLogService;
class zelRTPMgrService;
class zelRTSPMgrService;
class zelSockMgrService;
namespace zel::mediaSvc {
class mediaManager;
}
namespace zel::config {
class params;
}
namespace zel::sap {
class sapAnnouncer;
}

// Where the server listens and what it serves; read by create() and start().
struct zelMediaServerSettings {
    // Every socket of the server binds here: only this machine can reach it
    // unless a wider address is set on purpose.
    std::string bindAddress = "127.0.0.1";
    // 0 draws a port from 49152..65534.
    zelUInt16 port = 0;
    // Requests name files relative to this folder, with a "/" at its end.
    std::string baseDirectory;
    // The folder whose regular files requests may name; empty allows only the
    // files registered with allowFile.
    std::string rootFolder;
    // Never more than the process's descriptors leave room for (see zelDescriptorBudget).
    zelUInt32 maxConnections = 1000;
    // The RTSP sessions one connection may hold at once: a SETUP that would make one more is
    // answered 453. The streams of all sessions together are held to what the descriptors
    // leave once every connection has its own: beyond, a SETUP is answered 503.
    zelUInt32 maxSessionsPerConnection = 16;
    // A session whose client shows no sign of life this long ends.
    zelUInt32 sessionTimeoutSeconds = 60;
    // A connection that has not completed a request this long after its first byte is dropped,
    // and so is one without a session that has been silent for the idle time.
    zelUInt32 requestTimeoutMs = 10000;
    zelUInt32 idleTimeoutMs = 60000;
    // The RTP threads the file sessions are spread over; 0 takes half the machine's cores, at
    // most maxRtpWorkers.
    zelUInt32 rtpWorkers = 0;
    static constexpr zelUInt32 maxRtpWorkers = 4;
    // How far ahead of their time the first units of a stream's play go out, at once: a
    // receiver that knows it can start its play-out on the first unit and still hold this much.
    zelUInt32 startLeadMs = 0;
    // The threads that carry requests and packets (the sockets', the RTSP and the RTP services')
    // run in real time where the system lets them: a player's own server, on the way of every
    // start and seek of its presentation, whose times a busy machine would otherwise stretch.
    bool realTime = false;

    // The settings the terminal configuration holds ("/mediaServer/bindAddress",
    // "/mediaServer/maxConnections", "/mediaServer/maxSessionsPerConnection",
    // "/mediaServer/sessionTimeout" in seconds, "/mediaServer/requestTimeout" and
    // "/mediaServer/idleTimeout" in milliseconds); absent ones keep their defaults.
    void read(const zel::config::params& configuration);
};

// The listening socket: accepts each connection into a server RTSP handler
// on a shared socket thread. A failed accept that the system may recover from
// (a connection aborted, out of descriptors, interrupted) is logged and the
// listener goes on. The RTSP manager's roster holds the connections to the cap
// (see zelConnectionRoster); a newcomer refused there is answered 503 with a Retry-After and
// closed.
class zelRTSPAcceptHandler : public zelSockHandler {
public:
    zelRTSPAcceptHandler(zelUInt16 port, const std::string& bindAddress,
                         zelSockMgrService* networking, zelRTSPMgrService* manager);

    // Binds and listens; 0 when the address could be read back.
    int open();
    zelUInt16 getPort() const { return m_port; }

    int getHandle() const override { return m_socket.getHandle(); }
    zelInt8 handleInput(zelUInt32& received) override;
    zelInt8 handleOutput(zelUInt32& sent) override;

    zelUInt32 getAcceptFailures() const { return m_acceptFailures.load(); }
    zelUInt32 getRefusedOverCap() const;
    zelUInt32 getEvictedAtCap() const;

private:
    void refuse(std::unique_ptr<zel::common::utils::streamSocket> accepted,
                const zel::common::utils::inetAddress& peer);

    zelUInt16 m_port;
    zel::common::utils::inetAddress m_address;
    zel::common::utils::streamSocket m_socket;
    zelSockMgrService* const m_networking;
    zelRTSPMgrService* const m_manager;
    std::atomic<zelUInt32> m_acceptFailures{0};
};

// The in-process RTSP/RTP server: the media manager, the RTP manager with its
// RTP threads, the RTSP manager, the networking service with five shared socket threads, the log
// service (never started: no log files), the SAP announcer of the multicast
// downlinks, the senders of the live channels, and the listener. It is also
// the directory through which the server's parts find each other.
class zelClientRTSPServer : public zel::kemroserver::misc::mediaServerBase {
public:
    static constexpr int portAttempts = 1000;
    static constexpr zelUInt16 firstPort = 49152;

    explicit zelClientRTSPServer(zelMediaServerSettings settings = {});
    ~zelClientRTSPServer() override;

    bool create(int unused) override;
    bool start() override;
    bool stop() override;
    void deleteServices() override;
    bool configureLogs() override;
    void closeConnection(zelHandlerAddress address, zelSockMgrService* networking) override;

    zelMediaServerSettings& settings() { return m_settings; }
    const zelMediaServerSettings& settings() const { return m_settings; }
    // The services as the server's parts see them (empty before create).
    const zelMediaServerServices& services() const { return m_services; }
    zel::mediaSvc::mediaManager* mediaManager() const { return m_mediaManager.get(); }
    zelRTSPMgrService* rtspManager() const { return m_rtspManager.get(); }
    zelRTPMgrService* rtpManager() const { return m_rtpManager.get(); }
    zelSockMgrService* networking() const { return m_networking.get(); }
    zel::sap::sapAnnouncer* announcer() const { return m_announcer.get(); }
    zelLiveChannels* liveChannels() const { return m_liveChannels.get(); }
    zelRTSPAcceptHandler* listener() const { return m_listener; }
    zelUInt16 getPort() const { return m_port; }
    const std::string& getHostName() const { return m_hostName; }

    // The port a draw from the server's private generator gives: 49152..65534.
    static zelUInt16 portOfDraw(int r) { return static_cast<zelUInt16>(firstPort + r % 16383); }

private:
    zelMediaServerSettings m_settings;
    zelHandlerAddress m_listenerAddress{0, 0};
    zelRTSPAcceptHandler* m_listener = nullptr; // owned by the networking service
    std::unique_ptr<zelLogService> m_logService;
    std::unique_ptr<zel::mediaSvc::mediaManager> m_mediaManager;
    std::unique_ptr<zelRTPMgrService> m_rtpManager;
    std::unique_ptr<zelRTSPMgrService> m_rtspManager;
    std::unique_ptr<zelSockMgrService> m_networking;
    std::unique_ptr<zel::sap::sapAnnouncer> m_announcer;
    std::unique_ptr<zelLiveChannels> m_liveChannels;
    zelMediaServerServices m_services;
    zelUInt16 m_port = 0;
    std::string m_hostName = "localhost";
};

// The process's one server, made at first use and registered as the media server instance.
class globalClientRTSPServer {
public:
    static zelClientRTSPServer& instance();
};
