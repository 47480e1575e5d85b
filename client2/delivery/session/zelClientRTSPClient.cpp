/*
 * Keeps the client end of RTSP: connections by host and port, requests waiting for answers,
 * sessions with their channels, and routes for RTP carried inside a connection. Connection
 * handlers post responses and losses as messages; one loop, svc or runQueued, takes them, finds
 * the waiting request by connection and CSeq, runs it and confirms it once done. Interleaved
 * frames skip that queue and go to the RTP client. The tables are shared under m_tableLock, which
 * the loop does not hold while a request runs. A request needs addPending for its answer to find
 * it and addTimer for a time-out or loss to end it.
 */
#include "client2/delivery/session/zelClientRTSPClient.h"

#include "client2/delivery/rtpclient/zelClientRTPClient.h"
#include "client2/delivery/session/zelDMIFRequest.h"
#include "client2/delivery/session/zelDeliveryLocalServer.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDeliveryStream.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/sdp/zelSdpDescription.h"

#include <cctype>
#include <chrono>
#include <new>

using zel::common::utils::inetAddress;

// ---- RTSP sessions ---------------------------------------------------------------------------

int zelClientRTSPSession::addChannel(std::unique_ptr<zelClientRTSPChannel> channel) {
    // A marked session takes no more channels; the refused channel is destroyed with the
    // parameter.
    if (m_marked || !channel)
        return -1;
    const zelUInt16 esId = channel->esId;
    // A channel already listed under this ES id is replaced.
    m_channels[esId] = std::move(channel);
    return 0;
}

zelClientRTSPChannel* zelClientRTSPSession::findChannel(zelUInt16 esId) {
    const auto it = m_channels.find(esId);
    return it == m_channels.end() ? nullptr : it->second.get();
}

// The waiting list is first in, first out. Marking the session stops new entries only: popWaiting
// still hands out those already listed.
int zelClientRTSPSession::pushWaiting(zelUInt32 callId, zelUInt8 index) {
    if (m_marked)
        return -1;
    m_waiting.emplace_back(callId, index);
    return 0;
}

int zelClientRTSPSession::popWaiting(zelUInt32& callId, zelUInt8& index) {
    // On an empty list the two outputs keep whatever the caller had in them.
    if (m_waiting.empty())
        return -1;
    callId = m_waiting.front().first;
    index = m_waiting.front().second;
    m_waiting.pop_front();
    return 0;
}

void zelClientRTSPSession::pauseAll(zelClientRTPClient& rtp) {
    for (auto& entry : m_channels)
        rtp.pause(entry.second->rtpSession);
}

void zelClientRTSPSession::playAll(zelClientRTPClient& rtp, const zelRTPinfoHdr* info, double start,
                                   double end, bool newSegment, const std::string& suffix,
                                   const std::string& base, const std::string& requestUrl) {
    const auto s = static_cast<zelFloat32>(start);
    const auto e = static_cast<zelFloat32>(end);
    // Without RTP-Info every channel starts from zero as a new segment, and the start, end and
    // newSegment passed in are not used.
    if (!info) {
        for (auto& entry : m_channels)
            rtp.play(entry.second->rtpSession, 0, 0, 0.0f, 0.0f, true);
        return;
    }
    // Each channel is taken off this list once an entry has claimed it, so no channel is played
    // twice, and two entries with the same URL go to two different channels if both match.
    std::vector<zelClientRTSPChannel*> remaining;
    for (auto& entry : m_channels)
        remaining.push_back(entry.second.get());
    // One playout object is handed to all the streams the answer names; the streams left over at
    // the end are played without it.
    const zelRef<zelSharedPlayout> playout = zelMakeRef<zelSharedPlayout>();
    for (const zelRTPInfoEntry& item : info->getEntries()) {
        for (auto it = remaining.begin(); it != remaining.end(); ++it) {
            if (!rtpInfoNamesStream(item.url, (*it)->controlUrl, suffix, base, requestUrl))
                continue;
            // An entry may leave out seq or rtptime; 0 is passed for the missing one, the same
            // value a stream without any entry gets.
            const zelUInt16 seq =
                item.seq == zelRTPInfoEntry::absent ? 0 : static_cast<zelUInt16>(item.seq);
            const zelUInt32 rtptime = item.rtptime == zelRTPInfoEntry::absent ? 0 : item.rtptime;
            rtp.play((*it)->rtpSession, seq, rtptime, s, e, newSegment, playout);
            // Erasing invalidates the iterator, so the loop over the channels has to end right
            // after it.
            remaining.erase(it);
            break;
        }
    }
    // A stream the answer does not name plays too; its first packet starts its count.
    for (zelClientRTSPChannel* channel : remaining)
        rtp.play(channel->rtpSession, 0, 0, s, e, newSegment);
}

