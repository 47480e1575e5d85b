#pragma once

#include "client2/od/zelES_Descriptor.h"
#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"
#include "client2/od/zelObjectDescriptor.h"

#include <vector>

// Ids packed back to back, as many as the command's body holds: each entry is a field of the
// array's width (10 for object descriptor ids, 16 for ES ids).
class zelCountedIdArray {
public:
    explicit zelCountedIdArray(zelInt32 entryWidth) : m_entryWidth(entryWidth) {}

    zelUInt32 getCount() const { return static_cast<zelUInt32>(m_entries.size()); }
    zelInt32 getEntryWidth() const { return m_entryWidth; }
    // 0 past the end.
    zelUInt32 getAt(zelUInt32 index) const;
    void append(zelUInt32 value);

    // Reading takes count entries, refused when the body being read cannot hold them.
    int serialize(zelBitBuffer& buffer, int direction, zelUInt32 count, const char* name);

private:
    zelInt32 m_entryWidth;
    std::vector<zelScalarField> m_entries;
};

// Object descriptor update, tag 1: object descriptors (and initial object descriptors) that
// are new or replace those with the same id.
class zelObjectDescriptorUpdate : public zelBaseCommand {
public:
    zelObjectDescriptorUpdate() : zelBaseCommand(1) {}
    const char* getClassName() const override { return "ObjectDescriptorUpdate"; }

    // The descriptor at the index as an object descriptor, or null.
    zelObjectDescriptorBase* getObjectDescriptor(int index) const;

    zelObjectDescriptorBaseRangeArray objectDescriptors;

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// Object descriptor remove, tag 2: ids of 10 bits, as many as fit in the body.
class zelObjectDescriptorRemove : public zelBaseCommand {
public:
    zelObjectDescriptorRemove() : zelBaseCommand(2) {}
    const char* getClassName() const override { return "ObjectDescriptorRemove"; }

    zelCountedIdArray objectDescriptorIds{10};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// ES descriptor update, tag 3: ES descriptors added to one object descriptor.
class zelES_DescriptorUpdate : public zelBaseCommand {
public:
    zelES_DescriptorUpdate() : zelBaseCommand(3) {}
    const char* getClassName() const override { return "ES_DescriptorUpdate"; }

    zelScalarField objectDescriptorId{10};
    // Read from right after the ID (as encoders write it) or from the next byte boundary;
    // written from the next byte boundary.
    zelES_DescriptorArray esDescriptors{1, 255};
    // The bits between the ID and the byte boundary when the list starts there.
    zelScalarField paddingAfterId{6};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;

private:
    int readDescriptorsOffByteBoundary(zelBitBuffer& buffer);
};

// ES descriptor remove, tag 4: ES ids of 16 bits removed from one object descriptor.
class zelES_DescriptorRemove : public zelBaseCommand {
public:
    zelES_DescriptorRemove() : zelBaseCommand(4) {}
    const char* getClassName() const override { return "ES_DescriptorRemove"; }

    zelScalarField objectDescriptorId{10};
    zelCountedIdArray esIds{16}; // from the next byte boundary

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

// IPMP descriptor update (tag 5) and remove (tag 6): not read, the whole body is passed
// over (and kept among the unread bytes).
class zelIPMP_DescriptorCommand : public zelBaseCommand {
protected:
    explicit zelIPMP_DescriptorCommand(zelUInt32 tag) : zelBaseCommand(tag) {}
    int serializeBody(zelBitBuffer& buffer, int direction) override;
};

class zelIPMP_DescriptorUpdate : public zelIPMP_DescriptorCommand {
public:
    zelIPMP_DescriptorUpdate() : zelIPMP_DescriptorCommand(5) {}
    const char* getClassName() const override { return "IPMP_DescriptorUpdate"; }
};

class zelIPMP_DescriptorRemove : public zelIPMP_DescriptorCommand {
public:
    zelIPMP_DescriptorRemove() : zelIPMP_DescriptorCommand(6) {}
    const char* getClassName() const override { return "IPMP_DescriptorRemove"; }
};

// The commands of one object descriptor access unit: tags 1 to 6, read to the end of the
// buffer or to the first other tag.
class zelODCommandList : public zelBaseCommandRangeArray {
public:
    zelODCommandList() : zelBaseCommandRangeArray(1, 255, 1, 6) {}
};
