/*
 * Turns channel adds, channel deletes and play or pause commands into RTSP SETUP, TEARDOWN, PLAY
 * and PAUSE requests, and applies the answers to the RTP sessions that receive the media. A
 * request object goes through its entries in process(), where an entry is settled at once, sent to
 * the server, or queued on its session when that session is busy. Later calls come back by entry
 * index through processPending(), handleResponse() or handleTimeout(). The answer handlers clear
 * the busy flag before they let queued entries run, so a session has one exchange open at a time.
 * Streams carried in data URLs need no server and finish inside process().
 */
#include "client2/delivery/rtpclient/zelClientRTPClient.h"
#include "client2/delivery/session/zelDMIFRequest.h"
#include "client2/delivery/session/zelDeliveryLocalServer.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/delivery/zelDMIFInstance.h"
#include "client2/delivery/zelDataUrlSession.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRangeTime.h"
#include "protocols/rtsp/zelTransportHdr.h"
#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelSdpDescription.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

using zel::common::utils::inetAddress;

namespace {

constexpr zelUInt64 noRtpSession = zelClientRTPClient::noSession;
// Longest control URL accepted, for a session as for a single stream. The client's suffix is
// appended after this check, so the URL on the request line may be longer.
constexpr std::size_t maxControlUrl = 512;

// Compares command words and session ids. The casts to unsigned char are needed because tolower is
// undefined for negative values, which a plain char above 127 can be.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Numbers the sync groups from 1 upwards. The counter is shared by the whole process and atomic,
// so two sessions get different groups even when their replies are handled on different threads.
zelUInt64 nextGroup() {
    static std::atomic<zelUInt64> counter{0};
    return ++counter;
}

// The npt range an answer names, where it names one with a start: start and end set from it.
void takeAnsweredRange(const zelRTSPMessage& response, double& start, double& end) {
    // Reads the first range spec only, and leaves both values as the caller set them when the
    // header is missing, is not npt or has no start. Callers therefore fill in their fallback
    // first.
    if (const auto* range = response.findHeaderAs<zelRangeHdr>("range"))
        if (!range->getSpecs().empty() && range->getSpecs()[0].kind == rangeNpt &&
            range->getSpecs()[0].start != -1.0) {
            // The end comes from the answer too, even if the answer leaves it open. Asked for 30
            // to 60 and answered with 28.5 to 60, playout is computed from 28.5.
            start = range->getSpecs()[0].start;
            end = range->getSpecs()[0].end;
        }
}

} // namespace

// ---- shared steps ----------------------------------------------------------------------------

void zelChannelRequestBase::removeRtpSide(zelClientRTSPSession& session,
                                          zelClientRTSPChannel& channel) {
    // The handle is reset after the session is destroyed, so a second call on the same channel
    // does not destroy it twice. The group is passed along because the RTP session may have joined
    // it in handleSetupReply(). The channel stays in its RTSP session and the connection stays
    // open; both are the caller's to deal with.
    if (channel.rtpSession != noRtpSession)
        m_client.owner().rtpClient().destroySession(channel.rtpSession, session.getGroup());
    channel.rtpSession = noRtpSession;
    if (channel.transport == 0)
        m_client.removeRoute(channel.connection, static_cast<zelUInt8>(channel.channel));
}

// Removes a stream completely and then lets the session's queued entries run. A caller that holds
// the session busy must clear the flag first, as the delete handlers do. Returns -1 when the
// stream belongs to no session, which handleResponse() of the delete request reports as result 1.
int zelChannelRequestBase::dropChannel(zelUInt16 esId) {
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    if (handle == 0)
        return -1;
    zelClientRTSPSession* const session = m_client.findSession(handle);
    if (session) {
        if (zelClientRTSPChannel* channel = session->findChannel(esId)) {
            // The RTP side goes first: removeChannel() ends the channel's place in the session,
            // and the RTP handle and interleaved channel number needed for the clean-up are kept
            // in it.
            removeRtpSide(*session, *channel);
            session->removeChannel(esId);
        }
        processWaiting(handle);
    }
    m_client.removeEs(esId);
    return session ? 0 : -1;
}

// ---- channel add -----------------------------------------------------------------------------

zelChannelAddRequest::zelChannelAddRequest(zelClientRTSPClient& client,
                                           zelDMIFInstanceObserver* observer,
                                           zelDmifChannelAddParams* params)
    : zelChannelRequestBase(client, observer), m_params(params) {
    // A result of -1 marks an entry as still open. The params belong to the caller and are filled
    // in place, so they must outlive this request, up to and including confirm().
    for (auto& entry : m_params->entries) {
        entry.result = -1;
        entry.esIdEcho = 0;
        entry.stream = nullptr;
    }
}

void zelChannelAddRequest::confirm() {
    if (m_observer)
        m_observer->channelAddConfirm(m_params);
}

// Each path that ends an entry has to replace its -1, or the request goes on counting as
// unfinished.
bool zelChannelAddRequest::anyPending() const {
    for (const auto& entry : m_params->entries)
        if (entry.result == -1)
            return true;
    return false;
}

// Settles one entry as failed and clears what a success would have filled in. It touches neither
// the session nor the stream's mapping, so callers undo those themselves.
void zelChannelAddRequest::fail(zelUInt8 index, zelInt32 code) {
    auto& entry = m_params->entries[index];
    entry.result = code;
    entry.esIdEcho = 0;
    entry.stream = nullptr;
    doneWhenSettled();
}

