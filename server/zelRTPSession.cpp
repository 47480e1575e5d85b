/*
 * Sets up one media track for sending over RTP and keeps what a PLAY, a pause and the client's
 * RTCP change about it. The constructor takes times and codec settings from the track reader and
 * opens an RTP library context; addDestination then attaches receivers, by UDP sockets or by a
 * channel of the RTSP connection. setRange turns asked seconds into ticks of the track's time
 * scale and moves the reader, and rtpInfo names the sequence number and timestamp a client should
 * expect next. The destination table is shared between threads and guarded by m_lock.
 */
#include "server/zelRTPSession.h"

#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "protocols/rtp/zelRTPPort.h"
#include "protocols/sdp/zelSdpGenerator.h"
#include "protocols/sdp/zelSdpPayloadTypes.h"
#include "server/mediaSvc/mediaManager.h"
#include "server/zelRTPMgrService.h"
#include "server/zelSvrRTPHandler.h"

#include <algorithm>
#include <cmath>

using zel::common::utils::datagramSocket;
using zel::common::utils::inetAddress;

namespace {

// Rounds of the UDP port search before SETUP is refused.
constexpr int portAttempts = 1000;

// These are compared with the stream type stored in the track's decoder configuration, so the
// numbers are fixed by the file format and cannot be reassigned.
enum : zelUInt8 {
    streamObjectDescriptor = 1,
    streamScene = 3,
    streamVisual = 4,
    streamAudio = 5,
    streamIpmp = 7,
    streamInteraction = 10,
};
constexpr zelUInt32 audioObjectCelp = 8;

// A dotted quad and nothing else: destinations are never looked up by name.
bool parseNumericAddress(const std::string& text, zelUInt32& ip) {
    ip = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return false;
        zelUInt32 value = 0;
        std::size_t digits = 0;
        // Up to four digits are read although three are the most allowed: "0001" is then refused
        // by its digit count, where its value of 1 alone would pass.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<zelUInt32>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (value > 255 || digits > 3)
            return false;
        ip = ip << 8 | value;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    return i == text.size();
}

} // namespace

// A constructor cannot return a failure, so ok carries it: it stays false on every early return
// and becomes true only at the very end. A session whose ok is false is only fit to be destroyed.
zelRTPSession::zelRTPSession(const zelMediaServerServices& services, const std::string& url,
                             zelUInt32 trackNumber, zelRef<zel::mediaSvc::trackReader> reader,
                             zelRTPStreamOwner* owner, bool& ok)
    : m_services(services), m_trackNumber(trackNumber), m_url(url), m_reader(std::move(reader)),
      m_owner(owner) {
    ok = false;
    m_startReference = m_services.now();
    if (!m_reader || !m_services.rtpManager)
        return;
    m_library = &m_services.rtpManager->getLibrary();

    m_timeScale = m_reader->timeScale();
    // The time scale is the divisor of every conversion between ticks and seconds, so a track
    // without one is refused.
    if (m_timeScale == 0)
        return;
    const zelUInt64 durationTicks = m_reader->duration();
    m_duration = {static_cast<zelInt64>(durationTicks), m_timeScale};
    zelUInt64 found = 0;
    // Zero stands as the first time unless the reader finds a sample there; a track whose first
    // sample lies later starts at that sample's time.
    m_firstTime = {0, m_timeScale};
    if (m_reader->findSampleTime(0, 1, found) == 0)
        m_firstTime.ticks = static_cast<zelInt64>(found);
    // The end falls back to the track's duration when the reader finds no sample time for it.
    m_endTime = m_reader->findSampleTime(durationTicks, 2, found) == 0
                    ? zelMediaTime(static_cast<zelInt64>(found), m_timeScale)
                    : m_duration;
    m_position = m_firstTime.ticks;
    m_rangeEnd = m_endTime;
    m_clockRate = m_timeScale;

    if (m_library->create(m_context) != 0) {
        // The destructor closes and destroys any context that is not negative, so a failed create
        // must leave -1 here.
        m_context = -1;
        return;
    }
    m_library->setUser(m_context, this);
    // This has to run before the two calls below it: it chooses the payload type and the bandwidth
    // they hand to the library.
    if (!setUpStreamType())
        return;
    m_library->setStampRate(m_context, m_payloadType, m_clockRate);
    m_library->setSessionBandwidth(m_context, m_bandwidth);
    if (m_library->open(m_context) != 0)
        return;
    // The context has no contributing sources: its headers keep this length while it lives.
    m_headerLength = m_library->headerLength(m_context);
    // A header length of zero means the library could not describe the context's packets, and the
    // session is not usable.
    ok = m_headerLength != 0;
}

