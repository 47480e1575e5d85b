#include "server/zelRTSPServerSession.h"

#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRTSPMessage.h"
#include "protocols/rtsp/zelRTSPStatusTable.h"
#include "protocols/rtsp/zelRangeTime.h"
#include "common/utils/zelSockMgrService.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelRTPMgrService.h"
#include "server/zelServerLog.h"
#include "runtime/zelRefCounted.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

// The RTP sessions that have reported themselves gone. When the session stops waiting for
// some, the record outlives it, holding itself until the last of them has reported.
class zelRTSPServerSession::waiters : public zelRefCounted, public zelRTPStreamOwner {
public:
    void streamGone(zelRTPSessionAddress address) override {
        zelRef<waiters> last; // let go after the lock, since it may be the record's end
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_gone.insert(address);
            m_changed.notify_all();
            if (m_orphaned) {
                m_outstanding.erase(address);
                if (m_outstanding.empty())
                    last = std::move(m_self);
            }
        }
    }
    // Leaves the record to the streams among these that have not reported: it holds itself
    // while one of them is still to report.
    void orphan(const std::set<zelRTPSessionAddress>& streams) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const zelRTPSessionAddress& address : streams)
            if (!m_gone.count(address))
                m_outstanding.insert(address);
        m_orphaned = true;
        if (!m_outstanding.empty())
            m_self = zelRef<waiters>(this);
    }
    bool waitFor(zelRTPSessionAddress address, int milliseconds) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_gone.count(address) != 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<zelRTPSessionAddress> m_gone;
    std::set<zelRTPSessionAddress> m_outstanding;
    bool m_orphaned = false;
    zelRef<waiters> m_self;
};

zelRTSPServerSession::zelRTSPServerSession(const zelMediaServerServices& services,
                                           const std::string& url, zelUInt32 link,
                                           zelUInt32 timeoutSeconds, zelHandlerAddress connection,
                                           const std::string& peerHost)
    : m_services(services), m_url(url), m_presentationUrl(url.substr(0, url.rfind("/group"))),
      m_link(link), m_timeoutSeconds(timeoutSeconds),
      m_connection(connection), m_peerHost(peerHost), m_waiters(zelMakeRef<waiters>()) {
    rearm();
}

zelRTSPServerSession::~zelRTSPServerSession() {
    // Every stream is asked to end before the first is waited for: the RTP threads end them
    // all at once instead of one round trip each.
    askStreamsToEnd();
    for (const stream& s : m_streams) {
        const bool gone = s.removeAsked && m_waiters->waitFor(s.address, streamGoneWaitMs);
        if (m_services.mediaManager)
            m_services.mediaManager->releaseLink(m_link);
        if (!gone) {
            // The RTP side did not answer in time (or could not be asked): the
            // waiters stay behind for a late report instead of being freed under it.
            zelServerLog("RTSP session %s: stream %d/%d not gone after %d ms, left behind",
                         m_idText.c_str(), s.address.service, s.address.handle,
                         streamGoneWaitMs);
            m_leftBehind.insert(s.address);
        }
    }
    // A late report from an RTP session must find its owner: the last one lets it go.
    if (!m_leftBehind.empty())
        m_waiters->orphan(m_leftBehind);
}

void zelRTSPServerSession::askStreamsToEnd() {
    // The reads of every stream stop waiting on their servers first: a stream whose RTP thread
    // waits in another's read would not go before that read gave up.
    for (stream& s : m_streams)
        if (!s.removeAsked)
            s.session->cancelReads();
    for (stream& s : m_streams)
        if (!s.removeAsked)
            s.removeAsked = m_services.rtpManager && m_services.rtpManager->remove(s.address) == 0;
}

zelTimeValue zelRTSPServerSession::connectionClosed() {
    // What the receiver reported before the close does not count: it must speak again.
    for (const stream& s : m_streams)
        s.session->takeRtcp();
    m_keptAlive = false;
    if (std::any_of(m_streams.begin(), m_streams.end(), [](const stream& s) { return s.played; }))
        return rearm();
    // Nothing was ever played, so no receiver will report: the session and the sockets it
    // holds go once a client that reconnects has had as long as a request may take to come
    // back for it, and never later than the reconnect grace, so that the sockets of sessions
    // a flood of SETUPs left behind come back within seconds of its end.
    m_due = m_services.now();
    const zelInt64 graceMs = std::min<zelInt64>(m_services.requestTimeoutMs, reconnectGraceMs);
    const zelInt64 micro = static_cast<zelInt64>(m_due.microseconds) + graceMs * 1000;
    m_due.seconds += static_cast<zelInt32>(micro / 1000000);
    m_due.microseconds = static_cast<zelInt32>(micro % 1000000);
    return m_due;
}