void zelChannelAddRequest::process() {
    zelSdpDescription* const description = m_client.getDescription();
    // Entry indexes travel as one byte through the waiting queue and the pending table, hence the
    // limit of 256.
    for (std::size_t i = 0; i < m_params->entries.size() && i < 256; ++i) {
        const auto index = static_cast<zelUInt8>(i);
        const zelUInt16 esId = m_params->entries[i].esId;
        int s = 0;
        int m = 0;
        if (!description || description->findEsId(esId, s, m) != 0) {
            fail(index, 1);
            continue;
        }
        // The channel is created before anything is sent, because handleSetupReply() and the
        // timeout path look it up again by its stream id.
        auto channel = std::make_unique<zelClientRTSPChannel>();
        channel->esId = esId;
        channel->sdpSession = s;
        channel->sdpMedia = m;
        description->getMediaRange(s, m, channel->duration);
        // A stream's own range says where it ends; the session's names the longest stream.
        if (const zelSdpMedia* media = description->getMedia(s, m); media && media->range >= 0)
            channel->duration = media->range;
        const bool aggregate = description->hasAggregateControl(s) != 0;

        // Under aggregate control the streams of one description share an RTSP session, found
        // through the mapping that the first of them made. Without it each stream gets a session
        // of its own, with its own session id.
        zelUInt32 handle = aggregate ? m_client.findSessionOfEs(esId) : 0;
        zelClientRTSPSession* session = handle ? m_client.findSession(handle) : nullptr;
        const bool fresh = session == nullptr;
        if (fresh) {
            auto made = std::make_unique<zelClientRTSPSession>(aggregate);
            std::string address;
            zelUInt16 port = 0;
            // Only a stream reached through a server needs the aggregate URL; one with a group
            // address in the SDP is never asked for over RTSP. A failure here comes before
            // addSession(), so there is nothing to undo.
            if (aggregate && description->getMediaConnection(s, m, address, port) != 0) {
                std::string url;
                if (description->getSessionControlURL(s, url) != 0 || url.size() > maxControlUrl) {
                    fail(index, 1);
                    continue;
                }
                made->aggregateUrl() = url;
            }
            handle = m_client.addSession(std::move(made));
            // Replies, timeouts and queued entries carry only the request and an index, and find
            // the session again from the stream id through this mapping. It has to exist before
            // sendSetup() runs.
            m_client.setSessionOfEs(esId, handle);
            session = m_client.findSession(handle);
        }
        // A session marked for deletion takes no new channel, so an add that arrives during its
        // teardown fails here.
        if (session->addChannel(std::move(channel)) != 0) {
            fail(index, 1);
            m_client.removeEs(esId);
            continue;
        }
        // One SETUP at a time: the session id comes with the first reply and the later requests
        // have to carry it. With three streams in one aggregate session, the first sends its SETUP
        // and makes the session busy, the other two are queued here, and each reply releases the
        // next through processPending().
        if (!fresh && session->isBusy()) {
            if (session->pushWaiting(getCallId(), index) != 0) {
                fail(index, 1);
                session->removeChannel(esId);
                m_client.removeEs(esId);
            }
            continue;
        }
        if (sendSetup(index, *session, handle, *session->findChannel(esId)) != 0) {
            fail(index, 1);
            session->removeChannel(esId);
            m_client.removeEs(esId);
            continue;
        }
        // Done only after the first SETUP went out, so a failed start leaves no sibling pointing
        // at the session. Streams that already have a session keep it, and the walk stops at the
        // first media without a stream id.
        if (fresh && aggregate) {
            // The session's other streams will be set up on this RTSP session.
            for (int other = 0; other < description->getMediaCount(s); ++other) {
                zelUInt16 id = 0;
                if (description->getEsId(s, other, id) != 0)
                    break;
                if (id != esId && m_client.findSessionOfEs(id) == 0)
                    m_client.setSessionOfEs(id, handle);
            }
        }
    }
    doneWhenSettled();
}

