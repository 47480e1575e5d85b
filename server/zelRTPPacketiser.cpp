// The sending half of the server RTP session: packetisation, time stamps and pacing.

#include "common/utils/zelSockMgrService.h"
#include "protocols/rtp/zelRTCPPacket.h"
#include "protocols/rtp/zelRTPPayloadFormat.h"
#include "runtime/zelClock.h"
#include "server/zelRTPSession.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t interleavedPrefix = 4;

// How often a session of one destination asks whether the destination's handler is still there:
// the question takes locks every RTP and socket thread shares, and what is sent to a handler
// that has gone is dropped meanwhile.
constexpr zelInt64 targetCheckMs = 100;

zelTimeValue addMicroseconds(zelTimeValue t, zelInt64 microseconds) {
    t.seconds += static_cast<zelInt32>(microseconds / 1000000);
    t.microseconds += static_cast<zelInt32>(microseconds % 1000000);
    t.normalize();
    return t;
}

} // namespace

void zelRTPSession::stopAt(zelTimeValue now) {
    m_idle = true;
    m_stopRequested = false;
    const zelInt64 us = toMicroseconds(now);
    m_stopTime = us != 0 ? us : 1;
    m_namedJump = -1;
}

void zelRTPSession::rewind() {
    m_endReached = true;
    m_playFrom = zelMediaTime();
    m_rangeEnd = m_endTime;
    m_position = m_firstTime.ticks;
    m_restart = true;
    m_hasPending = false;
    m_endPending = endNone;
    zelUInt32 sample = 0;
    zelUInt64 reached = 0;
    m_reader->seek(static_cast<zelUInt64>(m_firstTime.ticks), sample, reached);
}

void zelRTPSession::tellEndOfStream() {
    if (m_services.rtspManager)
        m_services.rtspManager->endOfStream(static_cast<zelUInt32>(m_ownerKey),
                                            static_cast<zelUInt32>(m_ownerKey >> 32));
}

zelUInt32 zelRTPSession::nextIncrement(zelUInt64 firstComposition, zelTimeValue now) {
    zelUInt32 increment = 0;
    if (m_restart)
        increment = m_firstPacket ? 0u : m_lastUnitDuration.load();
    else if (!m_firstPacket)
        // Composition times, so B-VOPs step back: modulo 2^32 that is fine.
        increment = static_cast<zelUInt32>(firstComposition - m_previousFirstComposition);
    m_previousFirstComposition = firstComposition;

    const zelInt64 stopped = m_stopTime.exchange(0);
    if (stopped != 0) {
        // Sending resumes: the schedule continues from the moment of the
        // PLAY, and the time stamps jump by the time the stream stood still.
        const zelInt64 startReference = toMicroseconds(m_startReference);
        m_nextDue = addMicroseconds(m_nextDue, startReference - stopped);
        const zelInt64 named = m_namedJump.exchange(-1);
        increment += static_cast<zelUInt32>(
            named >= 0 ? named : standStillTicks((toMicroseconds(now) - stopped) / 1000));
    }
    return increment;
}

zelRTPSession::packet zelRTPSession::packet::copyOf(const std::vector<zelUInt8>& bytes,
                                                   bool isRtcp) {
    packet p;
    p.isRtcp = isRtcp;
    if (bytes.empty())
        return p;
    p.block = mallocBlock(bytes.size());
    if (p.block) {
        std::memcpy(p.block.get(), bytes.data(), bytes.size());
        p.length = bytes.size();
    }
    return p;
}

bool zelRTPSession::buildPacket(zelUInt32 increment, bool marker, std::size_t room,
                                const zelUInt8* front, std::size_t frontLength,
                                const zelUInt8* payload, std::size_t length,
                                std::vector<packet>& out) {
    packet p;
    const std::size_t header = m_headerLength;
    p.room = room;
    p.block = mallocBlock(room + header + frontLength + length);
    if (!p.block)
        return false;
    zelUInt8* const at = p.block.get() + room;
    std::size_t written = 0;
    // No packet leaves with a header the library did not fill.
    if (m_library->buildHeader(m_context, increment, marker, m_payloadType, false,
                               frontLength + length, at, header, written) != 0)
        return false;
    if (frontLength)
        std::memcpy(at + written, front, frontLength);
    if (length)
        std::memcpy(at + written + frontLength, payload, length);
    p.length = written + frontLength + length;
    out.push_back(std::move(p));
    return true;
}

