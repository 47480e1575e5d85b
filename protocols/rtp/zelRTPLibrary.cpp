/*
 * Keeps the RTP and RTCP state of numbered contexts and turns it into packet headers, compound
 * reports and the times at which reports are due. A context is created, given its scheduler by
 * setUser and then opened; without a scheduler, open queues nothing. open queues the first report
 * event, and execute builds the report for that event and queues the next, so reporting runs as a
 * chain of single events. Between reports, buildHeader and receive update the counters and flags
 * that the next report and interval draw on. Contexts are looked up and changed under the hooks'
 * lock, while the scheduler is called after its release.
 */
#include "protocols/rtp/zelRTPLibrary.h"

#include "protocols/rtp/zelRTCPInterval.h"
#include "protocols/rtp/zelRTPPacket.h"

#include <cmath>

namespace {

// Bytes of the IP and UDP headers that 6.3.1 counts with every packet.
constexpr double lowerHeaders = 28;
constexpr double rtcpShare = 0.05;

double toSeconds(zelTimeValue t) {
    return t.seconds + t.microseconds / 1e6;
}

zelTimeValue fromSeconds(double s) {
    zelTimeValue t;
    t.seconds = static_cast<zelInt32>(std::floor(s));
    // Rounding a fraction such as 0.9999999 gives 1000000 microseconds, which is why normalize
    // follows.
    t.microseconds = static_cast<zelInt32>(std::llround((s - std::floor(s)) * 1e6));
    t.normalize();
    return t;
}

// The 64-bit NTP form of a time of day.
void toNtp(zelTimeValue t, zelUInt32& seconds, zelUInt32& fraction) {
    seconds = static_cast<zelUInt32>(t.seconds);
    // Scales microseconds to units of 1/2^32 s: 500000 becomes 0x80000000. The value is widened
    // first, as the shift would not fit in 32 bits.
    fraction = static_cast<zelUInt32>((static_cast<zelUInt64>(t.microseconds) << 32) / 1000000u);
}

// The head of a compound packet sent once a stream has ended (its BYE, its "all sent" note): an
// empty receiver report, not a sender report, as a sender whose stream has ended has no current
// RTP time to map to the wall clock, and a stale mapping would shift a receiver's timing of the
// streams synchronised to this one; then the source's CNAME.
void addEndedSenderHead(zelRTCPWriter& writer, zelUInt32 ssrc, const std::string& cname) {
    writer.addReceiverReport(ssrc, {});
    writer.addSourceDescription(ssrc, cname);
}

// Holds the hooks' lock for a scope, so each early return releases it. Hooks that are not set mean
// no locking.
class scopedLock {
public:
    scopedLock(const std::function<void()>& lock, const std::function<void()>& unlock)
        : m_unlock(unlock) {
        if (lock)
            lock();
    }
    ~scopedLock() {
        if (m_unlock)
            m_unlock();
    }

private:
    // A reference, not a copy: the hook must outlive the guard, as the library's own member does.
    const std::function<void()>& m_unlock;
};

} // namespace

// What is known of one remote SSRC. Its statistics are seeded with the sequence number of the
// first RTP packet received from it.
struct zelRTPLibrary::source {
    explicit source(zelUInt16 sequence) : stats(sequence) {}
    zelRTPSourceStats stats;
    bool heardSinceReport = false;
    bool sentSinceReport = false;
    zelUInt32 lastSR = 0; // middle 32 bits of the NTP time of its last SR
    zelTimeValue lastSRArrival;
    bool haveSR = false;
};