void zelClientRTSPSession::playWaiting(zelClientRTPClient& rtp, const zelRTPinfoHdr* info,
                                       double start, double end, const std::string& suffix,
                                       const std::string& base, const std::string& requestUrl,
                                       const zelClientRTSPChannel* asked) {
    // All the channels started here share this playout, with or without RTP-Info. Unlike playAll,
    // an entry is not used up by a match: each waiting channel searches the whole list and takes
    // the first entry that names it.
    const zelRef<zelSharedPlayout> playout = zelMakeRef<zelSharedPlayout>();
    for (auto& entry : m_channels) {
        zelClientRTSPChannel& channel = *entry.second;
        if (!channel.awaitsPlay)
            continue;
        // Without RTP-Info for the stream its first packet starts the count, as after any PLAY
        // that gives none.
        zelUInt16 sequence = 0;
        zelUInt32 rtpTime = 0;
        if (info)
            for (const zelRTPInfoEntry& item : info->getEntries())
                if (rtpInfoNamesStream(item.url, channel.controlUrl, suffix, base, requestUrl)) {
                    if (item.seq != zelRTPInfoEntry::absent)
                        sequence = static_cast<zelUInt16>(item.seq);
                    if (item.rtptime != zelRTPInfoEntry::absent)
                        rtpTime = item.rtptime;
                    break;
                }
        rtp.play(channel.rtpSession, sequence, rtpTime, static_cast<zelFloat32>(start),
                 static_cast<zelFloat32>(end), false, playout);
    }
    // Has to come after the loop, which picks its channels by the awaitsPlay flag that this call
    // clears.
    markWaitingPlayed(asked);
}

void zelClientRTSPSession::markWaitingPlayed(const zelClientRTSPChannel* asked) {
    for (auto& entry : m_channels) {
        zelClientRTSPChannel& channel = *entry.second;
        if (!channel.awaitsPlay)
            continue;
        channel.awaitsPlay = false;
        // Only the channel the PLAY was asked for is not marked as playing along. With a null
        // asked, every channel that was waiting is marked.
        channel.playsAlong = &channel != asked;
    }
}

namespace {

// The url with its scheme and host in lower case, the scheme's default port left out and any
// fragment dropped; the path and query stand as they are.
std::string canonicalUrl(const std::string& url) {
    std::string out = url.substr(0, url.find('#'));
    const std::size_t scheme = out.find("://");
    if (scheme == std::string::npos)
        return out;
    const std::size_t authorityEnd = out.find_first_of("/?", scheme + 3);
    const std::size_t end = authorityEnd == std::string::npos ? out.size() : authorityEnd;
    for (std::size_t i = 0; i < end; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    const std::string name = out.substr(0, scheme);
    const char* defaultPort = name == "rtsp" || name == "rtspu" ? ":554"
                              : name == "rtsps"                 ? ":322"
                                                                : nullptr;
    // The length test keeps an authority that is nothing but the port. Comparing the colon too
    // keeps other ports that end alike: the last four characters of ":8554" are "8554", which is
    // no match.
    if (defaultPort && end - (scheme + 3) > 4 && out.compare(end - 4, 4, defaultPort) == 0)
        out.erase(end - 4, 4);
    return out;
}

bool isAbsoluteUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    return scheme != std::string::npos && scheme > 0 &&
           url.find_first_of("/?#") == scheme + 1;
}

// The url resolved against base: a query alone replaces the base's, a path from "/" its path.
bool resolveAgainst(const std::string& base, const std::string& url, std::string& out) {
    // Only an absolute base can give an absolute result; without one the caller gets false and out
    // is left alone.
    if (base.empty() || !isAbsoluteUrl(base))
        return false;
    if (!url.empty() && url[0] == '?') {
        out = base.substr(0, base.find_first_of("?#")) + url;
        return true;
    }
    return resolveRelativeURL(base.substr(0, base.find_first_of("?#")), url, out) == 0;
}

} // namespace

