/*
 * Runs one RTSP worker: a single service thread takes queued requests, answers them, and keeps the
 * sessions they create in a handle table until teardown, silence or a lost connection ends them.
 * Other threads hand in requests through the message queue, and closed connections or finished
 * sessions through two event lists under their own lock. The thread drains those lists after each
 * wait and before it looks at the message it took. Sessions and timers carry no lock of their own,
 * so they are to be touched from that thread, or after it has stopped. A session id holds the
 * worker number and table handle, which is how a later request finds its session again. SETUP
 * takes a track reader from the media manager, wraps it in an RTP session and passes that to the
 * RTP manager; PLAY only prepares the streams, which start once its response has been sent.
 */
#include "server/zelRTSPService.h"

#include "common/utils/zelSockMgrService.h"
#include "protocols/rtsp/zelRTSPDate.h"
#include "protocols/rtsp/zelProtocolText.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPStatusTable.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "runtime/zelClock.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/mediaSvc/uplink.h"
#include "server/zelRTPMgrService.h"
#include "server/zelRTSPMgrService.h"
#include "server/zelRTSPServerSession.h"

#include <cstdlib>
#include <sys/random.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

const char serverText[] = "Kemro/3.0.5.86 Kemro Server/3.0.5.86 (Release)";

// The clock is cut to 32 bits and wraps after about 49.7 days. Differences of two readings stay
// right across the wrap because the subtraction is unsigned: 5 - 0xFFFFFFFB gives 10 ms.
zelUInt32 engineMs() {
    zelInt64 now = 0;
    clockNowMs(now);
    return static_cast<zelUInt32>(now);
}

// The text after the first "/" behind the host; false when there is none.
bool resourcePath(const std::string& uri, std::string& path) {
    std::size_t from = uri.find("://");
    // Without a scheme the search starts at 2, so that the slashes of "//host/path" are not taken
    // for the one behind the host. A URI such as "*" is shorter than that and is refused by the
    // size test, before find or substr sees it.
    from = from == std::string::npos ? 2 : from + 3;
    if (from > uri.size())
        return false;
    const std::size_t slash = uri.find('/', from);
    if (slash == std::string::npos)
        return false;
    path = uri.substr(slash + 1);
    return true;
}

// A track URI: <presentation>/group<n>/trackid=<id>, id not 0.
struct trackUrl {
    std::string channelPath;  // the presentation's path
    std::string baseUrl;      // the URI up to its last "/trackid="
    std::string presentation; // the URI up to its last "/group"
    zelUInt32 track = 0;
};

bool splitTrackUrl(const std::string& uri, trackUrl& out) {
    std::string path;
    if (!resourcePath(uri, path))
        return false;
    const std::size_t trackAt = path.rfind("/trackid=");
    if (trackAt == std::string::npos)
        return false;
    // The 9 is the length of "/trackid=". atoi yields 0 for text that does not start with a
    // number, so "trackid=abc" is refused by the same test as "trackid=0".
    const int track = std::atoi(path.c_str() + trackAt + 9);
    if (track == 0)
        return false;
    // Searching backwards from the track finds the last group, so a folder whose name starts with
    // "group" further up stays part of the channel path. As the path has no leading slash,
    // "group0/trackid=3" with no presentation before it is refused.
    const std::size_t groupAt = path.rfind("/group", trackAt);
    if (groupAt == std::string::npos)
        return false;
    out.channelPath = path.substr(0, groupAt);
    out.track = static_cast<zelUInt32>(track);
    // Offsets found in the path do not fit the full URI, which still has scheme and host in front,
    // so the marker is searched for again there.
    const std::size_t uriTrackAt = uri.rfind("/trackid=");
    out.baseUrl = uri.substr(0, uriTrackAt);
    out.presentation = uri.substr(0, uri.rfind("/group", uriTrackAt));
    return true;
}

// The first acceptable transport specification, or the status index that refused the last.
zelUInt8 chooseTransport(const zelRTSPMessage& request, zelTransportSpec& chosen) {
    const auto* header = request.findHeaderAs<zelTransportHdr>("transport");
    if (!header)
        return zel::rtspStatus::unsupportedTransport;
    // Each refused specification overwrites this, so the client hears why the last one failed.
    // Multicast ones are skipped without touching it: a header offering nothing else ends with
    // this first value.
    zelUInt8 status = zel::rtspStatus::unsupportedTransport;
    for (const zelTransportSpec& spec : header->getSpecs()) {
        if (spec.multicast)
            continue;
        // -1 marks a parameter the specification did not carry.
        const bool interleaved = spec.interleavedFirst != -1;
        const bool clientPort = spec.clientPortFirst != -1;
        // Port 0 is no port a client receives on: the transport cannot be served.
        const auto portOk = [](zelInt32 port) { return port > 0 && port <= 65535; };
        if (clientPort && (!portOk(spec.clientPortFirst) ||
                           (spec.clientPortSecond != -1 && !portOk(spec.clientPortSecond)))) {
            status = zel::rtspStatus::unsupportedTransport;
            continue;
        }
        // Exactly one of interleaved and client port must be given; the equality refuses both
        // together as well as neither. The lower transport may not contradict the choice:
        // interleaved with UDP and a client port with TCP are bad requests.
        if (spec.ttl != -1 || spec.layers != -1 || spec.portFirst != -1 || spec.portSecond != -1 ||
            interleaved == clientPort || (interleaved && spec.lowerTransport == "UDP") ||
            (clientPort && spec.lowerTransport == "TCP")) {
            status = zel::rtspStatus::badRequest;
            continue;
        }
        // A mode may be left out or be the single entry "PLAY"; a list of two modes is refused
        // even when PLAY is one of them.
        if (spec.ssrc != 0xFFFFFFFFu || spec.append ||
            (!spec.mode.empty() && (spec.mode.size() != 1 || spec.mode[0] != "PLAY"))) {
            status = zel::rtspStatus::parameterNotUnderstood;
            continue;
        }
        chosen = spec;
        return 0;
    }
    return status;
}