bool zelRTPSession::buildJoined(zelUInt32 increment, zelInt16 channel, const zelUInt8* front,
                                std::size_t frontLength, const zelUInt8* payload,
                                std::size_t size, std::size_t fragment,
                                std::vector<packet>& out) {
    const std::size_t count = (size + fragment - 1) / fragment;
    if (count == 0)
        return true;
    const std::size_t header = m_headerLength;
    const std::size_t total = count * (interleavedPrefix + header + frontLength) + size;
    packet p;
    p.joined = true;
    p.block = mallocBlock(total);
    if (!p.block)
        return false;
    zelUInt8* at = p.block.get();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * fragment;
        const std::size_t length = std::min(fragment, size - offset);
        const std::size_t framed = header + frontLength + length;
        at[0] = '$';
        at[1] = static_cast<zelUInt8>(channel);
        at[2] = static_cast<zelUInt8>(framed >> 8);
        at[3] = static_cast<zelUInt8>(framed);
        zelUInt8* const packetStart = at + interleavedPrefix;
        std::size_t written = 0;
        // No packet leaves with a header the library did not fill.
        if (m_library->buildHeader(m_context, i == 0 ? increment : 0, i + 1 == count,
                                   m_payloadType, false, frontLength + length, packetStart,
                                   header, written) != 0 ||
            written != header)
            return false;
        if (frontLength)
            std::memcpy(packetStart + header, front, frontLength);
        std::memcpy(packetStart + header + frontLength, payload + offset, length);
        at = packetStart + framed;
    }
    p.length = total;
    out.push_back(std::move(p));
    return true;
}

bool zelRTPSession::send(const destination& record, std::vector<packet>& packets, bool take) {
    zelSockMgrService* networking = m_services.networking;
    if (packets.empty())
        return true;
    const bool isRtcp = packets.front().isRtcp;
    const zelHandlerAddress target =
        record.interleaved ? record.connection : (isRtcp ? record.rtcpHandler : record.rtpHandler);
    if (!networking)
        return false;
    zelInt64 nowMs = 0;
    clockNowMs(nowMs);
    if (m_manyDestinations || isRtcp || nowMs - m_targetCheckedMs >= targetCheckMs) {
        if (!networking->isHandleValid(target))
            return false;
        if (!m_manyDestinations && !isRtcp)
            m_targetCheckedMs = nowMs;
    }
    const std::size_t prefix = record.interleaved ? interleavedPrefix : 0;
    const zelInt16 channel =
        isRtcp ? record.transport.interleavedSecond : record.transport.interleavedFirst;
    if (packets.front().joined) {
        // Built for this one connection only.
        if (packets.size() != 1 || !take || !record.interleaved)
            return false;
        packet& p = packets.front();
        if (m_services.observer)
            for (std::size_t at = 0; at + interleavedPrefix <= p.length;) {
                const zelUInt8* const framed = p.bytes() + at;
                const std::size_t length = static_cast<std::size_t>(framed[2]) << 8 | framed[3];
                m_services.observer->packetSent(m_trackNumber, framed + interleavedPrefix,
                                                length, false);
                at += interleavedPrefix + length;
            }
        auto* buffers = new zelSockBuffer[1];
        buffers[0] = {p.block.handOver(), static_cast<zelUInt32>(p.length)};
        return networking->sendBuffers(target, buffers, 1) == 0;
    }
    auto* buffers = new zelSockBuffer[packets.size()];
    for (std::size_t i = 0; i < packets.size(); ++i) {
        packet& p = packets[i];
        const std::size_t length = p.length;
        zelUInt8* data = nullptr;
        if (take && p.room == prefix) {
            // The packet's block goes out as it is: the socket service frees it.
            data = p.block.handOver();
        } else {
            data = static_cast<zelUInt8*>(std::malloc(prefix + length));
            if (!data) {
                freeSockBuffers(buffers, static_cast<zelUInt32>(i));
                return false;
            }
            std::memcpy(data + prefix, p.bytes(), length);
        }
        if (prefix) {
            data[0] = '$';
            data[1] = static_cast<zelUInt8>(channel);
            data[2] = static_cast<zelUInt8>(length >> 8);
            data[3] = static_cast<zelUInt8>(length);
        }
        buffers[i] = {data, static_cast<zelUInt32>(prefix + length)};
        if (m_services.observer)
            m_services.observer->packetSent(m_trackNumber, data + prefix, length, isRtcp);
    }
    return networking->sendBuffers(target, buffers, static_cast<zelUInt32>(packets.size())) == 0;
}