// The order matters: the library composes the BYE while the context still exists, the BYE is sent
// while the destination's handlers are still open, and only then are destinations dropped, the
// reader given back and the owner told.
zelRTPSession::~zelRTPSession() {
    std::vector<zelUInt8> bye;
    if (m_context >= 0) {
        m_library->close(m_context, "RTP Session terminated", &bye);
        m_library->destroy(m_context);
    }
    {
        zelMutexGuard guard(m_lock);
        bool first = true;
        for (auto it = m_destinations.begin(); it != m_destinations.end();) {
            destination& record = **it;
            // Only the first destination in the table is sent the BYE, and only if the stream has
            // sent a packet before.
            if (first && !bye.empty() && !m_firstPacket) {
                // A receiver that got packets hears that the stream has ended.
                std::vector<packet> packets;
                packets.push_back(packet::copyOf(bye, true));
                if (packets.front().block)
                    send(record, packets, true);
            }
            first = false;
            dropDestination(record);
            it = m_destinations.erase(it);
        }
    }
    // With a media manager the reader goes back to it; without one it is simply let go by the
    // reset below.
    if (m_reader && m_services.mediaManager)
        m_services.mediaManager->releaseTrackReader(std::move(m_reader));
    m_reader.reset();
    if (m_owner)
        m_owner->streamGone(m_address);
}

void zelRTPSession::cancelReads() {
    if (m_reader)
        m_reader->cancel();
}

void zelRTPSession::usePayloadType(zelInt32 type) {
    // An RTP header has seven bits for the payload type, hence 0 to 127. Other numbers, and the
    // type already in use, change nothing.
    if (type < 0 || type > 127 || type == m_payloadType)
        return;
    m_payloadType = static_cast<zelUInt8>(type);
    // The library is given the clock rate together with a payload type, so a new type needs the
    // rate stated again.
    if (m_context >= 0)
        m_library->setStampRate(m_context, m_payloadType, m_clockRate);
}

// Picks the payload type, the bandwidth and, for audio, the layout of the access unit headers from
// the track's first decoder configuration. False makes the constructor leave ok false.
bool zelRTPSession::setUpStreamType() {
    zelM4FFDecoderConfigDescriptor* config = m_reader->decoderConfigAt(0);
    if (!config)
        return false;
    // Streams that set no figure of their own below are taken to need 1 kbit/s when the file
    // states no bitrate.
    zelUInt32 defaultKbps = 1;
    switch (config->getStreamType()) {
    case streamObjectDescriptor:
        m_streamName = "OD Stream";
        m_payloadType = zel::payloadType::objectDescriptor;
        break;
    case streamScene:
        m_streamName = "BIFS Stream";
        m_payloadType = zel::payloadType::scene;
        break;
    case streamVisual:
        switch (config->getObjectTypeIndication()) {
        case 0x20:
            m_streamName = "Video Stream";
            m_payloadType = zel::payloadType::mpeg4Video;
            defaultKbps = 750;
            break;
        case 0x6c:
            m_streamName = "JPEG Stream";
            m_payloadType = zel::payloadType::jpeg;
            defaultKbps = 50;
            break;
        case 0x6d:
            m_streamName = "PNG Stream";
            m_payloadType = zel::payloadType::png;
            defaultKbps = 50;
            break;
        default:
            return false; // no payload format for other visual streams
        }
        break;
    case streamAudio: {
        m_streamName = "Audio Stream";
        m_payloadType = zel::payloadType::audio;
        defaultKbps = 128;
        std::vector<zelUInt8> payload;
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
            payload.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
        const zelSdpDecoderConfig audio = formatDecoderConfig(payload, streamAudio);
        const zelUInt32 largest = m_reader->maxSampleSize();
        // Constant-rate CELP keeps the largest sample's size itself in m_sizeLength, whereas the
        // other modes keep a number of bits there.
        if (audio.objectType == audioObjectCelp && !audio.vbr) {
            m_mode = modeCelpCbr;
            m_sizeLength = largest;
        } else if (audio.objectType == audioObjectCelp || largest <= 63) {
            m_mode = audio.objectType == audioObjectCelp ? modeCelpVbr : modeAacLbr;
            // Six bits can state a size of up to 63 bytes, which is the limit tested above; with
            // two index bits a unit's header fills one byte.
            m_sizeLength = 6;
            m_indexLength = 2;
            m_indexDeltaLength = 2;
        } else {
            m_mode = modeAacHbr;
            // Thirteen bits state sizes up to 8191 bytes, and with three index bits a unit's
            // header fills two bytes.
            m_sizeLength = 13;
            m_indexLength = 3;
            m_indexDeltaLength = 3;
        }
        break;
    }
    case streamIpmp:
        m_streamName = "IPMP Stream";
        m_payloadType = zel::payloadType::ipmp;
        break;
    case streamInteraction:
        m_streamName = "MPEG-4 InputSensor Stream";
        m_payloadType = zel::payloadType::shared;
        break;
    default:
        // Clock reference, OCI, MPEG-7 and MPEG-J streams are described in the
        // SDP but have no packetisation here: their SETUP fails (500).
        return false;
    }
    // The division rounds down, so 96000 bit/s gives 93, and anything below 1024 bit/s gives 0 and
    // takes the default instead.
    const zelUInt32 kbps = config->getAvgBitrate() / 1024;
    m_bandwidth = kbps != 0 ? kbps : defaultKbps;
    return true;
}

