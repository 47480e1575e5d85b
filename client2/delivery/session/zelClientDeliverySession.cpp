/*
 * Turns DMIF calls on a presentation into requests for an RTSP client. Each call checks its
 * parameters, picks a request class and passes it to queue(), which stores the request and posts
 * its call id to the RTSP client. Attaching first rewrites the URL, so that anything that is
 * neither an rtsp nor a data URL is served through an in-process RTSP server. All sessions share
 * that server: the first one constructed starts it and the last one destroyed stops it, under a
 * process-wide lock.
 */
#include "client2/delivery/session/zelClientDeliverySession.h"

#include "client2/delivery/session/zelDeliveryLocalServer.h"
#include "client2/delivery/zelLocationCause.h"
#include "protocols/sdp/zelUrlEscape.h"
#include "runtime/zelMutex.h"

#include <uuid/uuid.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The process-wide delivery state: how many sessions exist, and the in-process server they share.
struct processState {
    // Guards count and the server pointer. releaseLocations() and localFileUrl() copy the pointer
    // under it and call the server after letting go, so those calls don't hold up other sessions.
    zelMutexObj lock;
    int count = 0;
    std::unique_ptr<zelDeliveryLocalServer> server;
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
processState& state() {
    // Never destroyed: a delivery session may end during static destruction.
    static processState* const s = new processState();
    return *s;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A new presentation id: a GUID in its registry form, upper-case in braces; empty when none.
std::string newPresentationId() {
    uuid_t id;
    uuid_generate(id);
    // 36 characters of GUID text and the terminating null.
    char text[37] = {};
    uuid_unparse_upper(id, text);
    return std::string("{") + text + "}";
}

} // namespace

int zelClientDeliverySession::getSessionCount() {
    const zelMutexGuard guard(state().lock);
    return state().count;
}

zelClientDeliverySession::zelClientDeliverySession(zelDMIFInstanceObserver* observer,
                                                   const zelClientDeliveryConfig* config,
                                                   std::shared_ptr<zelRTSPClientClock> clock)
    : zelClientDeliverySession(observer, config, std::move(clock), true) {}

// Leaves the RTSP client without its own thread; posted requests then wait until the owner calls
// runQueued().
zelClientDeliverySession::zelClientDeliverySession(zelDMIFInstanceObserver* observer,
                                                   const zelClientDeliveryConfig* config,
                                                   std::shared_ptr<zelRTSPClientClock> clock,
                                                   onCallersThread)
    : zelClientDeliverySession(observer, config, std::move(clock), false) {}

zelClientDeliverySession::zelClientDeliverySession(zelDMIFInstanceObserver* observer,
                                                   const zelClientDeliveryConfig* config,
                                                   std::shared_ptr<zelRTSPClientClock> clock,
                                                   bool ownThread)
    : m_observer(observer),
      m_config(config ? *config : zelClientDeliveryConfig(5.0f, 30, 10000, false)) {
    {
        // Held until the server has started, so a second session constructed meanwhile can't go on
        // with one that is half set up.
        const zelMutexGuard guard(state().lock);
        if (state().count++ == 0) {
            state().server = zelDeliveryLocalServer::make();
            if (state().server)
                state().server->start();
        }
    }
    // The requests and the packets of the presentation's streams are on their deadlines: in
    // real time where the system lets them, as the server's threads that answer them are.
    m_rtsp = std::make_unique<zelClientRTSPClient>(*this, std::move(clock));
    m_rtsp->setRealTime(true);
    if (ownThread)
        m_rtsp->start(nullptr);
    // The RTP client gets the address of this session's own copy of the configuration, not the
    // caller's, which may be null. m_config must therefore outlive m_rtp.
    m_rtp = std::make_unique<zelClientRTPClient>(1, localServer().networking(), &m_config);
    m_rtp->runServicesInRealTime(true);
    m_rtp->start(nullptr);
}

zelClientDeliverySession::~zelClientDeliverySession() {
    releaseLocations();
    // Packets stop first; the RTSP client then closes its connections and waits for their
    // handlers, which may still hand frames to the (stopped) RTP side meanwhile.
    m_rtp->shutdown();
    m_rtsp->shutdown();
    m_rtsp.reset();
    m_rtp.reset();
    m_requests.confirmAll();
    // The count drops only now, after both clients are gone, because the RTP client was built on
    // the shared server's networking. With two sessions the first destructor takes the count from
    // 2 to 1 and leaves the server running; the second reaches 0 and stops it.
    const zelMutexGuard guard(state().lock);
    if (--state().count == 0 && state().server) {
        state().server->stop();
        state().server.reset();
    }
}

void zelClientDeliverySession::runQueued() {
    if (!m_rtsp->isStarted())
        m_rtsp->runQueued();
}

// The reference is used after the lock is released. It stays valid while this session is counted,
// since the server is reset only when the count reaches zero.
zelDeliveryLocalServer& zelClientDeliverySession::localServer() {
    const zelMutexGuard guard(state().lock);
    return *state().server;
}

// Takes ownership of the request; the message carries only the call id. The request is stored
// before the message is posted, because the RTSP thread may pick the message up at once. If
// posting fails, the request is taken out again, so a return of 1 leaves nothing pending.
int zelClientDeliverySession::queue(zelUInt32 callId, std::unique_ptr<zelDMIFRequest> request) {
    if (!request || m_requests.add(std::move(request)) != 0)
        return 1;
    zelRTSPClientMessage message;
    message.type = zelRTSPClientMessage::kind::process;
    message.callId = callId;
    if (m_rtsp->postMessage(std::move(message)) != 0) {
        m_requests.remove(callId);
        return 1;
    }
    return 0;
}

int zelClientDeliverySession::channelAdd(zelDmifChannelAddParams* params) {
    if (!params || params->entries.empty())
        return 1;
    // Data URLs and streamed channels need different request classes, so one call can't mix them:
    // with three entries, 0 or 3 data URLs are accepted, while 1 or 2 return 1 and queue nothing.
    std::size_t data = 0;
    for (const auto& entry : params->entries)
        if (entry.url.getText() && std::strstr(entry.url.getText(), "data:application/mpeg4"))
            ++data;
    if (data != 0 && data != params->entries.size())
        return 1;
    if (data != 0)
        return queue(params->callId,
                     std::make_unique<zelDataUrlChannelAddRequest>(*m_rtsp, m_observer, params));
    return queue(params->callId,
                 std::make_unique<zelChannelAddRequest>(*m_rtsp, m_observer, params));
}

int zelClientDeliverySession::channelDelete(zelDmifChannelIdArray* params) {
    if (!params || params->entries.empty())
        return 1;
    // The entries carry no URL here, so the kind is found by looking each stream id up among the
    // RTSP client's data streams. Mixed lists are refused as in channelAdd().
    std::size_t data = 0;
    for (const auto& entry : params->entries)
        if (m_rtsp->findDataStream(static_cast<zelUInt16>(entry.esId)))
            ++data;
    if (data != 0 && data != params->entries.size())
        return 1;
    if (data != 0)
        return queue(params->callId,
                     std::make_unique<zelDataUrlChannelDeleteRequest>(*m_rtsp, m_observer, params));
    return queue(params->callId,
                 std::make_unique<zelChannelDeleteRequest>(*m_rtsp, m_observer, params));
}

int zelClientDeliverySession::serviceAttach(zelDmifAttachParams* params, void* /*reserved*/,
                                            zelInt32 /*value*/) {
    if (!params || params->url.isEmpty())
        return 1;
    // Rewrites the URL inside the caller's params, and must come before the request is built from
    // them.
    prepareUrl(*params);
    return queue(params->callId,
                 std::make_unique<zelServiceAttachRequest>(*m_rtsp, m_observer, params));
}

int zelClientDeliverySession::serviceDetach(zelDmifDetachParams* params) {
    if (!params)
        return 1;
    // The server's reads for this presentation end before its streams are taken down, which
    // would otherwise wait for a read that waits on a stalled server.
    releaseLocations();
    return queue(params->callId,
                 std::make_unique<zelServiceDetachRequest>(*m_rtsp, m_observer, params));
}

int zelClientDeliverySession::userCommand(zelDmifChannelList* params) {
    if (!params || params->entries.empty())
        return 1;
    std::size_t data = 0;
    for (const auto& entry : params->entries)
        if (m_rtsp->findDataStream(entry.esId))
            ++data;
    // The list is known not to be empty, so equality means that every entry is a data stream.
    // Unlike adding and deleting channels, a mixed list is accepted and goes on to the general
    // request below.
    if (data == params->entries.size())
        return queue(params->callId,
                     std::make_unique<zelDataUrlUserCommandRequest>(*m_rtsp, m_observer, params));
    // A presentation whose scene and descriptors come in its description and whose media come
    // from a server is moved by one command for all of them: the request serves both kinds.
    std::vector<zelUserCommand> commands;
    if (!parseUserCommands(*params, commands))
        return 1;
    return queue(params->callId, std::make_unique<zelUserCommandRequest>(
                                     *m_rtsp, m_observer, params, std::move(commands)));
}

void zelClientDeliverySession::releaseLocations() {
    std::vector<std::string> released;
    {
        const std::lock_guard<std::mutex> guard(m_locationsLock);
        // Swapping empties the member under its lock, so each recorded location is released once
        // even if detach and the destructor both come here, and the server is called without the
        // lock.
        released.swap(m_locations);
    }
    if (released.empty())
        return;
    zelDeliveryLocalServer* server = nullptr;
    {
        const zelMutexGuard guard(state().lock);
        server = state().server.get();
    }
    if (server)
        for (const std::string& url : released)
            server->releaseLocation(url);
}

// The request with this call id is left unconfirmed while the others are confirmed and both
// clients are reset.
void zelClientDeliverySession::detachAll(zelUInt32 callId) {
    m_requests.confirmAllExcept(callId);
    m_rtsp->reset();
    m_rtp->resetAll();
}

std::string zelClientDeliverySession::escapePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || std::strchr("-_.!*'(),/:", c) != nullptr;
        // strchr() also finds the terminating null of its set, so a zero byte would count as plain
        // without this test; it is written as %00.
        if (plain && c != '\0') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first, then the low four: a space, 0x20, becomes "%20". A percent
            // sign is escaped too, so "a%b" becomes "a%25b".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string zelClientDeliverySession::localFileUrl(const std::string& path) {
    zelDeliveryLocalServer* server = nullptr;
    {
        const zelMutexGuard guard(state().lock);
        server = state().server.get();
    }
    std::string name = path;
    if (zel::delivery::isFetchedLocation(path)) {
        // A file on an HTTP or FTP server: the server fetches it as it is named.
        if (server)
            server->addLocation(path);
    } else {
        for (char& c : name)
            if (c == '\\')
                c = '/';
        // Relative parts and symbolic links are resolved, so the server is given the same name
        // that goes into the URL. If the path can't be resolved, for instance because it doesn't
        // exist, the name is kept with only its slashes changed.
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved))
            name = resolved;
        if (server)
            server->addFile(name);
    }
    const std::string host = server ? server->hostName() : std::string("localhost");
    const zelUInt16 port = server ? server->port() : 0;
    return "rtsp://" + host + ":" + std::to_string(port) + "/zivevudi&path=" + escapePath(name);
}

