/*
 * Reads, sizes and writes the sample description atom, its visual, audio and MPEG entries, and the
 * atom that carries an ES descriptor. The base entry reads the fields common to its kinds and then
 * calls readEntryBody for the rest, which ends by reading child atoms. On output an entry writes
 * its header, its own fixed fields and its first child only, and computeSize counts the same
 * parts. The ES descriptor is reached through the entry's "esds" child, and a last helper gets the
 * data reference index even from an entry kept as an unknown atom.
 */
#include "m4ff/zelM4FFSampleEntries.h"

#include "m4ff/zelM4FFMovieAtoms.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFUnknownAtom.h"

#include <cstdio>

bool zelM4FFSampleDescriptionAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader fields;
    if (!readFixedFields(context, 4, fields))
        return false;
    // The count is stored as read; readChildren is not given it, so it does not limit the entries
    // read here.
    m_entryCount = fields.u32();
    return readChildren(context);
}

// Reads the 8 bytes shared by the entries: six reserved bytes, kept for writing back, and the
// 16-bit data reference index. The specific fields must follow at once in readEntryBody.
bool zelM4FFSampleEntry::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader fields;
    if (!readFixedFields(context, 8, fields))
        return false;
    const zelUInt8* reserved = fields.bytes(6);
    std::copy(reserved, reserved + 6, m_reserved.begin());
    m_dataReferenceIndex = fields.u16();
    return readEntryBody(context);
}

void zelM4FFSampleEntry::writeHeader() {
    zelM4FFAtom::writeHeader();
    for (const zelUInt8 byte : m_reserved)
        writeBits8(8, byte);
    writeBits16(16, m_dataReferenceIndex);
}

// Fallback for an entry class without a size calculation: it reports on stderr and gives 0. The
// visual, audio and MPEG entries replace it.
zelUInt64 zelM4FFSampleEntry::computeSize() {
    std::fputs("Default zelM4FFSampleEntry!\n", stderr);
    m_size = 0;
    return 0;
}

// Returns null if there is no "esds" child, if that child is of another class, or if its
// descriptor is not an ES descriptor.
zelM4FFES_Descriptor* zelM4FFSampleEntry::getESDescriptor() const {
    const auto* esds = dynamic_cast<const zelM4FFESDAtom*>(findChild(zelM4FFCode("esds")));
    return esds ? esds->getESDescriptor() : nullptr;
}

// Further children are read but not written. firstChildSize follows the same rule, so the two must
// be changed together.
void zelM4FFSampleEntry::writeFirstChild() {
    if (!m_children.empty())
        m_children.front()->write();
}

zelUInt64 zelM4FFSampleEntry::firstChildSize() {
    return m_children.empty() ? 0 : m_children.front()->computeSize();
}

bool zelM4FFVisualSampleEntry::readEntryBody(zelM4FFReadContext& context) {
    zelM4FFByteReader fields;
    // The fields after m_preDefined take 16 + 2 + 32 + 2 + 2 = 54 bytes, which leaves 16 of the 70
    // for that array.
    if (!readFixedFields(context, 70, fields))
        return false;
    for (zelUInt32& word : m_preDefined)
        word = fields.u32();
    m_size16 = fields.u32();
    m_horizontalResolution = fields.u32();
    m_verticalResolution = fields.u32();
    m_reserved2 = fields.u32();
    m_frameCount = fields.u16();
    const zelUInt8* name = fields.bytes(32);
    std::copy(name, name + 32, m_compressorName.begin());
    m_depth16 = fields.u16();
    m_preDefined2 = fields.u16();
    return readChildren(context);
}

// The order and widths must mirror readEntryBody, or a written entry would be read back with
// shifted fields.
void zelM4FFVisualSampleEntry::write() {
    writeHeader();
    for (const zelUInt32 word : m_preDefined)
        writeBits32(32, word);
    writeBits32(32, m_size16);
    writeBits32(32, m_horizontalResolution);
    writeBits32(32, m_verticalResolution);
    writeBits32(32, m_reserved2);
    writeBits16(16, m_frameCount);
    for (const zelUInt8 byte : m_compressorName)
        writeBits8(8, byte);
    writeBits16(16, m_depth16);
    writeBits16(16, m_preDefined2);
    writeFirstChild();
}

