#pragma once

#include "runtime/zelTypes.h"

#include <functional>
#include <memory>
#include <string>

class zelSockMgrService;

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

    using factory = std::function<std::unique_ptr<zelDeliveryLocalServer>()>;
    // Process-wide; an empty factory brings back the networking-only server.
    static void setFactory(factory make);
    static std::unique_ptr<zelDeliveryLocalServer> make();
};
