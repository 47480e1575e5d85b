/*
 * Serves HTML pages over HTTP on a socket service. configure stores the address and limits, open
 * starts the thread and registers a listener, and registerHandler ties a connection to the server.
 * On the connection, checkRequest screens a request, handleRequest has the server write the page
 * and sends it, and makeErrorResponse builds a refusal; both answers start from makeHTTPResponse.
 * Connections share the server's roster and time-outs, so the server must outlive them.
 */
#include "server/httpsvr/httpServer.h"

#include "protocols/rtsp/zelRTSPDate.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "server/httpsvr/zelAcceptHandler.h"
#include "server/httpsvr/zelHTTPStatusTable.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

const char* const serverText = "Kemro/3.0.5.86 Kemro Server/3.0.5.86 (Release)";

// Statuses after which the rest of the connection cannot be trusted: the
// head did not fit, or a body was announced that is not read.
bool endsConnection(zelUInt8 status) {
    return status == zel::httpStatus::badRequest || status == zel::httpStatus::uriTooLarge ||
           status == zel::httpStatus::entityTooLarge;
}

} // namespace

std::unique_ptr<zelHTTPMessage> makeHTTPResponse(const zelHTTPMessage& request, zelUInt8 status) {
    auto response = std::make_unique<zelHTTPMessage>();
    const std::string& version = request.getVersion();
    response->setVersion(version == "HTTP/1.0" || version == "HTTP/1.1" ? version : "HTTP/1.1");
    response->setCreatedAtMs(request.getCreatedAtMs());
    response->setRemoteAddress(request.getRemoteAddress());
    const zelHTTPStatus* row = zelHTTPStatusRow(status);
    // An index with no table row falls back to the ok row, which the table must hold because row
    // is dereferenced next.
    if (!row)
        row = zelHTTPStatusRow(zel::httpStatus::ok);
    response->setResponse(row->code, row->reason);
    response->addHeader(std::make_unique<zelDateHdr>("date", currentRtspDate()));
    response->addHeader(std::make_unique<zelServerHdr>(serverText));
    return response;
}

void sendHTTPResponse(zelSockMgrService& service, zelHandlerAddress address,
                      const zelHTTPMessage& response) {
    std::string head;
    response.formatHead(head);
    if (head.empty())
        return;
    const zelUInt64 length = response.getContentLength();
    // A zero-length body gets no buffer: malloc(0) may return null, which the check below would
    // take for a failed allocation.
    const bool withBody = response.hasBody() && length != 0 && !response.getBody().empty();
    const zelUInt32 count = withBody ? 2 : 1;
    // The braces zero the entries, so after a failed allocation freeSockBuffers finds null there
    // and not an indeterminate pointer.
    auto* buffers = new zelSockBuffer[count]{};
    buffers[0].data = std::malloc(head.size());
    buffers[0].length = static_cast<zelUInt32>(head.size());
    if (buffers[0].data)
        std::memcpy(buffers[0].data, head.data(), head.size());
    if (withBody) {
        // The smaller of the announced length and the stored body: with 10 announced and 25
        // stored, 10 bytes go out. The copy neither exceeds the announced length nor reads past
        // the body.
        const std::size_t size =
            static_cast<std::size_t>(std::min<zelUInt64>(length, response.getBody().size()));
        buffers[1].data = std::malloc(size);
        buffers[1].length = static_cast<zelUInt32>(size);
        if (buffers[1].data)
            std::memcpy(buffers[1].data, response.getBody().data(), size);
    }
    for (zelUInt32 i = 0; i < count; ++i)
        if (!buffers[i].data) {
            // All or nothing: a head sent without its body would leave the client waiting for the
            // announced bytes.
            freeSockBuffers(buffers, count);
            return;
        }
    service.sendBuffers(address, buffers, count);
}

