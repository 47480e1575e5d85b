#include "server/zelSvrRTSPHandler.h"

#include "common/utils/sockets.h"
#include "common/utils/zelSocketApi.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPStatusTable.h"
#include "protocols/rtsp/zelTransportHdr.h"
#include "runtime/zelClock.h"
#include "server/zelRTSPMgrService.h"
#include "server/zelRTSPService.h"

#include <string_view>
#include <strings.h>

using zel::common::utils::inetAddress;
using zel::common::utils::streamSocket;

namespace {

// Requests may not carry these: they belong to responses or to entities.
const char* const responseOnlyHeaders[] = {
    "allow",       "expires",          "last-modified",    "location",     "proxy-authenticate",
    "public",      "retry-after",      "rtp-info",         "server",       "unsupported",
    "vary",        "www-authenticate", "content-base",     "content-encoding",
    "content-language", "content-length", "content-location", "content-type",
};

// The message keeps the parameter methods under their short names.
const char* const refusedMethods[] = {"ANNOUNCE", "RECORD", "REDIRECT", "SET_PARAM"};

constexpr zelUInt8 statusMethodNotAllowed = 16;         // 405
constexpr zelUInt8 statusNotAcceptable = 17;            // 406
constexpr zelUInt8 statusHeaderNotValid = 31;           // 456
constexpr zelUInt8 statusDestinationUnreachable = 37;   // 462
constexpr zelUInt8 statusOptionNotSupported = 44;       // 551

bool containsEscapedZero(const std::string& uri) {
    for (std::size_t at = uri.find('%'); at != std::string::npos; at = uri.find('%', at + 1))
        if (at + 2 < uri.size() && uri[at + 1] == '0' && uri[at + 2] == '0')
            return true;
    return false;
}

// The answer of a newcomer refused at the cap: 503 with when to come back, and the close.
std::unique_ptr<zelRTSPMessage> refusalOf(const zelRTSPMessage& request) {
    auto response = zelRTSPService::makeResponse(request, 0);
    response->setStatus(zel::rtspStatus::serviceUnavailable);
    response->addHeader(
        std::make_unique<zelRetryHdr>(zelSvrRTSPHandler::refusalRetryAfterSeconds));
    // The connection ends with the answer: the handler closes once it has announced so.
    if (!request.isConnectionClose())
        response->addHeader(std::make_unique<zelStrListHdr>("connection", zelStrList{"close"}));
    return response;
}

} // namespace

void zelSvrRTSPHandler::writeRefusal(int socket) {
    if (socket < 0)
        return;
    std::string text;
    refusalOf(zelRTSPMessage())->format(text);
    // A socket just accepted, or one that has had nothing written: its buffer takes the line
    // whole, and a client that has gone only makes the send fail.
    zel::sys::setNonBlocking(socket, true);
    static_cast<void>(sendSocket(socket, text.data(), static_cast<zelUInt32>(text.size()), 0));
}

zelSvrRTSPHandler::zelSvrRTSPHandler(std::unique_ptr<streamSocket> socket, const inetAddress& peer,
                                     const inetAddress& listening, zelRTSPMgrService* manager,
                                     role kind)
    : zelRTSPHandler(std::move(socket), peer, listening, false), m_manager(manager),
      m_role(kind) {
    clockNowMs(m_createdMs);
    if (m_role == role::refusal)
        return;
    if (m_manager) {
        m_manager->connections().counted();
        const zelMediaServerServices services = m_manager->getServices();
        m_timeouts.requestTimeoutMs = services.requestTimeoutMs;
        m_timeouts.idleTimeoutMs = services.idleTimeoutMs;
    }
}

zelSvrRTSPHandler::~zelSvrRTSPHandler() {
    if (m_role == role::refusal) {
        if (m_manager)
            m_manager->connections().answered();
        return;
    }
    if (m_manager) {
        if (getAddress().isValid())
            m_manager->connectionClosed(getAddress());
        m_manager->connections().uncounted();
    }
}

void zelSvrRTSPHandler::reportActivity(zelInt64 atMs) {
    if (!m_manager || !getAddress().isValid() || m_role == role::refusal)
        return;
    m_reported = true;
    m_manager->connections().active(getAddress(), atMs, m_hasSession);
}

bool zelSvrRTSPHandler::send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) {
    if (!m_hasSession && buffers && count > 0 && buffers[0].data && buffers[0].length > 0 &&
        static_cast<const char*>(buffers[0].data)[0] != '$') {
        const std::string_view text(static_cast<const char*>(buffers[0].data),
                                    buffers[0].length);
        const std::size_t headEnd = text.find("\r\n\r\n");
        const std::size_t at = text.find("\r\nsession: ");
        if (at != std::string_view::npos && (headEnd == std::string_view::npos || at < headEnd)) {
            m_hasSession = true;
            reportActivity(lastInputMs());
        }
    }
    if (zelRTSPHandler::send(buffers, count, total))
        return true;
    if (m_fullSinceMs == 0 && !isClosing())
        clockNowMs(m_fullSinceMs);
    return false;
}