void zelRTPSession::sendDueReport(const destination& record, zelTimeValue now) {
    if (!m_report || now < m_reportDue)
        return;
    std::vector<zelUInt8> report;
    // The run schedules the next report through schedule(), outside the library's lock.
    if (m_library->execute(std::move(m_report), &report) != 0 || report.empty())
        return;
    std::vector<packet> packets;
    packets.push_back(packet::copyOf(report, true));
    if (packets.front().block)
        send(record, packets, true);
}

bool zelRTPSession::sendToDestinations(std::vector<packet>& packets, zelTimeValue now,
                                       bool withReport) {
    if (!m_manyDestinations) {
        destination* const record = firstDestination();
        if (!record)
            return true;
        if (withReport) {
            sendDueReport(*record, now);
            return true;
        }
        return send(*record, packets, true);
    }
    std::vector<std::shared_ptr<destination>> targets;
    {
        zelMutexGuard guard(m_lock);
        for (const auto& record : m_destinations)
            if (record->active)
                targets.push_back(record);
    }
    if (withReport) {
        // One report goes out for the session; every destination hears it.
        if (!m_report || now < m_reportDue)
            return true;
        std::vector<zelUInt8> report;
        if (m_library->execute(std::move(m_report), &report) != 0 || report.empty())
            return true;
        packets.clear();
        packets.push_back(packet::copyOf(report, true));
        if (!packets.front().block)
            return true;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& record = targets[i];
        // The last destination takes the packets built; those before it get copies.
        if (send(*record, packets, i + 1 == targets.size()))
            continue;
        // A destination whose handler has gone is dropped; the others go on.
        zelMutexGuard guard(m_lock);
        const auto it = m_destinations.find(record->identifier);
        if (it != m_destinations.end() && it->get() == record.get()) {
            dropDestination(*record);
            m_destinations.erase(it);
            noteDestinationsChanged();
        }
    }
    return true;
}

