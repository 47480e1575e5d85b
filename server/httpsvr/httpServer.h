#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/zelConnectionRoster.h"
#include "common/utils/zelSockMgrService.h"
#include "config/params.h"
#include "server/httpsvr/zelHTTPHandler.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace zel::httpsvr {

class httpServer;

// A connection of the HTTP server: answers each request through the
// server's page handler, and refused requests with a short error page.
class httpAcceptHandler : public zelHTTPHandler {
public:
    httpAcceptHandler(std::unique_ptr<zel::common::utils::streamSocket> socket,
                      const zel::common::utils::inetAddress& peer,
                      const zel::common::utils::inetAddress& local, zelSockMgrService& service);
    ~httpAcceptHandler() override;

    // The connection counts itself among the server's connections from here on.
    void setServer(httpServer* server);
    // A request left incomplete too long after its first byte, or a connection silent for the
    // idle time: the server's time-outs.
    bool isExpired(zelInt64 nowMs) override;

    // Besides the version and size checks, only GET and POST are served.
    zelUInt8 checkRequest(const zelHTTPMessage& message) override;
    void handleRequest(std::unique_ptr<zelHTTPMessage> request) override;
    std::unique_ptr<zelHTTPMessage> makeErrorResponse(std::unique_ptr<zelHTTPMessage> message,
                                                      zelUInt8 status, bool& closeNow) override;

protected:
    // Called after a response is built and before it is sent.
    virtual void afterResponse(const zelHTTPMessage& /*request*/,
                               const zelHTTPMessage& /*response*/, zelUInt32 /*bodyLength*/) {}

private:
    zelSockMgrService& m_service;
    httpServer* m_server = nullptr;
};

// A small HTTP/1.0 and HTTP/1.1 server on one socket thread of its own: it
// listens on one address and answers every request by calling handleRequest,
// which writes an HTML body and returns a status index (zel::httpStatus).
// Every connection and every page is handled on that one thread.
//
// Its connections have the limits the RTSP server's have: a cap (by default
// 1000, and never more than the process's descriptors leave room for), at which
// the quietest connection gives way to a newcomer, a time for a request to come
// whole and an idle time after which a silent connection is closed.
class httpServer : public zelSockMgrService {
public:
    static constexpr const char* defaultHost = "127.0.0.1";

    httpServer();
    ~httpServer() override;

    // Reads "bindAddress" ("host:port"): 0, or 1 when it is missing, has no
    // ':', a port of 0 or a host that is not an address. An empty host is
    // 127.0.0.1; "0.0.0.0" listens on every interface. "maxConnections",
    // "requestTimeout" and "idleTimeout" (milliseconds), when set above 0,
    // replace the connection limits' defaults.
    virtual int configure(const zel::config::params& tree);
    // Starts the socket thread and listens: 0, or 1 when nothing listens.
    int open();
    // Stops listening and ends the socket thread with its connections.
    void close();

    zel::config::params& getConfiguration() { return m_settings; }
    // The address listened on (its port chosen by the system when 0 was
    // configured); empty while closed.
    const zel::common::utils::inetAddress& getListenAddress() const { return m_listening; }
    // The address configure() took.
    const zel::common::utils::inetAddress& getBindAddress() const { return m_bindAddress; }

    zelHandlerAddress registerHandler(zelSockHandler* handler, bool dedicated) override;
    using zelSockMgrService::registerHandler;

    // The open connections against the cap, and the connections' time-outs.
    zelConnectionRoster& connections() { return m_roster; }
    const zelConnectionTimeouts& timeouts() const { return m_timeouts; }

    // Writes the page of a request; on the socket thread, the request still
    // the caller's.
    virtual zelUInt8 handleRequest(const std::string& uri, zelHTTPMessage* request,
                                   std::ostream& body);

protected:
    zel::config::params m_settings;

private:
    zel::common::utils::inetAddress m_bindAddress;
    zel::common::utils::inetAddress m_listening;
    zelHandlerAddress m_acceptAddress;
    zelUInt32 m_maxConnections = 1000;
    zelConnectionRoster m_roster{1000};
    zelConnectionTimeouts m_timeouts;
};

} // namespace zel::httpsvr

// A response to `request` with the row `status` of the status table and the
// date and server headers. It answers in the request's version when that is
// HTTP/1.0 or HTTP/1.1, else in HTTP/1.1.
std::unique_ptr<zelHTTPMessage> makeHTTPResponse(const zelHTTPMessage& request, zelUInt8 status);
// Hands the response's head (and body) to the socket service of the connection.
void sendHTTPResponse(zelSockMgrService& service, zelHandlerAddress address,
                      const zelHTTPMessage& response);
