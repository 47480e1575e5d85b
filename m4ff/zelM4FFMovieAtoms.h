#pragma once

#include "m4ff/zelM4FFFullAtom.h"

#include <array>
#include <map>
#include <string>

class zelM4FFBaseDescriptor;

// Reads the descriptors of an "iods" or "esds" body, which must fill it exactly; the atom
// keeps the last one.
bool zelM4FFReadAtomDescriptors(zelM4FFReadContext& context, const zelM4FFAtom& atom,
                                zelM4FFByteReader& body,
                                std::unique_ptr<zelM4FFBaseDescriptor>& kept);

// The movie atom "moov". Read at the top of a file, it is copied into memory first, so that
// every atom inside it reads its body from that copy.
class zelM4FFMovieAtom : public zelM4FFContainerAtom {
public:
    using zelM4FFContainerAtom::zelM4FFContainerAtom;

    bool readBody(zelM4FFReadContext& context) override;
    // For "trak" and a nonzero track ID: the track of that ID.
    zelM4FFAtom* findChild(zelUInt32 type, zelUInt32 trackId = 0) const override;
};

class zelM4FFMovieHeaderAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    zelUInt32 getTimeScale() const { return m_timeScale; }
    zelUInt64 getDuration() const { return m_duration; }
    zelUInt64 getCreationTime() const { return m_creationTime; }
    zelUInt64 getModificationTime() const { return m_modificationTime; }
    zelUInt32 getNextTrackId() const { return m_nextTrackId; }
    void setTimes(zelUInt64 creation, zelUInt64 modification);
    void setTimeScale(zelUInt32 timeScale) { m_timeScale = timeScale; }
    void setDuration(zelUInt64 duration) { m_duration = duration; }
    void setNextTrackId(zelUInt32 id) { m_nextTrackId = id; }

private:
    zelUInt64 m_creationTime = 0;
    zelUInt64 m_modificationTime = 0;
    zelUInt32 m_timeScale = 1000;
    zelUInt64 m_duration = 0;
    zelUInt32 m_rate = 0x00010000;
    zelUInt16 m_volume = 0x0100;
    zelUInt16 m_reserved1 = 0;
    std::array<zelUInt32, 2> m_reserved2{};
    std::array<zelUInt32, 9> m_matrix{0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    std::array<zelUInt32, 6> m_preDefined{};
    zelUInt32 m_nextTrackId = 0;
};

// "iods": the file's initial object descriptor.
class zelM4FFObjectDescriptorAtom : public zelM4FFFullAtom {
public:
    explicit zelM4FFObjectDescriptorAtom(const zelM4FFAtomHeader& header);
    ~zelM4FFObjectDescriptorAtom() override;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;
    void bindToFile(zelM4FFFile* file) override;

    zelM4FFBaseDescriptor* getDescriptor() const { return m_descriptor.get(); }
    void setDescriptor(std::unique_ptr<zelM4FFBaseDescriptor> descriptor);

private:
    std::unique_ptr<zelM4FFBaseDescriptor> m_descriptor;
};

// One piece of media data that a written "mdat" copies from its source.
struct zelM4FFMediaDataEntry {
    zelUInt32 sourceId = 0;
    zelUInt64 offset = 0;
    zelUInt32 size = 0;
    std::vector<zelUInt8> bytes; // the data itself, when held in memory
};

// "mdat": skipped when read; written from its entries.
class zelM4FFMediaDataAtom : public zelM4FFAtom {
public:
    using zelM4FFAtom::zelM4FFAtom;

    bool readBody(zelM4FFReadContext& context) override { return skipRemainder(context); }
    void write() override;
    zelUInt64 computeSize() override;

    void appendEntry(zelM4FFMediaDataEntry entry) { m_entries.push_back(std::move(entry)); }
    void setSourceLocation(zelUInt32 sourceId, const std::string& location);

private:
    std::vector<zelM4FFMediaDataEntry> m_entries;
    std::map<zelUInt32, std::string> m_sources;
};

// "free" and "skip".
class zelM4FFFreeSpaceAtom : public zelM4FFAtom {
public:
    using zelM4FFAtom::zelM4FFAtom;

    bool readBody(zelM4FFReadContext& context) override { return skipRemainder(context); }
    void write() override;
    zelUInt64 computeSize() override;
};

// "udta": a container whose unreadable children are passed over instead of failing it.
class zelM4FFUserDataAtom : public zelM4FFAtom {
public:
    using zelM4FFAtom::zelM4FFAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;
};

class zelM4FFCopyrightAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    zelUInt8 getPad() const { return m_pad; }
    const std::array<zelUInt8, 3>& getLanguage() const { return m_language; }
    const std::string& getNotice() const { return m_notice; }

private:
    zelUInt8 m_pad = 0;
    std::array<zelUInt8, 3> m_language{};
    std::string m_notice;
};