int zelRTPSession::schedule(int context, std::unique_ptr<zelRTPEvent>& event, zelTimeValue at) {
    // On a refusal the event stays with the caller, as it is moved from only below this test.
    if (context != m_context || !event)
        return -1;
    // There is room for one event: a new one takes the place of the one held before.
    m_report = std::move(event);
    m_reportDue = at;
    return 0;
}

// Resolves the receiver's two addresses, binds an even and odd port pair and hands both sockets to
// the networking service. Success leaves both handlers in the record; a failure leaves none
// registered.
int zelRTPSession::openUdp(destination& record, const std::string& interfaceText) {
    zelSockMgrService* networking = m_services.networking;
    const bool multicast = record.transport.multicast != 0;
    // A dotted IPv4 address, or the IPv6 address of a client that reached us over IPv6 (its
    // literal only: a destination is never looked up by name).
    inetAddress host;
    zelUInt32 ip = 0;
    const std::string& text = record.transport.destination;
    if (parseNumericAddress(text, ip))
        host.set(0, ip);
    else if (!multicast && text.find(':') != std::string::npos)
        host.set(text.c_str());
    if (!networking || !host.isValid())
        return -1;
    const zelInt32 firstPort =
        multicast ? record.transport.portFirst : record.transport.clientPortFirst;
    zelInt32 secondPort =
        multicast ? record.transport.portSecond : record.transport.clientPortSecond;
    // A client that named one port gets RTCP on the next one up: 5000 implies 5001. A first port
    // of 65535 would imply 65536, which the range test below refuses.
    if (secondPort < 0)
        secondPort = firstPort + 1;
    if (firstPort <= 0 || firstPort > 65535 || secondPort <= 0 || secondPort > 65535)
        return -1;
    inetAddress rtpDestination = host;
    rtpDestination.setPort(static_cast<zelUInt16>(firstPort));
    inetAddress rtcpDestination = host;
    rtcpDestination.setPort(static_cast<zelUInt16>(secondPort));

    zelRTPRandom generator;
    const zelTimeValue now = m_services.now();
    // The track number is mixed in so that two tracks set up at the same microsecond do not try
    // the same ports in the same order.
    generator.seed(static_cast<zelUInt32>(now.seconds) * 1000003u ^
                   static_cast<zelUInt32>(now.microseconds) ^ m_trackNumber);
    std::unique_ptr<datagramSocket> rtp;
    std::unique_ptr<datagramSocket> rtcp;
    zelUInt16 port = 0;
    for (int attempt = 0; attempt < portAttempts; ++attempt) {
        const int r = generator.next() % 32767;
        // Adding the lowest bit makes the port even, as is usual for RTP with RTCP on the odd port
        // above: r = 5 gives 8006 and 8007, r = 6 gives 8006 as well. The highest pair is 40766
        // and 40767.
        port = static_cast<zelUInt16>(r + (r & 1) + 8000);
        rtp = std::make_unique<datagramSocket>();
        rtcp = std::make_unique<datagramSocket>();
        if (rtp->bind(inetAddress(port, m_services.bindAddress.c_str())) == 0 &&
            rtcp->bind(
                inetAddress(static_cast<zelUInt16>(port + 1), m_services.bindAddress.c_str())) == 0)
            break;
        // Both sockets are let go even if the first was bound, since the ports are of use only as
        // a pair. It also leaves rtp null when the attempts run out, which is what the test after
        // the loop looks at.
        rtp.reset();
        rtcp.reset();
    }
    if (!rtp)
        return -1;
    if (multicast) {
        if (record.transport.ttl >= 0)
            rtp->setMulticastTtl(record.transport.ttl);
        if (!interfaceText.empty() && rtp->setMulticastInterface(interfaceText.c_str()) != 0)
            return -1;
    }
    // The server's ports are reported for unicast only; a multicast record keeps the ports it came
    // with.
    if (!multicast) {
        record.transport.serverPortFirst = port;
        record.transport.serverPortSecond = port + 1;
    }
    record.rtpHandler = networking->registerHandler(
        std::make_unique<zelSvrRTPHandler>(m_services.rtpManager, m_address, std::move(rtp),
                                           rtpDestination),
        false);
    record.rtcpHandler = networking->registerHandler(
        std::make_unique<zelSvrRTPHandler>(m_services.rtpManager, m_address, std::move(rtcp),
                                           rtcpDestination),
        false);
    // One handler without the other is no destination, so whichever was registered is closed
    // again.
    if (!record.rtpHandler.isValid() || !record.rtcpHandler.isValid()) {
        if (record.rtpHandler.isValid())
            networking->closeHandler(record.rtpHandler);
        if (record.rtcpHandler.isValid())
            networking->closeHandler(record.rtcpHandler);
        return -1;
    }
    // Events are turned on for the RTCP handler only, and not before both registrations have
    // succeeded.
    networking->setHandlerEvents(record.rtcpHandler, true);
    return 0;
}

