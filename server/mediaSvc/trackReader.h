#pragma once

#include "runtime/zelRefCounted.h"
#include "runtime/zelTypes.h"

#include <string>

class zelM4FFDecoderConfigDescriptor;

namespace zel::mediaSvc {

class uplink;

// Status of trackReader::readNextAU.
enum : int {
    readOk = 0,
    readEndOfStream = 1,
    readNoChunk = 3,
    readError = 5,
    readConversionFailed = 7,
};

// Flags of a handed-out access unit.
enum : zelUInt32 {
    unitSyncPoint = 1,
    unitCompositionDiffers = 2,
};

// One stream's access units in order, with their decoding and composition
// times (ticks of timeScale()), durations and flags. Readers are shared: the
// media manager hands one out and takes it back, and whoever holds a reference
// may read; a reader must not outlive the uplink that made it.
class trackReader : public zelRefCounted {
public:
    // The data stay valid until the next readNextAU or the reader's end; the
    // reader owns them.
    virtual int readNextAU(const zelUInt8*& data, zelUInt32& size, zelUInt64& decodingTime,
                           zelUInt64& compositionTime, zelUInt32& duration, zelUInt32& flags) = 0;
    virtual zelUInt64 duration() = 0;
    virtual zelUInt32 timeScale() = 0;
    // Mode 1 rounds to the sample at or before the time, mode 2 after; 0 when found.
    virtual int findSampleTime(zelUInt64 time, int mode, zelUInt64& found) = 0;
    // The composition time of the unit a play from the time starts with, 0 when found: the
    // last sync point composed at or before the time, so that a decoder has the reference the
    // units after it need (every unit of a stream without sync points is one; a time before
    // the first sync point gives the first unit). A reader that knows no sync points starts at
    // the unit that holds the time.
    virtual int findStartTime(zelUInt64 time, zelUInt64& found) {
        return findSampleTime(time, 1, found);
    }
    // Positions at the unit findStartTime names for the time (reached: its composition time);
    // 0 when positioned.
    virtual int seekToStart(zelUInt64 time, zelUInt64& reached) {
        zelUInt64 found = 0;
        zelUInt32 sample = 0;
        if (findStartTime(time, found) != 0)
            return 1;
        return seek(found, sample, reached);
    }
    // 0 when positioned at the sample the time names.
    virtual int seek(zelUInt64 time, zelUInt32& sample, zelUInt64& reached) = 0;
    // Kept by the reader; null when there is none.
    virtual zelM4FFDecoderConfigDescriptor* decoderConfigAt(zelUInt64 time) = 0;
    virtual zelUInt32 maxSampleSize() = 0;
    // Why the last readNextAU failed when its source broke off (a file whose server stopped
    // sending), in words that follow the source's location; empty when the read did not fail
    // so (the end of the track, a damaged file, a live source's gap).
    virtual std::string sourceFailure() const { return std::string(); }
    // Nothing follows the unit read last: it was the track's last. A reader that cannot tell
    // says false, and its end shows at the next read.
    virtual bool atEnd() const { return false; }
    // Safe from any thread: a read that waits for its source's server (a remote file that
    // stopped sending) ends at once with a read error, and so does every later one; for a
    // reader whose stream is going. Readers that never wait on a server ignore it.
    virtual void cancel() {}
    // The data the last readNextAU handed out are no longer needed: a reader may give back the
    // memory that held them (they are invalid from then on). Streams call it between their
    // reads, which may lie far apart while many streams are held at once.
    virtual void releaseBuffers() {}

    zelUInt32 getTrack() const { return m_track; }
    uplink* getUplink() const { return m_uplink; }

protected:
    trackReader(uplink* owner, zelUInt32 track) : m_uplink(owner), m_track(track) {}

private:
    uplink* const m_uplink;
    const zelUInt32 m_track;
};

} // namespace zel::mediaSvc
