#pragma once

#include "m4ff/zelM4FFFullAtom.h"

// The sample table "stbl" and the tables it holds: decoding times, composition offsets,
// sample-to-chunk runs, sample sizes, chunk offsets, sync, shadow sync and degradation
// priorities. Every table is decoded into memory at open, in file order.

class zelM4FFSampleTableAtom : public zelM4FFContainerAtom {
public:
    using zelM4FFContainerAtom::zelM4FFContainerAtom;
};

class zelM4FFTimeToSampleAtom : public zelM4FFFullAtom {
public:
    struct entry {
        zelUInt32 sampleCount;
        zelUInt32 sampleDelta;
    };
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::vector<entry>& getEntries() const { return m_entries; }
    zelUInt32 getEntryCount() const { return static_cast<zelUInt32>(m_entries.size()); }
    // Sum of count x delta over the rows, in 64 bits.
    zelUInt64 getTotalDuration() const { return m_totalDuration; }
    // Sum of the rows' sample counts, in 64 bits.
    zelUInt64 getTotalSamples() const { return m_totalSamples; }
    void appendEntry(zelUInt32 sampleCount, zelUInt32 sampleDelta);

private:
    std::vector<entry> m_entries;
    zelUInt64 m_totalDuration = 0;
    zelUInt64 m_totalSamples = 0;
};

class zelM4FFCompositionOffsetAtom : public zelM4FFFullAtom {
public:
    struct entry {
        zelUInt32 sampleCount;
        zelInt64 sampleOffset; // unsigned 32 bits in version 0, signed in version 1
    };
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::vector<entry>& getEntries() const { return m_entries; }
    zelUInt32 getEntryCount() const { return static_cast<zelUInt32>(m_entries.size()); }
    void appendEntry(zelUInt32 sampleCount, zelInt64 sampleOffset);

private:
    std::vector<entry> m_entries;
};

class zelM4FFSampleToChunkAtom : public zelM4FFFullAtom {
public:
    struct entry {
        zelUInt32 firstChunk;
        zelUInt32 samplesPerChunk;
        zelUInt32 sampleDescriptionIndex;
    };
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::vector<entry>& getEntries() const { return m_entries; }
    zelUInt32 getEntryCount() const { return static_cast<zelUInt32>(m_entries.size()); }
    void appendEntry(zelUInt32 firstChunk, zelUInt32 samplesPerChunk,
                     zelUInt32 sampleDescriptionIndex);

private:
    std::vector<entry> m_entries;
};

class zelM4FFSampleSizeAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    zelUInt32 getSampleCount() const { return m_sampleCount; }
    zelUInt32 getConstantSampleSize() const { return m_sampleSize; }
    zelUInt32 getMaxSampleSize() const { return m_maxSampleSize; }
    // Size of the 1-based sample n; 0 outside the table.
    zelUInt32 getSampleSize(zelUInt32 n) const;
    zelUInt64 getTotalSampleBytes() const;
    // Bytes of the samples before sample n, n clamped to 1 .. sample count + 1.
    zelUInt64 getBytesBeforeSample(zelUInt64 n) const;
    const std::vector<zelUInt32>& getSizes() const { return m_sizes; }

    void setConstantSampleSize(zelUInt32 size, zelUInt32 count);
    void appendSampleSize(zelUInt32 size);

private:
    zelUInt32 m_sampleSize = 0;
    zelUInt32 m_sampleCount = 0;
    zelUInt32 m_maxSampleSize = 0;
    std::vector<zelUInt32> m_sizes;
};

// One class for "stco" and "co64"; offsets are held in 64 bits either way.
class zelM4FFChunkOffsetAtomProxy : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    // Chooses "co64" when an offset needs more than 32 bits, "stco" otherwise.
    zelUInt64 computeSize() override;

    zelUInt32 getChunkCount() const { return static_cast<zelUInt32>(m_offsets.size()); }
    // 0-based; the caller keeps the index below the chunk count.
    zelUInt64 getChunkOffset(zelUInt32 index) const { return m_offsets[index]; }
    void appendChunkOffset(zelUInt64 offset) { m_offsets.push_back(offset); }

private:
    std::vector<zelUInt64> m_offsets;
};

class zelM4FFSyncSampleAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::vector<zelUInt32>& getEntries() const { return m_entries; }
    zelUInt32 getEntryCount() const { return static_cast<zelUInt32>(m_entries.size()); }
    void appendEntry(zelUInt32 sampleNumber) { m_entries.push_back(sampleNumber); }

private:
    std::vector<zelUInt32> m_entries;
};

class zelM4FFShadowSyncSampleAtom : public zelM4FFFullAtom {
public:
    struct entry {
        zelUInt32 shadowedSampleNumber;
        zelUInt32 syncSampleNumber;
    };
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::vector<entry>& getEntries() const { return m_entries; }
    void appendEntry(zelUInt32 shadowed, zelUInt32 sync) { m_entries.push_back({shadowed, sync}); }

private:
    std::vector<entry> m_entries;
};

class zelM4FFDegradationPriorityAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    // 15-bit priorities, one per 16-bit value of the body.
    const std::vector<zelUInt16>& getPriorities() const { return m_priorities; }
    void appendPriority(zelUInt16 priority) { m_priorities.push_back(priority & 0x7FFF); }

private:
    std::vector<zelUInt16> m_priorities;
};