zelUInt8 zelRTPSession::sendNext(zelTimeValue& due, zelUInt32& bytes) {
    bytes = 0;
    // What the reader read for this packet has been copied into the packets (or kept as the
    // unit held back) by the time this returns: its buffer goes back until the next one, so
    // that a stream waiting for its next time holds no unit of the file (a picture of the
    // video tens of kilobytes) while many others wait as well.
    struct releaseReads {
        zel::mediaSvc::trackReader* reader;
        ~releaseReads() {
            if (reader)
                reader->releaseBuffers();
        }
    } const release{m_reader.get()};
    const zelTimeValue now = m_services.now();
    m_idle = false;
    if (m_stopRequested) {
        stopAt(now);
        return 0;
    }
    if (m_endPending != endNone) {
        // The last packet has played out, unless the stream was repositioned since.
        const bool atTrackEnd = m_endPending == endOfTrack;
        m_endPending = endNone;
        if (!m_restart) {
            endStream(now, atTrackEnd);
            return 0;
        }
    }
    const bool interleaved = anyInterleaved();
    const std::size_t header = m_headerLength;
    const std::size_t limit = m_services.maxPacketSize;
    if (limit <= header + (interleaved ? interleavedPrefix : 0) + 4) {
        stopAt(now);
        return 0;
    }
    const std::size_t maxPayload = limit - (interleaved ? interleavedPrefix : 0) - header;
    const zelUInt64 aggregation = static_cast<zelUInt64>(m_timeScale) * 200 / 1000;
    const std::size_t auHeader = m_mode >= modeCelpVbr ? (m_sizeLength + m_indexLength) / 8 : 0;

    std::vector<unit> units;
    std::vector<zelUInt8> payload;
    std::vector<zelUInt8> headers;
    zelUInt64 durations = 0;
    // The pace: units that end before the asked start do not count, so that they go out at
    // once and the unit at the start leaves when the first one would have.
    zelUInt64 pacedDurations = 0;
    // A unit of its own (one unit a packet) is sent from the reader's buffer, which holds it
    // until the next read; units aggregated into one packet are gathered as they are read.
    const zelUInt8* single = nullptr;
    const auto take = [&](const unit& u) {
        if (auHeader) {
            zelUInt8 h[2];
            zelWriteAUHeader(h, static_cast<unsigned>(auHeader), m_indexLength, u.size);
            headers.insert(headers.end(), h, h + auHeader);
        }
        units.push_back(u);
        durations += u.duration;
        if (!m_playFrom.known() ||
            zelMediaTime(static_cast<zelInt64>(u.compositionTime + u.duration), m_timeScale) >
                m_playFrom)
            pacedDurations += u.duration;
    };
    const auto append = [&](const unit& u, const zelUInt8* data) {
        payload.insert(payload.end(), data, data + u.size);
        take(u);
    };

    // The range ends with the unit composed at its end (an exact sample time, compared in
    // ticks): an aggregated packet closes with it, so that the units after it are not sent. A
    // range to the track's end runs to its last unit in decoding order instead: with B-VOPs the
    // last composed one is followed by those composed before it.
    const auto endsRange = [this](const unit& u) {
        return m_rangeEnd < m_endTime &&
               zelMediaTime(static_cast<zelInt64>(u.compositionTime), m_timeScale) == m_rangeEnd;
    };
    bool ended = false;
    bool rangeEnded = false;

    // A unit held back last time opens the packet, unless the stream was
    // repositioned since.
    if (m_mode != modeUnits && m_hasPending && !m_restart) {
        // Its bytes were kept when it was read: they open the payload as they are.
        payload = std::move(m_pendingBytes);
        m_pendingBytes = {};
        take(m_pending);
        rangeEnded = endsRange(m_pending);
    }
    m_hasPending = false;

    while (!rangeEnded) {
        const zelUInt8* data = nullptr;
        unit u;
        zelUInt64 decodingTime = 0;
        zelUInt32 flags = 0;
        const int status = m_reader->readNextAU(data, u.size, decodingTime, u.compositionTime,
                                                u.duration, flags);
        if (status != zel::mediaSvc::readOk) {
            // The end of the track, or a read error taken as one; a source that broke off
            // says so in the end's BYE.
            ended = true;
            if (status != zel::mediaSvc::readEndOfStream)
                m_sourceFailure = m_reader->sourceFailure();
            break;
        }
        if (m_mode == modeUnits) {
            single = data;
            take(u);
            rangeEnded = endsRange(u);
            // The track's last unit ends the stream with it, as a read at the end would.
            ended = m_reader->atEnd();
            break;
        }
        if (!units.empty() &&
            (durations + u.duration > aggregation ||
             payload.size() + auHeader + u.size + headers.size() + (auHeader ? 2 : 0) >
                 maxPayload)) {
            m_pending = u;
            m_pendingBytes.assign(data, data + u.size);
            m_hasPending = true;
            break;
        }
        append(u, data);
        if (endsRange(u)) {
            rangeEnded = true;
            break;
        }
    }

    std::vector<packet> packets;
    if (!units.empty()) {
        // A play that starts the stream or moves it (a seek, a play from the start) sends its
        // lead at once, as the stream's first play does.
        const bool startsPlay = m_firstPacket || m_restart;
        // Sending again after its end (a play from the start), the stream is no longer there.
        m_endReached = false;
        const zelUInt32 increment = nextIncrement(units.front().compositionTime, now);
        bool built = true;
        // The unit's bytes: in the reader's buffer, or gathered.
        const zelUInt8* const body = single ? single : payload.data();
        const std::size_t size = single ? units.front().size : payload.size();
        // Packets are built with room for the interleaved prefix when it is written.
        const std::size_t prefixRoom = interleaved ? interleavedPrefix : 0;
        // A unit of several packets for the one destination, a connection, is built as the
        // run of bytes the connection carries: one block the socket thread writes and frees
        // at once. Freed packet by packet on a socket thread, the blocks took their
        // allocator's lock from under this thread 50 times for every picture of 70 KB.
        zelInt16 joinedChannel = -1;
        if (!m_manyDestinations && interleaved)
            if (const destination* const record = firstDestination(); record && record->interleaved)
                joinedChannel = record->transport.interleavedFirst;
        std::size_t packetCount = 0;
        const bool oversize = units.size() == 1 &&
                              units.front().size + headers.size() + (auHeader ? 2 : 0) > maxPayload;
        if (m_mode == modeUnits || oversize) {
            // One unit over as many packets as it needs, one time stamp, the
            // marker on the last. With AU headers each fragment carries one
            // header with the whole unit's size.
            const std::size_t room = maxPayload - (auHeader ? 2 + auHeader : 0);
            const std::size_t count = (size + room - 1) / room;
            std::vector<zelUInt8> front;
            if (auHeader) {
                front.push_back(0);
                front.push_back(static_cast<zelUInt8>(auHeader * 8));
                front.insert(front.end(), headers.begin(), headers.end());
            }
            if (joinedChannel >= 0) {
                built = buildJoined(increment, joinedChannel, front.data(), front.size(), body,
                                    size, room, packets);
                bytes += static_cast<zelUInt32>(count * front.size() + size);
                packetCount = count;
            }
            for (std::size_t i = 0; i < count && built && joinedChannel < 0; ++i) {
                const std::size_t offset = i * room;
                const std::size_t length = std::min(room, size - offset);
                built = buildPacket(i == 0 ? increment : 0, i + 1 == count, prefixRoom,
                                    front.data(), front.size(), body + offset, length, packets);
                bytes += static_cast<zelUInt32>(front.size() + length);
                ++packetCount;
            }
        } else {
            std::vector<zelUInt8> front;
            if (auHeader) {
                const std::size_t bits = headers.size() * 8;
                front.push_back(static_cast<zelUInt8>(bits >> 8));
                front.push_back(static_cast<zelUInt8>(bits));
                front.insert(front.end(), headers.begin(), headers.end());
            }
            built = buildPacket(increment, true, prefixRoom, front.data(), front.size(), body,
                                size, packets);
            bytes += static_cast<zelUInt32>(front.size() + size);
            packetCount = 1;
        }
        m_lastUnitDuration = units.back().duration;
        m_restart = false;
        if (!built || !sendToDestinations(packets, now, false)) {
            bytes = 0;
            stopAt(now);
            return 0;
        }
        m_packetsSent += static_cast<zelUInt32>(packetCount);
        m_payloadBytesSent += size;
        m_unitsSent += static_cast<zelUInt32>(units.size());
        if (startsPlay) {
            m_firstPacket = false;
            // The stream's clock starts the lead earlier: what falls within it goes out at once.
            m_nextDue =
                addMicroseconds(now, -static_cast<zelInt64>(m_services.startLeadMs) * 1000);
        }
        std::vector<packet> none;
        sendToDestinations(none, now, true);
    }

    // The pace of what was sent, exactly in microseconds.
    const zelInt64 pace = zelMediaTime(static_cast<zelInt64>(pacedDurations), m_timeScale)
                              .microseconds();
    if ((ended || rangeEnded) && !units.empty()) {
        // The BYE waits until the last packet's units have played out: a receiver that reads
        // its RTCP socket apart from its RTP socket would otherwise hear of the end first and
        // leave the last packets unread.
        m_endPending = ended ? endOfTrack : endOfRange;
        m_position = static_cast<zelInt64>(units.back().compositionTime);
        m_nextDue = addMicroseconds(m_nextDue, pace);
        due = m_nextDue;
        sendAllSent(now);
        return 1;
    }
    if (ended) {
        endStream(now, true);
        return 0;
    }

    m_position = static_cast<zelInt64>(units.back().compositionTime);
    if (!rangeEnded) {
        m_nextDue = addMicroseconds(m_nextDue, pace);
        due = m_nextDue;
        return 1;
    }
    endStream(now, false);
    return 0;
}

