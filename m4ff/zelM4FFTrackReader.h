#pragma once

#include "m4ff/zelM4FFTrackAtom.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class zelM4FFBufferInputStream;
class zelM4FFDecoderConfigDescriptor;
class zelM4FFFile;
class zelM4FFInputStream;

// Outcome of zelM4FFTrackReader::readNextSample.
enum zelM4FFReadStatus : int {
    zelM4FFReadOk = 0,
    zelM4FFEndOfTrack = 1,
    zelM4FFNothingLoaded = 3,
    zelM4FFBufferReadFailed = 5,
    zelM4FFConversionFailed = 7,
};

// Flags of a handed-out access unit.
enum zelM4FFSampleFlags : zelUInt32 {
    zelM4FFSyncSample = 1,
    zelM4FFCompositionDiffers = 2,
};

// A cursor over one track of an opened file: hands out its access units in order along the
// edit list, with their time stamps in media time units on the track timeline. Object
// descriptor access units come out in the delivery form.
class zelM4FFTrackReader {
public:
    zelM4FFTrackReader(zelM4FFFile* file, zelUInt32 trackId, bool& ok);
    ~zelM4FFTrackReader();

    zelM4FFTrackReader(const zelM4FFTrackReader&) = delete;
    zelM4FFTrackReader& operator=(const zelM4FFTrackReader&) = delete;

    // data points into the reader's buffers until the next call on this reader.
    int readNextSample(const zelUInt8** data, zelUInt32* size, zelUInt64* dts, zelUInt64* cts,
                       zelUInt32* duration, zelUInt32* flags);
    // A load of samples stops before it passes this many bytes, though the sample read next is
    // always loaded whole; 0 (the default) loads as many as the buffer holds.
    void setLoadLimit(zelUInt32 bytes) { m_loadLimit = bytes; }
    // Gives the sample buffer's memory back once every sample it loaded has been handed out
    // (what the last read pointed to goes with it); the next read takes it again. For a reader
    // kept between reads far apart, one of many held at once: with a small load limit it then
    // holds little more than the sample being sent.
    void releaseSampleBuffer();
    // The sample buffer holds memory (it does from the first read until a release).
    bool holdsSampleBuffer() const;
    // 0, or 1 (and at end) when nothing lies at or after the time.
    int seek(zelUInt64 time, zelUInt32* sample, zelUInt64* dts, zelInt64* compositionOffset);
    // Positions at a 1-based sample of the segment the time falls in: a sync sample chosen to
    // start from, which a search by composition time passes over where pictures composed
    // before it follow it in decoding order. 0, or 1 (and at end) when the time or the sample
    // lies outside the segments.
    int seekToSample(zelUInt64 time, zelUInt32 sample);
    // 0 with the composition time (in the media's own time) of the sample found, or 1.
    int findSampleTime(zelUInt64 time, int mode, zelUInt64* found);
    zelM4FFDecoderConfigDescriptor* getDecoderConfigAt(zelUInt64 mediaTime) const;

    bool isAtEnd() const { return m_atEnd; }
    zelUInt64 getTrackDuration() const { return m_trackDuration; }
    zelUInt32 getMediaTimeScale() const { return m_mediaTimeScale; }
    zelUInt32 getMaxSampleSize() const { return m_maxSampleSize; }
    zelUInt32 getTrackId() const { return m_trackId; }
    // 1-based number of the sample handed out last (0 before the first).
    zelUInt32 getLastSampleNumber() const { return m_lastSample; }
    // Why the reader failed to open.
    const std::string& getError() const { return m_error; }
    // Why the last load of samples failed when their file's server broke off or went quiet, in
    // words that follow the file's location; empty when it did not fail so (the end of the
    // track, a file whose tables name bytes it does not hold).
    const std::string& getReadError() const { return m_readError; }
    // The first chunk whose samples run past the end of their data file, in words that name
    // the track, the chunk and its 'stco' (a sample the reader would find cut short); empty when
    // every chunk is whole. Reads the tables once: their rows, not their claimed counts.
    std::string findChunkPastItsData() const;
    // Safe from any thread: a load of samples that waits for a data file's server (a remote
    // file that stopped sending) ends at once, failing, and so does every later one; for a
    // reader that is to be let go of while another thread may read it.
    void cancel();
    // Object descriptor access units are converted unless this is turned off (to see the
    // samples as the file stores them).
    void setObjectDescriptorConversion(bool convert) { m_convertObjectDescriptors = convert; }

    // The data file of a "url " location relative to the movie's folder; empty and ok false
    // for locations that are not plain relative names.
    static std::string resolveDataPath(const std::string& movieName, const std::string& location,
                                       bool& ok);

private:
    int openDataReferences();
    zelUInt32 loadChunk();
    bool fail(const std::string& reason);
    // Locates the segment and media time for a time on the track timeline.
    bool findSegment(zelUInt64 time, std::size_t& segment, zelUInt64& mediaTime) const;
    // A seek's start: nothing loaded or handed out; at the end when no segment holds the time.
    bool restartAt(zelUInt64 time, std::size_t& segment, zelUInt64& mediaTime);
    // Makes the sample at the location of the segment the next one read; time and mediaTime
    // are where the seek asked, on the track and media timelines.
    void placeAt(std::size_t segment, const zelM4FFSampleLocation& location, zelUInt64 time,
                 zelUInt64 mediaTime);

    bool m_atEnd = false;
    zelUInt32 m_handedOut = 0;
    zelUInt32 m_loaded = 0;
    std::size_t m_segment = 0; // 0-based
    zelUInt32 m_sample = 0;
    zelUInt64 m_dts = 0;
    zelM4FFTimeCursor m_time;
    zelUInt64 m_bytesBefore = 0;
    zelM4FFChunkCursor m_chunk;
    zelUInt32 m_syncIndex = 0;
    zelUInt32 m_trackId = 0;
    zelUInt32 m_maxSampleSize = 0;
    zelUInt64 m_trackDuration = 0;
    zelUInt32 m_mediaTimeScale = 0;
    zelUInt32 m_lastSample = 0;
    bool m_convertObjectDescriptors = true;
    zelUInt32 m_loadLimit = 0;
    zelM4FFFile* m_file = nullptr;
    zelM4FFTrackAtom* m_track = nullptr;
    // One distinct data file. The movie's own file, whose length its open learnt, is opened
    // at the first chunk loaded from it: a reader made only for the track's tables (the
    // session description's timing, a damage check) never opens it, which over the network
    // saves a request and a reader thread each.
    struct dataFile {
        std::string name;
        zelUInt64 length = 0;
        std::unique_ptr<zelM4FFInputStream> stream; // null until it is needed
    };
    // The data file's stream, opened when it is not yet; null when it cannot be opened.
    zelM4FFInputStream* streamOf(dataFile& file);
    std::vector<dataFile> m_dataFiles;
    // Guards the data files' streams as they are opened against a cancel from another thread;
    // m_cancelled, under it: no stream is opened from now on.
    std::mutex m_streamsLock;
    bool m_cancelled = false;
    std::vector<std::size_t> m_entryStreams; // per "dref" entry, into m_dataFiles
    std::unique_ptr<zelM4FFBufferInputStream> m_samples;
    std::unique_ptr<zelM4FFBufferInputStream> m_objectDescriptors;
    std::string m_error;
    std::string m_readError;
};