// Returns 0 with the new destination's identifier, or -1 when the table is full or no sockets
// could be had. For UDP the chosen server ports are written back into the caller's transport.
int zelRTPSession::addDestination(zelTransportSpec& transport, zelHandlerAddress connection,
                                  zelUInt32& identifier, const std::string& interfaceText) {
    auto record = std::make_shared<destination>();
    record->transport = transport;
    record->connection = connection;
    if (transport.interleavedFirst != -1) {
        record->interleaved = true;
        // An interleaved client that named only its first channel gets the next one for RTCP: 0 is
        // paired with 1.
        if (record->transport.interleavedSecond == -1)
            record->transport.interleavedSecond =
                static_cast<zelInt16>(record->transport.interleavedFirst + 1);
    } else {
        {
            zelMutexGuard guard(m_lock);
            // One destination per session, or a bounded many: no sockets for one more.
            if (m_manyDestinations ? m_destinations.size() >= maxDestinations
                                   : !m_destinations.empty())
                return -1;
        }
        // The port search runs without m_lock, so that a long one does not hold up others who need
        // the destinations.
        if (openUdp(*record, interfaceText) != 0)
            return -1;
        transport.serverPortFirst = record->transport.serverPortFirst;
        transport.serverPortSecond = record->transport.serverPortSecond;
    }
    zelMutexGuard guard(m_lock);
    // The limit is tested again because another destination may have been added while the lock was
    // free; for an interleaved destination this is the first test.
    const bool refused = m_manyDestinations ? m_destinations.size() >= maxDestinations
                                            : !m_destinations.empty();
    const auto inserted = refused
                              ? std::make_pair(m_destinations.end(), m_destinations.invalidHandle)
                              : m_destinations.insert(m_destinations.end(), record);
    if (inserted.second == m_destinations.invalidHandle) {
        // Only the sockets just opened are ours to close; an interleaved
        // channel stays the connection's.
        if (!record->interleaved)
            dropDestination(*record);
        return -1;
    }
    record->identifier = inserted.second;
    identifier = inserted.second;
    noteDestinationsChanged();
    return 0;
}