// One local participant: its own stream's numbering and counts, its report timing and the remote
// sources it hears.
struct zelRTPLibrary::context {
    // Copied into each event and compared when the event runs; a mismatch marks the event as out
    // of date.
    zelUInt32 generation = 0;
    zelRTPSchedule* user = nullptr;
    bool opened = false;
    zelUInt32 ssrc = 0;
    zelUInt16 sequence = 0;
    zelUInt32 timestamp = 0;
    std::map<zelUInt8, zelUInt32> rates;
    // Clock rate used to turn elapsed wall time into RTP ticks in sender reports.
    zelUInt32 lastRate = 0;
    zelUInt32 sessionKbps = 64;
    std::string cname = "kemro@localhost";
    // Sender statistics.
    zelUInt32 packetsSent = 0;
    zelUInt32 octetsSent = 0;
    bool sentSinceReport = false;
    // Together with sentSinceReport this remembers sending across two report intervals, so a short
    // pause does not at once turn the sender into a receiver.
    bool sentBeforeLastReport = false;
    bool haveSent = false;
    zelTimeValue lastSendTime;
    // Report timing (A.7).
    bool initial = true;
    double averageRtcpSize = 0;
    std::map<zelUInt32, std::unique_ptr<source>> sources;
};

zelRTPLibrary::zelRTPLibrary(zelRTPHooks hooks) : m_hooks(std::move(hooks)) {}

zelRTPLibrary::~zelRTPLibrary() = default;

// Call with the lock held, and do not use the pointer after releasing it: destroy frees the
// context.
zelRTPLibrary::context* zelRTPLibrary::find(int id) {
    const auto it = m_contexts.find(id);
    return it == m_contexts.end() ? nullptr : it->second.get();
}

int zelRTPLibrary::create(int& id) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    auto c = std::make_unique<context>();
    c->ssrc = m_hooks.random32();
    c->sequence = static_cast<zelUInt16>(m_hooks.random32());
    c->timestamp = m_hooks.random32();
    // Numbers are not reused while the library lives, so a stale event never
    // reaches a new context.
    id = m_nextContext++;
    c->generation = static_cast<zelUInt32>(id);
    // The first report's size estimate: an SR and a CNAME (6.3.2).
    c->averageRtcpSize = 28 + 24 + 12 + c->cname.size() + lowerHeaders;
    m_contexts[id] = std::move(c);
    return 0;
}

int zelRTPLibrary::setUser(int id, zelRTPSchedule* user) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    c->user = user;
    return 0;
}

// Counts the context itself as a member, and as a sender if it sent in the last two intervals.
// Without a uniform hook the draw is 0.5, which makes the random factor exactly 1.
double zelRTPLibrary::nextInterval(context& c) {
    zelRTCPIntervalInput input;
    input.members = 1 + static_cast<int>(c.sources.size());
    int senders = c.sentSinceReport || c.sentBeforeLastReport ? 1 : 0;
    for (const auto& entry : c.sources)
        if (entry.second->sentSinceReport)
            ++senders;
    input.senders = senders;
    input.weSent = c.sentSinceReport || c.sentBeforeLastReport;
    // The default 64 kbit/s gives 64000 / 8 * 0.05 = 400 octets per second.
    input.rtcpBandwidth = c.sessionKbps * 1000.0 / 8 * rtcpShare;
    input.averageRtcpSize = c.averageRtcpSize;
    input.initial = c.initial;
    return zelRTCPInterval(input, m_hooks.uniform ? m_hooks.uniform() : 0.5);
}

// Runs without the lock, so a scheduler that calls back into the library does not meet a lock
// already held. It works on values copied under the lock; the user object must still exist at this
// point.
void zelRTPLibrary::scheduleOutside(zelRTPSchedule* user, int id, zelUInt32 generation,
                                    zelTimeValue at) {
    if (!user)
        return;
    auto event = std::make_unique<zelRTPEvent>();
    event->type = zelRTPEvent::kind::report;
    event->context = id;
    event->generation = generation;
    // A refused event goes with the unique_ptr.
    user->schedule(id, event, at);
}