// A request without an Accept header is taken to accept SDP; with one, some entry has to name
// application/sdp.
bool acceptsSdp(const zelRTSPMessage& request) {
    const auto* accept = request.findHeaderAs<zelAcceptHdr>("accept");
    if (!accept)
        return true;
    for (const zelAcceptEntry& entry : accept->getEntries())
        if (entry.type == "application" && entry.subtype == "sdp")
            return true;
    return false;
}

// Bytes from the system's generator; false when it could not give them all.
bool randomBytes(zelUInt8* out, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal. The loop
        // goes on behind what is already filled and gives up only on other errors.
        const ssize_t got = ::getrandom(out + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// An empty result means that no session was named. handleSetup reads that as a wish for a new
// session, while parseSessionId turns it down for its length.
std::string sessionText(const zelRTSPMessage& request) {
    const auto* session = request.findHeaderAs<zelSessionHdr>("session");
    return session ? session->getId() : std::string();
}

} // namespace

zelRTSPService::zelRTSPService(zelUInt8 number, zelUInt8 identifier, bool dedicated,
                               zelRTSPMgrService* manager)
    : zelService("RTSPSvc", identifier, dedicated), m_number(number), m_manager(manager),
      m_sessions(1024) {}

// The service is shut down before the sessions go, since its thread works on them without a lock.
// After a stop the table is already empty and the second call finds nothing to do.
zelRTSPService::~zelRTSPService() {
    shutdown();
    endEverySession();
}

// The services are copied before the thread starts, because its handlers read m_services without a
// lock. Starting a service that already runs returns -1 and changes nothing.
int zelRTSPService::start(void* /*argument*/) {
    zelMutexGuard guard(m_serviceLock);
    if (isStarted())
        return -1;
    if (m_manager)
        m_services = m_manager->getServices();
    return startService(raisedWaterMark);
}

int zelRTSPService::shutdown() {
    auto* quit = new zelRTSPServiceMessage();
    quit->quit = true;
    return postQuitAndWait(quit);
}

// The thread is stopped first, then events still waiting are dropped, so that a later start does
// not apply them to new sessions. The event lock is released before the sessions end, as ending
// one can wait for its RTP sessions and posting threads would be held up meanwhile.
int zelRTSPService::stop(int /*flags*/) {
    stopService();
    {
        zelMutexGuard guard(m_eventLock);
        m_closedConnections.clear();
        m_endedSessions.clear();
    }
    endEverySession();
    return 0;
}

// On success the request belongs to the queue and the caller's pointer is empty. On -1 the caller
// still owns it: it is moved back out of the message before the message is deleted.
int zelRTSPService::postRequest(zelHandlerAddress connection,
                                std::unique_ptr<zelRTSPMessage>& request) {
    if (!request || !isStarted())
        return -1;
    auto* message = new zelRTSPServiceMessage();
    message->connection = connection;
    message->request = std::move(request);
    if (tryPutMessage(message) != 0) {
        request = std::move(message->request);
        delete message;
        return -1;
    }
    return 0;
}

// The message carries neither a request nor a quit. It only makes getMessage return, so that svc
// takes the events and goes round again.
void zelRTSPService::wake() {
    // A full queue wakes the service anyway, and it takes the events after each message.
    auto* message = new zelRTSPServiceMessage();
    if (tryPutMessage(message) != 0)
        delete message;
}

// Reads both lists without locking: the caller must hold m_eventLock.
bool zelRTSPService::noEventsWaiting() const {
    return m_closedConnections.empty() && m_endedSessions.empty();
}

// Called from other threads, so it only notes the session's handle. Just the post that finds both
// lists empty sends a wake-up; later ones join events that have not been taken yet. The set folds
// repeated reports of one session into a single entry.
bool zelRTSPService::postSessionEvent(zelInt32 session) {
    if (!isStarted())
        return false;
    bool first = false;
    {
        zelMutexGuard guard(m_eventLock);
        first = noEventsWaiting();
        m_endedSessions.insert(session);
    }
    if (first)
        wake();
    return true;
}

bool zelRTSPService::postConnectionClosed(zelHandlerAddress connection) {
    if (!isStarted())
        return false;
    bool first = false;
    {
        zelMutexGuard guard(m_eventLock);
        // Must be read before the push: afterwards the lists are not empty, and no post would ever
        // wake the service.
        first = noEventsWaiting();
        m_closedConnections.push_back(connection);
    }
    if (first)
        wake();
    return true;
}

// Both lists are swapped out under the lock and worked through without it, so posting threads do
// not wait while sessions end. Closed connections come first; a finished session that went with
// its connection is then no longer found and is passed over.
void zelRTSPService::takeEvents() {
    std::vector<zelHandlerAddress> closed;
    std::set<zelInt32> ended;
    {
        zelMutexGuard guard(m_eventLock);
        closed.swap(m_closedConnections);
        ended.swap(m_endedSessions);
    }
    for (const zelHandlerAddress& connection : closed)
        dropConnection(connection);
    for (const zelInt32 key : ended) {
        const auto it = m_sessions.find(static_cast<zelUInt32>(key));
        if (it != m_sessions.end())
            (*it).session->updatePlayState();
    }
}

// Counts by walking the table instead of keeping a counter, which would have to follow each
// session that moves to another connection through admits.
zelUInt32 zelRTSPService::sessionsOf(zelHandlerAddress connection) {
    zelUInt32 count = 0;
    for (const sessionEntry& entry : m_sessions)
        if (entry.session->belongsTo(connection))
            ++count;
    return count;
}

// An interleaved session has lost the path of its media and ends. The others get the due time
// connectionClosed grants, within which a returning client may take them over.
void zelRTSPService::dropConnection(zelHandlerAddress connection) {
    // endSession erases from the table, so the handles are collected here and ended after the
    // loop, when no iterator is in use any more.
    std::vector<zelUInt32> ending;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        zelRTSPServerSession& session = *(*it).session;
        if (!session.belongsTo(connection))
            continue;
        if (session.isInterleaved())
            ending.push_back(it.handle());
        else
            setTimer(it.handle(), *it, session.connectionClosed());
    }
    for (const zelUInt32 handle : ending)
        endSession(handle);
}