zelInt8 zelSvrRTSPHandler::handleOutput(zelUInt32& sent) {
    const zelInt8 result = zelRTSPHandler::handleOutput(sent);
    if (sent > 0)
        m_fullSinceMs = 0;
    return result;
}

bool zelSvrRTSPHandler::isExpired(zelInt64 nowMs) {
    if (m_role == role::refusal) {
        if (nowMs - m_createdMs < refusalWaitMs)
            return false;
        // No request came (an answer queued for one is left unsent by a client that reads
        // nothing): the status goes out as the connection closes.
        if (!isClosing())
            writeRefusal(getHandle());
        return true;
    }
    if (!m_reported)
        reportActivity(lastInputMs());
    if (m_fullSinceMs != 0 && nowMs - m_fullSinceMs >= m_timeouts.idleTimeoutMs)
        return true;
    return m_timeouts.expired(nowMs, partialSinceMs(), lastInputMs(), m_hasSession);
}

zelUInt8 zelSvrRTSPHandler::validateMessage(zelRTSPMessage& message) {
    const zelUInt8 base = zelRTSPHandler::validateMessage(message);
    // A refused newcomer's request, whatever it is, is answered with the refusal.
    if (m_role == role::refusal)
        return zel::rtspStatus::serviceUnavailable;
    if (base != 0)
        return base;
    std::string method;
    message.getMethod(method);
    for (const char* refused : refusedMethods)
        if (method == refused)
            return zel::rtspStatus::notImplemented;
    // A keep-alive may carry a body, which is read and ignored.
    const bool getParameter = method == "GET_PARAM";
    for (const char* name : responseOnlyHeaders) {
        if (getParameter && (std::string(name) == "content-length" ||
                             std::string(name) == "content-type"))
            continue;
        if (message.findHeader(name))
            return statusHeaderNotValid;
    }
    if (message.findHeader("require"))
        return statusOptionNotSupported;
    std::string uri;
    message.getURI(uri);
    // An escaped zero byte would cut a file name short where the system reads it.
    if (containsEscapedZero(uri))
        return zel::rtspStatus::badRequest;
    // OPTIONS names the server ("*") or a resource; both get the same answer.
    if (method != "OPTIONS" && uri == "*")
        return statusMethodNotAllowed;
    if (message.findHeader("accept-encoding"))
        return statusNotAcceptable;
    if ((method == "PLAY" || method == "PAUSE" || method == "TEARDOWN") &&
        !message.findHeader("session"))
        return zel::rtspStatus::sessionNotFound;
    if (auto* transport = message.findHeaderAs<zelTransportHdr>("transport")) {
        // Media goes only to the client that asked for it: a destination is
        // compared as a number with the peer's address, never looked up.
        for (zelTransportSpec& spec : transport->getSpecs()) {
            if (spec.multicast) {
                if (spec.destination.empty())
                    return statusDestinationUnreachable;
            } else if (spec.destination.empty()) {
                if (spec.clientPortFirst != -1)
                    spec.destination = getPeerHost();
            } else if (strcasecmp(spec.destination.c_str(), getPeerHost().c_str()) != 0) {
                return statusDestinationUnreachable;
            }
        }
    }
    return 0;
}

void zelSvrRTSPHandler::handleMessage(std::unique_ptr<zelRTSPMessage> message) {
    std::string& uri = message->startLine().uri;
    while (!uri.empty() && uri.back() == '/')
        uri.pop_back();
    reportActivity(lastInputMs());
    if (m_manager)
        m_manager->dispatchRequest(getAddress(), std::move(message));
}

void zelSvrRTSPHandler::handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) {
    if (frame.size() < 4 || !m_manager || m_role == role::refusal)
        return;
    const zelUInt8 channel = frame[1];
    // Even channels would be RTP from the client, which nothing here receives.
    if ((channel & 1) == 0)
        return;
    std::vector<zelUInt8> packet(frame.begin() + 4, frame.begin() + 4 + payloadLength);
    m_manager->routeInterleavedRtcp(getAddress(), channel, std::move(packet));
}

std::unique_ptr<zelRTSPMessage> zelSvrRTSPHandler::handleError(
    std::unique_ptr<zelRTSPMessage> message, zelUInt8 code, bool& close) {
    close = true;
    if (code == errorConnectionLost || !message)
        return nullptr;
    if (m_role == role::refusal)
        return refusalOf(*message);
    auto response = zelRTSPService::makeResponse(*message, getLastCSeq());
    response->setStatus(code);
    if (code == statusOptionNotSupported) {
        if (const auto* require = message->findHeaderAs<zelStrListHdr>("require"))
            response->addHeader(
                std::make_unique<zelStrListHdr>("unsupported", require->getWords()));
    } else if (code == statusMethodNotAllowed) {
        std::string uri;
        message->getURI(uri);
        response->addHeader(std::make_unique<zelStrListHdr>(
            "allow", uri == "*" ? zelStrList{"OPTIONS"}
                                : zelStrList{"DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN"}));
    }
    if (!message->isConnectionClose()) {
        if (code == errorTooLarge)
            response->addHeader(std::make_unique<zelStrListHdr>("connection", zelStrList{"close"}));
        else
            close = false;
    }
    return response;
}