// Lets go of a destination's channel or sockets but leaves the record in the table, for the caller
// to erase. The callers here hold m_lock.
void zelRTPSession::dropDestination(destination& record) {
    if (record.interleaved) {
        if (m_services.rtspManager)
            m_services.rtspManager->removeInterleavedChannel(record.connection,
                                                             record.transport.interleavedFirst);
        return;
    }
    if (!m_services.networking)
        return;
    // The RTP handler is closed at once, unlike the RTCP handler, which may still have a BYE to
    // send.
    if (record.rtpHandler.isValid())
        m_services.networking->closeHandler(record.rtpHandler);
    if (record.rtcpHandler.isValid()) {
        // The RTCP handler closes itself once a BYE queued for it has gone out.
        zelSockBuffer* last = new zelSockBuffer[1];
        // An empty buffer queued behind the BYE marks the end of what the handler has to send. If
        // the queue refuses it, the handler would never see the mark, so it is closed directly.
        last[0] = {nullptr, 0};
        if (m_services.networking->sendBuffers(record.rtcpHandler, last, 1) != 0)
            m_services.networking->closeHandler(record.rtcpHandler);
    }
    record.rtpHandler = zelHandlerAddress();
    record.rtcpHandler = zelHandlerAddress();
}

void zelRTPSession::removeDestination(zelUInt32 identifier) {
    zelMutexGuard guard(m_lock);
    auto it = m_destinations.find(identifier);
    // An identifier that is no longer in the table is ignored, so a late or repeated removal does
    // no harm.
    if (it == m_destinations.end())
        return;
    dropDestination(**it);
    m_destinations.erase(it);
    noteDestinationsChanged();
}

void zelRTPSession::activateDestination(zelUInt32 identifier) {
    zelMutexGuard guard(m_lock);
    auto it = m_destinations.find(identifier);
    if (it != m_destinations.end())
        (*it)->active = true;
}

void zelRTPSession::deactivateDestination(zelUInt32 identifier) {
    zelMutexGuard guard(m_lock);
    auto it = m_destinations.find(identifier);
    if (it != m_destinations.end())
        (*it)->active = false;
}

// The service calls this when a PLAY finds the stream without a timer, so destinations deactivated
// earlier receive again.
void zelRTPSession::activateAll() {
    zelMutexGuard guard(m_lock);
    for (auto& record : m_destinations)
        record->active = true;
}

std::size_t zelRTPSession::destinationCount() {
    zelMutexGuard guard(m_lock);
    return m_destinations.size();
}

// Works out afresh whether any destination is interleaved. Callers hold m_lock and must call it
// after each insertion or removal, or m_anyInterleaved goes stale.
void zelRTPSession::noteDestinationsChanged() {
    bool interleaved = false;
    for (const auto& record : m_destinations)
        interleaved = interleaved || record->interleaved;
    m_anyInterleaved = interleaved;
}

zelRTPSession::destination* zelRTPSession::firstDestination() {
    zelMutexGuard guard(m_lock);
    return m_destinations.empty() ? nullptr : m_destinations.begin()->get();
}

// A negative time means no start was named and yields the present position. Otherwise the seconds
// become ticks (2.5 s at a time scale of 90000 is 225000) and the reader says where sending has to
// begin for them. False leaves start untouched.
bool zelRTPSession::startFor(double time, zelMediaTime& start) {
    if (time < 0) {
        start = position();
        return true;
    }
    zelUInt64 found = 0;
    if (m_reader->findStartTime(
            static_cast<zelUInt64>(zelMediaTime::fromSeconds(time, m_timeScale).ticks), found) != 0)
        return false;
    start = {static_cast<zelInt64>(found), m_timeScale};
    return true;
}

zelMediaTime zelRTPSession::endFor(double time) {
    const zelMediaTime asked = zelMediaTime::fromSeconds(time, m_timeScale);
    // No named end, or one past the duration, means the end of the track.
    if (time < 0 || asked > m_duration)
        return m_endTime;
    zelUInt64 found = 0;
    if (m_reader->findSampleTime(static_cast<zelUInt64>(asked.ticks), 2, found) != 0)
        return m_duration;
    return {static_cast<zelInt64>(found), m_timeScale};
}

// Answers in seconds where a PLAY from that time would really begin, without moving the stream; -1
// means the reader found no start.
double zelRTPSession::startTimeFor(double time) {
    zelMediaTime start;
    return startFor(time, start) ? start.seconds() : -1.0;
}

double zelRTPSession::endTimeFor(double time) {
    return endFor(time).seconds();
}