// Tells whether an RTP-Info URL means the stream with the given control URL. Servers may repeat
// the URL as the control attribute gave it or as it was requested, with the suffix, so both forms
// are compared after canonicalUrl. A relative URL is resolved against the base first and the
// request URL second, and one match is enough.
bool rtpInfoNamesStream(const std::string& infoUrl, const std::string& controlUrl,
                        const std::string& suffix, const std::string& base,
                        const std::string& requestUrl) {
    if (infoUrl.empty() || controlUrl.empty())
        return false;
    const std::string control = canonicalUrl(controlUrl);
    // Left empty without a suffix, when it would only repeat control; the comparison below then
    // skips it.
    const std::string requested = suffix.empty() ? std::string() : canonicalUrl(controlUrl + suffix);
    auto same = [&](const std::string& absolute) {
        const std::string named = canonicalUrl(absolute);
        return named == control || (!requested.empty() && named == requested);
    };
    if (isAbsoluteUrl(infoUrl))
        return same(infoUrl);
    std::string resolved;
    return (resolveAgainst(base, infoUrl, resolved) && same(resolved)) ||
           (resolveAgainst(requestUrl, infoUrl, resolved) && same(resolved));
}

// ---- the connection handler ------------------------------------------------------------------

zelClientRTSPHandler::zelClientRTSPHandler(zelClientRTSPClient& client,
                                           std::unique_ptr<zel::common::utils::streamSocket> socket,
                                           const inetAddress& local, const inetAddress& remote)
    : zelRTSPHandler(std::move(socket), local, remote, true), m_client(client) {
    // Counted here and again in the destructor, so that the client's reset can tell when the
    // handlers that refer to it are gone.
    m_client.handlerMade();
}

zelClientRTSPHandler::~zelClientRTSPHandler() {
    m_client.handlerGone();
}

zelRTSPConnection zelClientRTSPHandler::connection() const {
    if (m_connection.isValid())
        return m_connection;
    return {getAddress().handle, getAddress().service};
}

void zelClientRTSPHandler::handleMessage(std::unique_ptr<zelRTSPMessage> message) {
    // Frames that came in ahead of this message are delivered before it is posted, so that the
    // loop does not act on a response while earlier media still sits in m_frames.
    passFramesOn();
    const auto* cseq = message->findHeaderAs<zelCSeqHdr>("cseq");
    // Without a CSeq there is no key to find the waiting request by, so the message is dropped
    // here.
    if (!cseq)
        return;
    zelRTSPClientMessage posted;
    posted.type = zelRTSPClientMessage::kind::response;
    posted.connection = connection();
    posted.cseq = cseq->getValue();
    posted.message = std::move(message);
    m_client.postMessage(std::move(posted));
}

void zelClientRTSPHandler::handleInterleaved(std::vector<zelUInt8> frame, zelUInt32 payloadLength) {
    // The channel number is the second byte of the four-byte interleaved header, so a shorter
    // frame cannot be read.
    if (payloadLength == 0 || frame.size() < 4)
        return;
    const zelUInt8 channel = frame[1];
    const zelRTSPConnection me = connection();
    // A route is kept under the even number of its channel pair, the RTP one; the odd number
    // carries RTCP. A frame on channel 5 is looked up under 4 and gets false as its last field,
    // one on channel 4 gets true.
    const zelUInt64 route = m_client.findRoute(me, static_cast<zelUInt8>(channel & ~1u));
    if (route == zelClientRTPClient::noSession)
        return;
    // Frames are gathered rather than delivered singly; passFramesOn hands them over as one batch
    // when the input has been taken, or earlier when a message or an error turns up.
    m_frames.push_back({route, std::move(frame), (channel & 1u) == 0});
}

void zelClientRTSPHandler::inputTaken() {
    passFramesOn();
}

void zelClientRTSPHandler::passFramesOn() {
    if (m_frames.empty())
        return;
    std::vector<zelClientRTPDelivery> frames;
    // The swap leaves m_frames empty for the next input before the batch is handed away.
    frames.swap(m_frames);
    m_client.deliverInterleaved(std::move(frames), getPeerAddress());
}

