#include "server/mediaSvc/trackReaderImplMp4File.h"

#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "server/mediaSvc/uplinkImplMp4File.h"

#include <algorithm>

namespace zel::mediaSvc {

namespace {

// The bytes a load of samples stops before, past the unit read next.
constexpr zelUInt32 loadLimit = 4096;

} // namespace

trackReaderImplMp4File::trackReaderImplMp4File(uplink* owner, zelUInt32 track)
    : trackReader(owner, track) {
    auto* file = dynamic_cast<uplinkImplMp4File*>(owner);
    if (!file || !file->getMovie())
        return;
    bool ok = false;
    auto reader = std::make_unique<zelM4FFTrackReader>(file->getMovie(), track, ok);
    // An unprepared MP4 reader is not to be read; without one every read is an error.
    if (ok) {
        // A stream sends a unit or a few at a time and gives the buffer back between (see
        // releaseBuffers): a load of more than that would only be held longer.
        reader->setLoadLimit(loadLimit);
        m_reader = std::move(reader);
        m_track = file->getMovie()->getTrackAtom(track);
    }
}

trackReaderImplMp4File::~trackReaderImplMp4File() = default;

int trackReaderImplMp4File::readNextAU(const zelUInt8*& data, zelUInt32& size,
                                       zelUInt64& decodingTime, zelUInt64& compositionTime,
                                       zelUInt32& duration, zelUInt32& flags) {
    if (!m_reader)
        return readError;
    return m_reader->readNextSample(&data, &size, &decodingTime, &compositionTime, &duration,
                                    &flags);
}

zelUInt64 trackReaderImplMp4File::duration() {
    return m_reader ? m_reader->getTrackDuration() : 0;
}

zelUInt32 trackReaderImplMp4File::timeScale() {
    return m_reader ? m_reader->getMediaTimeScale() : 0;
}

int trackReaderImplMp4File::findSampleTime(zelUInt64 time, int mode, zelUInt64& found) {
    if (!m_reader || m_reader->findSampleTime(time, mode == 1 ? 1 : 2, &found) != 0)
        return 1;
    // The MP4 reader finds the sample on the media timeline; its units and seek are on the
    // track's (where an edit list moves the media, an AAC encoder's priming frames for one).
    // The segment the time falls in maps one onto the other.
    if (!m_track)
        return 0;
    for (const zelM4FFEditSegment& segment : m_track->getEditSegments()) {
        if (segment.start + segment.duration < time)
            continue;
        const zelUInt64 media = segment.mediaTime > 0 ? zelUInt64(segment.mediaTime) : 0;
        found = found > media ? segment.start + (found - media) : segment.start;
        break;
    }
    return 0;
}

int trackReaderImplMp4File::findStartTime(zelUInt64 time, zelUInt64& found) {
    zelUInt32 sample = 0;
    return locateStart(time, found, sample) ? 0 : 1;
}

int trackReaderImplMp4File::seekToStart(zelUInt64 time, zelUInt64& reached) {
    zelUInt32 sample = 0;
    if (!locateStart(time, reached, sample))
        return 1;
    return m_reader->seekToSample(reached, sample);
}

bool trackReaderImplMp4File::locateStart(zelUInt64 time, zelUInt64& found,
                                         zelUInt32& sample) const {
    if (!m_reader || !m_track)
        return false;
    const std::vector<zelM4FFEditSegment>& segments = m_track->getEditSegments();
    const zelUInt32 count = m_track->getSampleCount();
    if (segments.empty() || count == 0)
        return false;
    // The time on the track's timeline, in the media of the segment it falls in (the last
    // segment's end for a time past it).
    const zelM4FFEditSegment* segment = &segments.back();
    for (const zelM4FFEditSegment& candidate : segments) {
        if (time < candidate.start + candidate.duration) {
            segment = &candidate;
            break;
        }
    }
    const zelUInt64 mediaStart = segment->mediaTime > 0 ? zelUInt64(segment->mediaTime) : 0;
    const zelUInt64 into = time > segment->start ? time - segment->start : 0;
    const zelInt64 target = static_cast<zelInt64>(mediaStart + std::min(into, segment->duration));

    // One pass in decoding order. A sample decoded long after the time cannot be composed
    // before it (reordering spans a few pictures), so the walk ends there.
    const zelUInt32 scale = m_reader->getMediaTimeScale();
    const zelInt64 horizon = target + 10 * static_cast<zelInt64>(scale != 0 ? scale : 1);
    const zelM4FFSyncSampleAtom* sync = m_track->syncSamples();
    const std::vector<zelUInt32>* syncEntries = sync ? &sync->getEntries() : nullptr;
    std::size_t nextSync = 0;
    zelM4FFSampleLocation at = m_track->positionOfSample(1);
    zelM4FFTimeCursor cursor = at.cursor;
    zelUInt64 dts = at.dts;
    bool haveStart = false;
    zelInt64 first = 0;
    zelInt64 start = 0;
    sample = 1;
    // A sound's frame overlaps the one before it (an AAC frame's first half is completed by
    // the frame before): a play from a time starts a unit earlier, so that the decoder has that
    // frame, and the unit's sound, before the asked time, is not heard.
    const bool preRoll = m_track->getHandlerType() == zelM4FFCode("soun");
    zelInt64 before = 0;
    for (zelUInt32 number = 1; number <= count; ++number) {
        if (static_cast<zelInt64>(dts) > horizon)
            break;
        const zelInt64 composed =
            static_cast<zelInt64>(dts) + m_track->compositionOffset(cursor);
        bool isSync = !syncEntries;
        if (syncEntries) {
            while (nextSync < syncEntries->size() && (*syncEntries)[nextSync] < number)
                ++nextSync;
            isSync = nextSync < syncEntries->size() && (*syncEntries)[nextSync] == number;
        }
        if (number == 1)
            first = composed;
        if (isSync && composed <= target && (!haveStart || composed > start)) {
            // Not before the segment's media: the unit before it is not on the timeline.
            const bool rolled = preRoll && number > 1 && before >= zelInt64(mediaStart);
            start = rolled ? before : composed;
            sample = rolled ? number - 1 : number;
            haveStart = true;
        }
        before = composed;
        dts += m_track->sampleDelta(cursor);
        m_track->advance(cursor);
    }
    if (!haveStart)
        start = first;
    const zelUInt64 media = start > 0 ? static_cast<zelUInt64>(start) : 0;
    found = media > mediaStart ? segment->start + (media - mediaStart) : segment->start;
    return true;
}

int trackReaderImplMp4File::seek(zelUInt64 time, zelUInt32& sample, zelUInt64& reached) {
    if (!m_reader)
        return 1;
    zelInt64 offset = 0;
    return m_reader->seek(time, &sample, &reached, &offset);
}

zelM4FFDecoderConfigDescriptor* trackReaderImplMp4File::decoderConfigAt(zelUInt64 time) {
    return m_reader ? m_reader->getDecoderConfigAt(time) : nullptr;
}

zelUInt32 trackReaderImplMp4File::maxSampleSize() {
    return m_reader ? m_reader->getMaxSampleSize() : 0;
}

std::string trackReaderImplMp4File::sourceFailure() const {
    return m_reader ? m_reader->getReadError() : std::string();
}

void trackReaderImplMp4File::cancel() {
    if (m_reader)
        m_reader->cancel();
}

bool trackReaderImplMp4File::atEnd() const {
    return m_reader && m_reader->isAtEnd();
}

void trackReaderImplMp4File::releaseBuffers() {
    if (m_reader)
        m_reader->releaseSampleBuffer();
}

} // namespace zel::mediaSvc
