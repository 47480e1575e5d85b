#pragma once

#include "m4ff/zelM4FFAtom.h"

// An atom whose header is followed by a version (0 or 1) and 24 bits of flags.
class zelM4FFFullAtom : public zelM4FFAtom {
public:
    explicit zelM4FFFullAtom(const zelM4FFAtomHeader& header)
        : zelM4FFAtom(header), m_version(header.version), m_flags(header.flags) {}

    void writeHeader() override;
    // Every class of the catalogue has its own; this one only reports that it ran.
    zelUInt64 computeSize() override;

    zelUInt8 getVersion() const { return m_version; }
    zelUInt32 getFlags() const { return m_flags; }

protected:
    // A time or duration field: 64 bits in version 1, else 32.
    void writeVersionedBits(zelUInt64 value) {
        if (m_version == 1)
            writeBits64(value);
        else
            writeBits32(32, static_cast<zelUInt32>(value));
    }

    zelUInt8 m_version = 0;
    zelUInt32 m_flags = 0;
};

// A full atom whose body is an entry count and that many child atoms; each kind
// reads its entries its own way.
class zelM4FFEntryListAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    void write() override;
    zelUInt64 computeSize() override;

    zelUInt32 getEntryCount() const { return m_entryCount; }
    void setEntryCount(zelUInt32 count) { m_entryCount = count; }

protected:
    zelUInt32 m_entryCount = 0;
};

// An atom made only of other atoms.
class zelM4FFContainerAtom : public zelM4FFAtom {
public:
    using zelM4FFAtom::zelM4FFAtom;

    bool readBody(zelM4FFReadContext& context) override { return readChildren(context); }
    void write() override;
    zelUInt64 computeSize() override;
};

// Failure of a class's own check on an atom it is reading.
bool failAtomRead(zelM4FFReadContext& context, const zelM4FFAtom& atom, const std::string& what);