// Prepares the RTP receiver for one stream and sends its SETUP, or answers the set-up itself for a
// multicast stream. Transport 0 interleaves the packets on the RTSP connection, 1 uses UDP and 2 a
// multicast group. On -1 the RTP side created here is gone again, while the channel and the
// stream's mapping are left for the caller to remove.
int zelChannelAddRequest::sendSetup(zelUInt8 index, zelClientRTSPSession& session,
                                    zelUInt32 /*sessionHandle*/, zelClientRTSPChannel& channel) {
    zelSdpDescription* const description = m_client.getDescription();
    if (!description)
        return -1;
    zelClientDeliveryConfig& config = m_client.owner().config();
    zelClientRTPClient& rtp = m_client.owner().rtpClient();
    const int s = channel.sdpSession;
    const int m = channel.sdpMedia;
    // This is only the configured preference. A payload that is not standard and a local server
    // both force interleaving, and a group address in the SDP overrides everything, so a
    // configured UDP transport may still end as 0 or 2.
    int transport = config.getTransportType() == 2 ? 1 : 0;
    zelUInt8 standard = 0;
    if (description->hasStandardPayload(s, m, standard) != 0)
        return -1;
    channel.standardPayload = standard != 0;
    if (!channel.standardPayload)
        transport = 0;

    std::string groupAddress;
    zelUInt16 groupPort = 0;
    bool isLocal = false;
    // A group address means there is no server to talk to: no control URL is read and no
    // connection is opened, which is why the later failure paths treat transport 2 apart.
    if (description->getMediaConnection(s, m, groupAddress, groupPort) == 0) {
        transport = 2;
    } else {
        std::string url;
        if (description->getMediaControlURL(s, m, url) != 0 || url.size() > maxControlUrl)
            return -1;
        channel.controlUrl = url;
        if (connect(url, channel.connection, isLocal) != 0)
            return -1;
        if (isLocal)
            transport = 0;
    }
    channel.transport = transport;
    if (transport == 0) {
        // One number is stored but two are used: the SETUP asks for this channel and the next one,
        // so a stream given 4 announces 4 and 5.
        channel.channel = m_client.allocateChannel(channel.connection);
        if (channel.channel < 0) {
            m_client.closeConnection(channel.connection);
            return -1;
        }
    }

    zelClientRTPSessionSetup setup;
    setup.transport = static_cast<zelClientRTPTransport>(transport);
    setup.groupAddress = groupAddress;
    setup.groupPort = groupPort;
    setup.connection = channel.connection.address();
    setup.channel = static_cast<zelUInt8>(channel.channel);
    // A stream set up while the presentation plays (an object descriptor update brought it)
    // buffers no longer than the scene's streams did: the presentation waited for its buffer
    // once, and the units of such a stream are due from its play's start already.
    setup.prebuffer = isLocal ? 0.25f : config.getBufferingTime();
    setup.joinsPlaying = !isLocal && m_client.anySessionPlaying();
    if (setup.joinsPlaying)
        setup.prebuffer = std::min(setup.prebuffer, zelClientRTPSession::systemsPrebuffer);
    setup.localServer = isLocal;
    // A local server's packets are handled with their own start lead and the short prebuffer
    // above; for other senders the lead is zero.
    setup.senderLeadMs = isLocal ? zelClientRTPSession::localServerStartLeadMs : 0;
    // A server reached over IPv6 (by its address or by a name) sends its packets to IPv6 ports.
    inetAddress peer;
    if (transport == 1 && m_client.connectionPeer(channel.connection, peer) && peer.isV6())
        setup.bindAddress = "::";
    zelUInt16 udpPort = 0;
    // From here on every failure has to give back the connection that connect() provided. A
    // multicast stream never took one.
    auto closeUnlessMulticast = [&] {
        if (transport != 2)
            m_client.closeConnection(channel.connection);
    };
    // Also yields the local UDP port, which the Transport header needs below. The receiver must
    // therefore exist before the SETUP can be written.
    const zelUInt64 reference = rtp.createSession(setup, udpPort);
    if (reference == noRtpSession) {
        closeUnlessMulticast();
        return -1;
    }
    // Stored at once, because removeRtpSide() finds the session to destroy through the channel.
    channel.rtpSession = reference;

    zelClientRTPFormat format;
    zelUInt32 channels = 0;
    // Without an rtpmap or a range the payload cannot be set up, so the stream is given up rather
    // than received in an unknown format.
    if (description->getMediaRtpMap(s, m, format.payloadType, format.encodingName, format.clockRate,
                                    channels) != 0 ||
        description->getMediaRange(s, m, format.streamEnd) != 0) {
        removeRtpSide(session, channel);
        closeUnlessMulticast();
        return -1;
    }
    if (const zelSdpMedia* media = description->getMedia(s, m); media && media->range >= 0)
        format.streamEnd = media->range; // the stream's own end, not the longest stream's
    format.encodingParameter = channels;
    // The fmtp line is optional; without it the layout and the stream type keep their defaults and
    // no decoder configuration is read.
    if (const auto fmtp = description->getMediaFmtp(s, m)) {
        format.layout.constantSize = fmtp->constantSize;
        format.layout.sizeLength = fmtp->sizeLength;
        format.layout.indexLength = fmtp->indexLength;
        format.layout.indexDeltaLength = fmtp->indexDeltaLength;
        format.streamType = fmtp->streamtype;
        // True when the access unit headers carry more than a size: an index, an index delta, or
        // composition or decoding time deltas. One nonzero length is enough.
        format.otherHeaderFields = fmtp->indexLength != 0 || fmtp->indexDeltaLength != 0 ||
                                   fmtp->ctsDeltaLength != 0 || fmtp->dtsDeltaLength != 0;
        description->getMediaConfig(s, m, format.config);
    }
    // The format is set before the reply is handled, since handleSetupReply() opens the connection
    // and from then on packets may arrive that need it.
    if (rtp.configureSession(reference, format) != 0) {
        removeRtpSide(session, channel);
        closeUnlessMulticast();
        return -1;
    }

    if (transport == 2) {
        // No RTSP for a stream the SDP puts on a group: its set-up is answered here.
        zelRTSPMessage reply;
        // The made-up reply takes the same path as a server's, so joining the sync group, opening
        // the receiver and settling the entry are written once. The session never becomes busy
        // here, and its state is set directly because handleResponse() is not involved.
        reply.setStatusLine(200, "OK");
        reply.addHeader(std::make_unique<zelSessionHdr>("123456789"));
        if (handleSetupReply(index, session, reply) != 0)
            return -1;
        session.setState(zelClientRTSPSession::ready);
        return 0;
    }

    // A sequence number of 0 means that none could be had for this connection; the stream is then
    // undone completely.
    const zelUInt32 cseq = m_client.nextCSeq(channel.connection);
    if (cseq == 0) {
        removeRtpSide(session, channel);
        m_client.closeConnection(channel.connection);
        return -1;
    }
    // The route is in place before the request leaves, so interleaved packets that follow close
    // behind the reply already find their RTP session. removeRtpSide() takes it out again on
    // failure.
    if (transport == 0)
        m_client.addRoute(channel.connection, static_cast<zelUInt8>(channel.channel), reference);
    auto request = newRequestMessage(cseq, &session.getSessionId());
    request->setRequestLine("SETUP", channel.controlUrl + m_client.getSuffix());
    auto header = std::make_unique<zelTransportHdr>();
    zelTransportSpec spec;
    spec.protocol = "RTP";
    spec.profile = channel.standardPayload ? "AVP" : "MP4";
    // The ports or channels go out as a pair of neighbours, RTP first and RTCP second: with a
    // local UDP port of 5000 the server is told 5000 and 5001.
    spec.lowerTransport = transport == 1 ? "UDP" : "TCP";
    spec.unicast = 1;
    if (transport == 0) {
        spec.interleavedFirst = static_cast<zelInt16>(channel.channel);
        spec.interleavedSecond = static_cast<zelInt16>(channel.channel + 1);
    } else {
        spec.clientPortFirst = udpPort;
        spec.clientPortSecond = udpPort + 1;
    }
    header->getSpecs().push_back(spec);
    request->addHeader(std::move(header));
    if (sendMessage(channel.connection, *request) != 0) {
        m_client.closeConnection(channel.connection);
        removeRtpSide(session, channel);
        return -1;
    }
    // The connection and the sequence number together identify the exchange. The entry index
    // stored with them leads the answer or the timeout back to this entry.
    m_client.addPending(channel.connection, cseq, getCallId(), index);
    m_client.addTimer(channel.connection, cseq);
    session.setBusy();
    // Must be read before the next line overwrites the state. For a stream added during play this
    // is the only record that the session was playing, and both handleResponse() and
    // handleTimeout() restore the state from it.
    channel.joinsPlaying = session.getState() == zelClientRTSPSession::playing;
    session.setState(zelClientRTSPSession::setupSent);
    return 0;
}

