#include "server/mediaSvc/trackReaderImplMp4File.h"

#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "server/mediaSvc/uplinkImplMp4File.h"

namespace zel::mediaSvc {

trackReaderImplMp4File::trackReaderImplMp4File(uplink* owner, zelUInt32 track)
    : trackReader(owner, track) {
    auto* file = dynamic_cast<uplinkImplMp4File*>(owner);
    if (!file || !file->getMovie())
        return;
    bool ok = false;
    auto reader = std::make_unique<zelM4FFTrackReader>(file->getMovie(), track, ok);
    // An unprepared MP4 reader is not to be read; without one every read is an error.
    if (ok) {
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

} // namespace zel::mediaSvc
