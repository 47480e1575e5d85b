#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <memory>

// The times the delivery gives with one unit, on the stream's own play-out time line.
struct zelDeliveryTimeRecord {
    zelUInt32 reserved0 = 0;
    zelUInt32 reserved1 = 0;
    zelInt64 decodingTime = 0;    // milliseconds
    zelInt64 compositionTime = 0; // milliseconds; equal to the decoding time for RTP streams
    double npt = 0.0;             // normal play time, seconds
    zelUInt32 flags = 0;          // 0: the record carries times; bit 0 marks an SL packet
    zelUInt32 reserved2 = 0;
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

protected:
    virtual ~zelSlInputSession() = default;
};

// One elementary stream as the delivery gives it: a source of units for a sink the client
// session sets after a channel add. The stream does not own its sink; the sink may be set on
// one thread while the delivery hands units over on another.
class zelDeliveryStream {
public:
    virtual ~zelDeliveryStream() { m_sink.store(nullptr); }
    virtual void setSink(zelSlInputSession* sink) { m_sink.store(sink); }
    zelSlInputSession* getSink() const { return m_sink.load(); }

private:
    std::atomic<zelSlInputSession*> m_sink{nullptr};
};