int zelRTSPService::svc() {
    if (!markRunning())
        return -1;
    // Tells dropUntilQuit which of the queued messages is the one shutdown posted.
    const auto isQuit = [](zel::common::utils::messageBlock& block) {
        auto* message = dynamic_cast<zelRTSPServiceMessage*>(&block);
        return message && message->quit;
    };
    for (;;) {
        // Asked to quit: the requests still queued go unanswered, their connections with the
        // server, and the sessions end with the stop.
        if (quitAsked())
            return dropUntilQuit(isQuit);
        zel::common::utils::messageBlock* block = nullptr;
        // m_timers is ordered by due time, so its first entry bounds the wait. Without a timer the
        // null pointer sets no deadline.
        const zelTimeValue* deadline = m_timers.empty() ? nullptr : &m_timers.begin()->first;
        const bool taken = getMessage(block, deadline) == 0;
        // Events are taken whether a message came or the wait ran out, so a connection's closing
        // is applied before the request fetched in the same turn. This can remove or move the
        // timer waited for, which is why runDueTimer looks up the first one afresh.
        takeEvents();
        if (!taken) {
            runDueTimer();
            continue;
        }
        // A block of another type makes the cast null, leaving the pointer nothing to free, so the
        // block is deleted by hand below. Otherwise the message is freed at the end of the turn,
        // on quit too.
        std::unique_ptr<zelRTSPServiceMessage> message(
            dynamic_cast<zelRTSPServiceMessage*>(block));
        if (!message) {
            delete block;
            continue;
        }
        if (message->quit)
            return 0;
        if (message->request)
            handleRequest(message->connection, *message->request);
    }
}

// Handles one timer per call; when more are due, the next wait in svc has a deadline already past
// and leads back here.
void zelRTSPService::runDueTimer() {
    if (m_timers.empty())
        return;
    const zelUInt32 handle = m_timers.begin()->second;
    const auto it = m_sessions.find(handle);
    if (it == m_sessions.end()) {
        // A timer without a session has to go, or it would stay first and bring the loop back here
        // for good.
        m_timers.erase(m_timers.begin());
        return;
    }
    zelTimeValue due;
    if ((*it).session->checkActivity(due))
        setTimer(handle, *it, due);
    else
        endSession(handle); // silence: the client hears nothing
}

// Keeps at most one timer per session: the old one is erased through the stored iterator, without
// a search. m_timers.end() stands for none. Two sessions may share a due time.
void zelRTSPService::setTimer(zelUInt32 handle, sessionEntry& entry, zelTimeValue due) {
    if (entry.timer != m_timers.end())
        m_timers.erase(entry.timer);
    entry.timer = m_timers.emplace(due, handle);
}

