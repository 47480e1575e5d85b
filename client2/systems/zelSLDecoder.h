#pragma once

#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelSLConfig.h"
#include "client2/systems/zelSLPacketHeader.h"
#include "runtime/zelBitParser.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <memory>
#include <mutex>

class zelChannelStats;

// Turns one stream's SL packets into access units with times on the engine clock.
//
// The stream clock maps the stream's time line onto the engine's: S0 is the engine time at
// which the clock started and O the stream time (ms) it started at, so that stream time t is
// due at S0 + (t - O). The clock starts at the first object clock reference, or is copied from
// the stream whose clock this one uses (clock reference). A stream that has neither yet starts
// it provisionally at the first time stamp it sees (so that unit is due at once); a real clock
// replaces a provisional one when it comes.
//
// Time stamps and clock references of any width the configuration allows (up to 64 bits) wrap
// onto a counter chosen nearest the running clock, so they keep increasing across a wrap.
//
// Units grow as their payloads arrive and never past the unit limit (the decoder buffer size
// of the stream, else maxUnitBytes): a unit that would pass it is dropped whole, counted in the
// statistics, and the packets up to the next unit start are discarded.
//
// decodePacket and shiftClock run on the delivery's thread that feeds the stream; clockState
// may be read from other streams' threads and is guarded by its own lock.
class zelSLDecoder {
public:
    static constexpr zelUInt32 maxUnitBytes = 8u << 20;

    struct ClockState {
        bool running = false;
        bool provisional = false;
        zelInt64 systemStart = 0; // S0: engine ms
        zelInt64 origin = 0;      // O: stream ms
        zelInt64 current = 0;     // C: stream ms at lastUpdate
        zelInt64 lastUpdate = 0;  // L: engine ms
    };

    explicit zelSLDecoder(zelChannelStats* stats = nullptr);
    ~zelSLDecoder();
    zelSLDecoder(const zelSLDecoder&) = delete;
    zelSLDecoder& operator=(const zelSLDecoder&) = delete;

    // Clears the clock, the wrap counters and the times, discards the unit under construction
    // and takes the new configuration.
    void reset(const zelSLConfig& config);
    void setUnitLimit(zelUInt32 bytes) { m_unitLimit = bytes > 0 ? bytes : maxUnitBytes; }
    // usesOtherClock: the stream's times run on the clock of the stream whose decoder is
    // reference (which may itself use another: the chain is followed to a running clock).
    void setOcr(bool usesOtherClock, zelUInt16 ocrEsId);
    void setClockReference(zelSLDecoder* reference) { m_clockReference.store(reference); }
    zelSLDecoder* clockReference() const { return m_clockReference.load(); }

    // One packet at engine time now. A unit completed by it is handed back in complete (null
    // otherwise). 0; 1 when the packet's header does not fit in it (the packet is dropped).
    int decodePacket(const zelUInt8* data, zelUInt32 size, zelInt64 now,
                     std::unique_ptr<zelAccessUnit>& complete);
    // Moves the stream's time line and the unit under construction by delta ms (the length of
    // a pause: the stream's clock stood still meanwhile).
    void shiftClock(zelInt64 delta);
    // The next packet starts the media time afresh. May be called from any thread.
    void requestMediaTimeReset() { m_mediaTimeResetPending.store(true); }

    ClockState clockState() const;
    // The stream clock's value (stream ms) at engine time now; 0 while it is not running.
    zelInt64 clockNow(zelInt64 now) const;
    zelInt64 lastPacketSequenceNumber() const { return m_lastSequenceNumber; }
    const zelSLConfig& config() const { return m_config; }
    bool usesOtherClock() const { return m_usesOtherClock; }
    zelUInt16 ocrEsId() const { return m_ocrEsId; }

    // Stream ms of a stamp of the given width and resolution, with the wrap counter (updated)
    // chosen as the smallest one at or above its stored value whose result lies nearest
    // reference. Exact: (value + k * 2^length) * 1000 / resolution rounded half up.
    static zelInt64 unwrapMs(zelUInt64 value, zelUInt32 resolution, zelUInt32 length,
                             zelUInt64& wrapCounter, zelInt64 reference);

private:
    void updateClock(const zelSLPacketHeader& header, zelInt64 now);
    bool adoptReferenceClock();
    void startUnit(const zelSLPacketHeader& header, zelInt64 now);
    void appendPayload(const zelUInt8* bytes, zelUInt32 count);
    void dropOversizeUnit();

    zelSLConfig m_config;
    zelChannelStats* m_stats;
    zelBitParser m_reader;
    zelUInt32 m_unitLimit = maxUnitBytes;

    bool m_usesOtherClock = false;
    zelUInt16 m_ocrEsId = 0;
    std::atomic<zelSLDecoder*> m_clockReference{nullptr};

    mutable std::mutex m_clockMutex;
    ClockState m_clock;
    zelUInt64 m_ocrWraps = 0;
    zelUInt64 m_dtsWraps = 0;
    zelUInt64 m_ctsWraps = 0;

    bool m_previousEnd = false;
    zelInt64 m_lastSequenceNumber = -1;
    std::unique_ptr<zelAccessUnit> m_unit;
    zelUInt64 m_declaredLength = 0; // accessUnitLength of the unit under construction, 0 if none

    std::atomic<bool> m_mediaTimeResetPending{false};
    zelInt64 m_firstCompositionTime = -1;
};