zelRTPStreamOwner* zelRTSPServerSession::streamOwner() {
    return m_waiters.get();
}

zelTimeValue zelRTSPServerSession::rearm() {
    m_due = m_services.now();
    m_due.seconds += static_cast<zelInt32>(m_timeoutSeconds);
    return m_due;
}

zelTimeValue zelRTSPServerSession::addStream(zelRTPSessionAddress address,
                                             zelRTPSession* session, zelUInt32 clientKey,
                                             zelUInt32 destination, zelUInt32& workerLoad) {
    if (m_state == state::created)
        m_state = state::ready;
    stream s{address, session, {}, false};
    s.clients[clientKey] = destination;
    m_streams.push_back(std::move(s));
    workerLoad += session->bandwidth();
    m_bandwidth += session->bandwidth();
    return rearm();
}

bool zelRTSPServerSession::hasTrack(zelUInt32 track) const {
    return std::any_of(m_streams.begin(), m_streams.end(),
                       [&](const stream& s) { return s.session->trackNumber() == track; });
}

void zelRTSPServerSession::discardStream(zelRTPSessionAddress address) {
    if (!m_services.rtpManager || m_services.rtpManager->remove(address) != 0 ||
        !m_waiters->waitFor(address, streamGoneWaitMs)) {
        zelServerLog("RTSP session %s: stream %d/%d not gone after %d ms, left behind",
                     m_idText.c_str(), address.service, address.handle, streamGoneWaitMs);
        m_leftBehind.insert(address);
    }
}

bool zelRTSPServerSession::removeStream(const std::string& uri) {
    const auto it = std::find_if(m_streams.begin(), m_streams.end(),
                                 [&](const stream& s) { return s.session->url() == uri; });
    if (it == m_streams.end())
        return false;
    const zelRTPSessionAddress address = it->address;
    m_bandwidth -= std::min(m_bandwidth, it->session->bandwidth());
    m_pendingPlays.erase(std::remove_if(m_pendingPlays.begin(), m_pendingPlays.end(),
                                        [&](const auto& play) {
                                            return play.first.service == address.service &&
                                                   play.first.handle == address.handle;
                                        }),
                         m_pendingPlays.end());
    // Its reads stop waiting on their server, so that its RTP thread lets it go at once.
    it->session->cancelReads();
    // The RTP session is freed on its worker: nothing may reach it through the list after this.
    m_streams.erase(it);
    discardStream(address);
    // Each stream holds the file's link, as the session's end releases it per stream.
    if (m_services.mediaManager)
        m_services.mediaManager->releaseLink(m_link);
    updatePlayState();
    return true;
}

bool zelRTSPServerSession::acceptsAggregate(const std::string& uri) const {
    // The presentation is named with or without the "/" that ends the description's base.
    return uri == m_url || uri == m_presentationUrl ||
           (uri.size() == m_presentationUrl.size() + 1 && uri.back() == '/' &&
            uri.compare(0, m_presentationUrl.size(), m_presentationUrl) == 0);
}

bool zelRTSPServerSession::admits(zelHandlerAddress connection, const std::string& peerHost) {
    if (connection.handle == m_connection.handle && connection.service == m_connection.service)
        return true;
    if (peerHost != m_peerHost || !m_services.networking ||
        m_services.networking->isHandleValid(m_connection))
        return false;
    m_connection = connection;
    return true;
}

zelUInt8 zelRTSPServerSession::checkRange(const zelRTSPMessage& request, bool isPause) const {
    const auto* range = request.findHeaderAs<zelRangeHdr>("range");
    if (!range)
        return 0;
    if (isPause || range->getSpecs().size() != 1 || range->getTime() >= 0)
        return zel::rtspStatus::notImplemented;
    const zelRangeSpec& spec = range->getSpecs().front();
    if (spec.start < 0)
        return zel::rtspStatus::invalidRange;
    if (spec.kind != rangeNpt && spec.kind != rangeSmpte)
        return zel::rtspStatus::notImplemented;
    return 0;
}