// Applies a successful SETUP answer: adopts the session id, joins the group, points the RTP
// session at the sender and hands the delivery stream to the entry. Called for server replies and
// for the reply made up for multicast. On failure it removes the RTP side only; result, channel
// and mapping are left to the caller.
int zelChannelAddRequest::handleSetupReply(zelUInt8 index, zelClientRTSPSession& session,
                                           zelRTSPMessage& reply) {
    auto& entry = m_params->entries[index];
    zelClientRTSPChannel* const channel = session.findChannel(entry.esId);
    if (!channel)
        return -1;
    zelClientRTPClient& rtp = m_client.owner().rtpClient();
    auto failed = [&] {
        removeRtpSide(session, *channel);
        return -1;
    };
    if (reply.getStatusCode() != 200)
        return failed();
    const auto* sessionHeader = reply.findHeaderAs<zelSessionHdr>("session");
    if (!sessionHeader)
        return failed();
    // The first reply names the session and gives it its sync group. Each later reply must name
    // the same session, apart from letter case, or the stream would be controlled under an id that
    // does not own it.
    if (session.getSessionId().empty()) {
        session.setSessionId(sessionHeader->getId());
        session.setGroup(nextGroup());
    } else if (!equalIgnoringCase(session.getSessionId(), sessionHeader->getId())) {
        return failed();
    }
    // Comes after the block above, since the group number exists only once the first reply has
    // been accepted.
    rtp.joinGroup(channel->rtpSession, session.getGroup());
    if (channel->transport != 2) {
        // The packets go to the address the RTSP connection reached, not to the first one its
        // name gives.
        std::string host = hostFromUrl(channel->controlUrl);
        inetAddress peer;
        if (m_client.connectionPeer(channel->connection, peer))
            host = peer.getIpText();
        if (host.empty())
            return failed();
        zelUInt16 port = 0;
        // UDP needs the server's port from the reply, and a value outside 1 to 65535 is refused
        // before it is narrowed to 16 bits. Interleaved packets come over the RTSP connection
        // itself, so its port is used, with the RTSP default 554 when the URL names none.
        if (channel->transport == 1) {
            const auto* transport = reply.findHeaderAs<zelTransportHdr>("transport");
            if (!transport || transport->getSpecs().empty() ||
                transport->getSpecs()[0].serverPortFirst <= 0 ||
                transport->getSpecs()[0].serverPortFirst > 65535)
                return failed();
            port = static_cast<zelUInt16>(transport->getSpecs()[0].serverPortFirst);
        } else {
            port = portFromUrl(channel->controlUrl);
            if (port == 0)
                port = 554;
        }
        if (rtp.connectSession(channel->rtpSession, host, port) != 0)
            return failed();
    }
    // Opened only after the remote address is known. The delivery stream is fetched last, so the
    // entry never receives a stream whose receiver failed to open.
    if (rtp.openConnection(channel->rtpSession) != 0)
        return failed();
    zelDeliveryStream* const stream = rtp.getDeliveryStream(channel->rtpSession);
    if (!stream)
        return failed();
    // The entry is filled only when every step has succeeded. Result 0 has to be written before
    // doneWhenSettled() looks at the entries.
    entry.esIdEcho = entry.esId;
    entry.stream = stream;
    entry.result = 0;
    doneWhenSettled();
    return 0;
}

// Resumes an entry that process() queued on a busy session. Everything is looked up again because
// the stream may have been deleted in the meantime. A return of -1 means that no SETUP is under
// way for this entry, so the session is not occupied by it.
int zelChannelAddRequest::processPending(zelUInt8 index) {
    const zelUInt16 esId = m_params->entries[index].esId;
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
    zelClientRTSPChannel* const channel = session ? session->findChannel(esId) : nullptr;
    if (!channel || sendSetup(index, *session, handle, *channel) != 0) {
        fail(index, 1);
        if (session)
            session->removeChannel(esId);
        m_client.removeEs(esId);
        return -1;
    }
    return 0;
}

void zelChannelAddRequest::handleResponse(zelUInt8 index, zelRTSPMessage& response) {
    const zelUInt16 esId = m_params->entries[index].esId;
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
    if (!session) {
        fail(index, 1);
        return;
    }
    // Cleared before anything else, because the exchange is over whatever the answer says, and the
    // queued entries released at the end need a free session.
    session->clearBusy();
    zelClientRTSPChannel* const channel = session->findChannel(esId);
    // The flag is copied and reset together, so it describes this one SETUP and cannot affect a
    // later one.
    const bool joins = channel && channel->joinsPlaying;
    if (channel)
        channel->joinsPlaying = false;
    // A stream set up into a session that plays leaves the session playing, whatever the answer.
    // It does not start yet: the presentation plays it when its object is to play, and a PLAY
    // of its own now would have started it before that, on the session's time, leaving the
    // presentation's PLAY nothing to do.
    if (joins)
        session->setState(zelClientRTSPSession::playing);
    if (handleSetupReply(index, *session, response) != 0) {
        fail(index, 1);
        session->removeChannel(esId);
        m_client.removeEs(esId);
    } else if (joins && channel->transport != 2) {
        // Makes runEntry() accept a PLAY for this stream although the session is already playing;
        // without the flag that command would count as out of place.
        channel->awaitsPlay = true;
    } else if (!joins) {
        session->setState(zelClientRTSPSession::ready);
    }
    // Last, because a queued entry may send at once and reads the session state, the session id
    // and the channels as this answer left them.
    processWaiting(handle);
}

// Result 3 tells a timeout apart from the 1 used for other failures. The stream is removed as if
// it had never been added, while the session stays for its other streams.
void zelChannelAddRequest::handleTimeout(zelUInt8 index) {
    const zelUInt16 esId = m_params->entries[index].esId;
    fail(index, 3);
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
    if (!session)
        return;
    // The session must be free before processWaiting() below, or the queued entries would stay
    // behind a request that gets no answer.
    session->clearBusy();
    zelClientRTSPChannel* const lost = session->findChannel(esId);
    // A session that played before the stream's SETUP plays on.
    if (session->getState() == zelClientRTSPSession::setupSent)
        session->setState(lost && lost->joinsPlaying ? zelClientRTSPSession::playing
                                                     : zelClientRTSPSession::initial);
    if (zelClientRTSPChannel* channel = lost) {
        removeRtpSide(*session, *channel);
        session->removeChannel(esId);
    }
    m_client.removeEs(esId);
    processWaiting(handle);
}

// ---- data: URL channel add -------------------------------------------------------------------

zelDataUrlChannelAddRequest::zelDataUrlChannelAddRequest(zelClientRTSPClient& client,
                                                         zelDMIFInstanceObserver* observer,
                                                         zelDmifChannelAddParams* params)
    : zelDMIFRequest(client, observer), m_params(params) {
    for (auto& entry : m_params->entries) {
        entry.result = -1;
        entry.esIdEcho = 0;
        entry.stream = nullptr;
    }
}