// Applies a PLAY's range on the service's thread. The end is always replaced, while the position
// moves only for a named start that the reader can find.
void zelRTPSession::setRange(const zelRTPRange& range) {
    // A PLAY overrides a pause that was asked for but not yet carried out.
    m_stopRequested = false;
    zelMediaTime start;
    const bool found = startFor(range.start, start);
    m_rangeEnd = endFor(range.end);
    // The asked start in ticks, rounded down: a unit that ends anywhere past it is paced, as
    // when seconds were compared.
    m_playFrom = range.start >= 0 && found
                     ? std::max(zelMediaTime::fromSeconds(range.start, m_timeScale,
                                                          zelMediaTime::rounding::down),
                                start)
                     : zelMediaTime();
    // A range that names its start always repositions: the stream may stand just past the
    // sync point the start needs. Without a start the stream resumes where it stands.
    if (range.start >= 0)
        m_heldAtEnd = false;
    // Asked for 10 s with the sync point at 8 s, the position becomes 8 s while m_playFrom is 10
    // s, so the units in between are not held to their pace. What was pending from the old place
    // is discarded, and an end reached or a failure noted there no longer counts.
    if (found && range.start >= 0) {
        m_endReached = false;
        m_position = start.ticks;
        m_restart = true;
        m_hasPending = false;
        m_endPending = endNone;
        m_sourceFailure.clear();
        zelUInt64 reached = 0;
        // The reader is given the asked time, not the start found for it, and makes its own way
        // back to the sync point.
        m_reader->seekToStart(
            static_cast<zelUInt64>(zelMediaTime::fromSeconds(range.start, m_timeScale).ticks),
            reached);
    }
}

void zelRTPSession::requestStop() {
    // A stream that is sending only gets the request noted. One that is idle because it reached
    // its end is marked as held there, so that a PLAY without a start does not set it going again.
    if (!m_idle)
        m_stopRequested = true;
    else if (m_endReached)
        m_heldAtEnd = true;
}

// Starts from the library's present sequence number and timestamp and adds the steps the stream
// will take before the named start is reached. A negative start skips the part that concerns
// repositioning.
void zelRTPSession::rtpInfo(zelUInt16& sequence, zelUInt32& rtpTime, double start) {
    m_library->getSequence(m_context, sequence);
    m_library->getTimestamp(m_context, rtpTime);
    if (start >= 0) {
        // A repositioned stream's first packet steps on by the last unit's duration (see
        // nextIncrement); the start lies after that packet's unit by as much as the units
        // sent before the start take.
        zelMediaTime first;
        const bool found = startFor(start, first);
        if (!m_firstPacket)
            rtpTime += m_lastUnitDuration.load();
        // With a clock rate and time scale of 90000, a start asked at 10 s and a sync point at 8 s
        // add 180000 to the timestamp.
        const zelMediaTime asked = zelMediaTime::fromSeconds(start, m_timeScale);
        if (found && asked > first)
            rtpTime += static_cast<zelUInt32>(
                zelMediaTime(asked.ticks - first.ticks, m_timeScale).ticksIn(m_clockRate));
    }
    // Read once into a local, so the test and the subtraction see the same value; 0 means the
    // stream has no stop time.
    const zelInt64 stopped = m_stopTime.load();
    if (stopped != 0) {
        const zelInt64 jump = standStillTicks((toMicroseconds(m_services.now()) - stopped) / 1000);
        // The jump depends on the clock at this moment, so the value told to the client is kept;
        // working it out again later would give another.
        m_namedJump = jump;
        // The cast and the addition wrap modulo 2^32, as RTP timestamps do.
        rtpTime += static_cast<zelUInt32>(jump);
    }
}

void zelRTPSession::markRtcp(const std::vector<zelUInt8>& packet) {
    // Set before the packet is read, so that even an empty or malformed one counts as a sign of
    // life. The service relies on this when it passes an empty packet for a report that found its
    // queue full.
    m_rtcpReceived = true;
    // The client's receiver reports are read as such; a bad packet changes nothing.
    m_library->receive(m_context, packet.data(), packet.size(), true);
}

// Reading clears the flag, so several packets between two calls give a single true, and the next
// call gives false unless more has arrived.
bool zelRTPSession::takeRtcp() {
    const bool received = m_rtcpReceived;
    m_rtcpReceived = false;
    return received;
}