std::unique_ptr<zelRTSPMessage>
zelClientRTSPHandler::handleError(std::unique_ptr<zelRTSPMessage> /*message*/, zelUInt8 code,
                                  bool& close) {
    passFramesOn();
    // These two errors end the connection. After any other error, close keeps the value it came
    // with and the connection stays in the tables.
    if (code == errorTooLarge || code == errorConnectionLost) {
        const zelRTSPConnection me = connection();
        // Taken out before the loss is posted, so that findConnection stops offering it at once.
        // Its timers and pending entries stay, because failWaitingRequests needs them to find who
        // is waiting.
        m_client.removeConnection(me);
        close = true;
        // Nothing more comes on it: whoever waits for an answer is told now.
        zelRTSPClientMessage lost;
        lost.type = zelRTSPClientMessage::kind::connectionLost;
        lost.connection = me;
        m_client.postMessage(std::move(lost));
    }
    return nullptr;
}

// ---- the client ------------------------------------------------------------------------------

zelClientRTSPClient::zelClientRTSPClient(zelRTSPClientOwner& owner,
                                         std::shared_ptr<zelRTSPClientClock> clock)
    : zelService("RTSPClnt", 0, false), m_owner(owner),
      m_clock(clock ? std::move(clock) : zelRTSPClientClock::engine()) {}

zelClientRTSPClient::~zelClientRTSPClient() {
    shutdown();
}

int zelClientRTSPClient::start(void* /*argument*/) {
    // The lock makes the test and the start one step, so that two callers cannot both start the
    // service.
    zelMutexGuard guard(m_serviceLock);
    if (isStarted())
        return -1;
    return startService(raisedWaterMark);
}

int zelClientRTSPClient::shutdown() {
    auto* quit = new (std::nothrow) zelRTSPClientBlock(zelRTSPClientMessage{});
    if (!quit)
        return -1;
    return postQuitAndWait(quit);
}

int zelClientRTSPClient::stop(int /*flags*/) {
    // The service is stopped before reset empties the tables that its loop works on.
    stopService();
    reset();
    return 0;
}

int zelClientRTSPClient::postMessage(zelRTSPClientMessage message) {
    auto* block = new (std::nothrow) zelRTSPClientBlock(std::move(message));
    if (!block)
        return -1;
    // A block the queue takes is deleted by handleBlock; one it refuses still belongs to this
    // method.
    if (putMessage(block) != 0) {
        delete block;
        return -1;
    }
    return 0;
}

zelSockMgrService* zelClientRTSPClient::networking() {
    return m_owner.localServer().networking();
}

int zelClientRTSPClient::svc() {
    if (!markRunning())
        return -1;
    for (bool quit = false; !quit;) {
        zel::common::utils::messageBlock* block = nullptr;
        zelTimeValue deadline;
        bool got = false;
        // With a timer set, the wait ends at the earliest deadline at the latest; with none, it
        // lasts until a message comes.
        if (nextDeadline(deadline)) {
            got = getMessageWithin(block, m_clock->waitMs(deadline)) == 0;
            if (!got)
                m_clock->waited(deadline);
        } else {
            got = getMessage(block, nullptr) == 0;
        }
        if (got)
            quit = handleBlock(block);
        // Timers are looked at after a message as well as after a wait, so that a steady flow of
        // messages cannot hold back a time-out that is due.
        if (!quit)
            fireTimers();
    }
    return 0;
}

// Does the work of svc on the caller's thread without ever waiting: it handles the queued blocks,
// then the timers already due, and starts over, since a timer's request may have queued more. It
// returns on a quit, or when the queue is empty and no deadline has been reached.
void zelClientRTSPClient::runQueued() {
    for (;;) {
        zel::common::utils::messageBlock* block = nullptr;
        if (getMessageWithin(block, 0) == 0) {
            if (handleBlock(block))
                return;
            fireTimers();
            continue;
        }
        zelTimeValue deadline;
        if (!nextDeadline(deadline) || m_clock->waitMs(deadline) > 0)
            return;
        m_clock->waited(deadline);
        fireTimers();
    }
}

bool zelClientRTSPClient::nextDeadline(zelTimeValue& deadline) {
    zelMutexGuard guard(m_tableLock);
    if (m_timers.empty())
        return false;
    // The timers are sorted by due time, so the first is the earliest.
    deadline = m_timers.begin()->first;
    return true;
}

