#pragma once

#include "client2/delivery/session/zelDeliveryLocalServer.h"
#include "server/zelClientRTSPServer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class zelSockMgrService;
namespace zel::config {
class params;
}

// The in-process media server as the delivery sessions use it: the first delivery session of the
// process starts it, the last one stops it, and each local file a session rewrites into an
// rtsp:// URL is allowed by its real path, so that the server opens that file and no other; an
// http:// or ftp:// location a session rewrites so is allowed by its text alone.
//
// When the server cannot listen (no free port, a bind address the machine lacks), a networking
// service of its own keeps rtsp:// addresses playable; local files then fail to attach.
class zelInProcessMediaServer : public zelDeliveryLocalServer {
public:
    explicit zelInProcessMediaServer(zelMediaServerSettings settings);
    ~zelInProcessMediaServer() override;

    int start() override;
    void stop() override;
    zelSockMgrService* networking() override;
    // "localhost" while the server listens on 127.0.0.1 or on every address, else the address
    // it listens on, which is then the only one that reaches it.
    std::string hostName() const override;
    zelUInt16 port() const override;
    bool addFile(const std::string& path) override;
    bool addLocation(const std::string& url) override;
    void releaseLocation(const std::string& url) override;

    zelClientRTSPServer& server() { return m_server; }

private:
    zelClientRTSPServer m_server;
    std::unique_ptr<zelSockMgrService> m_fallback;
    bool m_listening = false;
    // How many asks of each location (addLocation) are not yet given back (releaseLocation).
    std::mutex m_locationsLock;
    std::map<std::string, int> m_locationAsks;
};

namespace zel::terminal {

// Lets the player's delivery sessions be made and play local files: registers the delivery
// session as what the delivery-layer factory makes, and the in-process media server, with the
// settings of the terminal configuration ("/mediaServer/bindAddress",
// "/mediaServer/maxConnections"), as what they start. A server already running keeps its
// settings until the last session stops it. The configuration's network time-outs
// ("/network/connectTimeoutMs", "/network/stallTimeoutMs") come into force at once, for the
// HTTP and FTP transfers made from then on.
void installDelivery(const zel::config::params& configuration);
// Takes both registrations back; sessions that exist play on.
void uninstallDelivery();

} // namespace zel::terminal
