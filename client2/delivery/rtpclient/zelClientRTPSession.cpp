#include "client2/delivery/rtpclient/zelClientRTPSession.h"

#include "client2/delivery/rtpclient/zelClientRTPHandler.h"
#include "client2/engine/zelUserInterface.h"
#include "common/utils/zelSockMgrService.h"
#include "protocols/rtp/zelRTCPPacket.h"
#include "protocols/rtp/zelRTPPort.h"
#include "runtime/zelClock.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

using zel::common::utils::datagramSocket;
using zel::common::utils::inetAddress;

namespace {

zelInt64 microsOf(const zelTimeValue& t) {
    return static_cast<zelInt64>(t.seconds) * 1000000 + t.microseconds;
}

zelTimeValue timeOfMicros(zelInt64 us) {
    zelTimeValue t;
    t.seconds = static_cast<zelInt32>(us / 1000000);
    t.microseconds = static_cast<zelInt32>(us % 1000000);
    t.normalize();
    return t;
}

zelTimeValue plusSeconds(const zelTimeValue& t, double seconds) {
    return timeOfMicros(microsOf(t) + std::llround(seconds * 1e6));
}

double secondsBetween(const zelTimeValue& from, const zelTimeValue& to) {
    return static_cast<double>(microsOf(to) - microsOf(from)) * 1e-6;
}

zelInt64 millisecondsBetween(const zelTimeValue& from, const zelTimeValue& to) {
    const zelInt64 us = microsOf(to) - microsOf(from);
    // Rounded to the nearest millisecond, halves away from zero.
    return us >= 0 ? (us + 500) / 1000 : -((-us + 500) / 1000);
}

// The sink may read a few bytes past the unit.
constexpr zelUInt32 slackBytes = 3;
// Seconds by which a sender may begin ahead of its range's start (at a sync point before it).
constexpr double maximumStartLead = 10.0;
// Seconds past the start's play-out time that a unit sent ahead of it waits for its rest.
constexpr double maximumStartWait = 1.0;
constexpr std::size_t interleavedPrefix = 4;

} // namespace

zelClientRTPSession::zelClientRTPSession(zelClientRTPSessionHost& host, zelUInt32 handle)
    : m_host(host), m_handle(handle) {}

zelClientRTPSession::~zelClientRTPSession() {
    zelSockMgrService* const networking = m_host.networking();
    if (m_transport == zelClientRTPTransport::multicast && networking && m_rtpHandler.isValid())
        networking->setHandlerEvents(m_rtpHandler, false);
    freeAll();

    // Reports still due run without output; the context then says goodbye.
    auto runPending = [this] {
        for (auto& e : m_schedule)
            if (e.second.kind == 1 && e.second.event)
                m_host.library().execute(std::move(e.second.event), nullptr);
        m_schedule.clear();
    };
    runPending();
    if (m_context >= 0) {
        std::vector<zelUInt8> bye;
        m_host.library().close(m_context, "quit", &bye);
        runPending();
        if (!bye.empty())
            sendRtcp(bye);
        m_host.library().destroy(m_context);
        m_context = -1;
    }
    if (m_registered)
        m_host.removeTimer(m_handle, m_registeredAt);

    if (networking && m_transport != zelClientRTPTransport::interleaved) {
        if (m_rtcpHandler.isValid() && m_transport == zelClientRTPTransport::udp) {
            // The handler closes itself once the goodbye queued before this mark has gone.
            auto* mark = new (std::nothrow) zelSockBuffer[1];
            if (mark) {
                mark[0] = {nullptr, 0};
                networking->sendBuffers(m_rtcpHandler, mark, 1);
            } else {
                networking->closeHandler(m_rtcpHandler);
            }
        }
        if (m_rtpHandler.isValid())
            networking->closeHandler(m_rtpHandler);
    }
    setSink(nullptr);
}

int zelClientRTPSession::init(const zelClientRTPSessionSetup& setup, zelUInt16& udpPort,
                              std::shared_ptr<zelClientRTPPacketPoster> poster) {
    m_lockedSsrc = 0;
    m_ssrcLocked = false;
    m_transport = setup.transport;
    m_localServer = setup.localServer;
    m_senderLeadMs = setup.senderLeadMs;
    m_joinsPlaying = setup.joinsPlaying;
    m_channel = setup.channel;
    m_prebuffer = setup.prebuffer;
    m_restartThreshold = m_prebuffer;
    m_byteBudget = m_prebuffer > 1.0f ? static_cast<zelUInt32>(m_prebuffer * budgetPerSecond)
                                      : budgetPerSecond;
    m_poster = std::move(poster);

    switch (m_transport) {
    case zelClientRTPTransport::interleaved:
        m_rtpHandler = setup.connection;
        m_rtcpHandler = setup.connection;
        break;
    case zelClientRTPTransport::udp: {
        zelRTPRandom generator;
        generator.seed(static_cast<zelUInt32>(std::time(nullptr)) ^ m_handle);
        bool bound = false;
        for (int attempt = 0; attempt < maxPortAttempts && !bound; ++attempt) {
            zelUInt16 port = static_cast<zelUInt16>(6000 + generator.next() % 32767);
            port = static_cast<zelUInt16>(port + (port & 1));
            auto rtp = std::make_unique<datagramSocket>();
            auto rtcp = std::make_unique<datagramSocket>();
            if (rtp->bind(inetAddress(port, setup.bindAddress.c_str())) != 0)
                continue;
            if (rtcp->bind(
                    inetAddress(static_cast<zelUInt16>(port + 1), setup.bindAddress.c_str())) != 0)
                continue;
            m_rtpSocket = std::move(rtp);
            m_rtcpSocket = std::move(rtcp);
            m_port = port;
            bound = true;
        }
        if (!bound)
            return -1;
        udpPort = m_port;
        break;
    }
    case zelClientRTPTransport::multicast: {
        zelSockMgrService* const networking = m_host.networking();
        inetAddress group;
        if (!networking || !m_poster ||
            group.set(setup.groupPort, setup.groupAddress.c_str()) != 0 || !group.isValid())
            return -1;
        std::unique_ptr<zelClientMcastRTPHandler> handler(
            new (std::nothrow) zelClientMcastRTPHandler(m_poster, m_handle, group));
        if (!handler)
            return -1;
        m_rtpHandler = networking->registerHandler(std::move(handler), false);
        if (!m_rtpHandler.isValid())
            return -1;
        m_port = setup.groupPort;
        break;
    }
    }

    if (m_host.library().create(m_context) != 0 || m_host.library().setUser(m_context, this) != 0) {
        if (m_context >= 0)
            m_host.library().destroy(m_context);
        m_context = -1;
        if (m_transport == zelClientRTPTransport::multicast && m_host.networking())
            m_host.networking()->closeHandler(m_rtpHandler);
        m_rtpHandler = {};
        m_rtpSocket.reset();
        m_rtcpSocket.reset();
        return -1;
    }
    return 0;
}