// Runs one block and deletes it, whatever its type. The result is true only for a quit message,
// which ends the calling loop.
bool zelClientRTSPClient::handleBlock(zel::common::utils::messageBlock* block) {
    bool quit = false;
    if (auto* b = dynamic_cast<zelRTSPClientBlock*>(block)) {
        zelRTSPClientMessage& message = b->message();
        switch (message.type) {
        case zelRTSPClientMessage::kind::quit:
            quit = true;
            break;
        case zelRTSPClientMessage::kind::process:
            runRequest(message.callId, [](zelDMIFRequest& r) { r.process(); });
            break;
        case zelRTSPClientMessage::kind::response:
            handleResponse(message);
            break;
        case zelRTSPClientMessage::kind::connectionLost:
            failWaitingRequests(message.connection);
            break;
        case zelRTSPClientMessage::kind::localSdp: {
            const std::string text = std::move(message.sdp);
            runRequest(message.callId, [&text](zelDMIFRequest& r) {
                // The call id alone does not say what kind of request it names; a request other
                // than an attach ignores the text.
                if (auto* attach = dynamic_cast<zelServiceAttachRequest*>(&r))
                    attach->handleLocalSdp(text);
            });
            break;
        }
        }
    }
    delete block;
    return quit;
}

template <typename Operation>
void zelClientRTSPClient::runRequest(zelUInt32 callId, Operation operation) {
    zelDMIFRequestList& list = m_owner.requests();
    // The request may have finished since the message was posted; then there is nothing to run.
    zelDMIFRequest* request = list.find(callId);
    if (!request)
        return;
    // An operation can come back here for the same request, through handlePending for one. The
    // inner call then sees nesting at 1 after its own decrement and leaves the request listed even
    // if it is done; the outer call brings it to 0 and finishes it. Without the count the inner
    // call would destroy a request whose method is still running.
    ++request->nesting;
    operation(*request);
    --request->nesting;
    if (request->isDone() && request->nesting == 0) {
        // Taken off the list before it is confirmed, so that a lookup of the call id during
        // confirm no longer finds it. A silent request is destroyed without telling anyone.
        std::unique_ptr<zelDMIFRequest> finished = list.remove(callId);
        if (finished && !finished->silent)
            finished->confirm();
    }
}

void zelClientRTSPClient::handleResponse(zelRTSPClientMessage& message) {
    const pendingKey key{message.connection, message.cseq};
    std::pair<zelUInt32, zelUInt8> waiting;
    bool found = false;
    {
        zelMutexGuard guard(m_tableLock);
        // The timer goes first, so that an answered request cannot time out later. The timers are
        // sorted by time and not by key, hence the search from the start.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.connection == key.connection && it->second.cseq == key.cseq) {
                m_timers.erase(it);
                break;
            }
        const auto pending = m_pending.find(key);
        if (pending != m_pending.end()) {
            waiting = pending->second;
            m_pending.erase(pending);
            found = true;
        }
    }
    // An answer whose request has meanwhile left the list is treated like one nobody asked for.
    if (found && m_owner.requests().find(waiting.first)) {
        zelRTSPMessage& response = *message.message;
        runRequest(waiting.first,
                   [&](zelDMIFRequest& r) { r.handleResponse(waiting.second, response); });
        return;
    }
    // A response that answers nothing costs the connection.
    closeConnection(message.connection);
}

// Ends the wait of one request, either because its timer ran out or because failWaitingRequests
// found its connection lost. The pending entry is removed before the request is told, so a late
// answer finds no entry and closes the connection in handleResponse.
void zelClientRTSPClient::handleTimeout(zelRTSPConnection connection, zelUInt32 cseq) {
    std::pair<zelUInt32, zelUInt8> waiting;
    bool found = false;
    {
        zelMutexGuard guard(m_tableLock);
        const auto pending = m_pending.find({connection, cseq});
        if (pending != m_pending.end()) {
            waiting = pending->second;
            m_pending.erase(pending);
            found = true;
        }
    }
    if (!found) {
        closeConnection(connection);
        return;
    }
    runRequest(waiting.first, [&](zelDMIFRequest& r) { r.handleTimeout(waiting.second); });
}

