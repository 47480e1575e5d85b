#pragma once

#include "server/mediaSvc/trackReader.h"

#include <memory>

class zelM4FFTrackAtom;
class zelM4FFTrackReader;

namespace zel::mediaSvc {

// One track of an MP4 file uplink's movie, read through the MP4 track reader.
// A track that cannot be prepared gives a reader that reports a read error.
class trackReaderImplMp4File : public trackReader {
public:
    trackReaderImplMp4File(uplink* owner, zelUInt32 track);
    ~trackReaderImplMp4File() override;

    int readNextAU(const zelUInt8*& data, zelUInt32& size, zelUInt64& decodingTime,
                   zelUInt64& compositionTime, zelUInt32& duration, zelUInt32& flags) override;
    zelUInt64 duration() override;
    zelUInt32 timeScale() override;
    int findSampleTime(zelUInt64 time, int mode, zelUInt64& found) override;
    int findStartTime(zelUInt64 time, zelUInt64& found) override;
    int seekToStart(zelUInt64 time, zelUInt64& reached) override;
    int seek(zelUInt64 time, zelUInt32& sample, zelUInt64& reached) override;
    zelM4FFDecoderConfigDescriptor* decoderConfigAt(zelUInt64 time) override;
    zelUInt32 maxSampleSize() override;
    std::string sourceFailure() const override;
    bool atEnd() const override;
    void cancel() override;
    void releaseBuffers() override;

private:
    // The start findStartTime names: its composition time on the track timeline and its
    // 1-based sample number.
    bool locateStart(zelUInt64 time, zelUInt64& found, zelUInt32& sample) const;

    std::unique_ptr<zelM4FFTrackReader> m_reader;
    const zelM4FFTrackAtom* m_track = nullptr;
};

} // namespace zel::mediaSvc