// Decodes each unit from the URL text and hands it to the client as a stream of its own. Decoding
// is preceded by a size estimate of three bytes for four characters, so 400 characters count as
// 300 bytes, with 3 bytes allowed over the limit for rounding and padding.
void zelDataUrlChannelAddRequest::process() {
    for (auto& entry : m_params->entries) {
        // Failure is assumed first, so every early continue below leaves the entry settled with
        // result 1.
        entry.result = 1;
        const std::string url = entry.url.getText() ? entry.url.getText() : "";
        std::size_t at = url.find(";base64,");
        if (at == std::string::npos)
            continue;
        // Skips the eight characters of the marker itself, so decoding starts at the data.
        at += 8;
        while (at < url.size() && url[at] == ' ')
            ++at;
        // The unit arrives in the SDP, from outside: bounded before it is decoded.
        if ((url.size() - at) / 4 * 3 > zelDataUrlSession::maxUnitBytes + 3)
            continue;
        Base64Coder coder;
        coder.decode(url.c_str() + at, static_cast<zelUInt32>(url.size() - at));
        auto stream =
            std::make_unique<zelDataUrlSession>(coder.getDecoded(), coder.getDecodedLength());
        // An empty unit is refused as well as one the session could not hold.
        if (!stream->holdsUnit() || stream->getLength() == 0)
            continue;
        // The pointer is taken before ownership moves to the client. The entry only borrows the
        // stream, which lives until the client removes it.
        zelDeliveryStream* const raw = stream.get();
        if (m_client.addDataStream(entry.esId, std::move(stream)) != 0)
            continue;
        entry.result = 0;
        entry.esIdEcho = entry.esId;
        entry.stream = raw;
    }
    // No answer is awaited, so the request is finished as soon as the loop ends, whatever the
    // single results are.
    setDone();
}

void zelDataUrlChannelAddRequest::confirm() {
    if (m_observer)
        m_observer->channelAddConfirm(m_params);
}

// ---- channel delete --------------------------------------------------------------------------

zelChannelDeleteRequest::zelChannelDeleteRequest(zelClientRTSPClient& client,
                                                 zelDMIFInstanceObserver* observer,
                                                 zelDmifChannelIdArray* params)
    : zelChannelRequestBase(client, observer), m_params(params) {
    // As for adds, -1 means open. deletesEveryStream() relies on it too, to tell which streams
    // this request still has to remove.
    for (auto& entry : m_params->entries)
        entry.result = -1;
}

void zelChannelDeleteRequest::confirm() {
    if (m_observer)
        m_observer->channelDeleteConfirm(m_params);
}

bool zelChannelDeleteRequest::anyPending() const {
    for (const auto& entry : m_params->entries)
        if (entry.result == -1)
            return true;
    return false;
}

// Removes a stream on this side without telling the server. Unlike dropChannel() it does not start
// the queued entries, so it can be used in the middle of process() and processPending() without
// another request running in between.
void zelChannelDeleteRequest::removeHere(zelUInt16 esId) {
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
    if (session)
        if (zelClientRTSPChannel* channel = session->findChannel(esId)) {
            removeRtpSide(*session, *channel);
            session->removeChannel(esId);
        }
    m_client.removeEs(esId);
}

// Tells whether the open entries of this request cover every stream the session still has on the
// server. With audio and video in the session, deleting both gives true and deleting only audio
// gives false. Entries already settled are not counted, as their channels have been removed.
bool zelChannelDeleteRequest::deletesEveryStream(zelClientRTSPSession& session) const {
    for (const auto& kept : session.channels()) {
        // A stream the description puts on a group of its own was never set up on the server.
        if (!kept.second || kept.second->transport == 2)
            continue;
        const bool taken =
            std::any_of(m_params->entries.begin(), m_params->entries.end(), [&](const auto& e) {
                return e.result == -1 && static_cast<zelUInt16>(e.esId) == kept.first;
            });
        if (!taken)
            return false;
    }
    return true;
}

// The mark is set before sending and makes one TEARDOWN do for all. When audio and video are
// deleted together, the first sends it and the second is queued; once the answer is in,
// processPending() sees the mark and removes the second locally, without a request.
int zelChannelDeleteRequest::startTeardown(zelUInt8 index, zelClientRTSPSession& session,
                                           zelClientRTSPChannel& channel) {
    // A session marked for deletion takes no new channel: only its last streams may mark it, or
    // the streams that stay would lose every stream added to the presentation after them.
    const bool whole = deletesEveryStream(session);
    if (whole)
        session.markForDeletion();
    return sendTeardown(index, session, channel, whole);
}

// Returns -1 when nothing was sent, and the caller then removes the stream locally. It does not
// mark the session busy; process() and processPending() do that after a successful return.
int zelChannelDeleteRequest::sendTeardown(zelUInt8 index, zelClientRTSPSession& session,
                                          zelClientRTSPChannel& channel, bool whole) {
    // In these states the server has not confirmed a set-up that a TEARDOWN could end.
    if (session.getState() == zelClientRTSPSession::initial ||
        session.getState() == zelClientRTSPSession::setupSent)
        return -1;
    // The aggregate URL ends every stream of the session; a stream's own URL ends it alone.
    std::string url =
        whole && session.hasAggregateControl() ? session.aggregateUrl() : channel.controlUrl;
    if (url.empty())
        return -1;
    const zelUInt32 cseq = m_client.nextCSeq(channel.connection);
    if (cseq == 0)
        return -1;
    auto request = newRequestMessage(cseq, &session.getSessionId());
    request->setRequestLine("TEARDOWN", url + m_client.getSuffix());
    if (sendMessage(channel.connection, *request) != 0)
        return -1;
    m_client.addPending(channel.connection, cseq, getCallId(), index);
    m_client.addTimer(channel.connection, cseq);
    return 0;
}

void zelChannelDeleteRequest::process() {
    for (std::size_t i = 0; i < m_params->entries.size() && i < 256; ++i) {
        auto& entry = m_params->entries[i];
        const auto esId = static_cast<zelUInt16>(entry.esId);
        const zelUInt32 handle = m_client.findSessionOfEs(esId);
        zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
        zelClientRTSPChannel* const channel = session ? session->findChannel(esId) : nullptr;
        // A stream without a channel is gone already, which counts as deleted; only a leftover
        // mapping is cleared.
        if (!channel) {
            entry.result = 0;
            m_client.removeEs(esId);
        } else if (channel->transport == 2) {
            entry.result = 0;
            dropChannel(esId);
        } else if (session->isBusy()) {
            // When the session is busy the stream waits for its turn. If the queue refuses it, it
            // is removed here at once, because nothing would come back to this entry.
            if (session->pushWaiting(getCallId(), static_cast<zelUInt8>(i)) != 0) {
                entry.result = 0;
                removeHere(esId);
            }
        } else if (session->isMarkedForDeletion()) {
            entry.result = 0;
            removeHere(esId);
        } else {
            // Deleting does not depend on reaching the server: when no TEARDOWN can be sent, the
            // stream is still removed on this side and the entry reports success.
            if (startTeardown(static_cast<zelUInt8>(i), *session, *channel) != 0) {
                entry.result = 0;
                removeHere(esId);
            } else {
                session->setBusy();
            }
        }
    }
    doneWhenSettled();
}

