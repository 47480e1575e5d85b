#pragma once

#include "runtime/zelTypes.h"

#include <atomic>

// A record of statistics that the session's statistics view lists: a fixed number of values,
// each reachable by its id (1 to statCount) or by its index.
class zelStatistics {
public:
    // How a value is to be read.
    enum ValueKind : zelInt32 { counter = 0, rate = 1, none = 2 };

    // A copy of the value: the counters move on other threads while the view reads them.
    struct Value {
        zelInt32 id = 9;
        ValueKind kind = none;
        zelUInt64 count = 0; // counters
        float rate = 0.0f;   // rates
    };

    virtual ~zelStatistics() = default;
    virtual zelInt32 statCount() const = 0;
    virtual Value statById(zelInt32 id) const = 0;
    virtual Value statByIndex(zelInt32 index) const = 0;
};

// One channel's statistics: what kind of stream it is, its decoder, counts of decoded, skipped,
// composed and unseen units and the rates derived from them.
//
// The decode stage kinds and composers count on their workers while the session reads the
// record for its view, so the counters are single atomic words; a reader may see a rate that
// lags its counters by one update.
class zelChannelStats : public zelStatistics {
public:
    // Kind codes.
    enum Kind : zelInt32 { kindOther = 0, kindScene = 1, kindVisual = 2, kindAudio = 3, kindImage = 4 };
    static constexpr int nameSize = 32;

    zelChannelStats();

    zelInt32 statCount() const override { return 8; }
    Value statById(zelInt32 id) const override;
    Value statByIndex(zelInt32 index) const override;

    void setEsId(zelUInt16 esId);
    zelUInt16 esId() const { return static_cast<zelUInt16>(m_ids[1]); }
    // The kind name and code of an objectTypeIndication: 1 or 2 "BIFS", 32 "VISUAL", 64
    // "AUDIO", 108 "JPEG", 109 "PNG"; any other "UNKNOWN" and the code stays as it was.
    void setObjectType(zelUInt32 objectTypeIndication);
    const char* kindName() const { return m_kindName; }
    zelInt32 kindCode() const { return m_kindCode; }
    // Keeps at most nameSize - 1 characters; null changes nothing.
    void setDecoderName(const char* name);
    const char* decoderName() const { return m_decoderName; }

    void setActive(bool active) { m_active.store(active); }
    bool isActive() const { return m_active.load(); }
    void setPlaying(bool playing) { m_playing.store(playing); }
    bool isPlaying() const { return m_playing.load(); }

    // Counters, spans and rates to 0, first times to -1.
    void reset();
    // The rates from the counters and spans; a span of 0 leaves its rates at 0.
    void computeRates();

    // One decoded unit of bytes at engine time now: the first only marks the start.
    void countDecoded(zelUInt64 bytes, zelInt64 now);
    // One composed (shown) unit.
    void countComposed(zelUInt64 bytes, zelInt64 now);
    void countSkipped() {
        m_unitsSkipped.fetch_add(1);
        m_runSkipped.fetch_add(1);
    }
    void countUnseen() {
        m_unitsUnseen.fetch_add(1);
        m_runUnseen.fetch_add(1);
    }
    // A unit the sync layer dropped because it grew past what its stream may use.
    void countOversize() {
        m_unitsOversize.fetch_add(1);
        m_runOversize.fetch_add(1);
    }
    // The same three counts since the channel was made: reset() leaves them, so a play's end,
    // a stop or a seek does not hide what was lost before it.
    zelUInt64 skippedInRun() const { return m_runSkipped.load(); }
    zelUInt64 unseenInRun() const { return m_runUnseen.load(); }
    zelUInt64 oversizeInRun() const { return m_runOversize.load(); }

    zelUInt64 bytesDecoded() const { return m_bytesDecoded.load(); }
    zelUInt64 unitsDecoded() const { return m_unitsDecoded.load(); }
    zelUInt64 unitsSkipped() const { return m_unitsSkipped.load(); }
    zelUInt64 unitsComposed() const { return m_unitsComposed.load(); }
    zelUInt64 unitsUnseen() const { return m_unitsUnseen.load(); }
    zelUInt64 bytesComposed() const { return m_bytesComposed.load(); }
    zelUInt64 unitsOversize() const { return m_unitsOversize.load(); }
    zelInt64 decodeSpan() const { return m_decodeSpan.load(); }
    zelInt64 compositionSpan() const { return m_compositionSpan.load(); }
    float decodedBitRate() const { return m_decodedBitRate.load(); }
    float decodedUnitRate() const { return m_decodedUnitRate.load(); }
    float composedBitRate() const { return m_composedBitRate.load(); }
    float composedUnitRate() const { return m_composedUnitRate.load(); }

    // For tests and the view: spans set directly.
    void setSpans(zelInt64 decodeSpan, zelInt64 compositionSpan);
    void setCounts(zelUInt64 bytesDecoded, zelUInt64 unitsDecoded, zelUInt64 bytesComposed,
                   zelUInt64 unitsComposed);

private:
    zelUInt32 m_ids[2] = {0, 0};
    char m_kindName[nameSize] = {};
    std::atomic<zelUInt64> m_bytesDecoded{0};
    std::atomic<zelUInt64> m_unitsDecoded{0};
    std::atomic<zelUInt64> m_unitsSkipped{0};
    std::atomic<zelUInt64> m_unitsComposed{0};
    std::atomic<zelUInt64> m_unitsUnseen{0};
    std::atomic<zelUInt64> m_bytesComposed{0};
    std::atomic<zelUInt64> m_unitsOversize{0};
    std::atomic<zelUInt64> m_runSkipped{0};
    std::atomic<zelUInt64> m_runUnseen{0};
    std::atomic<zelUInt64> m_runOversize{0};
    std::atomic<zelInt64> m_firstDecodeTime{-1};
    std::atomic<zelInt64> m_firstCompositionTime{-1};
    std::atomic<zelInt64> m_decodeSpan{0};
    std::atomic<zelInt64> m_compositionSpan{0};
    std::atomic<float> m_decodedBitRate{0.0f};
    std::atomic<float> m_decodedUnitRate{0.0f};
    std::atomic<float> m_composedBitRate{0.0f};
    std::atomic<float> m_composedUnitRate{0.0f};
    zelInt32 m_kindCode = kindOther;
    char m_decoderName[nameSize] = {};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_playing{false};
};
