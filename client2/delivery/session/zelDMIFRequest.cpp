/*
 * Turns a presentation's location into a session description and stream list, and holds the
 * helpers and list that requests share. An attach begins in process(): a description at hand is
 * posted to the client's queue and comes back through handleLocalSdp(), anything else is asked for
 * with a DESCRIBE whose answer or time-out arrives later by call id. Both readings meet in
 * interpret(), and finish() records the outcome in the parameter record that confirm() passes to
 * the observer. The record outlives a single request, since a redirect hands it to a new attach.
 * The request list owns its requests and guards them with its own lock, which is released before
 * observers are called.
 */
#include "client2/delivery/session/zelDMIFRequest.h"

#include "client2/delivery/session/zelDeliveryLocalServer.h"
#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDeliveryErrors.h"
#include "client2/delivery/zelLocationCause.h"
#include "common/utils/inetAddress.h"
#include "protocols/rtsp/zelRTSPDate.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/sdp/zelSdpDataUrl.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpParser.h"
#include "protocols/sdp/zelUrlEscape.h"
#include "runtime/zelBoundedFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

using zel::common::utils::inetAddress;

namespace {

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Finds the part anywhere in the text. Callers that mean equality also check the length, as
// interpret() does for encoding names.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

constexpr zelUInt16 defaultRtspPort = 554;

} // namespace

// ---- the request base ------------------------------------------------------------------------

std::string zelDMIFRequest::hostFromUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const std::size_t start = scheme + 3;
    const std::size_t end = hostEnd(url, start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::size_t zelDMIFRequest::hostEnd(const std::string& url, std::size_t start) {
    // An IPv6 host keeps its brackets; its colons are not the port's.
    if (start < url.size() && url[start] == '[') {
        const std::size_t close = url.find(']', start);
        const std::size_t slash = url.find('/', start);
        // A bracket counts only when it closes before the path begins. With no slash at all, npos
        // is the largest value and the comparison still holds.
        if (close != std::string::npos && close < slash)
            return url.find_first_of("/:", close);
    }
    return url.find_first_of("/:", start);
}

// Zero stands for no port: no scheme, no colon after the host, no digits, or a number above 65535.
// connect() then uses the default port.
zelUInt16 zelDMIFRequest::portFromUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return 0;
    const std::size_t end = hostEnd(url, scheme + 3);
    if (end == std::string::npos || url[end] != ':')
        return 0;
    zelUInt32 port = 0;
    for (std::size_t i = end + 1;
         i < url.size() && std::isdigit(static_cast<unsigned char>(url[i])); ++i) {
        // The limit is tested after each digit, so the sum cannot overflow however many digits
        // follow: "70000" gives 7, 70, 700, 7000 and 70000, and returns 0 at the last.
        port = port * 10 + static_cast<zelUInt32>(url[i] - '0');
        if (port > 65535)
            return 0;
    }
    return static_cast<zelUInt16>(port);
}

// Finds or opens the connection for the url's host and port. Returns 0 with a connection in place,
// or -1 with the reason in m_connectCause, which the caller passes on. The cause is cleared first,
// so that one from an earlier try is not reported again.
int zelDMIFRequest::connect(const std::string& url, zelRTSPConnection& connection, bool& isLocal) {
    m_connectCause.clear();
    const std::string host = hostFromUrl(url);
    if (host.empty()) {
        m_connectCause = "is not a valid URL";
        return -1;
    }
    zelUInt16 port = portFromUrl(url);
    if (port == 0)
        port = defaultRtspPort;
    zelDeliveryLocalServer& server = m_client.owner().localServer();
    // Decided before the lookup, so the flag is also right for a connection that is reused. The
    // host must match the server's name exactly, including case.
    isLocal = server.port() != 0 && host == server.hostName() && port == server.port();
    connection = m_client.findConnection(host, port);
    if (connection.isValid())
        return 0;

    inetAddress remote;
    if (server.openConnection(m_client, host, port, connection, remote, m_connectCause) != 0)
        return -1;
    // Entered under the same host and port that findConnection() is asked for above, so later
    // requests to this server can share the connection.
    m_client.addConnection(host, port, connection, remote);
    return 0;
}

// Formats the message to text and sends it through the local server object, which carries traffic
// for remote connections too. Callers take any result but 0 as a failure.
int zelDMIFRequest::sendMessage(zelRTSPConnection connection, const zelRTSPMessage& message) {
    std::string text;
    message.format(text);
    return m_client.owner().localServer().sendOnConnection(connection, text);
}