// Runs a queued delete once the session is free. It returns 0 only when a TEARDOWN went out and
// the session is busy again; -1 means the entry was settled here and the session can take the next
// one.
int zelChannelDeleteRequest::processPending(zelUInt8 index) {
    auto& entry = m_params->entries[index];
    const auto esId = static_cast<zelUInt16>(entry.esId);
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
    zelClientRTSPChannel* const channel = session ? session->findChannel(esId) : nullptr;
    // The channel was there when the entry was queued, so its absence now means that something
    // else removed it; this is reported as 1.
    if (!channel) {
        entry.result = 1;
        m_client.removeEs(esId);
        doneWhenSettled();
        return -1;
    }
    if (!session->isMarkedForDeletion()) {
        if (startTeardown(index, *session, *channel) == 0) {
            session->setBusy();
            return 0;
        }
    }
    entry.result = 0;
    removeHere(esId);
    doneWhenSettled();
    return -1;
}

// The status is not looked at: once the server has answered, the stream is removed whether it
// agreed or not. The busy flag goes first, since dropChannel() starts the queued entries, which
// include the other streams of a common TEARDOWN.
void zelChannelDeleteRequest::handleResponse(zelUInt8 index, zelRTSPMessage& /*response*/) {
    const auto esId = static_cast<zelUInt16>(m_params->entries[index].esId);
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    if (zelClientRTSPSession* session = handle ? m_client.findSession(handle) : nullptr)
        session->clearBusy();
    m_params->entries[index].result = dropChannel(esId) == 0 ? 0 : 1;
    doneWhenSettled();
}

// Removes the stream just as an answer would, but keeps result 3 so the observer learns that the
// server was silent.
void zelChannelDeleteRequest::handleTimeout(zelUInt8 index) {
    const auto esId = static_cast<zelUInt16>(m_params->entries[index].esId);
    m_params->entries[index].result = 3;
    const zelUInt32 handle = m_client.findSessionOfEs(esId);
    if (zelClientRTSPSession* session = handle ? m_client.findSession(handle) : nullptr)
        session->clearBusy();
    dropChannel(esId);
    doneWhenSettled();
}

zelDataUrlChannelDeleteRequest::zelDataUrlChannelDeleteRequest(zelClientRTSPClient& client,
                                                               zelDMIFInstanceObserver* observer,
                                                               zelDmifChannelIdArray* params)
    : zelDMIFRequest(client, observer), m_params(params) {
    for (auto& entry : m_params->entries)
        entry.result = -1;
}

void zelDataUrlChannelDeleteRequest::process() {
    for (auto& entry : m_params->entries) {
        // Removing a stream the client does not hold is no error; the entry reports 0 either way.
        m_client.removeDataStream(static_cast<zelUInt16>(entry.esId));
        entry.result = 0;
    }
    setDone();
}

void zelDataUrlChannelDeleteRequest::confirm() {
    if (m_observer)
        m_observer->channelDeleteConfirm(m_params);
}

// ---- user commands ---------------------------------------------------------------------------

bool parseUserCommands(zelDmifChannelList& list, std::vector<zelUserCommand>& commands) {
    // Commands and list entries run in parallel, one command for each entry in the same order,
    // because the request later pairs them by index. When false is returned, the vector holds only
    // the commands before the bad entry.
    commands.clear();
    for (auto& entry : list.entries) {
        std::vector<std::string> tokens;
        std::string token;
        // The terminating zero is processed as a separator as well, so the last word is stored
        // before the loop ends. The hyphen separates too: "PLAY 10-20" gives PLAY, 10 and 20,
        // hence start 10 and end 20, and a minus sign never reaches the number conversion.
        for (const char* p = entry.getText();; ++p) {
            const char c = *p;
            if (c == '\0' || std::strchr(" -\t\r\n", c)) {
                if (!token.empty())
                    tokens.push_back(token);
                token.clear();
                if (c == '\0')
                    break;
            } else {
                token += c;
            }
        }
        if (tokens.empty())
            return false;
        zelUserCommand command;
        if (equalIgnoringCase(tokens[0], "PLAY")) {
            command.command = zelUserCommand::play;
        } else if (equalIgnoringCase(tokens[0], "PAUSE")) {
            command.command = zelUserCommand::pause;
        } else if (equalIgnoringCase(tokens[0], "STOP")) {
            // There is no separate stop on the wire. The entry's text is rewritten along with the
            // command, so whoever reads the list afterwards sees the PAUSE that was carried out.
            command.command = zelUserCommand::pause;
            entry.setText("PAUSE");
        } else {
            return false;
        }
        // With no time given, start keeps its default; the rest of the code reads -1.0 as a resume
        // from the current position. atof yields 0 for a word that is no number, which then means
        // a play from the beginning.
        if (tokens.size() > 1)
            command.start = std::atof(tokens[1].c_str());
        if (command.command == zelUserCommand::play && command.start != -1.0 && tokens.size() > 2)
            command.end = std::atof(tokens[2].c_str());
        commands.push_back(command);
    }
    return true;
}

// The commands must come from the same list as the params, because entry i is carried out with
// command i.
zelUserCommandRequest::zelUserCommandRequest(zelClientRTSPClient& client,
                                             zelDMIFInstanceObserver* observer,
                                             zelDmifChannelList* params,
                                             std::vector<zelUserCommand> commands)
    : zelChannelRequestBase(client, observer), m_params(params), m_commands(std::move(commands)) {
    for (auto& entry : m_params->entries)
        entry.result = -1;
}

void zelUserCommandRequest::confirm() {
    if (m_observer)
        m_observer->userCommandConfirm(m_params);
}

bool zelUserCommandRequest::anyPending() const {
    for (const auto& entry : m_params->entries)
        if (entry.result == -1)
            return true;
    return false;
}

void zelUserCommandRequest::process() {
    // The order matters: runEntry() looks back at earlier entries to see whether one of them has
    // already moved the same session.
    for (std::size_t i = 0; i < m_params->entries.size() && i < 256; ++i)
        runEntry(static_cast<zelUInt8>(i));
    doneWhenSettled();
}