void zelRTSPServerSession::addRtpInfo(zelRTSPMessage& response, double start,
                                      bool onlyStarting) {
    auto info = std::make_unique<zelRTPinfoHdr>();
    for (const stream& s : m_streams) {
        zelRTPInfoEntry entry;
        entry.url = s.session->url().substr(0, zelRTSPMessage::maxTextLength);
        zelUInt16 sequence = 0;
        zelUInt32 rtpTime = 0;
        // A stream that starts at a sync point before the start names the start's RTP time.
        s.session->rtpInfo(sequence, rtpTime, onlyStarting && s.played ? -1.0 : start);
        entry.seq = sequence;
        entry.rtptime = rtpTime;
        info->getEntries().push_back(std::move(entry));
    }
    response.addHeader(std::move(info));
}

double zelRTSPServerSession::position() const {
    double at = m_playedFrom;
    if (m_state == state::playing) {
        const zelTimeValue now = m_services.now();
        at += static_cast<double>(now.seconds - m_playedAt.seconds) +
              static_cast<double>(now.microseconds - m_playedAt.microseconds) * 1e-6;
    }
    if (m_playRange.end > 0 && at > m_playRange.end)
        at = m_playRange.end;
    return at;
}

void zelRTSPServerSession::startLateStreams(zelRTSPMessage& response, double at) {
    // Every stream's place, so that the client can line the new ones up; the playing ones go
    // on. A new one starts at its sync point at or before where the session stands, and its
    // RTP-Info and the Range name where the session stands.
    // A play without an end lets each stream run to its own: the streams that started it
    // (a scene of single units, say) do not bound the ones set up later.
    const zelRTPRange from{m_playRange.unit, at, m_openEnd ? -1.0 : m_playRange.end};
    addRtpInfo(response, from.start, true);
    const zelTimeValue now = m_services.now();
    double start = -1.0;
    double end = from.end;
    for (stream& s : m_streams) {
        if (m_openEnd)
            end = std::max(end, s.session->duration());
        if (s.played)
            continue;
        if (m_openEnd)
            m_playRange.end = std::max(m_playRange.end, s.session->endTimeFor(-1.0));
        if (s.session->startTimeFor(from.start) >= 0)
            start = from.start;
        s.session->takeRtcp();
        s.session->setStartReference(now);
        s.session->notePlayAsked();
        m_pendingPlays.emplace_back(s.address, from);
        s.played = true;
    }
    if (start >= 0) {
        auto range = std::make_unique<zelRangeHdr>();
        range->getSpecs().push_back({static_cast<zelUInt8>(from.unit), start, end});
        response.addHeader(std::move(range));
    }
}