// Takes the session out of the table, its timer and the published count first, and destroys it
// last. The destructor may wait up to streamGoneWaitMs for each RTP session, and by then nothing
// here refers to it any longer. An unknown handle is ignored. References to the entry or its
// session are invalid after this call.
void zelRTSPService::endSession(zelUInt32 handle) {
    const auto it = m_sessions.find(handle);
    if (it == m_sessions.end())
        return;
    std::shared_ptr<zelRTSPServerSession> session = std::move((*it).session);
    if ((*it).timer != m_timers.end())
        m_timers.erase((*it).timer);
    m_sessions.erase(it);
    m_sessionCount.store(m_sessions.size());
    session.reset(); // waits until its RTP sessions are gone
}

// The sessions are moved aside, the tables emptied, and only the final clear runs the destructors
// that wait. As all streams were asked beforehand, those waits overlap instead of adding up.
void zelRTSPService::endEverySession() {
    std::vector<std::shared_ptr<zelRTSPServerSession>> ended;
    for (auto& entry : m_sessions) {
        // Every session's streams are asked to end before any session waits for its own.
        if (entry.session)
            entry.session->askStreamsToEnd();
        ended.push_back(std::move(entry.session));
    }
    m_sessions.eraseRange(m_sessions.begin(), m_sessions.end());
    m_timers.clear();
    m_sessionCount.store(0);
    ended.clear();
}

// The status starts as OK, so handlers set one only to refuse, and add their own headers behind
// the common ones.
std::unique_ptr<zelRTSPMessage> zelRTSPService::makeResponse(const zelRTSPMessage& request,
                                                             zelUInt32 lastCSeq) {
    auto response = std::make_unique<zelRTSPMessage>();
    response->setStatus(zel::rtspStatus::ok);
    response->setRemoteAddress(request.getRemoteAddress());
    // A request without a CSeq gets an answer without one: no number is made up for it.
    static_cast<void>(lastCSeq);
    if (const auto* cseq = request.findHeaderAs<zelCSeqHdr>("cseq"))
        response->addHeader(std::make_unique<zelCSeqHdr>(cseq->getValue()));
    if (request.isConnectionClose())
        response->addHeader(std::make_unique<zelStrListHdr>("connection", zelStrList{"close"}));
    response->addHeader(std::make_unique<zelDateHdr>("date", currentRtspDate()));
    response->addHeader(std::make_unique<zelServerHdr>(serverText));
    if (const auto* stamp = request.findHeaderAs<zelTimestampHdr>("timestamp")) {
        // The delay runs from the request's arrival; sendResponse brings it up to date.
        const zelUInt32 elapsed = engineMs() - request.getCreatedAtMs();
        // Milliseconds become seconds here: 250 ms since arrival is written as a delay of 0.25.
        response->addHeader(std::make_unique<zelTimestampHdr>(stamp->getValue(), elapsed * 0.001));
    }
    return response;
}

int zelRTSPService::sendResponse(zelSockMgrService* networking, zelHandlerAddress connection,
                                 zelRTSPMessage& response) {
    // With both parts at -1 there is no connection to answer on; that counts as done, not as a
    // failure.
    if (!networking || (connection.handle == -1 && connection.service == -1))
        return 0;
    if (auto* stamp = response.findHeaderAs<zelTimestampHdr>("timestamp")) {
        const double value = stamp->getValue();
        const zelUInt32 elapsed = engineMs() - response.getCreatedAtMs();
        // Headers keep their place: the old one is replaced in the formatted text.
        std::string text;
        response.format(text);
        std::string old;
        stamp->format(old);
        zelTimestampHdr fresh(value, elapsed * 0.001);
        std::string line;
        fresh.format(line);
        const std::size_t at = text.find(old);
        if (at != std::string::npos)
            text.replace(at, old.size(), line);
        auto* buffers = new zelSockBuffer[1];
        // The data comes from malloc and the array from new[], so each needs its own way of
        // freeing. Neither is touched here once sendBuffers has been called, whatever it returns;
        // only when malloc fails is the array deleted on the spot. The path without a timestamp
        // does the same.
        buffers[0].data = std::malloc(text.size());
        if (!buffers[0].data) {
            delete[] buffers;
            return -1;
        }
        std::memcpy(buffers[0].data, text.data(), text.size());
        buffers[0].length = static_cast<zelUInt32>(text.size());
        return networking->sendBuffers(connection, buffers, 1);
    }
    std::string text;
    response.format(text);
    if (text.empty())
        return 0;
    auto* buffers = new zelSockBuffer[1];
    buffers[0].data = std::malloc(text.size());
    if (!buffers[0].data) {
        delete[] buffers;
        return -1;
    }
    std::memcpy(buffers[0].data, text.data(), text.size());
    buffers[0].length = static_cast<zelUInt32>(text.size());
    return networking->sendBuffers(connection, buffers, 1);
}