// The return value is not the outcome, which is in the entry: -1 can go with result 0 when a
// sibling had already done the work and nothing was sent.
int zelUserCommandRequest::processPending(zelUInt8 index) {
    const int result = runEntry(index);
    doneWhenSettled();
    return result;
}

// Decides what one command needs: nothing, a place in the session's queue, or a request. An entry
// that was queued or sent keeps -1 until a later call settles it.
int zelUserCommandRequest::runEntry(zelUInt8 index) {
    auto& entry = m_params->entries[index];
    if (auto* data = dynamic_cast<zelDataUrlSession*>(m_client.findDataStream(entry.esId))) {
        // A stream carried in the description has no server to ask. A play from a time (a
        // start or a seek) hands its unit over again, as a server sends a scene or its
        // descriptors again from a time; a resume or a pause leaves it as it stands.
        const zelUserCommand& command = m_commands[index];
        if (command.command == zelUserCommand::play && command.start != -1.0)
            data->deliver();
        entry.result = 0;
        return 0;
    }
    const zelUInt32 handle = m_client.findSessionOfEs(entry.esId);
    zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
    if (!session) {
        entry.result = 1;
        return -1;
    }
    // Checked before any state is read, because the open exchange may change the state. The entry
    // is judged afresh when its turn comes.
    if (session->isBusy()) {
        if (session->pushWaiting(getCallId(), index) != 0) {
            entry.result = 1;
            return -1;
        }
        return 0;
    }
    const zelUserCommand& command = m_commands[index];
    // Streams of one session move together: once an earlier entry of another stream has moved
    // this stream's session the same way, a request of its own would do it twice (a seek sent as
    // PAUSE and PLAY for a stream and for those on its clock would pause and seek again).
    for (std::size_t j = 0; j < index; ++j)
        if (m_commands[j].command == command.command && m_params->entries[j].result == 0 &&
            m_params->entries[j].esId != entry.esId &&
            m_client.findSessionOfEs(m_params->entries[j].esId) == handle) {
            entry.result = 0;
            return -1;
        }
    // Pausing a paused session changes nothing: it is done, as a server answers it, without
    // a request. Only a session that was never set up cannot pause.
    if (command.command == zelUserCommand::pause &&
        session->getState() == zelClientRTSPSession::ready) {
        entry.result = 0;
        return -1;
    }
    if (command.command == zelUserCommand::play &&
        session->getState() == zelClientRTSPSession::playing) {
        if (zelClientRTSPChannel* const joined = session->findChannel(entry.esId)) {
            // Started by the PLAY another stream of the session asked for, where the session
            // stood then: that PLAY was this one's too.
            if (joined->playsAlong) {
                // Used up by the first PLAY, so a later one is judged by the session state again.
                joined->playsAlong = false;
                entry.result = 0;
                return -1;
            }
            // Set up while the session played and waiting for this PLAY: the session's PLAY
            // without a range starts it where the session stands, and the streams that play go
            // on. A range would move them all.
            if (joined->awaitsPlay) {
                if (send(index, *session, *joined) != 0) {
                    entry.result = 12;
                    return -1;
                }
                return 0;
            }
        }
    }
    // A pause needs a playing session and a play a ready one. A seek in a playing session
    // therefore takes a PAUSE before its PLAY.
    const bool fits = command.command == zelUserCommand::pause
                          ? session->getState() == zelClientRTSPSession::playing
                          : session->getState() == zelClientRTSPSession::ready;
    if (!fits) {
        // A sibling of the same session whose same command went through has done it for this
        // one; a command no sibling carried out fails for all of them.
        for (std::size_t j = 0; j < m_params->entries.size(); ++j)
            if (j != index && m_commands[j].command == command.command &&
                m_params->entries[j].result == 0 &&
                m_client.findSessionOfEs(m_params->entries[j].esId) == handle) {
                entry.result = 0;
                return -1;
            }
        entry.result = 12;
        return -1;
    }
    zelClientRTSPChannel* const channel = session->findChannel(entry.esId);
    if (!channel || send(index, *session, *channel) != 0) {
        entry.result = 12;
        return -1;
    }
    return 0;
}

// Sends PLAY or PAUSE for the stream's session. Returning 0 means the exchange was started, or for
// multicast already completed, so the caller must leave the entry's result alone.
int zelUserCommandRequest::send(zelUInt8 index, zelClientRTSPSession& session,
                                zelClientRTSPChannel& channel) {
    const zelUserCommand& command = m_commands[index];
    if (channel.transport == 2) {
        zelRTSPMessage reply;
        reply.setStatusLine(200, "OK");
        reply.addHeader(std::make_unique<zelSessionHdr>("123456789"));
        // The busy flag is set only because handleResponse() clears it. That call settles the
        // entry and runs the queue before this method returns.
        session.setBusy();
        handleResponse(index, reply);
        return 0;
    }
    // The aggregate URL moves all streams of the session with one request; without aggregate
    // control the stream's own URL is used.
    const std::string url =
        session.hasAggregateControl() ? session.aggregateUrl() : channel.controlUrl;
    if (url.empty())
        return -1;
    const zelUInt32 cseq = m_client.nextCSeq(channel.connection);
    if (cseq == 0) {
        m_client.closeConnection(channel.connection);
        return -1;
    }
    auto request = newRequestMessage(cseq, &session.getSessionId());
    request->setRequestLine(command.command == zelUserCommand::pause ? "PAUSE" : "PLAY",
                            url + m_client.getSuffix());
    // A stream that waits to join the session's play starts where the session stands.
    const bool joining = command.command == zelUserCommand::play && channel.awaitsPlay &&
                         session.getState() == zelClientRTSPSession::playing;
    // Only the standard formats can start anywhere; the X-MP4 streams go on from where they
    // stand, except from the start: a play from 0 (after a stop, or a seek to 0) is a rewind, and
    // a scene, its object descriptors and a still picture sent once must come again with it.
    if (!joining && command.command == zelUserCommand::play && command.start != -1.0 &&
        (channel.standardPayload || command.start == 0.0)) {
        // A standard stream asked to play from 30 to 60 sends that range. Another format asked for
        // 30 sends none and goes on from where it stands, while for 0 it sends the range and is
        // rewound.
        auto range = std::make_unique<zelRangeHdr>();
        zelRangeSpec spec;
        spec.kind = rangeNpt;
        spec.start = command.start;
        spec.end = command.end;
        range->getSpecs().push_back(spec);
        request->addHeader(std::move(range));
    }
    // A failed send gives up the connection, and for an interleaved stream its route as well, so
    // no packets are passed on from it.
    if (sendMessage(channel.connection, *request) != 0) {
        m_client.closeConnection(channel.connection);
        if (channel.transport == 0)
            m_client.removeRoute(channel.connection, static_cast<zelUInt8>(channel.channel));
        return -1;
    }
    m_client.addPending(channel.connection, cseq, getCallId(), index);
    m_client.addTimer(channel.connection, cseq);
    session.setBusy();
    // Tells handleResponse() that the answer concerns this one stream and not the whole session.
    // It is written on every send, so a value from an earlier request cannot linger.
    channel.playSent = joining;
    return 0;
}