int zelRTPLibrary::open(int id) {
    zelRTPSchedule* user = nullptr;
    zelUInt32 generation = 0;
    zelTimeValue at;
    {
        scopedLock guard(m_hooks.lock, m_hooks.unlock);
        context* c = find(id);
        if (!c)
            return -1;
        // Opening twice succeeds but queues nothing, which keeps a second chain of reports from
        // starting.
        if (c->opened)
            return 0;
        c->opened = true;
        c->initial = true;
        user = c->user;
        generation = c->generation;
        at = fromSeconds(toSeconds(m_hooks.timeOfDay()) + nextInterval(*c));
    }
    scheduleOutside(user, id, generation, at);
    return 0;
}

// Not a pure read: it takes each reported source's fraction lost and clears its flags, so a second
// call reports only what has arrived since. The caller holds the lock.
void zelRTPLibrary::buildReport(context& c, zelTimeValue now, zelRTCPWriter& writer) {
    std::vector<zelRTCPReportBlock> blocks;
    for (auto& entry : c.sources) {
        source& s = *entry.second;
        if (!s.heardSinceReport || !s.stats.isValid())
            continue;
        zelRTCPReportBlock b;
        b.ssrc = entry.first;
        b.fractionLost = s.stats.takeFractionLost();
        b.cumulativeLost = s.stats.cumulativeLost();
        b.extendedHighestSequence = s.stats.extendedHighest();
        b.jitter = s.stats.jitter();
        if (s.haveSR) {
            b.lastSR = s.lastSR;
            const double delay = toSeconds(now) - toSeconds(s.lastSRArrival);
            // The delay is in units of 1/65536 s, so 1.5 s becomes 98304. A clock that stepped
            // back gives 0 instead of a huge value.
            b.delaySinceLastSR = delay > 0 ? static_cast<zelUInt32>(delay * 65536) : 0;
        }
        blocks.push_back(b);
        s.heardSinceReport = false;
        s.sentSinceReport = false;
    }
    const bool weSent = c.sentSinceReport || c.sentBeforeLastReport;
    if (weSent && c.haveSent) {
        zelRTCPSenderInfo info;
        toNtp(now, info.ntpSeconds, info.ntpFraction);
        // The RTP time that corresponds to `now` on the stream's clock.
        const double since = toSeconds(now) - toSeconds(c.lastSendTime);
        // Extends the last packet's timestamp by the time since it was sent: 0.2 s at 90000 Hz
        // adds 18000 ticks. The sum wraps modulo 2^32 as RTP timestamps do.
        info.rtpTimestamp = c.timestamp + static_cast<zelUInt32>(std::llround(since * c.lastRate));
        info.packetCount = c.packetsSent;
        info.octetCount = c.octetsSent;
        writer.addSenderReport(c.ssrc, info, blocks);
    } else {
        writer.addReceiverReport(c.ssrc, blocks);
    }
    writer.addSourceDescription(c.ssrc, c.cname);
}

// The BYE is built only for an open context and before it is marked closed. The context stays
// until destroy and can be opened again. Raising the generation strands queued events: for context
// 3 it goes from 3 to 65539, and execute then refuses an event that carries 3.
int zelRTPLibrary::close(int id, const std::string& reason, std::vector<zelUInt8>* bye) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    if (bye && c->opened) {
        zelRTCPWriter writer;
        buildReport(*c, m_hooks.timeOfDay(), writer);
        writer.addBye({c->ssrc}, reason);
        *bye = writer.take();
    }
    c->opened = false;
    // Events already handed out end here.
    c->generation += 0x10000;
    return 0;
}

// Unlike close, this leaves the context open and its statistics and generation untouched, so
// queued report events stay valid.
int zelRTPLibrary::byeReport(int id, const std::string& reason, std::vector<zelUInt8>& bye) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c || !c->opened)
        return -1;
    zelRTCPWriter writer;
    addEndedSenderHead(writer, c->ssrc, c->cname);
    writer.addBye({c->ssrc}, reason);
    bye = writer.take();
    return 0;
}

int zelRTPLibrary::appReport(int id, const std::string& name, zelUInt8 subtype,
                             std::vector<zelUInt8>& report) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c || !c->opened)
        return -1;
    zelRTCPWriter writer;
    addEndedSenderHead(writer, c->ssrc, c->cname);
    writer.addApp(subtype, c->ssrc, name);
    report = writer.take();
    return 0;
}