void zelRTPSession::endStream(zelTimeValue now, bool atTrackEnd) {
    m_endPending = endNone;
    // The receiver hears that nothing more comes. At the end of the file the stream rewinds
    // and waits for the next PLAY.
    sendEndBye(now);
    stopAt(now);
    if (atTrackEnd)
        rewind();
    tellEndOfStream();
}

void zelRTPSession::sendAllSent(zelTimeValue now) {
    if (m_context < 0)
        return;
    std::vector<zelUInt8> report;
    if (m_library->appReport(m_context, zelRTCPAllSentName, zelRTCPAllSentSubtype, report) != 0 ||
        report.empty())
        return;
    std::vector<packet> note;
    note.push_back(packet::copyOf(report, true));
    if (note.front().block)
        sendToDestinations(note, now, false);
}

void zelRTPSession::sendEndBye(zelTimeValue now) {
    const std::string failure = std::move(m_sourceFailure);
    m_sourceFailure.clear();
    if (m_firstPacket || m_context < 0)
        return;
    const std::string reason =
        failure.empty() ? std::string("End of stream") : zelRTCPSourceFailedReason(failure);
    std::vector<zelUInt8> report;
    if (m_library->byeReport(m_context, reason, report) != 0 || report.empty())
        return;
    std::vector<packet> bye;
    bye.push_back(packet::copyOf(report, true));
    if (bye.front().block)
        sendToDestinations(bye, now, false);
}
