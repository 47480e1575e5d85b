#pragma once

#include "runtime/zelTypes.h"

#include <functional>
#include <memory>
#include <string>

class zelClientRTSPClient;
class zelSockMgrService;
struct zelRTSPConnection;
namespace zel::common::utils {
class inetAddress;
}

// What the delivery client needs of the process's in-process media server: the networking service
// that serves every socket of the process while a delivery session exists, and where the server
// listens. The first delivery session starts it, the last one stops it.
//
// Until a media server is registered (setFactory), or while the registered factory makes none,
// the delivery runs a networking service of its own and plays only rtsp:// addresses.
class zelDeliveryLocalServer {
public:
    virtual ~zelDeliveryLocalServer() = default;

    // 0 once the services run.
    virtual int start() = 0;
    virtual void stop() = 0;
    virtual zelSockMgrService* networking() = 0;
    // Where local files are asked for: "localhost" and the listening port; port 0 when the
    // process serves no files.
    virtual std::string hostName() const = 0;
    virtual zelUInt16 port() const = 0;
    // Makes the file reachable under its real path (the server opens only files under its
    // roots); false when it cannot be served.
    virtual bool addFile(const std::string& path) = 0;
    // Makes an "http://" or "ftp://" location reachable under its own text (the server fetches
    // only the locations its own players asked for); false when it cannot be served.
    virtual bool addLocation(const std::string& url) = 0;
    // A player that asked for the location (addLocation) is done with it: once none that asked
    // for it still plays it, every read the server makes of it stops waiting on its server
    // and fails, so that the streams it sends let go at once (a stalled server's among them).
    virtual void releaseLocation(const std::string& url) { static_cast<void>(url); }

    // The RTSP client's connections to servers. By default each is a TCP connection served by
    // networking(), whose handler hands the client what comes on it; a server of a test or a
    // fuzzer may give the client answers of its own instead.
    //
    // Opens a connection of the client to the server at host (an IPv6 address in brackets) and
    // port: 0 with its address and the server's, else -1 with what kept it from opening when that
    // is the location's fault (a host that cannot be found or reached), nothing otherwise.
    virtual int openConnection(zelClientRTSPClient& client, const std::string& host, zelUInt16 port,
                               zelRTSPConnection& connection,
                               zel::common::utils::inetAddress& remote, std::string& cause);
    // Sends the text on the connection: 0 once it is on its way.
    virtual int sendOnConnection(zelRTSPConnection connection, const std::string& text);
    // Closes the connection: 0 when it was open and now closes.
    virtual int closeConnection(zelRTSPConnection connection);

    using factory = std::function<std::unique_ptr<zelDeliveryLocalServer>()>;
    // Process-wide; an empty factory brings back the networking-only server.
    static void setFactory(factory make);
    static std::unique_ptr<zelDeliveryLocalServer> make();
};