// Builds the headers that requests have in common; the caller adds the request line and its own
// headers. The CSeq must be the number later given to addPending() and addTimer(), as it ties the
// answer to the request.
std::unique_ptr<zelRTSPMessage> zelDMIFRequest::newRequestMessage(zelUInt32 cseq,
                                                                  const std::string* sessionId) {
    auto message = std::make_unique<zelRTSPMessage>();
    message->setVersion("RTSP/1.0");
    message->addHeader(std::make_unique<zelCSeqHdr>(cseq));
    // A request outside a session, such as DESCRIBE, passes null; an empty id is left out as well.
    if (sessionId && !sessionId->empty())
        message->addHeader(std::make_unique<zelSessionHdr>(*sessionId));
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own buffer, where gmtime would share a static one between
    // threads. Date and timestamp both come from the one clock reading.
    gmtime_r(&now, &utc);
    message->addHeader(std::make_unique<zelDateHdr>("date", dateFromUtc(utc)));
    message->addHeader(std::make_unique<zelTimestampHdr>(static_cast<double>(now), -1.0));
    message->addHeader(std::make_unique<zelUserAgentHdr>("Kemro Player 3.0.5.86 Release"));
    return message;
}

// Runs the requests queued on a session, in turn, until one returns 0 from handlePending() or none
// is left. Those behind the one that returned 0 stay queued for a later call.
void zelDMIFRequest::processWaiting(zelUInt32 sessionHandle) {
    for (;;) {
        // Looked up afresh on each turn, because the request just handled may have removed the
        // session and left an earlier pointer dangling.
        zelClientRTSPSession* const session = m_client.findSession(sessionHandle);
        zelUInt32 callId = 0;
        zelUInt8 index = 0;
        if (!session || session->popWaiting(callId, index) != 0)
            return;
        if (m_client.handlePending(callId, index) == 0)
            return;
    }
}

// ---- the request list ------------------------------------------------------------------------

zelDMIFRequestList::~zelDMIFRequestList() {
    // Requests still queued are confirmed rather than dropped, so their observers hear of the end;
    // silent ones are not.
    confirmAll();
}

// Takes ownership. A null request is refused with -1, which lets the other methods dereference
// each entry unchecked.
int zelDMIFRequestList::add(std::unique_ptr<zelDMIFRequest> request) {
    if (!request)
        return -1;
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(std::move(request));
    return 0;
}

// Hands ownership back to the caller, or null when no request has that call id.
std::unique_ptr<zelDMIFRequest> zelDMIFRequestList::remove(zelUInt32 callId) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it)
        if ((*it)->getCallId() == callId) {
            // Moved out before the erase, which would otherwise destroy the request with its list
            // node.
            std::unique_ptr<zelDMIFRequest> request = std::move(*it);
            m_requests.erase(it);
            return request;
        }
    return nullptr;
}

// The list keeps ownership and the lock covers only the search, so the pointer holds only as long
// as the request stays in the list.
zelDMIFRequest* zelDMIFRequestList::find(zelUInt32 callId) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& request : m_requests)
        if (request->getCallId() == callId)
            return request.get();
    return nullptr;
}

// Leaves the request with this call id in the list and takes out the others, which are destroyed
// when the method returns, after their confirms.
void zelDMIFRequestList::confirmAllExcept(zelUInt32 callId) {
    std::list<std::unique_ptr<zelDMIFRequest>> others;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_requests.begin(); it != m_requests.end();) {
            if ((*it)->getCallId() != callId) {
                others.push_back(std::move(*it));
                // Erasing gives the next position; advancing the old iterator after the erase
                // would be undefined.
                it = m_requests.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Confirmed outside the lock: an observer may queue a new primitive from its confirm.
    for (auto& request : others)
        if (!request->silent)
            request->confirm();
}

// The swap empties the list in one step under the lock. A request queued by an observer during its
// confirm goes into the emptied list and is not confirmed by this call.
void zelDMIFRequestList::confirmAll() {
    std::list<std::unique_ptr<zelDMIFRequest>> all;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        all.swap(m_requests);
    }
    for (auto& request : all)
        if (!request->silent)
            request->confirm();
}

// ---- service attach --------------------------------------------------------------------------

