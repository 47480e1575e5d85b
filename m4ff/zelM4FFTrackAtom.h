#pragma once

#include "m4ff/zelM4FFFullAtom.h"

#include <array>
#include <map>
#include <memory>

class zelM4FFChunkOffsetAtomProxy;
class zelM4FFCompositionOffsetAtom;
class zelM4FFDecoderConfigDescriptor;
class zelM4FFES_Descriptor;
class zelM4FFFile;
class zelM4FFSampleSizeAtom;
class zelM4FFSampleToChunkAtom;
class zelM4FFSyncSampleAtom;
class zelM4FFTimeToSampleAtom;

// Where a sample stands in the decoding-time and composition-offset tables.
struct zelM4FFTimeCursor {
    zelUInt32 sttsRow = 0;   // 0-based row of "stts" that holds the sample
    zelUInt32 sttsIndex = 0; // 0-based position of the sample in that row
    zelUInt32 cttsRow = 0;   // 0-based row of "ctts"; the entry count past the table (offset 0)
    zelUInt32 cttsIndex = 0;
};

// Where a sample stands in the chunks.
struct zelM4FFChunkCursor {
    zelUInt32 chunk = 0;         // 1-based chunk number; 0 when no chunk holds the sample
    zelUInt32 stscRow = 0;       // 0-based row of "stsc"
    zelUInt32 chunkInRun = 0;    // 1-based chunk within the row's run of chunks
    zelUInt32 sampleInChunk = 0; // 1-based sample within the chunk
};

// A sample with its decoding time in media time and its composition offset.
struct zelM4FFSampleLocation {
    zelUInt32 sample = 0; // 1-based; 0 when the track has none
    zelUInt64 dts = 0;
    zelInt64 compositionOffset = 0;
    zelM4FFTimeCursor cursor;
};

// One non-empty edit of the track, in media time units.
struct zelM4FFEditSegment {
    zelUInt32 editNumber = 1;
    zelInt64 mediaTime = 0;
    zelUInt64 start = 0; // on the track timeline
    zelUInt64 duration = 0;
    zelM4FFSampleLocation first;
    zelUInt64 bytesBefore = 0;
    zelM4FFChunkCursor firstChunk;
    zelUInt32 firstSyncIndex = 0;
    zelUInt32 lastSample = 0;
    zelUInt64 bytesThroughLast = 0;
};

// "trak": resolves the track's atoms once, checks that its tables agree, builds its edit
// segments and answers the sample-table lookups of the track reader.
class zelM4FFTrackAtom : public zelM4FFContainerAtom {
public:
    // Rows of the atom table; rows 0 and 1 stay empty in the track's own table.
    enum : int {
        moovRow,
        mvhdRow,
        trakRow,
        tkhdRow,
        trefRow,
        edtsRow,
        elstRow,
        mdiaRow,
        mdhdRow,
        hdlrRow,
        minfRow,
        vmhdRow,
        smhdRow,
        hmhdRow,
        nmhdRow,
        dinfRow,
        drefRow,
        stblRow,
        sttsRow,
        cttsRow,
        stssRow,
        stsdRow,
        stszRow,
        stscRow,
        chunkOffsetRow,
        stshRow,
        stdpRow,
        rowCount
    };
    // Result of buildEditSegments when the edit list runs past the movie.
    static constexpr int editListTooLong = 7;

    explicit zelM4FFTrackAtom(const zelM4FFAtomHeader& header);
    ~zelM4FFTrackAtom() override;

    bool readBody(zelM4FFReadContext& context) override;
    // Resolves the table and checks the track; false (with the reason) when it cannot be used.
    bool initTrackAtom(zelM4FFReadContext& context);
    // 0, or editListTooLong (the reason, if asked for, says why).
    int buildEditSegments(zelM4FFFile* file, zelUInt32 movieTimeScale, zelUInt64 movieDuration,
                          std::string* reason = nullptr);