// Writes two hex digits for the worker, eight for the handle, then two per random byte: worker 3
// with handle 0x12 starts as "0300000012". When no random bytes can be had the result is empty,
// and setupStream gives the new session up.
std::string zelRTSPService::makeSessionId(zelUInt8 worker, zelUInt32 handle) {
    // The worker and the table slot route the id; the random part makes it unguessable.
    static const char digits[] = "0123456789abcdef";
    zelUInt8 secret[sessionIdRandomBytes] = {};
    if (!randomBytes(secret, sizeof secret))
        return std::string();
    std::string text;
    text.reserve(sessionIdLength);
    text += digits[worker >> 4];
    text += digits[worker & 15];
    for (int shift = 28; shift >= 0; shift -= 4)
        text += digits[(handle >> shift) & 15];
    for (const zelUInt8 byte : secret) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Undoes the first ten digits of makeSessionId. The random part is not looked at, so callers must
// still compare the whole text with the session's own id. Only lower-case digits are accepted, as
// only those are written.
bool zelRTSPService::parseSessionId(const std::string& text, zelUInt8& worker,
                                    zelUInt32& handle) {
    if (text.size() != sessionIdLength)
        return false;
    zelUInt32 values[2] = {0, 0};
    for (std::size_t i = 0; i < 10; ++i) {
        const char c = text[i];
        zelUInt32 digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<zelUInt32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<zelUInt32>(c - 'a' + 10);
        else
            return false;
        // Digits 0 and 1 go to the worker, 2 to 9 to the handle. Each shifts the earlier ones up
        // by four bits, so "1f" becomes 1 * 16 + 15 = 31.
        zelUInt32& value = values[i < 2 ? 0 : 1];
        value = value << 4 | digit;
    }
    worker = static_cast<zelUInt8>(values[0]);
    handle = values[1];
    // Worker number 0 is never valid in an id.
    return worker != 0;
}

void zelRTSPService::handleRequest(zelHandlerAddress connection, zelRTSPMessage& request) {
    // The query goes nowhere: the URI is seen without it from here on.
    std::string& uri = request.startLine().uri;
    // `uri` refers to the request's own start line, so cutting the query here changes what the
    // handlers read later.
    const std::size_t query = uri.find('?');
    if (query != std::string::npos)
        uri.erase(query);

    std::string method;
    request.getMethod(method);
    auto response = makeResponse(request, 0);
    if (method == "OPTIONS" || method == "GET_PARAM")
        handleOptions(connection, request, *response);
    else if (method == "DESCRIBE")
        handleDescribe(request, *response);
    else if (method == "SETUP")
        handleSetup(connection, request, *response);
    else if (method == "PLAY" || method == "PAUSE")
        handlePlayPause(connection, request, *response, method == "PLAY");
    else if (method == "TEARDOWN")
        handleTeardown(connection, request, *response);
    else
        return;
    sendResponse(m_services.networking, connection, *response);
    // Media follows the PLAY response on the connection, never ahead of it.
    if (m_startAfterReply != 0) {
        const auto it = m_sessions.find(m_startAfterReply);
        // Cleared before the session starts its streams, so that the next request does not start
        // them again. 0 means that no PLAY is waiting for its response.
        m_startAfterReply = 0;
        if (it != m_sessions.end())
            (*it).session->startPendingPlays();
    }
}

// Returns null for a malformed id, another worker's id, an empty slot, a differing id or a
// connection that is not admitted; callers cannot tell these apart. admits comes last because it
// may move the session to the asking connection, which must not happen before the whole id has
// matched. The returned entry must not be used after endSession(handle).
zelRTSPService::sessionEntry* zelRTSPService::findAdmitted(zelHandlerAddress connection,
                                                           const zelRTSPMessage& request,
                                                           zelUInt32& handle) {
    const std::string id = sessionText(request);
    zelUInt8 worker = 0;
    if (!parseSessionId(id, worker, handle) || worker != m_number)
        return nullptr;
    const auto it = m_sessions.find(handle);
    // The whole id must match: the slot alone names nothing.
    if (it == m_sessions.end() || (*it).session->getIdText() != id)
        return nullptr;
    if (!(*it).session->admits(connection, request.getRemoteAddress()))
        return nullptr;
    return &*it;
}

// An id that findAdmitted turns down is no error here: the answer stays OK and repeats the id as
// sent. keepAlive only notes the sign of life; the session's timer is not moved.
void zelRTSPService::handleOptions(zelHandlerAddress connection, zelRTSPMessage& request,
                                   zelRTSPMessage& response) {
    zelUInt32 handle = 0;
    if (request.findHeader("session")) {
        // A client's keep-alive: it counts as the session's activity.
        if (sessionEntry* entry = findAdmitted(connection, request, handle))
            entry->session->keepAlive();
        response.addHeader(std::make_unique<zelSessionHdr>(sessionText(request)));
    }
    std::string method;
    request.getMethod(method);
    if (method == "OPTIONS")
        response.addHeader(std::make_unique<zelStrListHdr>(
            "public", zelStrList{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN",
                                 "GET_PARAMETER"}));
}

void zelRTSPService::handleDescribe(zelRTSPMessage& request, zelRTSPMessage& response) {
    zel::mediaSvc::mediaManager* media = m_services.mediaManager;
    std::string uri;
    request.getURI(uri);
    std::string path;
    zelUInt32 link = 0;
    zelUInt8 status = 0;
    std::string why;
    // The checks run in order and the first failure decides the status. resolve is reached only
    // when the others have passed, so `link` is used further down only after it has been resolved.
    if (!acceptsSdp(request))
        status = 17; // 406
    else if (!resourcePath(uri, path))
        status = zel::rtspStatus::badRequest;
    else if (!media)
        status = zel::rtspStatus::notFound;
    else if (const int resolved = media->resolve(path, link, &why); resolved != 0)
        status = resolved == zel::mediaSvc::uplink::unreadable
                     ? zel::rtspStatus::unsupportedMediaType
                     : zel::rtspStatus::notFound;
    if (status == zel::rtspStatus::unsupportedMediaType) {
        // The file is there: the client hears why it is not served.
        const std::string text = "The file is not an MPEG-4 presentation this server sends: " +
                                 why + ".\r\n";
        response.setStatus(status);
        response.addHeader(std::make_unique<zelContLenHdr>(static_cast<zelUInt32>(text.size())));
        response.copyBody(text.data(), static_cast<zelUInt32>(text.size()));
        response.addHeader(std::make_unique<zelContTypeHdr>(zelMediaType{"text", "plain"}));
        return;
    }
    // This also covers a missing media manager, so the code below can use `media` without a test.
    if (status != 0) {
        response.setStatus(status);
        return;
    }
    zelUInt32 downlink = 0;
    const std::size_t marker = path.find("didodozedovu/");
    if (marker != std::string::npos) {
        // The 13 is the length of the marker. The number is read behind the next slash after it:
        // "didodozedovu/x/7" gives 7. Without the marker, that slash or a number it stays 0.
        const std::size_t slash = path.find('/', marker + 13);
        if (slash != std::string::npos)
            downlink = static_cast<zelUInt32>(std::atoi(path.c_str() + slash + 1));
    }
    zelInt32 state = 0;
    zelSdpDescription description;
    std::string text;
    if (media->getLinkState(link, state) != 0)
        status = zel::rtspStatus::notFound;
    else if (state != 1)
        status = zel::rtspStatus::serviceUnavailable;
    else if (media->describe(link, description, downlink) != 0)
        status = zel::rtspStatus::notFound;
    if (status == 0) {
        // One answer, one session description, whoever asks: a client reads every stream of
        // the presentation from it, each with its own control URL and payload type.
        description.joinSessions();
        if (description.getText(text) != 0)
            status = zel::rtspStatus::notFound;
    }
    // Failure and success both run on to the link check at the end. Returning early from here
    // would skip the release of the link resolved above.
    if (status != 0) {
        response.setStatus(status);
    } else {
        std::string base = uri;
        if (base.empty() || base.back() != '/')
            base += '/';
        response.addHeader(std::make_unique<zelContBaseHdr>(base));
        response.addHeader(std::make_unique<zelContLenHdr>(static_cast<zelUInt32>(text.size())));
        response.copyBody(text.data(), static_cast<zelUInt32>(text.size()));
        response.addHeader(std::make_unique<zelContLangHdr>(std::vector<zelLangTag>{{"en", "US"}}));
        response.addHeader(std::make_unique<zelContTypeHdr>(zelMediaType{"application", "sdp"}));
    }
    // A file link lives only while a session holds it.
    if (media->getSessionText(link).empty())
        media->releaseLink(link);
}

void zelRTSPService::handleSetup(zelHandlerAddress connection, zelRTSPMessage& request,
                                 zelRTSPMessage& response) {
    zel::mediaSvc::mediaManager* media = m_services.mediaManager;
    zelTransportSpec transport;
    zelUInt8 status = chooseTransport(request, transport);
    std::string uri;
    request.getURI(uri);
    trackUrl track;
    if (status == 0 && !splitTrackUrl(uri, track))
        status = zel::rtspStatus::badRequest;
    if (status != 0 || !media) {
        response.setStatus(status != 0 ? status : zel::rtspStatus::internalServerError);
        return;
    }
    std::string sessionId = sessionText(request);
    // A request that names a session adds a stream to it and is not held to the limit on sessions
    // per connection. With a limit of 2, a connection that has two sessions is refused a third but
    // can still extend both. A limit of 0 switches the check off.
    const bool wanted = !sessionId.empty();
    // The bounds come before anything is opened for the stream.
    if (!wanted && m_services.maxSessionsPerConnection != 0 &&
        sessionsOf(connection) >= m_services.maxSessionsPerConnection) {
        response.setStatus(zel::rtspStatus::notEnoughBandwidth);
        return;
    }
    // This limit counts the RTP sessions of the whole server, so it also applies to a stream
    // joining an existing session. 0 means no limit.
    if (m_services.maxStreams != 0 && m_services.rtpManager &&
        m_services.rtpManager->getSessionCount() >= m_services.maxStreams) {
        // The server holds all the streams it has descriptors for: room comes as others end.
        response.setStatus(zel::rtspStatus::serviceUnavailable);
        response.addHeader(std::make_unique<zelRetryHdr>(retryAfterSeconds));
        return;
    }
    zelUInt32 link = 0;
    media->resolve(track.channelPath, link);
    if (media->isChannel(link)) {
        // A live channel is sent by its own sessions; clients do not join it here.
        response.setStatus(zel::rtspStatus::serviceUnavailable);
        return;
    }
    media->getSessionText(link);
    zelRef<zel::mediaSvc::trackReader> reader = media->createTrackReader(link, track.track);
    // Without a session id a missing track ends here, before a session is made for it. With one,
    // setupStream is called even without a reader, so that a wrong id is reported ahead of a
    // missing track.
    if (!wanted && !reader) {
        status = zel::rtspStatus::notFound;
    } else {
        zelUInt32 timeout = 0;
        status = setupStream(connection, request.getRemoteAddress(), uri, track.baseUrl,
                             sessionId, transport, link, track.track, reader, timeout);
        if (status == 0) {
            // setupStream has by now filled in the id of a new session and the second port or
            // channel of the transport, so the client reads the values in force.
            response.addHeader(std::make_unique<zelSessionHdr>(sessionId, timeout));
            auto header = std::make_unique<zelTransportHdr>();
            header->getSpecs().push_back(transport);
            response.addHeader(std::move(header));
            return;
        }
    }
    // The reader is still held here when setupStream refused before building the RTP session, for
    // instance over the session id. Once handed over, it is the RTP session that gives it back.
    if (reader)
        media->releaseTrackReader(std::move(reader));
    media->releaseLink(link);
    response.setStatus(status);
}

// Returns 0 or a status index. Each failure after the table insert ends a session made by this
// call, while an existing session keeps its other streams. `sessionId` is written only on success
// and only for a new session; `transport` is completed in place for the response.
zelUInt8 zelRTSPService::setupStream(zelHandlerAddress connection, const std::string& peerHost,
                                     const std::string& trackUri, const std::string& baseUrl,
                                     std::string& sessionId, zelTransportSpec& transport,
                                     zelUInt32 link, zelUInt32 track,
                                     zelRef<zel::mediaSvc::trackReader>& reader,
                                     zelUInt32& timeout) {
    zelUInt8 worker = 0;
    zelUInt32 handle = 0;
    const bool validId = !sessionId.empty();
    sessionEntry* entry = nullptr;
    bool created = false;
    if (validId) {
        if (!parseSessionId(sessionId, worker, handle) || worker != m_number)
            return zel::rtspStatus::sessionNotFound;
        const auto it = m_sessions.find(handle);
        // Only the connection that made a session adds to it.
        if (it == m_sessions.end() || (*it).session->getIdText() != sessionId ||
            !(*it).session->admits(connection, peerHost))
            return zel::rtspStatus::sessionNotFound;
        entry = &*it;
        // One RTP session per track and session: a second SETUP of it is refused.
        if (entry->session->hasTrack(track))
            return zel::rtspStatus::methodNotValidInThisState;
    } else {
        if (m_sessions.size() >= maxSessions)
            return zel::rtspStatus::internalServerError;
        sessionEntry fresh;
        fresh.session = std::make_shared<zelRTSPServerSession>(
            m_services, baseUrl, link, m_services.sessionTimeoutSeconds, connection, peerHost);
        // Has to be set before setTimer or endSession sees the entry: both compare with end() and
        // would otherwise erase through an iterator that points nowhere.
        fresh.timer = m_timers.end();
        const auto inserted = m_sessions.insert(m_sessions.end(), fresh);
        if (inserted.second == m_sessions.invalidHandle)
            return zel::rtspStatus::internalServerError;
        handle = inserted.second;
        // The table holds its own entry, not `fresh`, so it is fetched by handle. The id can be
        // made only now, as the handle is part of it.
        entry = &*m_sessions.find(handle);
        const std::string id = makeSessionId(m_number, handle);
        entry->session->setSessionId(id);
        m_sessionCount.store(m_sessions.size());
        created = true;
        // An empty id cannot be kept, since an empty text stands for a request without a session.
        if (id.empty()) {
            endSession(handle);
            return zel::rtspStatus::internalServerError;
        }
    }
    timeout = entry->session->getTimeoutSeconds();
    zelRTSPServerSession& session = *entry->session;
    if (!reader) {
        if (created)
            endSession(handle);
        return zel::rtspStatus::notFound;
    }

    bool ok = false;
    // The reader is the RTP session's from here on; it gives it back as it ends.
    auto rtp = std::make_unique<zelRTPSession>(m_services, trackUri, track, std::move(reader),
                                               session.streamOwner(), ok);
    if (!ok) {
        // The failed RTP session was given this session's stream owner, so it is destroyed before
        // the session that handed the owner out.
        rtp.reset();
        if (created)
            endSession(handle);
        return zel::rtspStatus::internalServerError;
    }
    // The stream is sent with the payload type its description gave it.
    if (zel::mediaSvc::mediaManager* media = m_services.mediaManager) {
        // If the description cannot be had, the RTP session keeps the payload type it has and the
        // SETUP goes on.
        zelSdpDescription description;
        if (media->describe(link, description, 1) == 0)
            rtp->usePayloadType(description.getPayloadTypeOf(static_cast<zelInt32>(track)));
    }
    // A single channel or port stands for a pair: interleaved=2 becomes 2-3 and client_port=5000
    // becomes 5000-5001. This comes before createSession, which sets the destination up from it.
    if (transport.interleavedFirst != -1 && transport.interleavedSecond == -1)
        transport.interleavedSecond = static_cast<zelInt16>(transport.interleavedFirst + 1);
    if (transport.clientPortFirst != -1 && transport.clientPortSecond == -1)
        transport.clientPortSecond = transport.clientPortFirst + 1;
    // createSession takes ownership, so the plain pointer for addStream is kept before the move.
    zelRTPSession* raw = rtp.get();
    // Worker number in the upper half, table handle in the lower: worker 3 with handle 0x12 gives
    // 0x0000000300000012. It is set while the RTP session is still held here, before an RTP worker
    // can run it.
    raw->setOwnerKey((static_cast<zelUInt64>(m_number) << 32) | handle);
    zelInt32 destination = -1;
    const zelRTPSessionAddress address = m_services.rtpManager
                                             ? m_services.rtpManager->createSession(
                                                   std::move(rtp), transport, connection, destination)
                                             : zelRTPSessionAddress();
    // The default address, used when there is no RTP manager, is meant to fail this test as well.
    if (!address.isValid()) {
        if (created)
            endSession(handle);
        return zel::rtspStatus::internalServerError;
    }
    // After the largest value the count restarts so that the next key is 1; 0 is not handed out.
    if (m_clientCounter == 0xFFFFFFFFu)
        m_clientCounter = 0;
    const zelUInt32 clientKey = ++m_clientCounter;
    // A stream whose destination could not be set up (no UDP ports) is taken down again.
    if (destination == -1) {
        session.discardStream(address);
        if (created)
            endSession(handle);
        return zel::rtspStatus::internalServerError;
    }
    zelUInt32 load = 0;
    const zelTimeValue due = session.addStream(address, raw, clientKey,
                                               static_cast<zelUInt32>(destination), load);
    // For a new session this is the first timer: until here its entry held none. For an existing
    // one it replaces the running timer.
    setTimer(handle, *entry, due);
    if (transport.interleavedFirst != -1) {
        // From now on dropConnection ends the whole session with its connection, even if its other
        // streams go over UDP.
        session.markInterleaved();
        if (m_manager)
            m_manager->addInterleavedChannel(
                connection, static_cast<zelUInt8>(transport.interleavedFirst), address);
    }
    if (!validId)
        sessionId = session.getIdText();
    return 0;
}

// A session with one stream takes any URL. With several, the URL must stand for all of them,
// otherwise the request is refused before the session or its timer is touched.
void zelRTSPService::handlePlayPause(zelHandlerAddress connection, zelRTSPMessage& request,
                                     zelRTSPMessage& response, bool isPlay) {
    zelUInt32 handle = 0;
    sessionEntry* entry = findAdmitted(connection, request, handle);
    if (!entry) {
        response.setStatus(zel::rtspStatus::sessionNotFound);
        return;
    }
    zelRTSPServerSession& session = *entry->session;
    std::string uri;
    request.getURI(uri);
    if (session.isMultiStream() && !session.acceptsAggregate(uri)) {
        response.setStatus(35); // 460
        return;
    }
    response.addHeader(std::make_unique<zelSessionHdr>(sessionText(request)));
    zelUInt8 status = 0;
    const zelTimeValue due =
        isPlay ? session.play(request, response, status) : session.pause(request, status);
    // The timer is set again for a refused PLAY or PAUSE too, with the due time the session
    // returned.
    setTimer(handle, *entry, due);
    if (isPlay)
        m_startAfterReply = handle;
    // A refused PLAY or PAUSE is refused before the session adds anything.
    if (status != 0)
        response.setStatus(status);
}

// With several streams, a stream's own URL removes that stream alone. With one stream left, any
// URL ends the session: after one of two streams is removed, the next TEARDOWN takes down the rest
// whichever URL it names.
void zelRTSPService::handleTeardown(zelHandlerAddress connection, zelRTSPMessage& request,
                                    zelRTSPMessage& response) {
    zelUInt32 handle = 0;
    sessionEntry* entry = findAdmitted(connection, request, handle);
    if (!entry) {
        response.setStatus(zel::rtspStatus::sessionNotFound);
        return;
    }
    std::string uri;
    request.getURI(uri);
    zelRTSPServerSession& session = *entry->session;
    if (session.isMultiStream() && !session.acceptsAggregate(uri)) {
        // A stream's own URL takes down that stream alone and the others play on; a URL that
        // is neither the session's nor one of its streams' can only be answered for the whole.
        if (!session.removeStream(uri)) {
            response.setStatus(35); // 460
            return;
        }
        response.addHeader(std::make_unique<zelSessionHdr>(sessionText(request)));
        return;
    }
    response.addHeader(std::make_unique<zelSessionHdr>(sessionText(request)));
    // `entry` and `session` are gone after this. handleRequest sends the response afterwards, so
    // the client hears of the teardown once the wait for the streams is over.
    endSession(handle);
}
