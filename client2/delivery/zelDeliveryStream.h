#pragma once

#include "runtime/zelMediaTime.h"
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"
#include "runtime/zelTypes.h"

#include <memory>
#include <mutex>
#include <string>

// The times the delivery gives with one unit, on the stream's own play-out time line.
struct zelDeliveryTimeRecord {
    // A unit whose play is not known: it counts toward whatever play its sink is in.
    static constexpr zelUInt32 anyPlay = 0xFFFFFFFFu;

    zelUInt32 reserved0 = 0;
    zelUInt32 reserved1 = 0;
    zelInt64 decodingTime = 0;    // milliseconds
    zelInt64 compositionTime = 0; // milliseconds; equal to the decoding time for RTP streams
    double npt = 0.0;             // normal play time, seconds
    // The normal play time with its time base (the RTP clock's ticks), when the delivery knows
    // it so; unknown otherwise, and npt says it.
    zelMediaTime media;
    zelUInt32 flags = 0;          // 0: the record carries times; bit 0 marks an SL packet
    zelUInt32 reserved2 = 0;
    // The normal play time at which the play the unit belongs to starts (-1: not known); a
    // unit before it came for the units that need it, not to be presented.
    double playStart = -1.0;
    // The sink's play (zelSlInputSession::currentPlay) when the unit's first packet came in:
    // a unit that is handed over after its sink has moved on to another play (a stop or a seek
    // confirmed while the delivery still held the unit) belongs to the play before and is not
    // the new play's. anyPlay when the delivery does not say.
    zelUInt32 play = anyPlay;
};

// Error flags handed with a unit.
enum : zelUInt32 {
    deliveryUnitIncomplete = 0x1, // the unit is incomplete
    deliveryDataLost = 0x2,       // data was lost before it
};

// Where a delivery stream hands its units: the stream's sync layer implements it.
class zelSlInputSession {
public:
    // Takes the buffer (allocated 3 bytes larger than size). 0, or 1 when no unit could be made.
    virtual int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                         const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) = 0;
    // Which play the sink is in now: a number that changes each time the sink lets go of what
    // it held for a play (a stop, a seek). A delivery that keeps units a while reads it as each
    // unit comes in and hands it back with the unit (zelDeliveryTimeRecord::play). Any thread.
    virtual zelUInt32 currentPlay() const { return zelDeliveryTimeRecord::anyPlay; }
    // The stream's source failed while it was sent (its server could not read on), so that it
    // ends early; `cause` follows the source's location in words. Any delivery thread.
    virtual void sourceFailed(const std::string& cause) { (void)cause; }

protected:
    virtual ~zelSlInputSession() = default;
};

// The slot between a delivery stream and its sink. The stream and the channel that sets the sink
// each hold it, so either may go first: the channel clears the sink through it even after the
// stream is gone, and a unit being handed over keeps the sink until the call returns, so clearing
// the sink also waits out a delivery in progress.
class zelDeliverySinkLink : public zelRefCounted {
public:
    void setSink(zelSlInputSession* sink) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_sink = sink;
    }
    zelSlInputSession* getSink() const {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_sink;
    }
    // The sink's currentPlay, or anyPlay when there is no sink.
    zelUInt32 currentPlay() const {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_sink == nullptr ? zelDeliveryTimeRecord::anyPlay : m_sink->currentPlay();
    }
    // The sink's sourceFailed, when there is a sink.
    void sourceFailed(const std::string& cause) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_sink != nullptr)
            m_sink->sourceFailed(cause);
    }
    // The sink's onPacket, or 1 when there is no sink.
    int deliver(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_sink == nullptr)
            return 1;
        return m_sink->onPacket(std::move(buffer), size, time, errorFlags);
    }

private:
    mutable std::mutex m_mutex;
    zelSlInputSession* m_sink = nullptr;
};

// One elementary stream as the delivery gives it: a source of units for a sink the client
// session sets after a channel add. The stream does not own its sink; the sink may be set on
// one thread while the delivery hands units over on another.
class zelDeliveryStream {
public:
    zelDeliveryStream() : m_link(zelMakeRef<zelDeliverySinkLink>()) {}
    virtual ~zelDeliveryStream() { m_link->setSink(nullptr); }
    zelDeliveryStream(const zelDeliveryStream&) = delete;
    zelDeliveryStream& operator=(const zelDeliveryStream&) = delete;

    virtual void setSink(zelSlInputSession* sink) { m_link->setSink(sink); }
    zelSlInputSession* getSink() const { return m_link->getSink(); }
    // Hands one unit to the sink; 1 when there is none.
    int deliver(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) {
        return m_link->deliver(std::move(buffer), size, time, errorFlags);
    }
    // Tells the sink that the stream's source failed (see zelSlInputSession::sourceFailed).
    void sourceFailed(const std::string& cause) { m_link->sourceFailed(cause); }
    // The sink's play now (see zelSlInputSession::currentPlay).
    zelUInt32 currentPlay() const { return m_link->currentPlay(); }
    // What a sink's owner keeps to clear the sink whenever it goes, whether or not the stream
    // still exists.
    const zelRef<zelDeliverySinkLink>& sinkLink() const { return m_link; }

private:
    const zelRef<zelDeliverySinkLink> m_link;
};