zelTimeValue zelRTSPServerSession::play(const zelRTSPMessage& request, zelRTSPMessage& response,
                                        zelUInt8& status) {
    status = 0;
    const auto* rangeHeader = request.findHeaderAs<zelRangeHdr>("range");
    status = checkRange(request, false);
    if (status != 0)
        return m_due;
    double presentationEnd = 0.0;
    for (const stream& s : m_streams)
        presentationEnd = std::max(presentationEnd, s.session->duration());
    // A start beyond the presentation's end names nothing that can be played.
    if (rangeHeader && presentationEnd > 0 &&
        rangeHeader->getSpecs().front().start > presentationEnd + 1e-6) {
        status = zel::rtspStatus::invalidRange;
        return m_due;
    }
    // Streams that have all run to their end (a scene and its descriptors of one unit each,
    // say) leave the session ready without a PAUSE. A PLAY without a range then starts the
    // streams set up since from where the play stood, and leaves the ended ones where they
    // are: sent again, a scene would reach the client a second time.
    const bool ranOut = m_state == state::ready && m_ranOut;
    m_ranOut = false;
    if (ranOut && !rangeHeader &&
        std::any_of(m_streams.begin(), m_streams.end(), [](const stream& s) { return !s.played; })) {
        startLateStreams(response, m_playedFrom);
        m_playedAt = m_services.now();
        m_state = state::playing;
        return rearm();
    }
    if (m_state == state::playing) {
        // Without a range a file already playing keeps its place. Streams set up into it since
        // it began playing start now, where the session stands: a client adds a stream to a
        // running presentation this way (PLAY starts what has not started yet).
        if (!rangeHeader) {
            startLateStreams(response, position());
            return rearm();
        }
        // With one it seeks: the streams stop where they are and play again from the range.
        for (const stream& s : m_streams)
            if (m_services.rtpManager)
                m_services.rtpManager->pause(s.address);
        m_playedFrom = position();
        m_state = state::ready;
    }

    zelRTPRange asked;
    if (rangeHeader) {
        const zelRangeSpec& spec = rangeHeader->getSpecs().front();
        asked.unit = spec.kind;
        asked.start = spec.start;
        asked.end = spec.end;
    }
    // A resume plays on from where each stream stands; one set up while the session was paused
    // starts where the session stands, as one set up into a playing session does.
    const bool resuming = m_playedBefore && !rangeHeader;
    const double standsAt = position();
    zelRTPRange computed = asked;
    computed.start = -1.0;
    computed.end = -1.0;
    double latestEnd = -1.0;
    for (const stream& s : m_streams) {
        const double start =
            resuming && !s.played ? standsAt : s.session->startTimeFor(asked.start);
        const double end = s.session->endTimeFor(asked.end);
        if (start >= 0 && (computed.start < 0 || start < computed.start))
            computed.start = start;
        computed.end = std::max(computed.end, end);
        latestEnd = std::max(latestEnd, s.session->endTimeFor(-1.0));
    }
    // Each stream starts at its sync point at or before the asked start and sends the units
    // before it at once; the play itself starts at the asked start (within the media), which
    // the Range and every stream's RTP-Info name.
    if (asked.start >= 0 && computed.start >= 0)
        computed.start = std::max(computed.start, std::min(asked.start, latestEnd));
    addRtpInfo(response, asked.start >= 0 ? computed.start : resuming ? standsAt : -1.0, resuming);

    zelRTPRange sent = computed;
    if (!resuming) {
        m_playRange = computed;
        m_openEnd = asked.end < 0;
    } else {
        // Resuming: from where the streams stand, to the end asked before (each stream's own
        // when none was asked).
        sent.start = -1.0;
        sent.end = m_openEnd ? -1.0 : m_playRange.end;
        computed.end = m_openEnd ? latestEnd : m_playRange.end;
        if (m_openEnd)
            m_playRange.end = std::max(m_playRange.end, latestEnd);
    }
    // An open end, or one at or past the last unit, is the presentation's end: where its last
    // unit ends, as the description's range says, not where that unit starts.
    const double answeredEnd =
        presentationEnd > 0 && latestEnd >= 0 && computed.end >= latestEnd - 1e-6
            ? std::max(presentationEnd, computed.end)
            : computed.end;
    if (computed.start > 0 || answeredEnd > 0) {
        auto range = std::make_unique<zelRangeHdr>();
        range->getSpecs().push_back(
            {static_cast<zelUInt8>(computed.unit), std::max(computed.start, 0.0), answeredEnd});
        response.addHeader(std::move(range));
    }

    m_playedBefore = true;
    const zelTimeValue now = m_services.now();
    m_playedAt = now;
    m_playedFrom = std::max(computed.start, 0.0);
    for (stream& s : m_streams) {
        s.session->takeRtcp();
        s.session->setStartReference(now);
        zelRTPRange from = sent;
        if (resuming && !s.played)
            from.start = standsAt;
        s.session->notePlayAsked();
        m_pendingPlays.emplace_back(s.address, from);
        s.played = true;
    }
    m_keptAlive = false;
    m_state = state::playing;
    return rearm();
}

void zelRTSPServerSession::startPendingPlays() {
    std::vector<std::pair<zelRTPSessionAddress, zelRTPRange>> plays;
    plays.swap(m_pendingPlays);
    for (const auto& play : plays) {
        if (m_services.rtpManager && m_services.rtpManager->play(play.first, play.second) == 0)
            continue;
        // Never sent: the stream is not about to send.
        for (const stream& s : m_streams)
            if (s.address.service == play.first.service && s.address.handle == play.first.handle)
                s.session->notePlayTaken(false);
    }
}

zelTimeValue zelRTSPServerSession::pause(const zelRTSPMessage& request, zelUInt8& status) {
    status = 0;
    if (m_state != state::playing) {
        m_ranOut = false;
        return rearm();
    }
    status = checkRange(request, true);
    if (status != 0)
        return m_due;
    for (const stream& s : m_streams) {
        s.session->takeRtcp();
        if (m_services.rtpManager)
            m_services.rtpManager->pause(s.address);
    }
    m_playedFrom = position();
    m_keptAlive = false;
    m_state = state::ready;
    return rearm();
}

bool zelRTSPServerSession::checkActivity(zelTimeValue& due) {
    bool active = m_keptAlive;
    m_keptAlive = false;
    for (const stream& s : m_streams)
        active = s.session->takeRtcp() || active;
    if (!active)
        return false;
    due = rearm();
    return true;
}

void zelRTSPServerSession::updatePlayState() {
    if (m_state != state::playing)
        return;
    const bool allIdle = std::all_of(m_streams.begin(), m_streams.end(),
                                     [](const stream& s) { return s.session->idle(); });
    if (allIdle) {
        m_state = state::ready;
        m_ranOut = true;
    }
}