// Finds the waiting requests by their timers, so a pending request without one is not told. The
// timers are erased here and the CSeq values collected first, because handleTimeout takes the
// table lock itself and may lead to changes in m_timers.
void zelClientRTSPClient::failWaitingRequests(zelRTSPConnection connection) {
    std::vector<zelUInt32> waiting;
    {
        zelMutexGuard guard(m_tableLock);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->second.connection == connection) {
                waiting.push_back(it->second.cseq);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const zelUInt32 cseq : waiting)
        handleTimeout(connection, cseq);
}

void zelClientRTSPClient::fireTimers() {
    const zelTimeValue now = m_clock->now();
    for (;;) {
        pendingKey due;
        {
            zelMutexGuard guard(m_tableLock);
            // A timer is due at its exact time: one set at 100 s with a 30 s time-out does not
            // fire at 129 and fires at 130. The first timer is looked up afresh in each pass,
            // since the handling of the one before may have added or erased some.
            if (m_timers.empty() || now < m_timers.begin()->first)
                return;
            due = m_timers.begin()->second;
            m_timers.erase(m_timers.begin());
        }
        handleTimeout(due.connection, due.cseq);
    }
}

void zelClientRTSPClient::addTimer(zelRTSPConnection connection, zelUInt32 cseq) {
    zelTimeValue at = m_clock->now();
    at.seconds += static_cast<zelInt32>(m_owner.config().getRequestTimeout());
    at.normalize();
    zelMutexGuard guard(m_tableLock);
    m_timers.emplace(at, pendingKey{connection, cseq});
}

zelRTSPConnection zelClientRTSPClient::findConnection(const std::string& host, zelUInt16 port) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_hosts.find({host, port});
    if (it == m_hosts.end() || it->second.empty())
        return {};
    // Only the newest connection to the host is considered. Once its channel numbers are used up
    // it counts as not found, and the caller gets an empty connection.
    const zelRTSPConnection last = it->second.back();
    const auto state = m_connections.find(last);
    if (state == m_connections.end() || state->second.nextChannel >= 256)
        return {};
    return last;
}

void zelClientRTSPClient::addConnection(const std::string& host, zelUInt16 port,
                                        zelRTSPConnection connection, const inetAddress& peer) {
    zelMutexGuard guard(m_tableLock);
    // A host can have several connections; the newest goes to the back, where findConnection
    // looks.
    m_hosts[{host, port}].push_back(connection);
    connectionState state;
    state.peer = peer;
    m_connections[connection] = state;
}

bool zelClientRTSPClient::connectionPeer(zelRTSPConnection connection, inetAddress& peer) {
    zelMutexGuard guard(m_tableLock);
    const auto at = m_connections.find(connection);
    // A connection that is unknown, or listed without a valid address, leaves peer untouched.
    if (at == m_connections.end() || !at->second.peer.isValid())
        return false;
    peer = at->second.peer;
    return true;
}

void zelClientRTSPClient::removeConnection(zelRTSPConnection connection) {
    zelMutexGuard guard(m_tableLock);
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it) {
        auto& list = it->second;
        for (auto c = list.begin(); c != list.end(); ++c)
            if (*c == connection) {
                list.erase(c);
                // No empty list is kept for a host. Erasing the entry ends the life of both it and
                // list, so the method must return without going on with the loops.
                if (list.empty())
                    m_hosts.erase(it);
                m_connections.erase(connection);
                return;
            }
    }
    m_connections.erase(connection);
}

void zelClientRTSPClient::closeConnection(zelRTSPConnection connection) {
    // Out of the tables first, so that no request picks up a connection that is being closed.
    removeConnection(connection);
    m_owner.localServer().closeConnection(connection);
}

zelUInt32 zelClientRTSPClient::nextCSeq(zelRTSPConnection connection) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_connections.find(connection);
    // Each connection counts its own CSeq values; an unknown connection gives 0 and counts
    // nothing.
    return it == m_connections.end() ? 0 : it->second.nextCSeq++;
}

zelInt32 zelClientRTSPClient::allocateChannel(zelRTSPConnection connection) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_connections.find(connection);
    // Interleaved channel numbers are one byte, so 254 and 255 are the last pair.
    if (it == m_connections.end() || it->second.nextChannel >= 256)
        return -1;
    const zelInt32 channel = it->second.nextChannel;
    // Numbers are given out in pairs: a result of 4 reserves 4 for RTP and 5 for RTCP, and the
    // next call gives 6. After 254 the stored value is 256, which needs more than eight bits; in
    // one byte it would wrap to 0 and hand out used numbers again.
    it->second.nextChannel = static_cast<zelUInt16>(channel + 2);
    return channel;
}