// Frees the context with its sources. Events still queued for it fail the lookup in execute.
int zelRTPLibrary::destroy(int id) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    return m_contexts.erase(id) ? 0 : -1;
}

int zelRTPLibrary::setStampRate(int id, zelUInt8 payloadType, zelUInt32 clockRate) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    c->rates[payloadType & 0x7f] = clockRate;
    // The first rate set serves until a packet with a registered payload type is sent; buildHeader
    // then switches to that type's rate.
    if (c->lastRate == 0)
        c->lastRate = clockRate;
    return 0;
}

int zelRTPLibrary::setSessionBandwidth(int id, zelUInt32 kbitPerSecond) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    c->sessionKbps = kbitPerSecond;
    return 0;
}

int zelRTPLibrary::setCname(int id, const std::string& cname) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    c->cname = cname;
    return 0;
}

std::size_t zelRTPLibrary::headerLength(int id) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    return find(id) ? zelRTPHeader::fixedLength : 0;
}

// The increment is applied before writing, so it is the step from the previous packet to this one.
// Sequence, timestamp and counts move only after the header is written; a buffer that is refused
// leaves the context as it was.
int zelRTPLibrary::buildHeader(int id, zelUInt32 increment, bool marker, zelUInt8 payloadType,
                               bool padding, std::size_t payloadLength, zelUInt8* buffer,
                               std::size_t capacity, std::size_t& length) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    zelRTPHeader header;
    header.padding = padding;
    header.marker = marker;
    header.payloadType = payloadType;
    header.sequence = c->sequence;
    header.timestamp = c->timestamp + increment;
    header.ssrc = c->ssrc;
    const std::size_t written = zelRTPWriteHeader(header, buffer, capacity);
    if (written == 0)
        return -1;
    c->timestamp = header.timestamp;
    ++c->sequence;
    ++c->packetsSent;
    // Payload octets only; the header is not counted.
    c->octetsSent += static_cast<zelUInt32>(payloadLength);
    c->sentSinceReport = true;
    c->haveSent = true;
    c->lastSendTime = m_hooks.timeOfDay();
    const auto rate = c->rates.find(payloadType & 0x7f);
    if (rate != c->rates.end())
        c->lastRate = rate->second;
    length = written;
    return 0;
}

// Gives the number the next packet will carry, whereas getTimestamp gives the one last used, or
// the random start before the first packet.
int zelRTPLibrary::getSequence(int id, zelUInt16& sequence) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    sequence = c->sequence;
    return 0;
}

int zelRTPLibrary::getTimestamp(int id, zelUInt32& timestamp) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    timestamp = c->timestamp;
    return 0;
}

int zelRTPLibrary::getSsrc(int id, zelUInt32& ssrc) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    ssrc = c->ssrc;
    return 0;
}