namespace zel::httpsvr {

httpAcceptHandler::httpAcceptHandler(std::unique_ptr<streamSocket> socket, const inetAddress& peer,
                                     const inetAddress& local, zelSockMgrService& service)
    : zelHTTPHandler(std::move(socket), peer, local), m_service(service) {}

httpAcceptHandler::~httpAcceptHandler() {
    if (!m_server)
        return;
    // A connection destroyed before it had an address is not reported as closed, but setServer did
    // count it, so the count is still taken back.
    if (getAddress().isValid())
        m_server->connections().closed(getAddress());
    m_server->connections().uncounted();
}

void httpAcceptHandler::setServer(httpServer* server) {
    // The first server stays. A repeated call must not count the connection twice, as the
    // destructor takes back one count.
    if (m_server || !server)
        return;
    m_server = server;
    m_server->connections().counted();
}

bool httpAcceptHandler::isExpired(zelInt64 nowMs) {
    return m_server &&
           m_server->timeouts().expired(nowMs, partialSinceMs(), lastInputMs(), false);
}

zelUInt8 httpAcceptHandler::checkRequest(const zelHTTPMessage& message) {
    const zelUInt8 status = zelHTTPHandler::checkRequest(message);
    if (status != 0)
        return status;
    // Only pages are served: a word other than GET or POST asks for
    // something this server does not do.
    if (message.isRequest() && message.getMethod() != "GET" && message.getMethod() != "POST")
        return zel::httpStatus::methodNotAllowed;
    return 0;
}

void httpAcceptHandler::handleRequest(std::unique_ptr<zelHTTPMessage> request) {
    // The page is written to memory first, because its status and size are needed for the status
    // line and headers.
    std::ostringstream body;
    const zelUInt8 status =
        m_server ? m_server->handleRequest(request->getURI(), request.get(), body) : 1;
    std::unique_ptr<zelHTTPMessage> response = makeHTTPResponse(*request, status);
    response->addHeader(std::make_unique<zelContTypeHdr>(zelMediaType{"text", "html"}));
    std::string text = body.str();
    response->addHeader(std::make_unique<zelContLenHdr>(static_cast<zelUInt32>(text.size())));
    // Taken before text is moved into the response, since a moved-from string has no dependable
    // size.
    const auto length = static_cast<zelUInt32>(text.size());
    if (!text.empty())
        response->setBody(std::move(text));
    afterResponse(*request, *response, length);
    sendHTTPResponse(m_service, getAddress(), *response);
    // Answered: the connection is as fresh as a new one at the cap.
    if (m_server)
        m_server->connections().active(getAddress(), lastInputMs(), false);
}

std::unique_ptr<zelHTTPMessage> httpAcceptHandler::makeErrorResponse(
    std::unique_ptr<zelHTTPMessage> message, zelUInt8 status, bool& closeNow) {
    // Stays true when there is nothing to answer; with a response, endsConnection decides, so a
    // refused method leaves the connection open.
    closeNow = true;
    if (status == zel::httpStatus::noResponse || !message)
        return nullptr;
    closeNow = endsConnection(status);
    std::unique_ptr<zelHTTPMessage> response = makeHTTPResponse(*message, status);
    const zelHTTPStatus* row = zelHTTPStatusRow(status);
    std::string body = "<HTML><BODY>";
    if (row) {
        body += std::to_string(row->code);
        body += ' ';
        body += row->reason;
    }
    body += "\r\n</BODY></HTML>\r\n";
    // HTTP requires this status to name the permitted methods; keep the list in step with
    // checkRequest.
    if (status == zel::httpStatus::methodNotAllowed)
        response->addHeader(std::make_unique<zelRTSPHeader>("allow", "GET, POST"));
    if (closeNow)
        response->addHeader(std::make_unique<zelRTSPHeader>("connection", "close"));
    response->addHeader(std::make_unique<zelContLenHdr>(static_cast<zelUInt32>(body.size())));
    response->setBody(std::move(body));
    return response;
}

httpServer::httpServer() : zelSockMgrService(1, 0) {}

httpServer::~httpServer() {
    // Has to run while the members still exist: the destructors of connections ended here use
    // m_roster.
    close();
}

int httpServer::configure(const zel::config::params& tree) {
    std::string text;
    if (!tree.get("bindAddress", text))
        return 1;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return 1;
    const std::string portText = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    // The port is kept to 16 bits, so "65536" becomes 0 and is refused, as is text that does not
    // begin with a number.
    if (portText.empty() || (port & 0xffff) == 0)
        return 1;
    std::string host = text.substr(0, colon);
    if (host.empty())
        host = defaultHost;
    inetAddress address;
    if (address.set(static_cast<zelUInt16>(port & 0xffff), host.c_str()) != 0 ||
        !address.isValid())
        return 1;
    // Nothing is stored before this point, so a refused configuration leaves the earlier address
    // and limits in place.
    m_bindAddress = address;
    zelUInt32 value = 0;
    if (tree.get("maxConnections", value) && value > 0)
        m_maxConnections = value;
    if (tree.get("requestTimeout", value) && value > 0)
        m_timeouts.requestTimeoutMs = value;
    if (tree.get("idleTimeout", value) && value > 0)
        m_timeouts.idleTimeoutMs = value;
    return 0;
}

int httpServer::open() {
    if (m_acceptAddress.isValid())
        return 0;
    if (!m_bindAddress.isValid() || start(nullptr) != 0)
        return 1;
    // Every connection up to the cap keeps a descriptor of the process's.
    m_roster.setMaxConnections(zelDescriptorBudget::of(m_maxConnections).connections);
    auto listener =
        std::make_unique<zelAcceptHandler<httpAcceptHandler>>(*this, m_bindAddress, &m_roster);
    if (listener->open() != 0) {
        // The socket thread is already running by now, so a failed listen has to stop it again.
        shutdown();
        return 1;
    }
    // Known before the first request can arrive, so pages may name it.
    m_listening = listener->getListenAddress();
    // The socket service owns it from here, or it is deleted when not taken.
    const zelHandlerAddress address = registerHandler(std::move(listener), false);
    if (!address.isValid()) {
        m_listening = inetAddress();
        shutdown();
        return 1;
    }
    m_acceptAddress = address;
    setHandlerEvents(address, true);
    return 0;
}

void httpServer::close() {
    if (m_acceptAddress.isValid())
        closeHandler(m_acceptAddress);
    // Cleared so that a second close, such as the destructor's, does not close the handler again,
    // and so that open can listen anew.
    m_acceptAddress = {};
    m_listening = inetAddress();
    shutdown();
}

zelHandlerAddress httpServer::registerHandler(zelSockHandler* handler, bool dedicated) {
    // The connection gets its server before the service takes it, so it is already counted and has
    // its time-outs when requests arrive. Other handlers pass straight through.
    if (auto* connection = dynamic_cast<httpAcceptHandler*>(handler))
        connection->setServer(this);
    return zelSockMgrService::registerHandler(handler, dedicated);
}

// The default page ignores both the URI and the request; a derived server overrides this to answer
// by them.
zelUInt8 httpServer::handleRequest(const std::string& /*uri*/, zelHTTPMessage* /*request*/,
                                   std::ostream& body) {
    body << "<HTML><HEAD><TITLE>Kemro</TITLE></HEAD>\r\n"
         << "<BODY>This is the httpServer</BODY>"
         << "</HTML>\r\n";
    return zel::httpStatus::ok;
}

} // namespace zel::httpsvr