void zelClientRTSPClient::addPending(zelRTSPConnection connection, zelUInt32 cseq, zelUInt32 callId,
                                     zelUInt8 index) {
    zelMutexGuard guard(m_tableLock);
    // The index comes back to the request with the answer or the time-out, so that it can tell
    // which of its messages was meant.
    m_pending[{connection, cseq}] = {callId, index};
}

zelUInt32 zelClientRTSPClient::addSession(std::unique_ptr<zelClientRTSPSession> session) {
    zelMutexGuard guard(m_tableLock);
    // Handle 0 is skipped when the counter wraps, because findSessionOfEs returns 0 for an ES
    // without a session.
    if (++m_sessionCounter == 0)
        m_sessionCounter = 1;
    m_sessions[m_sessionCounter] = std::move(session);
    return m_sessionCounter;
}

zelClientRTSPSession* zelClientRTSPClient::findSession(zelUInt32 handle) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_sessions.find(handle);
    // The table keeps ownership and the lock covers only the lookup: the pointer is good until
    // removeEs or reset drops the session.
    return it == m_sessions.end() ? nullptr : it->second.get();
}

bool zelClientRTSPClient::anySessionPlaying() {
    zelMutexGuard guard(m_tableLock);
    for (const auto& entry : m_sessions)
        if (entry.second && entry.second->getState() == zelClientRTSPSession::playing)
            return true;
    return false;
}

void zelClientRTSPClient::setSessionOfEs(zelUInt16 esId, zelUInt32 handle) {
    zelMutexGuard guard(m_tableLock);
    m_esSessions[esId] = handle;
}

zelUInt32 zelClientRTSPClient::findSessionOfEs(zelUInt16 esId) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_esSessions.find(esId);
    return it == m_esSessions.end() ? 0 : it->second;
}

// Forgets the ES and, once its session has no channels left, the session too. The channel itself
// is not removed here, so it has to be out of the session before this call for the session to go.
void zelClientRTSPClient::removeEs(zelUInt16 esId) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_esSessions.find(esId);
    if (it == m_esSessions.end())
        return;
    const zelUInt32 handle = it->second;
    m_esSessions.erase(it);
    const auto session = m_sessions.find(handle);
    if (session != m_sessions.end() && !session->second->hasChannels()) {
        // Other ES ids mapped to it in advance go with it.
        for (auto e = m_esSessions.begin(); e != m_esSessions.end();)
            e = e->second == handle ? m_esSessions.erase(e) : std::next(e);
        m_sessions.erase(session);
    }
}

void zelClientRTSPClient::addRoute(zelRTSPConnection connection, zelUInt8 channel,
                                   zelUInt64 rtpSession) {
    zelMutexGuard guard(m_tableLock);
    // The channel has to be the even number of the pair, since handleInterleaved clears the lowest
    // bit before it looks a route up.
    m_routes[{connection, channel}] = rtpSession;
}

zelUInt64 zelClientRTSPClient::findRoute(zelRTSPConnection connection, zelUInt8 channel) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_routes.find({connection, channel});
    return it == m_routes.end() ? zelClientRTPClient::noSession : it->second;
}

void zelClientRTSPClient::removeRoute(zelRTSPConnection connection, zelUInt8 channel) {
    zelMutexGuard guard(m_tableLock);
    m_routes.erase({connection, channel});
}

int zelClientRTSPClient::addDataStream(zelUInt16 esId, std::unique_ptr<zelDeliveryStream> stream) {
    zelMutexGuard guard(m_tableLock);
    // The first stream of an ES id stays; a second one is refused and destroyed with the
    // parameter.
    if (m_dataStreams.count(esId) != 0)
        return -1;
    m_dataStreams[esId] = std::move(stream);
    return 0;
}

zelDeliveryStream* zelClientRTSPClient::findDataStream(zelUInt16 esId) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_dataStreams.find(esId);
    return it == m_dataStreams.end() ? nullptr : it->second.get();
}

