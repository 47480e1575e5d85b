#pragma once

#include "m4ff/zelM4FFFullAtom.h"

#include <array>

class zelM4FFBaseDescriptor;
class zelM4FFES_Descriptor;

// "stsd": the sample entries of a track, its children.
class zelM4FFSampleDescriptionAtom : public zelM4FFEntryListAtom {
public:
    using zelM4FFEntryListAtom::zelM4FFEntryListAtom;

    bool readBody(zelM4FFReadContext& context) override;
};

// Base of the MPEG-4 sample entries: six reserved bytes and the data reference index.
class zelM4FFSampleEntry : public zelM4FFAtom {
public:
    using zelM4FFAtom::zelM4FFAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void writeHeader() override;
    zelUInt64 computeSize() override;

    zelUInt16 getDataReferenceIndex() const { return m_dataReferenceIndex; }
    void setDataReferenceIndex(zelUInt16 index) { m_dataReferenceIndex = index; }
    // The ES descriptor of the entry's "esds" child, or null.
    zelM4FFES_Descriptor* getESDescriptor() const;

protected:
    // The entry's own fields and its children, after the base fields.
    virtual bool readEntryBody(zelM4FFReadContext& context) = 0;
    void writeFirstChild();
    zelUInt64 firstChildSize();

    std::array<zelUInt8, 6> m_reserved{};
    zelUInt16 m_dataReferenceIndex = 0;
};

class zelM4FFVisualSampleEntry : public zelM4FFSampleEntry {
public:
    using zelM4FFSampleEntry::zelM4FFSampleEntry;

    void write() override;
    zelUInt64 computeSize() override;

    zelUInt32 getWidth() const { return m_size16 >> 16; }
    zelUInt32 getHeight() const { return m_size16 & 0xFFFF; }

protected:
    bool readEntryBody(zelM4FFReadContext& context) override;

private:
    std::array<zelUInt32, 4> m_preDefined{};
    zelUInt32 m_size16 = 0x014000F0;
    zelUInt32 m_horizontalResolution = 0x00480000;
    zelUInt32 m_verticalResolution = 0x00480000;
    zelUInt32 m_reserved2 = 0;
    zelUInt16 m_frameCount = 1;
    std::array<zelUInt8, 32> m_compressorName{};
    zelUInt16 m_depth16 = 24;
    zelUInt16 m_preDefined2 = 0xFFFF;
};

class zelM4FFAudioSampleEntry : public zelM4FFSampleEntry {
public:
    using zelM4FFSampleEntry::zelM4FFSampleEntry;

    void write() override;
    zelUInt64 computeSize() override;

    zelUInt16 getChannelCount() const { return m_channelCount; }
    zelUInt16 getTimeScale() const { return m_timeScale; }
    zelUInt16 getSampleRateLow() const { return m_sampleRateLow; }

protected:
    bool readEntryBody(zelM4FFReadContext& context) override;

private:
    std::array<zelUInt32, 2> m_reserved2{};
    zelUInt16 m_channelCount = 2;
    zelUInt16 m_sampleSize = 16;
    zelUInt32 m_preDefined = 0;
    zelUInt16 m_timeScale = 1000;
    zelUInt16 m_sampleRateLow = 0;
};

class zelM4FFMpegSampleEntry : public zelM4FFSampleEntry {
public:
    using zelM4FFSampleEntry::zelM4FFSampleEntry;

    void write() override;
    zelUInt64 computeSize() override;

protected:
    bool readEntryBody(zelM4FFReadContext& context) override { return readChildren(context); }
};

// "esds": the ES descriptor of a sample entry.
class zelM4FFESDAtom : public zelM4FFFullAtom {
public:
    // A created atom starts with an empty ES descriptor bound to its file.
    explicit zelM4FFESDAtom(const zelM4FFAtomHeader& header);
    ~zelM4FFESDAtom() override;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;
    void bindToFile(zelM4FFFile* file) override;

    zelM4FFBaseDescriptor* getDescriptor() const { return m_descriptor.get(); }
    // The descriptor when it is an ES descriptor, else null.
    zelM4FFES_Descriptor* getESDescriptor() const;

private:
    std::unique_ptr<zelM4FFBaseDescriptor> m_descriptor;
};

// The data reference index of any sample entry: the field every sample entry of
// ISO/IEC 14496-12 starts with, also for entry types without a class of their own.
// 0 when the entry holds none.
zelUInt16 zelM4FFSampleEntryDataReferenceIndex(const zelM4FFAtom& entry);
