#pragma once

#include "server/mediaSvc/accessUnit.h"
#include "server/mediaSvc/trackReader.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class zelM4FFDecoderConfigDescriptor;

namespace zel::mediaSvc {

class uplink;

// The producer's side of a live reader: the source's reader thread puts units
// and marks the end of the stream.
class trackReaderLiveInterface {
public:
    virtual ~trackReaderLiveInterface() = default;
    // The queue or the pool takes the unit; the caller's pointer becomes null.
    virtual void putAccessUnit(accessUnitPtr& unit) = 0;
    virtual accessUnitPool* getPool() = 0;
    virtual void endOfStream() = 0;
};

// The units between a live source's thread and the one consumer of its
// stream, bounded by time: at most four seconds of queued durations. An
// entry is a unit or the end-of-stream mark.
class trackReaderQueue {
public:
    enum class kind { none = 0, unit = 1, end = 2 };

    struct entry {
        kind type = kind::none;
        accessUnitPtr unit;
    };

    // The lock callers hold around the operations below.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_lock); }

    void append(entry item, std::unique_lock<std::mutex>& held);
    // The first entry, waiting up to waitMs (-1 without limit) for one; kind
    // none when the wait ran out.
    entry take(std::unique_lock<std::mutex>& held, int waitMs);
    // True once an entry is queued, waiting up to waitMs for one; takes nothing.
    bool waitReady(std::unique_lock<std::mutex>& held, int waitMs);

    std::size_t count() const { return m_entries.size(); }
    zelUInt32 queuedBytes() const { return m_bytes; }
    zelUInt32 queuedDuration() const { return m_duration; }

private:
    std::mutex m_lock;
    std::condition_variable m_signal;
    std::deque<entry> m_entries;
    zelUInt32 m_bytes = 0;
    zelUInt32 m_duration = 0;
};

// A live stream's track reader: the consumer takes the units the source put,
// waiting while the source is silent, and each unit handed out goes back to
// the pool at the next call. Its track is the stream's ES id.
class trackReaderImplLive : public trackReader, public trackReaderLiveInterface {
public:
    // Seconds of media the queue holds before it drops new units.
    static constexpr zelUInt32 queueSeconds = 4;

    // Takes the pool (may be null: units are then neither queued nor kept).
    trackReaderImplLive(uplink* owner, zelUInt32 esId, std::unique_ptr<accessUnitPool> pool);
    ~trackReaderImplLive() override;

    void putAccessUnit(accessUnitPtr& unit) override;
    accessUnitPool* getPool() override { return m_pool.get(); }
    void endOfStream() override;
    // True once an entry waits to be read, waiting up to waitMs for one: a
    // consumer that must stay responsive waits in slices and readNextAU then
    // returns at once.
    bool waitForEntry(int waitMs);

    int readNextAU(const zelUInt8*& data, zelUInt32& size, zelUInt64& decodingTime,
                   zelUInt64& compositionTime, zelUInt32& duration, zelUInt32& flags) override;
    // Unknown: all bits set.
    zelUInt64 duration() override { return ~zelUInt64(0); }
    zelUInt32 timeScale() override;
    int findSampleTime(zelUInt64 time, int mode, zelUInt64& found) override;
    int seek(zelUInt64 time, zelUInt32& sample, zelUInt64& reached) override;
    zelM4FFDecoderConfigDescriptor* decoderConfigAt(zelUInt64 time) override;
    zelUInt32 maxSampleSize() override { return m_maxSampleSize; }
    void setMaxSampleSize(zelUInt32 bytes) { m_maxSampleSize = bytes; }

    // What the queue holds now (for the source's checks and the tests).
    std::size_t queuedEntries();
    zelUInt32 queuedDuration();

private:
    void giveBack(accessUnitPtr& unit);

    std::unique_ptr<accessUnitPool> m_pool;
    trackReaderQueue m_queue;
    zelUInt32 m_timeScale = 0;
    zelUInt32 m_maxSampleSize = 0;
    std::unique_ptr<zelM4FFDecoderConfigDescriptor> m_config;
    accessUnitPtr m_current; // handed out by the last readNextAU
};

} // namespace zel::mediaSvc
