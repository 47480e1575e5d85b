/*
 * Counts the units and bytes of one channel and derives rates from them. countDecoded and
 * countComposed keep the time span since their first unit; computeRates divides the totals by
 * those spans, and statByIndex hands out the stored results. A rate is therefore only as fresh as
 * the last computeRates call.
 */
#include "client2/systems/zelChannelStats.h"

#include <cstring>

namespace {

// Clearing first and copying at most 31 of the 32 bytes keeps the last byte zero, so a longer name
// is cut but still terminated.
void copyName(char (&target)[zelChannelStats::nameSize], const char* text) {
    std::memset(target, 0, sizeof target);
    std::strncpy(target, text, sizeof target - 1);
}

} // namespace

zelChannelStats::zelChannelStats() { reset(); }

// The switch order fixes the public ids, as id is index + 1: the default case is index 7, id 8.
// kind tells the reader whether count or rate was filled in; an index out of range returns the
// untouched Value with kind none.
zelStatistics::Value zelChannelStats::statByIndex(zelInt32 index) const {
    Value value;
    if (index < 0 || index >= statCount())
        return value;
    value.id = index + 1;
    switch (index) {
    case 0: value.kind = counter; value.count = m_ids[0]; break;
    case 1: value.kind = counter; value.count = m_ids[1]; break;
    case 2: value.kind = rate; value.rate = m_decodedBitRate.load(); break;
    case 3: value.kind = rate; value.rate = m_decodedUnitRate.load(); break;
    case 4: value.kind = counter; value.count = m_unitsSkipped.load(); break;
    case 5: value.kind = rate; value.rate = m_composedBitRate.load(); break;
    case 6: value.kind = rate; value.rate = m_composedUnitRate.load(); break;
    default: value.kind = counter; value.count = m_unitsUnseen.load(); break;
    }
    return value;
}

// Id 0 turns into index -1 and is caught by the range check there.
zelStatistics::Value zelChannelStats::statById(zelInt32 id) const { return statByIndex(id - 1); }

void zelChannelStats::setEsId(zelUInt16 esId) {
    m_ids[0] = 0;
    m_ids[1] = esId;
}

void zelChannelStats::setObjectType(zelUInt32 objectTypeIndication) {
    struct Kind {
        zelUInt32 objectType;
        const char* name;
        zelInt32 code;
    };
    static const Kind kinds[] = {
        {1, "BIFS", kindScene},   {2, "BIFS", kindScene}, {32, "VISUAL", kindVisual},
        {64, "AUDIO", kindAudio}, {108, "JPEG", kindImage}, {109, "PNG", kindImage},
    };
    for (const Kind& kind : kinds) {
        if (kind.objectType == objectTypeIndication) {
            copyName(m_kindName, kind.name);
            m_kindCode = kind.code;
            return;
        }
    }
    copyName(m_kindName, "UNKNOWN");
}

void zelChannelStats::setDecoderName(const char* name) {
    if (name != nullptr)
        copyName(m_decoderName, name);
}

void zelChannelStats::reset() {
    m_bytesDecoded = 0;
    m_unitsDecoded = 0;
    m_unitsSkipped = 0;
    m_unitsComposed = 0;
    m_unitsUnseen = 0;
    m_bytesComposed = 0;
    m_unitsOversize = 0;
    // -1 is what the counting methods compare against, so the next unit after a reset starts a new
    // span.
    m_firstDecodeTime = -1;
    m_firstCompositionTime = -1;
    m_decodeSpan = 0;
    m_compositionSpan = 0;
    m_decodedBitRate = 0.0f;
    m_decodedUnitRate = 0.0f;
    m_composedBitRate = 0.0f;
    m_composedUnitRate = 0.0f;
}

// Spans are in milliseconds. For 50000 bytes in 10 units over 2000 ms, perSecond is 0.5, which
// gives 200000 bits and 5 units per second. A span of 0 skips the division and leaves the rates as
// they were.
void zelChannelStats::computeRates() {
    const zelInt64 decodeSpan = m_decodeSpan.load();
    if (decodeSpan != 0) {
        const double perSecond = 1000.0 / static_cast<double>(decodeSpan);
        m_decodedBitRate = static_cast<float>(perSecond * static_cast<double>(m_bytesDecoded) * 8.0);
        m_decodedUnitRate = static_cast<float>(perSecond * static_cast<double>(m_unitsDecoded));
    }
    const zelInt64 compositionSpan = m_compositionSpan.load();
    if (compositionSpan != 0) {
        const double perSecond = 1000.0 / static_cast<double>(compositionSpan);
        m_composedBitRate =
            static_cast<float>(perSecond * static_cast<double>(m_bytesComposed) * 8.0);
        m_composedUnitRate = static_cast<float>(perSecond * static_cast<double>(m_unitsComposed));
    }
}

void zelChannelStats::countDecoded(zelUInt64 bytes, zelInt64 now) {
    zelInt64 first = -1;
    // The exchange succeeds only while the start is still -1, so just one thread can set it. On
    // failure it loads the stored start into first, which the span below needs. Leaving the first
    // unit out matches units to intervals: units at 1000, 1040 and 1080 count as 2 over 80 ms, or
    // 25 per second.
    if (m_firstDecodeTime.compare_exchange_strong(first, now))
        return;
    m_decodeSpan = now - first;
    m_unitsDecoded.fetch_add(1);
    m_bytesDecoded.fetch_add(bytes);
}

// Works like countDecoded but with its own start time, so the decode and composition spans run
// independently.
void zelChannelStats::countComposed(zelUInt64 bytes, zelInt64 now) {
    zelInt64 first = -1;
    if (m_firstCompositionTime.compare_exchange_strong(first, now))
        return;
    m_compositionSpan = now - first;
    m_unitsComposed.fetch_add(1);
    m_bytesComposed.fetch_add(bytes);
}

void zelChannelStats::setSpans(zelInt64 decodeSpan, zelInt64 compositionSpan) {
    m_decodeSpan = decodeSpan;
    m_compositionSpan = compositionSpan;
}

// Overwrites the totals that computeRates reads, without touching the first times or the counts of
// lost units.
void zelChannelStats::setCounts(zelUInt64 bytesDecoded, zelUInt64 unitsDecoded,
                                zelUInt64 bytesComposed, zelUInt64 unitsComposed) {
    m_bytesDecoded = bytesDecoded;
    m_unitsDecoded = unitsDecoded;
    m_bytesComposed = bytesComposed;
    m_unitsComposed = unitsComposed;
}
