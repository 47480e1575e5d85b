#include "client2/systems/zelSLDecoder.h"

#include "client2/systems/zelChannelStats.h"
#include "runtime/zelResults.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

// Times past this (about 146 million years in ms) are nonsense from a hostile stream; keeping
// below it leaves room for the sums and differences of engine times.
constexpr zelInt64 maxMs = zelInt64{1} << 62;
// Wrap counters stop here, which keeps (value + k * 2^64) * 2000 inside 128 bits.
constexpr zelUInt64 maxWraps = zelUInt64{1} << 40;

zelInt64 stampMs(zelUInt64 value, zelUInt32 resolution, zelUInt32 length, zelUInt64 wraps) {
    using wide = unsigned __int128;
    const wide ticks = static_cast<wide>(value) + (static_cast<wide>(wraps) << length);
    // Rounded half up: floor(ticks * 1000 / resolution + 0.5).
    const wide ms = (ticks * 2000u + resolution) / (static_cast<wide>(resolution) * 2u);
    return ms > static_cast<wide>(maxMs) ? maxMs : static_cast<zelInt64>(ms);
}

zelInt64 distance(zelInt64 a, zelInt64 b) { return a > b ? a - b : b - a; }

zelInt64 clampMs(zelInt64 value) {
    return value > maxMs ? maxMs : (value < -maxMs ? -maxMs : value);
}

} // namespace

zelSLDecoder::zelSLDecoder(zelChannelStats* stats) : m_stats(stats) {}

zelSLDecoder::~zelSLDecoder() = default;

void zelSLDecoder::reset(const zelSLConfig& config) {
    m_config = config;
    {
        std::lock_guard<std::mutex> guard(m_clockMutex);
        m_clock = ClockState{};
    }
    m_ocrWraps = 0;
    m_dtsWraps = 0;
    m_ctsWraps = 0;
    m_previousEnd = false;
    m_lastSequenceNumber = -1;
    m_unit.reset();
    m_declaredLength = 0;
    m_firstCompositionTime = -1;
    m_mediaTimeResetPending.store(false);
}

void zelSLDecoder::setOcr(bool usesOtherClock, zelUInt16 ocrEsId) {
    m_usesOtherClock = usesOtherClock;
    m_ocrEsId = usesOtherClock ? ocrEsId : 0;
}

zelSLDecoder::ClockState zelSLDecoder::clockState() const {
    std::lock_guard<std::mutex> guard(m_clockMutex);
    return m_clock;
}

zelInt64 zelSLDecoder::clockNow(zelInt64 now) const {
    std::lock_guard<std::mutex> guard(m_clockMutex);
    if (!m_clock.running)
        return 0;
    return clampMs(m_clock.current + (now - m_clock.lastUpdate));
}