// Leaves in params the URL to connect to. An rtsp URL loses its query, which goes to the RTSP
// client as a suffix; a data URL is kept unchanged; anything else becomes a URL on the local
// server.
void zelClientDeliverySession::prepareUrl(zelDmifAttachParams& params) {
    std::string url = params.url.getText() ? params.url.getText() : "";
    if (startsWith(url, "rtsp://")) {
        std::string query;
        const std::size_t mark = url.find('?');
        if (mark != std::string::npos) {
            query = url.substr(mark);
            url.resize(mark);
        }
        if (m_config.getSendPlayerInfo()) {
            // With player information on and a player id P, "?a=1" grows to
            // "?a=1&kemroplayer=P&kemropres={GUID}"; with no query and no id the result is
            // "?kemropres={GUID}".
            query += query.empty() ? "?" : "&";
            const char* player = m_config.getPlayerId().getText();
            if (player && *player)
                query += std::string("kemroplayer=") + player + "&";
            query += "kemropres=" + newPresentationId();
        }
        m_rtsp->setSuffix(urlEscape(query));
    }
    if (startsWith(url, "data:")) {
        params.url = url.c_str();
        return;
    }
    if (!startsWith(url, "rtsp://")) {
        if (zel::delivery::isFetchedLocation(url)) {
            const std::lock_guard<std::mutex> guard(m_locationsLock);
            // Recorded once for each attach, duplicates included, to match the addLocation() call
            // that localFileUrl() makes; releaseLocations() later hands back the same string.
            m_locations.push_back(url);
        }
        url = localFileUrl(url);
    }
    // Only backslashes and spaces are changed. Percent signs are left alone, so escapes already
    // present, such as those from escapePath(), aren't encoded twice.
    std::string out;
    for (const char c : url) {
        if (c == '\\')
            out += '/';
        else if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    params.url = out.c_str();
}