int zelRTPLibrary::receive(int id, const zelUInt8* data, std::size_t size, bool isRtcp) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return -1;
    const zelTimeValue now = m_hooks.timeOfDay();
    if (!isRtcp) {
        zelRTPHeader header;
        // Packets with our own SSRC are refused, so the context never lists itself as a source.
        if (!zelRTPParseHeader(data, size, header) || header.ssrc == c->ssrc)
            return -1;
        auto it = c->sources.find(header.ssrc);
        if (it == c->sources.end()) {
            // The limit stops new sources only; those already known go on being counted.
            if (c->sources.size() >= maxSources)
                return -1;
            it = c->sources.emplace(header.ssrc, std::make_unique<source>(header.sequence)).first;
        }
        source& s = *it->second;
        // A packet the statistics do not accept is no error to the caller, but it leaves the flags
        // and the jitter alone.
        if (!s.stats.update(header.sequence))
            return 0;
        s.heardSinceReport = true;
        s.sentSinceReport = true;
        const auto rate = c->rates.find(header.payloadType);
        if (rate != c->rates.end() && rate->second > 0) {
            // Arrival on the source's clock; only differences matter, so the
            // wrap of the product is harmless.
            const double ticks = toSeconds(now) * rate->second;
            s.stats.updateJitter(
                static_cast<zelUInt32>(static_cast<zelUInt64>(std::llround(ticks))),
                header.timestamp);
        }
        return 0;
    }
    std::vector<zelRTCPPacketInfo> packets;
    if (!zelRTCPParseCompound(data, size, packets))
        return -1;
    // A running average that gives the new packet a weight of 1/16: from 100, a 232-byte packet
    // leads to 260 / 16 + 93.75 = 110.
    c->averageRtcpSize = (size + lowerHeaders) / 16 + c->averageRtcpSize * 15 / 16;
    for (const zelRTCPPacketInfo& packet : packets) {
        if (packet.type == zelRTCPTypeBYE) {
            // The statistics go with the source; if the same SSRC sends RTP again, it starts
            // afresh.
            for (zelUInt32 ssrc : packet.byeSources)
                c->sources.erase(ssrc);
            continue;
        }
        if (packet.type != zelRTCPTypeSR)
            continue;
        // Sources are created by RTP packets only, so a sender report from an unknown SSRC is
        // dropped.
        const auto it = c->sources.find(packet.ssrc);
        if (it == c->sources.end())
            continue;
        // Seconds 0x12345678 and fraction 0x9abcdef0 give 0x56789abc, which goes back to the
        // sender in our report blocks.
        it->second->lastSR = packet.sender.ntpSeconds << 16 | packet.sender.ntpFraction >> 16;
        it->second->lastSRArrival = now;
        it->second->haveSR = true;
    }
    return 0;
}

// Takes ownership of the event and frees it on return; the next report gets a new event. The
// result is -1 for a null event, an unknown or closed context, or an outdated generation.
int zelRTPLibrary::execute(std::unique_ptr<zelRTPEvent> event, std::vector<zelUInt8>* output) {
    if (!event)
        return -1;
    zelRTPSchedule* user = nullptr;
    zelUInt32 generation = 0;
    zelTimeValue at;
    const int id = event->context;
    {
        scopedLock guard(m_hooks.lock, m_hooks.unlock);
        context* c = find(id);
        if (!c || c->generation != event->generation || !c->opened)
            return -1;
        if (!output)
            return 0; // run without output: nothing built, nothing rescheduled
        const zelTimeValue now = m_hooks.timeOfDay();
        zelRTCPWriter writer;
        buildReport(*c, now, writer);
        if (event->type == zelRTPEvent::kind::bye)
            writer.addBye({c->ssrc}, std::string());
        *output = writer.take();
        c->averageRtcpSize = (output->size() + lowerHeaders) / 16 + c->averageRtcpSize * 15 / 16;
        c->initial = false;
        // The flags shift before nextInterval runs, so a context that sent during the interval
        // just ended still counts as a sender for the next one.
        c->sentBeforeLastReport = c->sentSinceReport;
        c->sentSinceReport = false;
        // A BYE ends the chain: no further report is queued.
        if (event->type == zelRTPEvent::kind::bye)
            return 0;
        user = c->user;
        generation = c->generation;
        at = fromSeconds(toSeconds(now) + nextInterval(*c));
    }
    scheduleOutside(user, id, generation, at);
    return 0;
}

// Copies the statistics out under the lock, so the caller's copy does not change with later
// packets. On false, stats is left untouched.
bool zelRTPLibrary::sourceStats(int id, zelUInt32 ssrc, zelRTPSourceStats& stats) {
    scopedLock guard(m_hooks.lock, m_hooks.unlock);
    context* c = find(id);
    if (!c)
        return false;
    const auto it = c->sources.find(ssrc);
    if (it == c->sources.end())
        return false;
    stats = it->second->stats;
    return true;
}