zelInt64 zelSLDecoder::unwrapMs(zelUInt64 value, zelUInt32 resolution, zelUInt32 length,
                                zelUInt64& wrapCounter, zelInt64 reference) {
    if (resolution == 0 || length == 0 || length > 64)
        return 0;
    zelUInt64 best = wrapCounter < maxWraps ? wrapCounter : maxWraps;
    const zelInt64 base = stampMs(value, resolution, length, best);
    if (reference > base) {
        // The counter nearest the reference, found by division rather than by stepping, so
        // that a short stamp at a fine resolution cannot make the search long.
        const long double step = std::ldexp(1000.0L, static_cast<int>(length)) / resolution;
        long double steps = std::floor(static_cast<long double>(reference - base) / step + 0.5L);
        if (steps > static_cast<long double>(maxWraps - best))
            steps = static_cast<long double>(maxWraps - best);
        const zelUInt64 guess = best + static_cast<zelUInt64>(steps);
        zelInt64 bestDistance = distance(base, reference);
        for (zelUInt64 k = guess > best + 1 ? guess - 1 : best + 1; k <= guess + 1 && k <= maxWraps;
             ++k) {
            const zelInt64 d = distance(stampMs(value, resolution, length, k), reference);
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
    }
    wrapCounter = best;
    return stampMs(value, resolution, length, best);
}

bool zelSLDecoder::adoptReferenceClock() {
    if (!m_usesOtherClock)
        return false;
    // The chain of references ends at a running clock, at a stream with its own clock, or where
    // it comes back on itself; every step visits a new stream, so it is as long as the number
    // of streams at most.
    std::vector<const zelSLDecoder*> visited{this};
    const zelSLDecoder* current = m_clockReference.load();
    while (current != nullptr) {
        for (const zelSLDecoder* seen : visited) {
            if (seen == current)
                return false;
        }
        visited.push_back(current);
        const ClockState state = current->clockState();
        if (state.running) {
            std::lock_guard<std::mutex> guard(m_clockMutex);
            m_clock.running = true;
            m_clock.provisional = state.provisional;
            m_clock.systemStart = state.systemStart;
            m_clock.origin = state.origin;
            m_clock.current = state.current;
            m_clock.lastUpdate = state.lastUpdate;
            return true;
        }
        if (!current->usesOtherClock())
            return false;
        current = current->clockReference();
    }
    return false;
}

void zelSLDecoder::updateClock(const zelSLPacketHeader& header, zelInt64 now) {
    if (!m_config.hasOcr())
        return;
    const bool needsClock = !m_clock.running || m_clock.provisional;
    bool adopted = false;
    if (needsClock && m_usesOtherClock)
        adopted = adoptReferenceClock() && !m_clock.provisional;
    std::lock_guard<std::mutex> guard(m_clockMutex);
    if (needsClock && !adopted) {
        // A first clock reference starts the clock. A stream on another stream's clock keeps
        // asking for that one: its own stays provisional meanwhile.
        m_ocrWraps = 0;
        const zelInt64 ms =
            stampMs(header.objectClockReference, m_config.ocrResolution, m_config.ocrLength, 0);
        m_clock.running = true;
        m_clock.provisional = m_usesOtherClock;
        m_clock.systemStart = now;
        m_clock.origin = ms;
        m_clock.current = ms;
    } else {
        const zelInt64 running = clampMs(m_clock.current + (now - m_clock.lastUpdate));
        m_clock.current = unwrapMs(header.objectClockReference, m_config.ocrResolution,
                                   m_config.ocrLength, m_ocrWraps, running);
    }
    m_clock.lastUpdate = now;
}

void zelSLDecoder::startUnit(const zelSLPacketHeader& header, zelInt64 now) {
    m_unit.reset(new (std::nothrow) zelAccessUnit);
    m_declaredLength = m_config.auLength > 0 ? header.accessUnitLength : 0;
    if (!m_unit)
        return;
    zelAccessUnit& unit = *m_unit;
    unit.randomAccessPoint = header.randomAccessPointFlag;

    const bool hasDts = m_config.hasTimeStamps() && header.decodingTimeStampFlag;
    const bool hasCts = m_config.hasTimeStamps() && header.compositionTimeStampFlag;
    if (!hasDts && !hasCts) {
        // A unit without time stamps is due when it arrives.
        unit.decodingTime = now;
        unit.compositionTime = now;
    } else {
        if ((!m_clock.running || m_clock.provisional) && m_usesOtherClock)
            adoptReferenceClock();
        const zelUInt32 resolution = m_config.timeStampResolution;
        const zelUInt32 length = m_config.timeStampLength;
        std::lock_guard<std::mutex> guard(m_clockMutex);
        const bool fromStamps = !m_clock.running || (m_clock.provisional && !m_usesOtherClock &&
                                                     !m_config.hasOcr());
        if (!m_clock.running) {
            // No clock yet: this unit starts one provisionally, due at once.
            const zelUInt64 first = hasDts ? header.decodingTimeStamp : header.compositionTimeStamp;
            zelUInt64& wraps = hasDts ? m_dtsWraps : m_ctsWraps;
            const zelInt64 ms = stampMs(first, resolution, length, wraps);
            m_clock.running = true;
            m_clock.provisional = true;
            m_clock.systemStart = now;
            m_clock.origin = ms;
            m_clock.current = ms;
            m_clock.lastUpdate = now;
        }
        const zelInt64 running = clampMs(m_clock.current + (now - m_clock.lastUpdate));
        zelInt64 dtsMs = 0;
        zelInt64 ctsMs = 0;
        if (hasDts)
            dtsMs = unwrapMs(header.decodingTimeStamp, resolution, length, m_dtsWraps, running);
        if (hasCts)
            ctsMs = unwrapMs(header.compositionTimeStamp, resolution, length, m_ctsWraps, running);
        if (!hasDts)
            dtsMs = ctsMs;
        if (!hasCts)
            ctsMs = dtsMs;
        const zelInt64 offset = m_clock.systemStart - m_clock.origin;
        unit.decodingTime = clampMs(dtsMs + offset);
        unit.compositionTime = clampMs(ctsMs + offset);
        unit.rawDecodingTime = hasDts ? header.decodingTimeStamp : header.compositionTimeStamp;
        unit.rawCompositionTime = hasCts ? header.compositionTimeStamp : header.decodingTimeStamp;
        if (fromStamps) {
            // Without a clock reference the stamps are the best reading of the stream's clock.
            m_clock.current = dtsMs;
            m_clock.lastUpdate = now;
        }
    }
    if (m_firstCompositionTime < 0)
        m_firstCompositionTime = unit.compositionTime;
    unit.mediaTime = static_cast<double>(unit.compositionTime - m_firstCompositionTime) * 0.001;
}

void zelSLDecoder::dropOversizeUnit() {
    m_unit.reset();
    if (m_stats)
        m_stats->countOversize();
}

void zelSLDecoder::appendPayload(const zelUInt8* bytes, zelUInt32 count) {
    if (!m_unit || count == 0)
        return;
    // A declared length is kept to: a payload that would pass it is left out.
    if (m_declaredLength > 0 && m_unit->used + static_cast<zelUInt64>(count) > m_declaredLength)
        return;
    const int result = m_unit->append(bytes, count, m_unitLimit);
    if (result == 1)
        dropOversizeUnit();
    else if (result != 0)
        m_unit.reset();
}

int zelSLDecoder::decodePacket(const zelUInt8* data, zelUInt32 size, zelInt64 now,
                               std::unique_ptr<zelAccessUnit>& complete) {
    complete.reset();
    if (m_mediaTimeResetPending.exchange(false))
        m_firstCompositionTime = -1;

    zelSLPacketHeader header;
    if (zelReadSLPacketHeader(m_config, m_reader, data, size, m_previousEnd, header) != 0)
        return 1;
    if (header.shortHeader) {
        // Idle and padding-only packets carry no unit data and leave reassembly as it was.
        return 0;
    }
    if (m_config.packetSeqNumLength > 0)
        m_lastSequenceNumber =
            static_cast<zelInt64>(header.packetSequenceNumber & 0x7fffffffffffffffull);

    // Without end flags a unit ends only where the next one starts; without either flag every
    // packet is a whole unit.
    const bool start = header.accessUnitStartFlag;
    bool end = true;
    if (m_config.useAccessUnitEndFlag)
        end = header.accessUnitEndFlag;
    else if (m_config.useAccessUnitStartFlag)
        end = false;
    m_previousEnd = end;

    if (header.ocrFlag)
        updateClock(header, now);

    const zelUInt8* payload = data + header.headerBytes;
    const zelUInt32 payloadSize = size - header.headerBytes;
    if (start) {
        if (!end) {
            // The unit under construction ends where the next begins.
            complete = std::move(m_unit);
        } else {
            m_unit.reset();
        }
        startUnit(header, now);
        appendPayload(payload, payloadSize);
        if (end)
            complete = std::move(m_unit);
    } else {
        appendPayload(payload, payloadSize);
        if (end)
            complete = std::move(m_unit);
    }
    return 0;
}

void zelSLDecoder::shiftClock(zelInt64 delta) {
    {
        std::lock_guard<std::mutex> guard(m_clockMutex);
        if (m_clock.running) {
            m_clock.systemStart = clampMs(m_clock.systemStart + delta);
            m_clock.lastUpdate = clampMs(m_clock.lastUpdate + delta);
        }
    }
    if (m_unit) {
        m_unit->decodingTime = clampMs(m_unit->decodingTime + delta);
        m_unit->compositionTime = clampMs(m_unit->compositionTime + delta);
    }
}