// Applies the answer to the RTP side. The cases are a stream joining a playing session, a pause, a
// refused play and an accepted play. Each of them sets the result before the queue runs, because
// queued siblings read it to decide whether they still need a request.
void zelUserCommandRequest::handleResponse(zelUInt8 index, zelRTSPMessage& response) {
    auto& entry = m_params->entries[index];
    const zelUInt32 handle = m_client.findSessionOfEs(entry.esId);
    zelClientRTSPSession* const session = handle ? m_client.findSession(handle) : nullptr;
    if (!session) {
        entry.result = 1;
        doneWhenSettled();
        return;
    }
    session->clearBusy();
    zelClientRTSPChannel* const channel = session->findChannel(entry.esId);
    zelClientRTPClient& rtp = m_client.owner().rtpClient();
    const zelUserCommand& command = m_commands[index];
    // Read and reset together, so the next answer for this stream starts from a clear flag.
    const bool joining = channel && channel->playSent;
    if (channel)
        channel->playSent = false;
    // The stream was removed while its request was under way.
    if (!channel) {
        entry.result = 1;
    } else if (joining) {
        // The session played on whatever the answer; refused, the stream waits still.
        if (response.getStatusCode() != 200) {
            entry.result = 4;
        } else {
            // The joining PLAY carried no range, so the command's own times are not used as a
            // fallback. Only the server's answer can say where the stream starts.
            double start = -1.0;
            double end = -1.0;
            takeAnsweredRange(response, start, end);
            const zelSdpDescription* description = m_client.getDescription();
            session->playWaiting(rtp, response.findHeaderAs<zelRTPinfoHdr>("rtp-info"), start,
                                 end, m_client.getSuffix(),
                                 description ? description->getBaseURL() : std::string(),
                                 session->hasAggregateControl() ? session->aggregateUrl()
                                                                : channel->controlUrl,
                                 channel);
            entry.result = 0;
        }
    } else if (command.command == zelUserCommand::pause) {
        // A server that already holds the session paused may say so (455): the session is
        // where the PAUSE was to take it.
        const zelUInt16 status = response.getStatusCode();
        // A refusal counts only for a stream with a known length. Status 500 with a duration of
        // 120 ends its RTP side with result 4; the same status with a duration of 0 still pauses
        // playout here and reports success.
        if (status != 200 && status != 455 && channel->duration > 0) {
            entry.result = 4;
            removeRtpSide(*session, *channel);
        } else {
            // A live stream that cannot pause at the server still stops playing here.
            session->pauseAll(rtp);
            session->setState(zelClientRTSPSession::ready);
            entry.result = 0;
        }
    } else if (response.getStatusCode() != 200) {
        // The refused stream loses its RTP session but keeps its place in the RTSP session, whose
        // state is not changed.
        entry.result = 4;
        removeRtpSide(*session, *channel);
    } else {
        // The requested times are the fallback and the server's answer replaces them, since a
        // server may start at another point than the one asked for. A resume has neither, so -1.0
        // is passed on unless the answer names a range.
        double start = command.start != -1.0 ? command.start : -1.0;
        double end = command.start != -1.0 ? command.end : -1.0;
        takeAnsweredRange(response, start, end);
        const zelSdpDescription* description = m_client.getDescription();
        session->playAll(rtp, response.findHeaderAs<zelRTPinfoHdr>("rtp-info"), start, end,
                         command.start != -1.0, m_client.getSuffix(),
                         description ? description->getBaseURL() : std::string(),
                         session->hasAggregateControl() ? session->aggregateUrl()
                                                        : channel->controlUrl);
        // The server started the streams that waited for a PLAY with the whole session.
        session->markWaitingPlayed(channel);
        session->setState(zelClientRTSPSession::playing);
        entry.result = 0;
    }
    // Runs after result and state are final: a queued sibling that found this entry still at -1
    // would send the same command again.
    processWaiting(handle);
    doneWhenSettled();
}

// The session state stays as it was, because it is unknown whether the server acted. A stream
// waiting to join keeps its awaitsPlay flag, so a later PLAY can try again.
void zelUserCommandRequest::handleTimeout(zelUInt8 index) {
    auto& entry = m_params->entries[index];
    entry.result = 3;
    const zelUInt32 handle = m_client.findSessionOfEs(entry.esId);
    if (zelClientRTSPSession* session = handle ? m_client.findSession(handle) : nullptr) {
        session->clearBusy();
        if (zelClientRTSPChannel* channel = session->findChannel(entry.esId))
            channel->playSent = false;
        processWaiting(handle);
    }
    doneWhenSettled();
}

zelDataUrlUserCommandRequest::zelDataUrlUserCommandRequest(zelClientRTSPClient& client,
                                                           zelDMIFInstanceObserver* observer,
                                                           zelDmifChannelList* params)
    : zelDMIFRequest(client, observer), m_params(params) {
    for (auto& entry : m_params->entries)
        entry.result = -1;
}

// Hands each unit over again, whatever the command text says. An entry whose stream the client
// does not hold as a data stream is settled with 1 and does not stop the rest.
void zelDataUrlUserCommandRequest::process() {
    for (auto& entry : m_params->entries) {
        auto* stream = dynamic_cast<zelDataUrlSession*>(m_client.findDataStream(entry.esId));
        if (!stream) {
            entry.result = 1;
            continue;
        }
        stream->deliver();
        entry.result = 0;
    }
    setDone();
}

void zelDataUrlUserCommandRequest::confirm() {
    if (m_observer)
        m_observer->userCommandConfirm(m_params);
}