void zelClientRTSPClient::removeDataStream(zelUInt16 esId) {
    // Declared before the guard so that it is destroyed after it: the stream's destructor then
    // runs with the table lock released.
    std::unique_ptr<zelDeliveryStream> gone;
    zelMutexGuard guard(m_tableLock);
    const auto it = m_dataStreams.find(esId);
    if (it != m_dataStreams.end()) {
        gone = std::move(it->second);
        m_dataStreams.erase(it);
    }
}

int zelClientRTSPClient::handlePending(zelUInt32 callId, zelUInt8 index) {
    if (!m_owner.requests().find(callId))
        return -1;
    // The result is carried out in a local, because runRequest may confirm and destroy the request
    // before it returns.
    int result = -1;
    runRequest(callId, [&](zelDMIFRequest& r) { result = r.processPending(index); });
    return result;
}

void zelClientRTSPClient::deliverInterleaved(std::vector<zelClientRTPDelivery> frames,
                                             const inetAddress& peer) {
    m_owner.rtpClient().deliverPackets(std::move(frames), peer);
}

void zelClientRTSPClient::setSuffix(const std::string& suffix) {
    zelMutexGuard guard(m_tableLock);
    m_suffix = suffix;
}

std::string zelClientRTSPClient::getSuffix() {
    // A copy is returned, made under the lock, so the caller's string is unaffected by a later
    // setSuffix or reset.
    zelMutexGuard guard(m_tableLock);
    return m_suffix;
}

void zelClientRTSPClient::setDescription(std::unique_ptr<zelSdpDescription> description) {
    m_description = std::move(description);
}

void zelClientRTSPClient::handlerMade() {
    std::lock_guard<std::mutex> guard(m_goneLock);
    ++m_handlersMade;
}

void zelClientRTSPClient::handlerGone() {
    std::lock_guard<std::mutex> guard(m_goneLock);
    ++m_handlersGone;
    // Wakes reset, which may be waiting for this count.
    m_goneSignal.notify_all();
}

// Brings the client back to its empty state in a fixed order: the tables are emptied, the
// connections closed, their handlers waited for, and only then the description and the data
// streams dropped. The open connections are copied first, since clearing m_hosts loses the list of
// what to close.
void zelClientRTSPClient::reset() {
    std::vector<zelRTSPConnection> open;
    {
        zelMutexGuard guard(m_tableLock);
        m_timers.clear();
        for (const auto& host : m_hosts)
            open.insert(open.end(), host.second.begin(), host.second.end());
        m_hosts.clear();
        m_connections.clear();
        m_pending.clear();
        m_sessions.clear();
        m_esSessions.clear();
        m_sessionCounter = 0;
        m_suffix.clear();
        // Routes of closed connections would only catch frames of a handler that is gone.
        m_routes.clear();
    }
    zelDeliveryLocalServer& server = m_owner.localServer();
    zelUInt64 closing = 0;
    zelUInt64 goneBefore = 0;
    {
        std::lock_guard<std::mutex> guard(m_goneLock);
        // Read before the first close, because a handler may go while the loop still runs. With 5
        // made, 3 gone and 2 closed here, the wait ends when the count reaches 5; read after one
        // had gone, it would be 4, and the wait would ask for a sixth.
        goneBefore = m_handlersGone;
    }
    for (const zelRTSPConnection& connection : open)
        if (server.closeConnection(connection) == 0)
            ++closing;
    // Wait for the handlers to go, so that none refers to tables that are about to change; a
    // connection whose handler is already gone is not waited for, and the wait is bounded.
    std::unique_lock<std::mutex> lock(m_goneLock);
    // Handlers of connections already dropped from the tables (lost, or closed for a stray
    // answer) may still be on their way out: they are waited for as well, since each tells
    // this client when it goes.
    m_goneSignal.wait_for(lock, std::chrono::milliseconds(handlerGoneWaitMs), [&] {
        return m_handlersGone - goneBefore >= closing && m_handlersGone >= m_handlersMade;
    });
    // The handler count is no longer needed, and what follows should not hold up a handler that is
    // still to report.
    lock.unlock();
    m_description.reset();
    std::map<zelUInt16, std::unique_ptr<zelDeliveryStream>> streams;
    {
        zelMutexGuard guard(m_tableLock);
        // Swapped out under the lock and destroyed when the method returns, after the guard has
        // released it.
        streams.swap(m_dataStreams);
    }
}