zelServiceAttachRequest::zelServiceAttachRequest(zelClientRTSPClient& client,
                                                 zelDMIFInstanceObserver* observer,
                                                 zelDmifAttachParams* params)
    : zelDMIFRequest(client, observer), m_params(params) {
    // Shared by all attach requests of the process, whichever client they belong to, hence atomic.
    // The first request gets 1.
    static std::atomic<zelUInt32> serial{0};
    // This result stands until finish() replaces it, so a request confirmed before it ends, as
    // confirmAll() may do, reports a failure and not success.
    m_params->result = 1;
    m_params->noScene = 1;
    m_params->serial = ++serial;
}

void zelServiceAttachRequest::confirm() {
    if (m_observer)
        m_observer->serviceAttachConfirm(m_params);
}

// Ends the attach with its result, 0 being success. A cause is kept only with a failure, so a
// record used again does not carry an old text. A redirect that is followed does not come through
// here.
void zelServiceAttachRequest::finish(zelInt32 result, const std::string& cause) {
    m_params->result = result;
    m_params->cause = result != 0 ? cause : std::string();
    // The count is kept under the record's address. Left behind, it would be charged to the next
    // attach that uses the same record or address.
    m_client.forgetRedirects(m_params);
    setDone();
}

// Reads a description from a local file, named by a plain path or by the local server's own url.
// False means that process() has to go on without one.
bool zelServiceAttachRequest::readLocalSdp(const std::string& url, std::string& text) {
    // Keeps the subtraction below from wrapping; four characters is the shortest text that has a
    // tail.
    if (url.size() <= 3)
        return false;
    std::string tail = url.substr(url.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A media file is not a description, so its DESCRIBE is left to the server. The tail was
    // lowered, so ".MP4" counts too.
    if (tail == ".mp4")
        return false;
    std::string path = url;
    const zelDeliveryLocalServer& server = m_client.owner().localServer();
    const std::string local = "rtsp://" + server.hostName() + ":" +
                              std::to_string(server.port()) + "/zivevudi&path=";
    if (startsWith(url, local.c_str()))
        path = urlUnescape(url.substr(local.size()));
    else if (url.find("://") != std::string::npos)
        return false; // only local files are read here; the rest is asked for
    // A name ending in .sdp may be a FIFO or a device: the reader refuses those unread.
    if (zel::readBoundedFile(path, zelMaxSdpBytes, text) != zel::boundedRead::ok ||
        text.size() < 2 || text.compare(0, 2, "v=") != 0) {
        // Leaves nothing of a rejected file in the caller's string.
        text.clear();
        return false;
    }
    return true;
}

void zelServiceAttachRequest::process() {
    const std::string url = m_params->url.getText() ? m_params->url.getText() : "";
    std::string text;
    // The scheme test needs the colon to exist: with npos as the length, a file named just "data"
    // would compare equal.
    const std::size_t colon = url.find(':');
    const bool found = (colon != std::string::npos && url.compare(0, colon, "data") == 0)
                           ? readSdpDataUrl(url, text)
                           : readLocalSdp(url, text);
    // A data url carries its description in itself, so there is no server to fall back on when it
    // cannot be read.
    if (!found && colon != std::string::npos && url.compare(0, colon, "data") == 0) {
        finish(2, zel::delivery::dataUrlCause(url));
        return;
    }
    if (found) {
        // Queued instead of interpreted here, so that a description at hand also arrives as a
        // later event, as an answer from the network does. The call id lets the client find this
        // request again.
        zelRTSPClientMessage message;
        message.type = zelRTSPClientMessage::kind::localSdp;
        message.callId = getCallId();
        message.sdp = std::move(text);
        if (m_client.postMessage(std::move(message)) == 0)
            return;
    }
    // A location of a scheme taken for a local path (but for the HTTP and FTP files the server
    // fetches), or a path longer than the system takes, fails here: the delivery's own server
    // could only refuse it, or not answer a request that long at all. Other local files are
    // asked for, and a refusal says what is wrong with them.
    const std::string localPath = localFilePath(url);
    if (!localPath.empty() && !zel::delivery::isFetchedLocation(localPath)) {
        std::string cause = zel::delivery::schemeCause(localPath);
        // The scheme's cause comes first, the length is tested only without one. PATH_MAX counts
        // the terminating zero, so a path of exactly that many characters is already too long.
        if (cause.empty() && localPath.size() >= PATH_MAX)
            cause = zel::delivery::unservedFileCause(localPath);
        if (!cause.empty()) {
            finish(zel::delivery::localFileError(localPath), cause);
            return;
        }
    }
    zelRTSPConnection connection;
    bool isLocal = false;
    if (connect(url, connection, isLocal) != 0) {
        finish(2, m_connectCause);
        return;
    }
    const zelUInt32 cseq = m_client.nextCSeq(connection);
    // CSeq numbers start at 1, so 0 means that none could be given for this connection.
    if (cseq == 0) {
        m_client.closeConnection(connection);
        finish(1);
        return;
    }
    auto describe = newRequestMessage(cseq, nullptr);
    // The suffix goes only into the request line. The url in the record stays bare, and
    // interpret() may later take it as the base.
    describe->setRequestLine("DESCRIBE", url + m_client.getSuffix());
    auto accept = std::make_unique<zelAcceptHdr>();
    accept->getEntries().push_back({"application", "sdp", -1.0});
    describe->addHeader(std::move(accept));
    if (sendMessage(connection, *describe) != 0) {
        m_client.closeConnection(connection);
        finish(2);
        return;
    }
    // Entered only after the send succeeded, so a failed send leaves nothing to clean up. The
    // answer cannot overtake this, since it is handled by the client's thread, the one that runs
    // this request. The request is now left unfinished until handleResponse() or handleTimeout();
    // it sends one message only, so its index is 0 and both ignore it.
    m_client.addPending(connection, cseq, getCallId(), 0);
    m_client.addTimer(connection, cseq);
}

// Sorts the answer to the DESCRIBE by its status: a redirect starts a new attach with the same
// record, 200 goes on to interpret(), and the others finish with an error and a cause.
void zelServiceAttachRequest::handleResponse(zelUInt8 /*index*/, zelRTSPMessage& response) {
    const zelUInt16 status = response.getStatusCode();
    if (status == 301 || status == 302) {
        // The count is raised only for a location that may be followed, as the tests before it cut
        // the condition short. With a limit of n the nth redirect is still followed and the next
        // one fails.
        const auto* location = response.findHeaderAs<zelTextHeader>("location");
        // Only an RTSP address is followed (anything else would be read as a local path), and
        // only so often, so that two servers cannot send the player back and forth for ever.
        if (!location || !startsWith(location->getText(), "rtsp://") ||
            ++m_client.redirectCount(m_params) > maxRedirects) {
            finish(6, "was redirected too often, or to a location that is not rtsp://");
            return;
        }
        m_params->url = location->getText().c_str();
        // The new attach takes over the record and its confirm. Without this the observer would be
        // told twice, the first time before there is a result.
        silent = true;
        setDone();
        if (m_client.owner().serviceAttach(m_params, nullptr, 0) != 0) {
            // No new attach took the record over, so this request has to confirm after all.
            silent = false;
            finish(6);
        }
        return;
    }
    switch (status) {
    case 200: {
        const zelUInt32 length = response.getContentLength();
        // A body cut short is refused whole, since a partial description could lose streams
        // unnoticed. Bytes beyond the stated length are left out of the text below.
        if (length == 0 || !response.getBody() || response.getBodyLength() < length) {
            finish(5, "was described by its server with no description");
            return;
        }
        interpret(std::string(reinterpret_cast<const char*>(response.getBody()), length),
                  &response);
        return;
    }
    case 404:
    case 415: {
        // The delivery's own server refuses a local file it cannot find (404) or cannot send
        // (415): only one that is not there is not found, any other is unavailable.
        const std::string localPath =
            localFilePath(m_params->url.getText() ? m_params->url.getText() : "");
        if (zel::delivery::isFetchedLocation(localPath)) {
            // A file it fetches from an HTTP or FTP server: what that server says of it.
            const zel::delivery::fetchedFailure failure =
                zel::delivery::fetchedFileFailure(localPath);
            finish(failure.error, failure.cause);
            return;
        }
        // For a local file the error comes from the file itself; the status decides only for a
        // remote location, where 404 is not found and 415 a server error.
        finish(!localPath.empty() ? zel::delivery::localFileError(localPath)
               : status == 404    ? zel::delivery::fileNotFound
                                  : zel::delivery::serverError,
               refusalCause(&response));
        return;
    }
    case 503:
        finish(15, refusalCause(&response));
        return;
    // Takes whatever is not listed above, including redirects other than 301 and 302 and successes
    // other than 200.
    default:
        finish(4, refusalCause(&response));
        return;
    }
}

// Also the end of an attach whose connection is lost, because the client then fails its waiting
// requests as if their time had run out.
void zelServiceAttachRequest::handleTimeout(zelUInt8 /*index*/) {
    finish(3, refusalCause(nullptr));
}

std::string zelServiceAttachRequest::localFilePath(const std::string& url) const {
    const zelDeliveryLocalServer& server = m_client.owner().localServer();
    const std::string local = "rtsp://" + server.hostName() + ":" +
                              std::to_string(server.port()) + "/zivevudi&path=";
    if (server.port() == 0 || !startsWith(url, local.c_str()))
        return std::string();
    return urlUnescape(url.substr(local.size()));
}

// Words the cause of a failed attach; a null response stands for a time-out. Like the other causes
// here it is a phrase without a subject, to be read after the location's name.
std::string zelServiceAttachRequest::refusalCause(const zelRTSPMessage* response) const {
    const std::string url = m_params->url.getText() ? m_params->url.getText() : "";
    const std::string path = localFilePath(url);
    if (!path.empty()) {
        // The delivery's own server serves local files: what it could not serve is the file.
        const std::string cause = zel::delivery::schemeCause(path);
        return cause.empty() ? zel::delivery::localFileCause(path) : cause;
    }
    if (!response)
        return "connected, but its server gave no answer in time";
    std::string reason;
    response->getReasonPhrase(reason);
    // Trims the phrase: " Not Found\r\n" has its first character at 1 and its last at 9, which
    // leaves the nine characters of "Not Found". A phrase of blanks only finds no first character
    // and becomes empty.
    const std::size_t first = reason.find_first_not_of(" \t");
    const std::size_t last = reason.find_last_not_of(" \t\r\n");
    reason = first == std::string::npos ? std::string() : reason.substr(first, last + 1 - first);
    // Gives "was refused by its server (404 Not Found)", or "(404)" alone when there is no phrase.
    return "was refused by its server (" + std::to_string(response->getStatusCode()) +
           (reason.empty() ? "" : " " + reason) + ")";
}

void zelServiceAttachRequest::handleLocalSdp(const std::string& text) {
    interpret(text, nullptr);
}

// Reads the description, settles the base for relative control urls, lists the usable streams in
// the record, and finishes the attach. The response is null for a text that came from a file or a
// data url, and then only the record's url can supply the base.
void zelServiceAttachRequest::interpret(const std::string& text, const zelRTSPMessage* response) {
    zelSdpParser parser;
    zelSdpSessionList sessions = parser.parse(text.data(), text.size());
    if (sessions.empty()) {
        // Other MPEG-4 servers describe their streams outside the ISMA profile our own server
        // keeps to: the SDP a hinting tool stores with a file has no v=, o=, s= or t= line, and
        // attributes of that tool's own (a=framesize, a=x-copyright); a server that hands it out
        // as it is still names every stream with its ES id, control URL and payload format. Such
        // a text is read tolerantly; the profile stays the first reading, so what it accepts
        // reads as before.
        zelSdpParser tolerant;
        tolerant.setTolerant(true);
        sessions = tolerant.parse(text.data(), text.size());
    }
    if (sessions.empty()) {
        const std::string url = m_params->url.getText() ? m_params->url.getText() : "";
        finish(7, startsWith(url, "data:") ? zel::delivery::dataUrlCause(url)
                                           : std::string("holds no session description that "
                                                         "can be read"));
        return;
    }
    auto description = std::make_unique<zelSdpDescription>();
    description->setSessions(std::move(sessions));

    std::string base;
    const std::string url = m_params->url.getText() ? m_params->url.getText() : "";
    if (response) {
        const auto* header = response->findHeaderAs<zelTextHeader>("content-base");
        // Content-Base goes before Content-Location, and the requested url serves when the server
        // sends neither.
        if (!header)
            header = response->findHeaderAs<zelTextHeader>("content-location");
        if (header) {
            base = header->getText();
            const auto* server = response->findHeaderAs<zelTextHeader>("server");
            // In usual url resolution a base without a final slash loses its last segment, so
            // relative control urls would resolve beside the presentation and not below it.
            if (server && server->getText().find("Kemro/2.5") != std::string::npos)
                base += "/";
        } else {
            base = url;
        }
    } else {
        // The last four characters are taken for the extension, so "/tmp/a.sdp" becomes
        // "/tmp/a.mp4/", the media file that the description belongs to.
        base = url;
        if (base.size() >= 4)
            base = base.substr(0, base.size() - 4) + ".mp4/";
    }
    description->setBaseURL(base.data(), base.size());

    // The loop below appends, so entries left in the record would otherwise be listed beside the
    // new ones.
    m_params->streams.clear();
    for (int s = 0; s < description->getSessionCount(); ++s) {
        for (int m = 0; m < description->getMediaCount(s); ++m) {
            zelUInt16 esId = 0;
            double range = 0.0;
            zelUInt8 payloadType = 0;
            std::string encoding;
            zelUInt32 clockRate = 0;
            zelUInt32 channels = 0;
            zelInt32 mediaType = 0;
            std::vector<zelUInt8> config;
            // A medium that lacks one of these, or has an empty configuration, is passed over
            // without failing the attach; the other streams remain usable.
            if (description->getEsId(s, m, esId) != 0 ||
                description->getMediaRange(s, m, range) != 0 ||
                description->getMediaRtpMap(s, m, payloadType, encoding, clockRate, channels) !=
                    0 ||
                description->getMediaType(s, m, mediaType) != 0 ||
                description->getMediaConfig(s, m, config) != 0 || config.empty())
                continue;
            // A stream's own range says where it ends; the session's names the longest stream.
            if (const zelSdpMedia* media = description->getMedia(s, m); media && media->range >= 0)
                range = media->range;
            // A stream of an encoding not known below is still listed, as other. Each test pairs
            // the exact length with a search that ignores case, which together mean equality:
            // "x-mp4od" matches, "X-MP4OD2" does not.
            zelInt32 kind = zelDmifStreamItem::other;
            if (mediaType == sdpApplication && containsIgnoringCase(encoding, "X-MP4BIFS") &&
                encoding.size() == 9) {
                kind = zelDmifStreamItem::mp4Bifs;
                // The constructor set this to 1; a single BIFS or object descriptor stream is
                // enough to clear it.
                m_params->noScene = 0;
            } else if (mediaType == sdpApplication && encoding.size() == 7 &&
                       containsIgnoringCase(encoding, "X-MP4OD")) {
                kind = zelDmifStreamItem::mp4Od;
                m_params->noScene = 0;
            } else if (mediaType == sdpVideo && encoding.size() == 7 &&
                       containsIgnoringCase(encoding, "MP4V-ES")) {
                kind = zelDmifStreamItem::mp4vEs;
            } else if (mediaType == sdpAudio && encoding.size() == 13 &&
                       containsIgnoringCase(encoding, "mpeg4-generic")) {
                kind = zelDmifStreamItem::mpeg4Generic;
            }
            m_params->streams.push_back(std::make_unique<zelDmifStreamItem>(
                esId, kind, description->hasAggregateControl(s), range, config.data(),
                static_cast<zelUInt32>(config.size())));
        }
    }
    const zelUInt8* iod = nullptr;
    zelUInt32 iodLength = 0;
    const bool haveIod = description->getIOD(iod, iodLength) == 0 && iod && iodLength != 0;
    // The pointer comes from the description, which is given away before the bytes are used. The
    // copy keeps them valid whatever becomes of it.
    std::vector<zelUInt8> iodCopy;
    if (haveIod)
        iodCopy.assign(iod, iod + iodLength);
    // Handed over before the check below, so the client has the description even when the attach
    // then fails for want of an initial object descriptor.
    m_client.setDescription(std::move(description));
    if (!haveIod) {
        // The description itself was read: what it lacks is where an MPEG-4 presentation starts.
        finish(zel::delivery::noInitialObjectDescriptor,
               "describes no MPEG-4 presentation (it has no initial object descriptor)");
        return;
    }
    finish(m_params->setIod(iodCopy.data(), static_cast<zelUInt32>(iodCopy.size())) == 0 ? 0 : 1);
}

// ---- service detach --------------------------------------------------------------------------

void zelServiceDetachRequest::process() {
    // Marked done first, so the request already counts as finished while detachAll() empties the
    // session. No answer is awaited, and the call id tells detachAll() which request is asking.
    setDone();
    m_client.owner().detachAll(getCallId());
    m_params->entries.clear();
}

void zelServiceDetachRequest::confirm() {
    if (m_observer)
        m_observer->serviceDetachConfirm(m_params);
}