zelUInt64 zelM4FFVisualSampleEntry::computeSize() {
    // The 70 is the same fixed length that readEntryBody asks for, and the 8 matches the reserved
    // bytes and index added by writeHeader.
    return storeComputedSize(70 + firstChildSize(), 8);
}

bool zelM4FFAudioSampleEntry::readEntryBody(zelM4FFReadContext& context) {
    zelM4FFByteReader fields;
    // Twelve of the 20 bytes are the named fields, 2 + 2 + 4 + 2 + 2; the other 8 fill
    // m_reserved2.
    if (!readFixedFields(context, 20, fields))
        return false;
    for (zelUInt32& word : m_reserved2)
        word = fields.u32();
    m_channelCount = fields.u16();
    m_sampleSize = fields.u16();
    m_preDefined = fields.u32();
    m_timeScale = fields.u16();
    m_sampleRateLow = fields.u16();
    return readChildren(context);
}

void zelM4FFAudioSampleEntry::write() {
    writeHeader();
    for (const zelUInt32 word : m_reserved2)
        writeBits32(32, word);
    writeBits16(16, m_channelCount);
    writeBits16(16, m_sampleSize);
    writeBits32(32, m_preDefined);
    writeBits16(16, m_timeScale);
    writeBits16(16, m_sampleRateLow);
    writeFirstChild();
}

zelUInt64 zelM4FFAudioSampleEntry::computeSize() {
    return storeComputedSize(20 + firstChildSize(), 8);
}

void zelM4FFMpegSampleEntry::write() {
    writeHeader();
    writeFirstChild();
}

// This entry has no fixed fields of its own, so just the first child is counted besides the common
// 8 bytes.
zelUInt64 zelM4FFMpegSampleEntry::computeSize() {
    return storeComputedSize(firstChildSize(), 8);
}

// With a file in the header, an ES descriptor (tag 0x03) is created right away for callers to fill
// in. Otherwise m_descriptor starts out null, a case the methods below allow for.
zelM4FFESDAtom::zelM4FFESDAtom(const zelM4FFAtomHeader& header) : zelM4FFFullAtom(header) {
    if (header.file) {
        bool ok = false;
        m_descriptor = zelM4FFBaseDescriptor::createDescriptor(0x03, header.file, ok);
    }
}

zelM4FFESDAtom::~zelM4FFESDAtom() = default;

bool zelM4FFESDAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    return readLeafBody(context, body) &&
           zelM4FFReadAtomDescriptors(context, *this, body, m_descriptor);
}

zelM4FFES_Descriptor* zelM4FFESDAtom::getESDescriptor() const {
    return dynamic_cast<zelM4FFES_Descriptor*>(m_descriptor.get());
}

// The descriptor is not a child atom, so it has to be bound separately.
void zelM4FFESDAtom::bindToFile(zelM4FFFile* file) {
    zelM4FFAtom::bindToFile(file);
    if (m_descriptor)
        m_descriptor->bindToFile(file);
}

void zelM4FFESDAtom::write() {
    writeHeader();
    if (m_descriptor)
        m_descriptor->writeMP4Stream();
}

zelUInt64 zelM4FFESDAtom::computeSize() {
    if (!m_descriptor)
        return storeComputedSize(0, 4);
    // Must run before getSize(), which would otherwise return an outdated size. Five bytes are
    // then added on top, so a descriptor size of 25 counts as 30.
    m_descriptor->computeSize();
    return storeComputedSize(zelUInt64(m_descriptor->getSize()) + 5, 4);
}

// For an unknown entry the index is taken from payload bytes 6 and 7, after the six reserved
// bytes, high byte first: 0x01, 0x02 gives 258. The result is 0 if the payload was not kept or is
// shorter than 8 bytes.
zelUInt16 zelM4FFSampleEntryDataReferenceIndex(const zelM4FFAtom& entry) {
    if (const auto* known = dynamic_cast<const zelM4FFSampleEntry*>(&entry))
        return known->getDataReferenceIndex();
    if (const auto* unknown = dynamic_cast<const zelM4FFUnknownAtom*>(&entry)) {
        if (unknown->isPayloadKept() && unknown->getPayloadLength() >= 8)
            return static_cast<zelUInt16>((unknown->getPayload()[6] << 8) |
                                          unknown->getPayload()[7]);
    }
    return 0;
}