int zelClientRTPSession::configure(const zelClientRTPFormat& format) {
    m_encodingName = format.encodingName;
    m_payloadType = format.payloadType;
    m_clockRate = format.clockRate > 0 ? format.clockRate : 90000;
    m_media = m_playMedia = {0, m_clockRate};
    m_streamEnd = format.streamEnd;
    m_layout = format.layout;

    const zelRTPPayloadFamily family = zelRTPPayloadFamilyOf(m_encodingName);
    m_auMode = family != zelRTPPayloadFamily::wholeUnit;
    m_visual = family == zelRTPPayloadFamily::mpeg4Visual;
    // Only the generic format reads AU headers; a visual stream carries whole units.
    if (family != zelRTPPayloadFamily::generic)
        m_layout = zelAUHeaderLayout{};
    // A generic stream with AU-header fields but no sizes (a visual stream with B-frames, its
    // DTS deltas given, as a hinting tool writes it) carries one whole unit per packet behind
    // its header section; a visual one comes in decoding order with composition time stamps,
    // as MP4V-ES does.
    m_skipHeaderSection = family == zelRTPPayloadFamily::generic && m_layout.sizeLength == 0 &&
                          m_layout.constantSize == 0 && format.otherHeaderFields;
    if (m_skipHeaderSection && format.streamType == 4)
        m_visual = true;
    m_handsOverAhead = format.streamType == 5;
    m_waitWholeUnits = !m_auMode && m_transport == zelClientRTPTransport::interleaved;

    auto sameText = [](const std::string& a, const char* b) {
        if (a.size() != std::strlen(b))
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    // Scene and descriptor streams come before anything can be shown or set up, so they wait
    // for less: whether they come in their own payload formats or, as other servers send them,
    // in the generic one with their stream type in the fmtp.
    const bool systemsStream = sameText(m_encodingName, "X-MP4BIFS") ||
                               sameText(m_encodingName, "X-MP4OD") ||
                               (family == zelRTPPayloadFamily::generic &&
                                (format.streamType == 1 || format.streamType == 3));
    if (systemsStream) {
        m_prebuffer = m_localServer ? 0.25f : systemsPrebuffer;
        m_lowWater = 0.1f;
        m_restartThreshold = m_prebuffer;
    }
    m_byteBudget = m_prebuffer > 1.0f ? static_cast<zelUInt32>(m_prebuffer * budgetPerSecond)
                                      : budgetPerSecond;
    m_unitDuration = 0;
    if (generic() && !format.config.empty()) {
        zelUInt32 samples = 0;
        zelUInt32 rate = 0;
        if (zelAudioFrameOf(format.config, samples, rate) && samples != 0 && rate != 0)
            m_unitDuration = static_cast<zelUInt32>(static_cast<zelUInt64>(samples) *
                                                    zelUInt64{m_clockRate} / rate);
    }
    if (m_context >= 0)
        m_host.library().setStampRate(m_context, m_payloadType, m_clockRate);
    return 0;
}

int zelClientRTPSession::connect(const std::string& host, zelUInt16 port) {
    if (m_transport != zelClientRTPTransport::udp)
        return 0;
    zelSockMgrService* const networking = m_host.networking();
    inetAddress server;
    if (!networking || !m_poster || !m_rtpSocket || !m_rtcpSocket ||
        server.set(port, host.c_str()) != 0 || !server.isValid())
        return -1;
    m_server = server;
    m_serverKnown = true;
    inetAddress rtcpDestination = server;
    rtcpDestination.setPort(static_cast<zelUInt16>(port + 1));

    std::unique_ptr<zelClientRTPHandler> rtp(new (std::nothrow) zelClientRTPHandler(
        m_poster, m_handle, std::move(m_rtpSocket), server));
    std::unique_ptr<zelClientRTPHandler> rtcp(new (std::nothrow) zelClientRTPHandler(
        m_poster, m_handle, std::move(m_rtcpSocket), rtcpDestination));
    if (!rtp || !rtcp)
        return -1;
    m_rtpHandler = networking->registerHandler(std::move(rtp), false);
    if (!m_rtpHandler.isValid())
        return -1;
    m_rtcpHandler = networking->registerHandler(std::move(rtcp), false);
    if (!m_rtcpHandler.isValid())
        return -1;
    networking->setHandlerEvents(m_rtpHandler, true);
    networking->setHandlerEvents(m_rtcpHandler, true);
    return 0;
}

int zelClientRTPSession::openConnection() {
    if (m_context < 0)
        return -1;
    if (m_host.library().open(m_context) != 0) {
        m_host.library().destroy(m_context);
        m_context = -1;
        return -1;
    }
    return 0;
}

zelInt64 zelClientRTPSession::extendSequence(zelUInt16 sequence) {
    if (!m_sequenceKnown) {
        m_sequenceKnown = true;
        m_sequenceRef = sequence;
        return m_sequenceRef;
    }
    const zelInt64 extended =
        m_sequenceRef + static_cast<zelInt16>(static_cast<zelUInt16>(
                            sequence - static_cast<zelUInt16>(m_sequenceRef)));
    if (extended > m_sequenceRef)
        m_sequenceRef = extended;
    return extended;
}

zelTimeValue zelClientRTPSession::playoutTimeOf(zelUInt32 ts) const {
    // Exactly in microseconds: the RTP ticks rescaled once, never through seconds.
    return timeOfMicros(microsOf(m_baseTime) +
                        zelMediaTime(distance(m_baseTs, ts), m_clockRate).microseconds() +
                        m_holdMicros);
}

zelTimeValue zelClientRTPSession::handoverTimeOf(zelUInt32 ts) const {
    return timeOfMicros(microsOf(playoutTimeOf(ts)) - m_handAheadMicros);
}

zelInt64 zelClientRTPSession::senderMarginMicros() const {
    const zelInt64 prebufferMicros = static_cast<zelInt64>(m_prebuffer * 1.0e6f);
    return std::max<zelInt64>(0, static_cast<zelInt64>(m_senderLeadMs) * 1000 - prebufferMicros);
}

void zelClientRTPSession::drop(queue& q, queue::iterator it) {
    const zelUInt32 bytes = static_cast<zelUInt32>(it->second.header.payloadLength);
    m_queuedBytes = m_queuedBytes >= bytes ? m_queuedBytes - bytes : 0;
    q.erase(it);
}

void zelClientRTPSession::freeAll() {
    m_primary.clear();
    m_secondary.clear();
    m_queuedBytes = 0;
    m_newestKnown = false;
}

void zelClientRTPSession::insert(queue& q, zelInt64 key, packet&& p) {
    if (!m_newestKnown || distance(m_newestEndTs, p.endTs) > 0) {
        m_newestEndTs = p.endTs;
        m_newestKnown = true;
    }
    q.emplace(key, std::move(p));
}

int zelClientRTPSession::packetReceived(std::vector<zelUInt8> data, bool isRtp,
                                        const inetAddress& sender) {
    const zelTimeValue arrival = m_host.now();
    const std::size_t offset =
        m_transport == zelClientRTPTransport::interleaved ? interleavedPrefix : 0;
    if (data.size() <= offset)
        return 0;
    if (!isRtp) {
        // Sender reports tell the library what our receiver reports answer.
        if (m_context >= 0)
            m_host.library().receive(m_context, data.data() + offset, data.size() - offset, true);
        readSenderRtcp(data.data() + offset, data.size() - offset);
        return 0;
    }
    m_lastArrival = arrival;
    m_senderQuiet = false;
    if (m_transport == zelClientRTPTransport::udp && m_serverKnown && !(sender == m_server)) {
        log("RTP from %s, not from the server; dropping packet\n", sender.toString().c_str());
        return 0;
    }

    packet p;
    p.rtpOffset = offset;
    p.data = std::move(data);
    // Read as it comes, not as it goes out: the stop or seek of the play it was sent for may
    // be confirmed to the sink while the packet waits here, and its units are then not the
    // next play's.
    p.play = currentPlay();
    const zelUInt8* const rtp = p.data.data() + offset;
    const std::size_t rtpLength = p.data.size() - offset;
    if (!zelRTPParseHeader(rtp, rtpLength, p.header)) {
        log("RTP receive error\n");
        return 0;
    }
    p.ts = p.header.timestamp;
    if (m_skipHeaderSection) {
        // AU-headers-length (in bits), then the section, then the unit.
        const zelUInt8* const section = rtp + p.header.payloadOffset;
        const std::size_t bytes =
            p.header.payloadLength < 2
                ? 0
                : 2 + ((static_cast<std::size_t>(section[0]) << 8 | section[1]) + 7) / 8;
        if (bytes == 0 || bytes >= p.header.payloadLength) {
            log("Malformed AU header section (seq=%u); dropping packet\n", p.header.sequence);
            return 0;
        }
        p.header.payloadOffset += bytes;
        p.header.payloadLength -= bytes;
    }

    if (!m_ssrcLocked) {
        m_ssrcLocked = true;
        m_lockedSsrc = p.header.ssrc;
        // Over UDP the BYE may come before the last packets it follows.
        m_senderEnded = m_senderEnded || std::find(m_byeSources.begin(), m_byeSources.end(),
                                                   m_lockedSsrc) != m_byeSources.end();
        m_byeSources.clear();
    } else if (p.header.ssrc != m_lockedSsrc) {
        const bool silent = m_transport == zelClientRTPTransport::multicast &&
                            secondsBetween(m_lastLockedArrival, arrival) >= ssrcSilenceSeconds;
        if (!silent) {
            log("Found SSRC (0x%08x) different from original SSRC (0x%08x); dropping packet\n",
                p.header.ssrc, m_lockedSsrc);
            return 0;
        }
        // The group's old sender has gone quiet: its successor starts a stream of its own.
        log("SSRC (0x%08x) replaces the silent SSRC (0x%08x)\n", p.header.ssrc, m_lockedSsrc);
        m_lockedSsrc = p.header.ssrc;
        m_senderEnded = false;
        freeAll();
        m_sequenceKnown = false;
        m_lastSeqKnown = false;
        m_anyDelivered = false;
        m_delivered = false;
        m_composedKnown = false;
        m_reordered = false;
        m_restartBase = true;
        cancelPlayout();
    }
    m_lastLockedArrival = arrival;

    if (m_context >= 0 && m_host.library().receive(m_context, rtp, rtpLength, false) != 0) {
        log("RTP receive error\n");
        return 0;
    }

    // The units the payload holds, read only through the bounded readers.
    const zelUInt8* const payload = p.payload();
    const std::size_t payloadLength = p.header.payloadLength;
    if (m_layout.sizeLength != 0) {
        zelAUHeaderResult units = zelReadAUHeaders(payload, payloadLength, m_layout);
        if (units.malformed || units.units.empty()) {
            log("Malformed AU header section (seq=%u); dropping packet\n", p.header.sequence);
            return 0;
        }
        p.units = std::move(units.units);
        p.unitCount = p.units.size();
        p.endTs = zelAUTimestamp(p.ts, p.units, p.unitCount - 1, m_unitDuration);
    } else if (m_layout.constantSize != 0) {
        p.unitCount = payloadLength / m_layout.constantSize;
        if (p.unitCount == 0) {
            log("Payload shorter than its constant size (seq=%u); dropping packet\n",
                p.header.sequence);
            return 0;
        }
        p.endTs = p.ts + static_cast<zelUInt32>(p.unitCount - 1) * m_unitDuration;
    } else {
        p.endTs = p.ts;
    }

    if ((m_payloadType == 96 || m_payloadType == 97) && p.header.marker) {
        const zelInt64 applied = clockDriftSample(m_handle, p.ts);
        if (applied != 0)
            log("applied %" PRId64 "\n", applied);
    }

    const zelInt64 key = extendSequence(p.header.sequence);
    if (m_primary.count(key) != 0 || m_secondary.count(key) != 0)
        return 0; // a duplicate: the first copy stays
    if (m_anyDelivered && key <= m_lastDeliveredSeq)
        return -1; // its unit has been played already

    if (m_queuedBytes >= m_byteBudget) {
        log("Exceeded queue size, max=%u\tcurrent=%u\n", m_byteBudget, m_queuedBytes);
        // What is dropped here never comes: a unit waiting for its rest goes as it is.
        if (m_transport == zelClientRTPTransport::interleaved && !m_droppedOverBudget) {
            m_droppedOverBudget = true;
            if (m_state == state::playing && m_holdMode == hold::none && !m_primary.empty())
                schedulePlayout(arrival);
        }
        return 0;
    }
    const zelUInt32 bytes = static_cast<zelUInt32>(payloadLength);

    if (m_state != state::playing) {
        if (m_transport == zelClientRTPTransport::multicast)
            return 0;
        m_queuedBytes += bytes;
        if (m_state == state::paused && m_streamEnd < 0)
            trim();
        insert(m_secondary, key, std::move(p));
        return 0;
    }

    m_queuedBytes += bytes;
    const bool marker = p.header.marker;
    if (!m_baseSet || m_restartBase)
        setBase(playBaseTs(p.ts), arrival);
    insert(m_primary, key, std::move(p));
    showBuffering(arrival);

    if (m_holdMode == hold::rebuffering) {
        if (m_waitingPartialUnit) {
            if (marker) {
                m_waitingPartialUnit = false;
                log("Restarting after waiting for partial AU\n");
                restart(arrival);
            }
        } else if (m_auMode) {
            const double remaining = bufferedSeconds();
            // Near the end less than the threshold is left to come: once the rest is here, go.
            const double end = playEnd();
            const bool restIsHere =
                end >= 0 &&
                end - (m_media.seconds() + seconds(distance(m_lastDeliveredTs, m_newestEndTs))) <=
                                m_lowWater;
            if (remaining >= m_restartThreshold || restIsHere) {
                log("Restarting... remaining buffer=%f, lastTS=%u, TSEnd=%u\n", remaining,
                    m_lastDeliveredTs, m_newestEndTs);
                restart(arrival);
            } else if (zelUserInterface* ui = m_host.userInterface()) {
                const zelUInt32 percent =
                    static_cast<zelUInt32>(std::max(0.0, 100.0 / m_restartThreshold * remaining));
                ui->status("rebuffering... %u%%", percent);
                ui->storeValue(static_cast<zelInt32>(percent));
            }
        }
        return 0;
    }
    if (m_holdMode != hold::none)
        return 0;

    unitView front;
    if (describeFront(front)) {
        const zelTimeValue due = handoverTimeOf(front.dts);
        if (!m_playoutScheduled || due < m_playoutTime)
            schedulePlayout(due);
    }
    if (m_senderEnded)
        endPrebufferOnceAllSent();
    return 0;
}

zelUInt32 zelClientRTPSession::playBaseTs(zelUInt32 firstTs) const {
    if (!m_playRtpKnown || m_transport == zelClientRTPTransport::multicast)
        return firstTs;
    // Only a lead of a few seconds is a sender starting at a sync point; anything else is not
    // believed.
    const zelInt32 lead = distance(firstTs, m_playRtpTime);
    return lead > 0 && seconds(lead) <= maximumStartLead ? m_playRtpTime : firstTs;
}

bool zelClientRTPSession::awaitsRestOf(const unitView& unit, zelTimeValue now) const {
    // A picture's decoding time is judged by the pictures queued after it (B-VOPs come after
    // the reference composed after them), so a visual unit waits for the next one too.
    // Waiting delays the unit without moving the stream's time line (as a hold would); the
    // sender is given until a second past the start's time before it counts as stalled.
    if ((unit.marker && !m_visual) || !m_playRtpKnown || unit.packets.empty() ||
        distance(unit.ts, m_playRtpTime) <= 0 ||
        !(now < plusSeconds(playoutTimeOf(m_playRtpTime), maximumStartWait)))
        return false;
    return std::next(unit.packets.back()) == m_primary.end();
}

bool zelClientRTPSession::awaitsRestOverConnection(const unitView& unit) const {
    return m_transport == zelClientRTPTransport::interleaved && m_auMode && !unit.marker &&
           !m_droppedOverBudget && !unit.packets.empty() &&
           std::next(unit.packets.back()) == m_primary.end();
}

bool zelClientRTPSession::endedByNextUnit(const unitView& unit) const {
    return m_transport == zelClientRTPTransport::interleaved && nextUnitQueued(unit);
}

bool zelClientRTPSession::nextUnitQueued(const unitView& unit) const {
    if (unit.packets.empty())
        return false;
    const auto after = std::next(unit.packets.back());
    return after != m_primary.end() && after->first == unit.packets.back()->first + 1;
}

bool zelClientRTPSession::wholeAtStart(const unitView& unit) const {
    return unit.marker && !(m_visual && std::next(unit.packets.back()) == m_primary.end());
}

void zelClientRTPSession::setBase(zelUInt32 ts, zelTimeValue now) {
    // A sender that sends a play's first prebuffer ahead at once (the in-process server's start
    // lead): the first play-out starts on the first unit and the stream still holds its
    // prebuffer.
    // It does so for every play that moves the stream too (a seek, a play from the start).
    const bool leadSent = (m_firstPlay || m_segmentStart) &&
                          m_prebuffer * 1000.0f <= static_cast<zelFloat32>(m_senderLeadMs);
    m_baseTime = plusSeconds(now, leadSent ? 0.0f : m_prebuffer);
    // A sender pacing the play's streams in real time: the first of them to come fixes when the
    // play's start plays out, and the others take that while it lies ahead (what held one up on
    // its way comes out of its prebuffer), so that equal media times leave on one line.
    if (m_sharedPlayout && !leadSent && m_playRtpKnown && ts == m_playRtpTime) {
        const zelInt64 start = m_sharedPlayout->settle(microsOf(m_baseTime));
        if (start > microsOf(now) && start < microsOf(m_baseTime))
            m_baseTime = timeOfMicros(start);
    }
    m_sharedPlayout.reset();
    // A sound hands its units over as they come from the first play on; other streams the
    // sender's margin over the prebuffer ahead from the first play that moves them. The sync
    // layer presents a moved play's first unit at the play's own time, not when the unit came:
    // handed over only the margin ahead, a sound's units would reach the decoder as much less
    // ahead of their presentation as the play took to start, and the next seek, told as far
    // ahead as this one, would cut off the old place's last units before they came.
    m_handAheadMicros = !leadSent         ? 0
                        : m_handsOverAhead ? senderLeadMicros()
                        : !m_firstPlay     ? senderMarginMicros()
                                           : 0;
    m_leadStart = leadSent;
    m_leadStartTime = m_baseTime;
    m_segmentStart = false;
    m_baseTs = ts;
    m_baseSet = true;
    m_restartBase = false;
    if (m_firstPlay) {
        m_firstPlay = false;
        m_firstPlayoutTime = m_baseTime;
    }
}

void zelClientRTPSession::showBuffering(zelTimeValue arrival) {
    zelUserInterface* const ui = m_host.userInterface();
    if (!ui || m_firstPlay || m_holdMode != hold::none || m_lastPercent == bufferingDone)
        return;
    if (m_firstPlayoutTime > arrival) {
        const double ms = static_cast<double>(millisecondsBetween(arrival, m_firstPlayoutTime));
        const double left = ms / m_prebuffer * 0.1;
        const zelUInt32 percent = static_cast<zelUInt32>(std::max(0.0, 100.0 - left));
        if (percent != m_lastPercent) {
            ui->status("buffering... %u%%", percent);
            ui->storeValue(static_cast<zelInt32>(percent));
            m_lastPercent = percent;
        }
    } else {
        endBuffering();
    }
}

void zelClientRTPSession::endBuffering() {
    if (m_lastPercent == bufferingNone || m_lastPercent == bufferingDone)
        return;
    if (zelUserInterface* ui = m_host.userInterface()) {
        ui->status("");
        ui->storeValue(0);
    }
    m_lastPercent = bufferingDone;
}

double zelClientRTPSession::bufferedSeconds() const {
    if (!m_newestKnown || m_primary.empty())
        return 0.0;
    // Measured from the decoding position: a visual stream's composition times jump about.
    const zelUInt32 from = m_delivered ? m_lastDecodedTs : m_primary.begin()->second.ts;
    return seconds(distance(from, m_newestEndTs));
}

void zelClientRTPSession::trim() {
    // The span of everything held, old units and new packets alike.
    bool any = false;
    zelUInt32 oldest = 0;
    zelUInt32 newest = 0;
    for (const queue* q : {&m_primary, &m_secondary})
        for (const auto& entry : *q) {
            const zelUInt32 ts = entry.second.ts;
            if (!any || distance(oldest, ts) < 0)
                oldest = ts;
            if (!any || distance(newest, entry.second.endTs) > 0)
                newest = entry.second.endTs;
            any = true;
        }
    if (!any || seconds(distance(oldest, newest)) < m_restartThreshold)
        return;
    if (!m_primary.empty())
        drop(m_primary, m_primary.begin());
    else
        drop(m_secondary, m_secondary.begin());
}

bool zelClientRTPSession::describeFront(unitView& unit) {
    if (m_primary.empty())
        return false;
    auto it = m_primary.begin();
    const packet& first = it->second;
    unit.packets.assign(1, it);
    if (generic()) {
        const std::size_t k = first.nextUnit;
        if (m_layout.sizeLength != 0)
            unit.ts = zelAUTimestamp(first.ts, first.units, k, m_unitDuration);
        else
            unit.ts = first.ts + static_cast<zelUInt32>(k) * m_unitDuration;
        const bool fragment = m_layout.sizeLength != 0 && k + 1 == first.unitCount &&
                              first.units[k].present < first.units[k].size;
        unit.marker = !fragment || first.header.marker;
        if (fragment) {
            std::size_t have = first.units[k].present;
            for (auto next = std::next(it);
                 next != m_primary.end() && !unit.marker && next->second.ts == first.ts &&
                 have < first.units[k].size;
                 ++next) {
                unit.packets.push_back(next);
                have += next->second.units.empty() ? next->second.header.payloadLength
                                                   : next->second.units[0].present;
                unit.marker = next->second.header.marker || have >= first.units[k].size;
            }
        }
    } else {
        unit.ts = first.ts;
        unit.marker = first.header.marker;
        for (auto next = std::next(it);
             !unit.marker && next != m_primary.end() && next->second.ts == first.ts; ++next) {
            unit.packets.push_back(next);
            unit.marker = next->second.header.marker;
        }
    }
    unit.dts = unit.ts;
    if (m_visual)
        for (const auto& entry : m_primary)
            if (distance(unit.dts, entry.second.ts) < 0)
                unit.dts = entry.second.ts;
    return true;
}

void zelClientRTPSession::playout() {
    m_playoutScheduled = false;
    if (m_holdMode == hold::rebuffering && !m_waitingPartialUnit && playEnd() >= 0) {
        // A stream of known end whose sender has gone quiet for a whole restart threshold has
        // sent all it will: what is held plays out (the last units of a range or a file).
        const zelTimeValue now = m_host.now();
        const zelTimeValue quietUntil = plusSeconds(m_lastArrival, m_restartThreshold);
        if (now < quietUntil) {
            schedulePlayout(quietUntil);
            return;
        }
        log("Restarting... the sender has gone quiet, remaining buffer=%f\n", bufferedSeconds());
        m_senderQuiet = true;
        restart(now);
    }
    for (;;) {
        if (m_holdMode != hold::none || m_state != state::playing)
            return;
        unitView unit;
        if (!describeFront(unit))
            return;
        const zelTimeValue now = m_host.now();
        const zelTimeValue due = handoverTimeOf(unit.dts);
        if (due > now) {
            schedulePlayout(due);
            return;
        }
        if (awaitsRestOverConnection(unit)) {
            // However late the unit is, its rest is on its way; the next packet starts the
            // play-out again.
            return;
        }
        if (m_leadStart && !wholeAtStart(unit) &&
            now < plusSeconds(m_leadStartTime, maximumStartWait)) {
            // A start on the first unit waits for all of it (and a picture for the next one,
            // which tells its decoding time); the next packet reschedules the play-out.
            schedulePlayout(plusSeconds(m_leadStartTime, maximumStartWait));
            return;
        }
        if (awaitsRestOf(unit, now)) {
            // The next packet reschedules the play-out at once (the unit is due); without one,
            // the wait ends at its limit.
            schedulePlayout(plusSeconds(playoutTimeOf(m_playRtpTime), maximumStartWait));
            return;
        }
        if (m_waitWholeUnits && !unit.marker) {
            startHold(now, true);
            log("Rebuffering... Found partial AU for TS=%u\n", unit.ts);
            return;
        }
        // Until the sender speaks again, running dry is no reason to wait for it; nor is it
        // before the play's start, where the units come due as fast as the sender sends them.
        const bool beforeStart = m_playRtpKnown && distance(unit.ts, m_playRtpTime) > 0;
        // A stream of known end whose sender has been quiet for a whole restart threshold
        // already has sent all it will: it plays out without holding first.
        if (!m_senderQuiet && playEnd() >= 0 &&
            !(now < plusSeconds(m_lastArrival, m_restartThreshold)))
            m_senderQuiet = true;
        if (m_auMode && m_delivered && !m_senderQuiet && !beforeStart) {
            // What is held beyond the play-out position: a unit handed over ahead of its
            // play-out time still has the units handed before it to play first.
            const double remaining =
                bufferedSeconds() + std::max(0.0, secondsBetween(now, playoutTimeOf(unit.dts)));
            const double nptAfter =
                m_media.seconds() + seconds(distance(m_lastDeliveredTs, unit.dts));
            // Running dry near the end of what was asked for is the end, not a stall.
            const double end = playEnd();
            if (remaining <= m_lowWater && (end < 0 || end - nptAfter > m_lowWater)) {
                startHold(now, false);
                log("Rebuffering... remaining buffer=%f sync group %" PRIu64 "\n", remaining,
                    m_groupId);
                return;
            }
        }
        deliver(unit, now);
    }
}

void zelClientRTPSession::deliver(unitView& unit, zelTimeValue /*now*/) {
    // The prebuffer is over once a unit plays, whether or not a packet comes after it (a sender
    // that sent all before the play-out started).
    endBuffering();
    m_leadStart = false;
    m_droppedOverBudget = false;
    packet& first = unit.packets.front()->second;
    zelUInt32 flags = 0;
    auto gapBefore = [this](zelUInt16 sequence) {
        const zelUInt16 gap = m_lastSeqKnown ? static_cast<zelUInt16>(sequence - m_lastSeq - 1) : 0;
        m_lastSeq = sequence;
        m_lastSeqKnown = true;
        return gap != 0;
    };

    // The unit's bytes: a slice of the first packet, and for a fragment what follows it.
    struct piece {
        const zelUInt8* data;
        std::size_t length;
    };
    std::vector<piece> pieces;
    if (generic()) {
        const std::size_t k = first.nextUnit;
        std::size_t expected = 0;
        if (m_layout.sizeLength != 0) {
            const zelAUEntry& entry = first.units[k];
            pieces.push_back({first.payload() + entry.offset, entry.present});
            expected = entry.size;
        } else {
            pieces.push_back({first.payload() + k * m_layout.constantSize, m_layout.constantSize});
            expected = m_layout.constantSize;
        }
        if (k == 0) {
            const bool gap = gapBefore(first.header.sequence);
            if (m_lastUnitIncomplete && first.ts == m_lastUnitTs)
                flags = deliveryDataLost;
            else if (gap)
                flags = deliveryDataLost;
            m_lastUnitTs = first.ts;
        }
        std::size_t have = pieces.back().length;
        for (std::size_t i = 1; i < unit.packets.size(); ++i) {
            packet& next = unit.packets[i]->second;
            if (gapBefore(next.header.sequence))
                flags |= deliveryUnitIncomplete | deliveryDataLost;
            const std::size_t length =
                next.units.empty() ? next.header.payloadLength
                                   : std::min<std::size_t>(next.units[0].present, expected - have);
            const std::size_t offset = next.units.empty() ? 0 : next.units[0].offset;
            pieces.push_back({next.payload() + offset, length});
            have += length;
        }
        if (have < expected || !unit.marker)
            flags |= deliveryUnitIncomplete;
        m_lastUnitIncomplete = !unit.marker;
    } else {
        for (std::size_t i = 0; i < unit.packets.size(); ++i) {
            packet& p = unit.packets[i]->second;
            const bool gap = gapBefore(p.header.sequence);
            if (i == 0 && m_lastUnitIncomplete && p.ts == m_lastUnitTs) {
                // The rest of a unit handed out incomplete.
                flags |= deliveryUnitIncomplete | (gap ? zelUInt32{deliveryDataLost} : 0u);
            } else if (gap) {
                flags |= deliveryUnitIncomplete | deliveryDataLost;
            }
            m_lastUnitTs = p.ts;
            pieces.push_back({p.payload(), p.header.payloadLength});
        }
        const bool whole = unit.marker || endedByNextUnit(unit);
        if (!whole)
            flags |= deliveryUnitIncomplete;
        m_lastUnitIncomplete = !whole;
    }

    std::size_t total = 0;
    for (const piece& pc : pieces)
        total += pc.length;
    // The one copy of the unit's bytes on the client: its pieces gathered behind each other.
    std::unique_ptr<zelUInt8[]> buffer(new (std::nothrow) zelUInt8[total + slackBytes]);
    if (buffer) {
        std::size_t at = 0;
        for (const piece& pc : pieces) {
            std::memcpy(buffer.get() + at, pc.data, pc.length);
            at += pc.length;
        }
        std::memset(buffer.get() + at, 0, slackBytes);
    }

    // Times on the stream's play-out line, from the first unit handed out.
    const zelTimeValue cts = playoutTimeOf(unit.ts);
    if (!m_originSet) {
        m_origin = cts;
        m_originSet = true;
        m_lastDts = 0;
    }
    zelDeliveryTimeRecord time;
    time.compositionTime = millisecondsBetween(m_origin, cts);
    // A picture whose next unit has not come (a sender running late, a packet out of order)
    // cannot take its decoding time from the queue in a stream with B-VOPs: those after it,
    // composed before it, may still come. They are composed after the latest picture handed over
    // so far, as is every picture after them, so it decodes at that one's time at the latest.
    zelUInt32 decodedTs = unit.dts;
    if (m_visual && m_reordered && m_composedKnown && !nextUnitQueued(unit) &&
        distance(m_latestComposedTs, decodedTs) > 0)
        decodedTs = m_latestComposedTs;
    if (m_composedKnown && distance(m_latestComposedTs, unit.ts) < 0)
        m_reordered = true;
    if (!m_composedKnown || distance(m_latestComposedTs, unit.ts) > 0)
        m_latestComposedTs = unit.ts;
    m_composedKnown = true;
    zelInt64 dts = millisecondsBetween(m_origin, playoutTimeOf(decodedTs));
    dts = std::min(std::max(dts, m_lastDts), time.compositionTime);
    time.decodingTime = std::max<zelInt64>(dts, 0);
    m_lastDts = time.decodingTime;
    // The media time in ticks of the stream's clock, from the play's start: what the sync
    // layer lines the stream up by, exactly.
    m_media = {m_playMedia.ticksIn(m_clockRate) + distance(m_playRtpTime, unit.ts), m_clockRate};
    time.media = m_media;
    time.npt = m_media.seconds();
    // Units before the range's start are sent for their references only.
    time.playStart = m_playRtpKnown ? m_playMedia.seconds() : -1.0;
    time.play = first.play;

    m_lastDeliveredSeq = unit.packets.front()->first;
    m_lastDeliveredTs = unit.ts;
    m_lastDecodedTs = unit.dts;
    m_delivered = true;
    m_anyDelivered = true;

    // The packets whose units are all taken leave the queue.
    if (generic()) {
        for (std::size_t i = 1; i < unit.packets.size(); ++i) {
            m_lastDeliveredSeq = unit.packets[i]->first;
            drop(m_primary, unit.packets[i]);
        }
        if (++first.nextUnit >= first.unitCount)
            drop(m_primary, unit.packets.front());
    } else {
        m_lastDeliveredSeq = unit.packets.back()->first;
        for (auto it : unit.packets)
            drop(m_primary, it);
    }

    if (buffer)
        zelDeliveryStream::deliver(std::move(buffer), static_cast<zelUInt32>(total), time, flags);
}

void zelClientRTPSession::startHold(zelTimeValue now, bool partial) {
    m_holdMode = hold::rebuffering;
    m_holdStart = now;
    m_waitingPartialUnit = partial;
    cancelPlayout();
    if (!partial && playEnd() >= 0)
        schedulePlayout(plusSeconds(m_lastArrival, m_restartThreshold));
    if (zelUserInterface* ui = m_host.userInterface()) {
        ui->status("Rebuffering...");
        ui->storeValue(30);
    }
    m_host.enterSlaveModeForGroup(m_groupId);
}

void zelClientRTPSession::restart(zelTimeValue now) {
    m_holdMode = hold::none;
    m_holdMicros += microsOf(now) - microsOf(m_holdStart);
    if (zelUserInterface* ui = m_host.userInterface()) {
        ui->status("");
        ui->storeValue(0);
    }
    m_host.leaveSlaveModeForGroup(m_groupId);
    if (!m_primary.empty())
        schedulePlayout(now);
}

int zelClientRTPSession::enterSlaveMode() {
    if (m_holdMode != hold::none)
        return -1;
    m_holdMode = hold::slave;
    cancelPlayout();
    m_holdStart = m_host.now();
    log("Going to Slave Mode, groupId=%" PRIu64 "\n", m_groupId);
    return 0;
}

int zelClientRTPSession::leaveSlaveMode() {
    if (m_holdMode != hold::slave)
        return -1;
    const zelTimeValue now = m_host.now();
    m_holdMode = hold::none;
    m_holdMicros += microsOf(now) - microsOf(m_holdStart);
    if (m_primary.empty())
        return 0;
    if (!m_playoutScheduled)
        schedulePlayout(now);
    log("Coming out Slave Mode, groupId=%" PRIu64 "\n", m_groupId);
    return 0;
}

int zelClientRTPSession::play(zelUInt16 sequence, zelUInt32 rtpTime, zelFloat32 nptStart,
                              zelFloat32 nptEnd, bool newSegment,
                              zelRef<zelSharedPlayout> playout) {
    log("zelClientRTPSession::play ( seq=%u, rtptime=%u, nptstart=%f, nptend=%f, newSeg=%u )\n",
        sequence, rtpTime, nptStart, nptEnd, newSegment ? 1u : 0u);
    if (m_state == state::playing)
        return -1;
    m_sharedPlayout = std::move(playout);
    if (m_payloadType == 96 || m_payloadType == 97)
        clockDriftReset(m_handle, m_clockRate);
    zelSockMgrService* const networking = m_host.networking();
    if (m_transport == zelClientRTPTransport::multicast && networking && m_rtpHandler.isValid())
        networking->setHandlerEvents(m_rtpHandler, true);

    const bool wasPaused = m_state == state::paused;
    // A BYE heard while paused ended the play before this one; one heard before the first play
    // is this play's, whose packets may come ahead of its answer.
    if (wasPaused) {
        m_senderEnded = false;
        m_byeSources.clear();
    }
    if (wasPaused && newSegment) {
        // What was queued belongs to the old position; so do packets sent before the PLAY.
        while (!m_primary.empty())
            drop(m_primary, m_primary.begin());
        for (auto it = m_secondary.begin(); it != m_secondary.end();) {
            const auto next = std::next(it);
            if (zelRTPSequenceAfter(sequence, it->second.header.sequence))
                drop(m_secondary, it);
            it = next;
        }
        m_holdMicros = 0;
        m_holdMode = hold::none;
        m_newestKnown = false;
    }

    // Resuming a stream of known end: the queued units are moved onto the sender's new time line.
    // The PLAY's RTP time is the last sent unit's moved on by the sender's pause: the queued
    // units move by as much, less how late their play-out already was at the pause, so that the
    // sender's next unit follows the last of them as it did before the pause.
    zelInt64 retimed = 0;
    if (m_streamEnd > 0 && wasPaused && !m_primary.empty()) {
        const packet& last = std::prev(m_primary.end())->second;
        const zelInt64 lateMs =
            m_playoutTime < m_pauseTime ? millisecondsBetween(m_playoutTime, m_pauseTime) : 0;
        // The ticks to the PLAY's RTP time less the lateness, toward zero, in integers.
        retimed = (zelInt64{distance(last.ts, rtpTime)} * 1000 - lateMs * zelInt64{m_clockRate}) /
                  1000;
        const zelUInt32 r = static_cast<zelUInt32>(retimed);
        for (auto& entry : m_primary) {
            entry.second.ts += r;
            entry.second.endTs += r;
        }
        m_newestEndTs += r;
        if (m_delivered) {
            m_lastDeliveredTs += r;
            m_lastDecodedTs += r;
        }
        m_latestComposedTs += r;
        m_baseTs += r;
    }

    for (auto& entry : m_secondary) {
        if (m_primary.count(entry.first) == 0) {
            insert(m_primary, entry.first, std::move(entry.second));
        } else {
            const zelUInt32 bytes = static_cast<zelUInt32>(entry.second.header.payloadLength);
            m_queuedBytes = m_queuedBytes >= bytes ? m_queuedBytes - bytes : 0;
        }
    }
    m_secondary.clear();
    m_state = state::playing;

    m_playRtpKnown = false;
    if (newSegment) {
        m_playRtpTime = rtpTime;
        m_media = m_playMedia = zelMediaTime::fromSeconds(nptStart, m_clockRate);
        // A PLAY without RTP-Info gives neither; the first packet then starts the count.
        m_lastSeqKnown = sequence != 0 || rtpTime != 0;
        m_playRtpKnown = m_lastSeqKnown;
        m_lastSeq = static_cast<zelUInt16>(sequence - 1);
        m_lastUnitTs = rtpTime - 1;
        m_lastUnitIncomplete = false;
        m_composedKnown = false;
    } else if (m_delivered) {
        m_playRtpTime = m_lastDeliveredTs;
        m_playMedia = m_media;
    } else {
        m_playRtpKnown = sequence != 0 || rtpTime != 0;
        m_playRtpTime = (m_playRtpKnown || m_primary.empty()) ? rtpTime
                                                              : m_primary.begin()->second.ts;
        // The first PLAY starts where its range does (a play range need not start at 0).
        if (m_firstPlay && nptStart >= 0)
            m_media = zelMediaTime::fromSeconds(nptStart, m_clockRate);
        m_playMedia = m_media;
    }
    m_restartBase = newSegment;
    m_segmentStart = newSegment;
    m_playSeq = sequence;
    m_delivered = false;
    // A range end before its start (0 or -1 from a PLAY that named none) is no end.
    m_playEnd = nptEnd > nptStart && (m_streamEnd < 0 || nptEnd < m_streamEnd) ? nptEnd : -1.0;

    if (m_primary.empty())
        return -1;
    const zelTimeValue now = m_host.now();
    const packet& front = m_primary.begin()->second;
    if (m_firstPlay || newSegment || !m_baseSet) {
        if (m_transport == zelClientRTPTransport::multicast) {
            m_playSeq = front.header.sequence;
            m_playRtpTime = front.ts;
            m_lastSeqKnown = false;
        }
        setBase(playBaseTs(front.ts), now);
    } else {
        // A resumed stream goes on from its first queued unit, never in a burst; a sound goes on
        // handing its units over as they come (what the sender sent ahead of the pause is
        // queued here). The first queued unit is handed over now and plays out as far after
        // it as the stream hands its units over ahead, as it would have before the pause: on a
        // line that put its play-out at once, a sound would count the sender's lead as missing
        // (its units, handed over that far ahead, play out that much later than the line says),
        // and hold every stream of its group when its sender's first packets after the play
        // came a little late, moving their play-out for good while its own sound, already
        // queued at the output, played on.
        m_handAheadMicros = m_handsOverAhead ? senderLeadMicros() : 0;
        unitView unit;
        describeFront(unit);
        const zelTimeValue due = handoverTimeOf(unit.dts);
        if (due < now)
            m_baseTime = timeOfMicros(microsOf(m_baseTime) + microsOf(now) - microsOf(due));
    }
    if (m_holdMode == hold::none) {
        unitView unit;
        describeFront(unit);
        schedulePlayout(handoverTimeOf(unit.dts));
    }
    if (m_senderEnded)
        endPrebufferOnceAllSent();
    return 0;
}

int zelClientRTPSession::pause() {
    log("zelClientRTPSession::pause\n");
    if (m_state != state::playing)
        return -1;
    zelSockMgrService* const networking = m_host.networking();
    if (m_transport == zelClientRTPTransport::multicast && networking && m_rtpHandler.isValid())
        networking->setHandlerEvents(m_rtpHandler, false);
    m_pauseTime = m_host.now();
    m_state = state::paused;
    // Units still queued wait in the primary queue; new packets go to the secondary one.
    const zelTimeValue pending = m_playoutTime;
    cancelPlayout();
    m_playoutTime = pending;
    return 0;
}

void zelClientRTPSession::syncRegistration() {
    const bool empty = m_schedule.empty();
    if (m_registered && (empty || m_registeredAt != m_schedule.begin()->first)) {
        m_host.removeTimer(m_handle, m_registeredAt);
        m_registered = false;
    }
    if (!m_registered && !empty) {
        m_registeredAt = m_schedule.begin()->first;
        m_host.addTimer(m_handle, m_registeredAt);
        m_registered = true;
    }
}

void zelClientRTPSession::addEntry(zelTimeValue at, int kind, std::unique_ptr<zelRTPEvent> event) {
    entry e;
    e.kind = kind;
    e.event = std::move(event);
    m_schedule.emplace(at, std::move(e));
    syncRegistration();
}

void zelClientRTPSession::schedulePlayout(zelTimeValue at) {
    for (auto it = m_schedule.begin(); it != m_schedule.end();)
        it = it->second.kind == 0 ? m_schedule.erase(it) : std::next(it);
    m_playoutTime = at;
    m_playoutScheduled = true;
    addEntry(at, 0, nullptr);
}

void zelClientRTPSession::cancelPlayout() {
    for (auto it = m_schedule.begin(); it != m_schedule.end();)
        it = it->second.kind == 0 ? m_schedule.erase(it) : std::next(it);
    m_playoutScheduled = false;
    syncRegistration();
}

int zelClientRTPSession::schedule(int context, std::unique_ptr<zelRTPEvent>& event,
                                  zelTimeValue at) {
    if (context != m_context || !event)
        return -1;
    addEntry(at, 1, std::move(event));
    return 0;
}

int zelClientRTPSession::onTimer() {
    // The worker has taken the registered time out of its queue.
    m_registered = false;
    if (m_schedule.empty())
        return -1;
    auto it = m_schedule.begin();
    entry e = std::move(it->second);
    m_schedule.erase(it);
    if (e.kind == 0)
        playout();
    else
        runLibraryEvent(std::move(e.event), true);
    syncRegistration();
    return 0;
}

void zelClientRTPSession::runLibraryEvent(std::unique_ptr<zelRTPEvent> event, bool send) {
    std::vector<zelUInt8> report;
    if (m_host.library().execute(std::move(event), send ? &report : nullptr) != 0)
        return;
    if (send && !report.empty())
        sendRtcp(report);
}

void zelClientRTPSession::readSenderRtcp(const zelUInt8* rtcp, std::size_t size) {
    std::vector<zelRTCPPacketInfo> packets;
    if (!zelRTCPParseCompound(rtcp, size, packets))
        return;
    for (const zelRTCPPacketInfo& packet : packets) {
        const bool bye = packet.type == zelRTCPTypeBYE;
        if (!bye && !zelRTCPSaysAllSent(packet))
            continue;
        // The sources it speaks for: a BYE's list, or the application packet's sender.
        const std::vector<zelUInt32> sources =
            bye ? packet.byeSources : std::vector<zelUInt32>{packet.ssrc};
        if (m_ssrcLocked &&
            std::find(sources.begin(), sources.end(), m_lockedSsrc) == sources.end())
            continue;
        const std::string cause = bye ? zelRTCPSourceFailureCause(packet.byeReason) : "";
        if (!cause.empty()) {
            log("The sender's source failed: %s\n", cause.c_str());
            sourceFailed(cause);
            continue;
        }
        if (m_ssrcLocked) {
            m_senderEnded = true;
        } else {
            // Whose it is shows once the first packet comes (a BYE lists 31 sources at most).
            for (const zelUInt32 source : sources)
                if (m_byeSources.size() < maximumByeSources)
                    m_byeSources.push_back(source);
        }
        endPrebufferOnceAllSent();
    }
}

void zelClientRTPSession::endPrebufferOnceAllSent() {
    if (!m_senderEnded || !m_joinsPlaying || m_anyDelivered || m_state != state::playing ||
        !m_baseSet || m_holdMode != hold::none)
        return;
    unitView unit;
    if (!describeFront(unit) || !unit.marker)
        return;
    const zelTimeValue now = m_host.now();
    const zelTimeValue due = playoutTimeOf(unit.dts);
    if (!(now < due))
        return;
    m_baseTime = timeOfMicros(microsOf(m_baseTime) - (microsOf(due) - microsOf(now)));
    // How far the unit's time moved up: the rest of its prebuffer.
    log("The sender ended the stream in its prebuffer: it plays out now, %" PRId64
        " ms ahead of its time\n",
        millisecondsBetween(playoutTimeOf(unit.dts), due));
    schedulePlayout(now);
    syncRegistration();
}

void zelClientRTPSession::sendRtcp(const std::vector<zelUInt8>& report) {
    zelSockMgrService* const networking = m_host.networking();
    if (m_transport == zelClientRTPTransport::multicast || !networking ||
        !m_rtcpHandler.isValid() || report.size() > 0xffff)
        return;
    const bool framed = m_transport == zelClientRTPTransport::interleaved;
    const std::size_t length = report.size() + (framed ? interleavedPrefix : 0);
    auto* data = static_cast<zelUInt8*>(std::malloc(length));
    auto* buffers = new (std::nothrow) zelSockBuffer[1];
    if (!data || !buffers) {
        std::free(data);
        delete[] buffers;
        return;
    }
    std::size_t at = 0;
    if (framed) {
        data[0] = '$';
        data[1] = static_cast<zelUInt8>(m_channel + 1);
        zelRTPWrite16(data + 2, static_cast<zelUInt16>(report.size()));
        at = interleavedPrefix;
    }
    std::memcpy(data + at, report.data(), report.size());
    buffers[0] = {data, static_cast<zelUInt32>(length)};
    networking->sendBuffers(m_rtcpHandler, buffers, 1);
}

void zelClientRTPSession::log(const char* format, ...) {
    zelUserInterface* const ui = m_host.userInterface();
    if (!ui)
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ui->log("%s", text);
}