    zelUInt32 getTrackId() const { return m_trackId; }
    zelUInt32 getHandlerType() const { return m_handlerType; }
    zelUInt32 getMediaTimeScale() const;
    zelUInt64 getMediaDuration() const;
    zelUInt32 getMovieTimeScale() const { return m_movieTimeScale; }
    zelM4FFFile* getOwnerFile() const { return m_ownerFile; }
    bool getSyncTrackRef(zelUInt32& trackId) const;
    bool getDependsOnTrackRef(zelUInt32& trackId) const;
    const std::vector<zelUInt32>& getODTrackRefs() const { return m_odTrackIds; }
    zelM4FFES_Descriptor* getESDescriptorAt(zelUInt64 mediaTime) const;
    // What an object descriptor that names the track carries: the ES descriptor of the sample
    // entry in use, or, for an entry that holds none (an H.263 "s263" entry, say), a plain one
    // made from what the track says: the object type known for the entry's code ("none
    // specified" otherwise), the stream type of the track's handler and the file's SL
    // configuration. Null when the handler names no stream type.
    zelM4FFES_Descriptor* getDeliveryESDescriptorAt(zelUInt64 mediaTime) const;
    zelM4FFDecoderConfigDescriptor* getDecoderConfigAt(zelUInt64 mediaTime) const;
    const std::vector<zelM4FFEditSegment>& getEditSegments() const { return m_segments; }
    zelM4FFAtom* getRowAtom(int row) const {
        return row >= 0 && row < rowCount ? m_table[row] : nullptr;
    }

    // The sample with the smallest composition time at or after the media time among the
    // samples after the last one that lies before it, or the last sample.
    zelM4FFSampleLocation locateSample(zelUInt64 mediaTime) const;
    // Composition time of the sample chosen for the media time: mode 2 looks among the
    // samples decoded by then, any other mode as locateSample.
    zelUInt64 findSampleByTime(zelUInt64 mediaTime, int mode) const;
    // Chunk number of a 1-based sample (0 when none) and where the sample lies in it.
    zelUInt32 sampleToChunk(zelUInt32 sample, zelM4FFChunkCursor& cursor) const;
    // 1-based index of the first sync sample entry at or above the sample (0 without "stss").
    zelUInt32 syncSampleIndex(zelUInt32 sample) const;

    // Table access for the track reader.
    const zelM4FFTimeToSampleAtom* timeToSample() const;
    const zelM4FFCompositionOffsetAtom* compositionOffsets() const;
    const zelM4FFSampleToChunkAtom* sampleToChunkTable() const;
    const zelM4FFSampleSizeAtom* sampleSizes() const;
    const zelM4FFChunkOffsetAtomProxy* chunkOffsets() const;
    const zelM4FFSyncSampleAtom* syncSamples() const;
    zelUInt32 getSampleCount() const;
    // Position, decoding time and offset of a 1-based sample, counted from the first.
    zelM4FFSampleLocation positionOfSample(zelUInt32 sample) const;
    zelUInt32 sampleDelta(const zelM4FFTimeCursor& cursor) const;
    zelInt64 compositionOffset(const zelM4FFTimeCursor& cursor) const;
    // Moves a cursor on by a number of samples.
    void advance(zelM4FFTimeCursor& cursor, zelUInt64 samples = 1) const;
    // Chunks in the run of an "stsc" row.
    zelUInt32 chunksInRun(zelUInt32 stscRow) const;
    // The sample entry that a 1-based sample description index names, or null.
    zelM4FFAtom* sampleEntry(zelUInt32 index) const;

private:
    zelUInt32 sampleEntryIndexAt(zelUInt64 mediaTime) const;
    bool retreat(zelM4FFTimeCursor& cursor, zelUInt64& dts) const;
    bool checkTables(zelM4FFReadContext& context) const;

    zelUInt32 m_trackId = 0;
    zelUInt32 m_movieTimeScale = 0;
    zelUInt32 m_handlerType = 0;
    bool m_hasSyncRef = false;
    zelUInt32 m_syncTrackId = 0;
    bool m_hasDependsOnRef = false;
    zelUInt32 m_dependsOnTrackId = 0;
    std::vector<zelUInt32> m_odTrackIds;
    zelM4FFFile* m_ownerFile = nullptr;
    std::array<zelM4FFAtom*, rowCount> m_table{};
    std::vector<zelM4FFEditSegment> m_segments;
    // Descriptors made for sample entries without one, by sample description index.
    mutable std::map<zelUInt32, std::unique_ptr<zelM4FFES_Descriptor>> m_madeDescriptors;
};
