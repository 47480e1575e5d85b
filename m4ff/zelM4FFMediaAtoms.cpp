/*
 * Decodes the bodies of a track's descriptive atoms into fields, then sizes those fields and
 * writes them back in the same order. Leaf atoms load their body into a local byte reader and take
 * fields from it front to back, so the order of the reads is the file layout. Where times and
 * durations are stored, version 1 makes them 64 bits wide instead of 32, and reading, writing and
 * sizing have to agree on that choice. The constants in the sizing methods are sums of what the
 * matching write method puts out, so a field added to one must be added to the others.
 */
#include "m4ff/zelM4FFMediaAtoms.h"

// Has to pick the same child as computeSize(), or the size in the header would not match the bytes
// after it. With no children only the header goes out.
void zelM4FFDataInformationAtom::write() {
    writeHeader();
    if (!m_children.empty())
        m_children.front()->write();
}

zelUInt64 zelM4FFDataInformationAtom::computeSize() {
    return storeComputedSize(m_children.empty() ? 0 : m_children.front()->computeSize(), 0);
}

// Fields are read without separate checks; the reader remembers a read past the end, and the one
// test in the return statement covers them all.
bool zelM4FFTrackHeaderAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    const bool wide = m_version == 1;
    // Only the chosen branch reads, so version 0 advances 4 bytes here and version 1 advances 8.
    // The narrow value is widened without sign, which keeps times above 2147483647 positive.
    m_creationTime = wide ? body.u64() : body.u32();
    m_modificationTime = wide ? body.u64() : body.u32();
    m_trackId = body.u32();
    m_reserved1 = body.u32();
    m_duration = wide ? body.u64() : body.u32();
    for (zelUInt32& word : m_reserved2)
        word = body.u32();
    m_layerAndGroup = body.u32();
    m_volume = body.u16();
    m_reserved3 = body.u16();
    for (zelUInt32& value : m_matrix)
        value = body.u32();
    m_width = body.u32();
    m_height = body.u32();
    return body.ok() || failAtomRead(context, *this, "too short for its fields");
}

void zelM4FFTrackHeaderAtom::setTimes(zelUInt64 creation, zelUInt64 modification) {
    m_creationTime = creation;
    m_modificationTime = modification;
}

void zelM4FFTrackHeaderAtom::setSize(zelUInt32 width, zelUInt32 height) {
    m_width = width;
    m_height = height;
}

// Reserved words go back out as they were read instead of as zeros, so an atom that is read and
// written keeps them.
void zelM4FFTrackHeaderAtom::write() {
    writeHeader();
    writeVersionedBits(m_creationTime);
    writeVersionedBits(m_modificationTime);
    writeBits32(32, m_trackId);
    writeBits32(32, m_reserved1);
    writeVersionedBits(m_duration);
    for (const zelUInt32 word : m_reserved2)
        writeBits32(32, word);
    writeBits32(32, m_layerAndGroup);
    writeBits16(16, m_volume);
    writeBits16(16, m_reserved3);
    for (const zelUInt32 value : m_matrix)
        writeBits32(32, value);
    writeBits32(32, m_width);
    writeBits32(32, m_height);
}

zelUInt64 zelM4FFTrackHeaderAtom::computeSize() {
    // Version 0 is five 32-bit fields (20), two reserved words (8), layer and group (4), volume
    // with its reserved half (4), nine matrix values (36) and two dimensions (8), 80 in all.
    // Version 1 widens three fields by 4 bytes each, giving 92. The second argument covers the
    // version and flags.
    return storeComputedSize(m_version == 1 ? 92 : 80, 4);
}

bool zelM4FFTrackReferenceTypeAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    // The body has no count field, so its length decides: 12 bytes give three IDs, and 10 bytes
    // give two, with the last 2 bytes ignored. As the count comes from what remains, the reads in
    // the loop cannot run past the end.
    const zelUInt64 count = body.remaining() / 4;
    m_trackIds.reserve(static_cast<std::size_t>(count));
    for (zelUInt64 i = 0; i < count; ++i)
        m_trackIds.push_back(body.u32());
    return true;
}

void zelM4FFTrackReferenceTypeAtom::write() {
    writeHeader();
    for (const zelUInt32 id : m_trackIds)
        writeBits32(32, id);
}

zelUInt64 zelM4FFTrackReferenceTypeAtom::computeSize() {
    // The second argument is 0 because this is a plain atom, without the version and flags that
    // full atoms carry.
    return storeComputedSize(4 * zelUInt64(m_trackIds.size()), 0);
}

bool zelM4FFEditListAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    const bool wide = m_version == 1;
    const zelUInt32 count = body.u32();
    const zelUInt64 rowSize = wide ? 20 : 12;
    // The count is checked against the bytes present before it is used to reserve memory, so a
    // damaged count cannot ask for billions of rows. In version 0, 24 bytes after the count hold
    // 24 / 12 = 2 rows, so a count of 3 fails. Bytes beyond the declared rows are tolerated.
    if (!body.ok() || count > body.remaining() / rowSize)
        return failAtomRead(context, *this,
                            "declares " + std::to_string(count) + " edits in a body of " +
                                std::to_string(getTotalSize() - 12) + " bytes");
    m_entries.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i) {
        entry edit{};
        edit.segmentDuration = wide ? body.u64() : body.u32();
        // The narrow value goes through a signed 32-bit type first so that its sign is extended.
        // The stored word 0xFFFFFFFF becomes -1, the mark of an empty edit; widened directly it
        // would be 4294967295 and the test after the loop would miss it.
        edit.mediaTime = wide ? static_cast<zelInt64>(body.u64()) : zelInt64(zelInt32(body.u32()));
        edit.mediaRateInteger = body.u16();
        edit.mediaRateFraction = body.u16();
        m_entries.push_back(edit);
    }
    // An empty edit only makes sense as a gap before later media. Rows with media times -1 and 0
    // pass, while 0 and then -1 fail. A list without rows is accepted. The rows stay in m_entries
    // even when this fails.
    if (!m_entries.empty() && m_entries.back().mediaTime == -1)
        return failAtomRead(context, *this, "the edit list ends with an empty edit");
    return true;
}

void zelM4FFEditListAtom::write() {
    writeHeader();
    writeBits32(32, static_cast<zelUInt32>(m_entries.size()));
    for (const entry& edit : m_entries) {
        writeVersionedBits(edit.segmentDuration);
        writeVersionedBits(static_cast<zelUInt64>(edit.mediaTime));
        writeBits16(16, edit.mediaRateInteger);
        writeBits16(16, edit.mediaRateFraction);
    }
}

zelUInt64 zelM4FFEditListAtom::computeSize() {
    // The first 4 bytes are the row count. Two edits take 4 + 2 * 12 = 28 bytes in version 0 and 4
    // + 2 * 20 = 44 in version 1.
    return storeComputedSize(4 + zelUInt64(m_entries.size()) * (m_version == 1 ? 20 : 12), 4);
}

bool zelM4FFMediaHeaderAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    const bool wide = m_version == 1;
    m_creationTime = wide ? body.u64() : body.u32();
    m_modificationTime = wide ? body.u64() : body.u32();
    m_timeScale = body.u32();
    m_duration = wide ? body.u64() : body.u32();
    const zelUInt16 language = body.u16();
    // One 16-bit word holds a pad bit and three 5-bit letters. For 0x55C4 the pad is 0 and the
    // codes are 21, 14 and 4, which stand for "und" once 0x60 is added to each.
    m_pad = static_cast<zelUInt8>(language >> 15);
    m_language = {static_cast<zelUInt8>((language >> 10) & 0x1F),
                  static_cast<zelUInt8>((language >> 5) & 0x1F),
                  static_cast<zelUInt8>(language & 0x1F)};
    m_preDefined = body.u16();
    return body.ok() || failAtomRead(context, *this, "too short for its fields");
}

void zelM4FFMediaHeaderAtom::setLanguage(zelUInt8 first, zelUInt8 second, zelUInt8 third) {
    m_language = {first, second, third};
}

void zelM4FFMediaHeaderAtom::write() {
    writeHeader();
    writeVersionedBits(m_creationTime);
    writeVersionedBits(m_modificationTime);
    writeBits32(32, m_timeScale);
    writeVersionedBits(m_duration);
    // One pad bit and three 5-bit codes make up 16 bits, so the stream is back on a byte boundary
    // before the next field.
    writeBits8(1, m_pad);
    for (const zelUInt8 code : m_language)
        writeBits8(5, code);
    writeBits16(16, m_preDefined);
}

zelUInt64 zelM4FFMediaHeaderAtom::computeSize() {
    return storeComputedSize(m_version == 1 ? 32 : 20, 4);
}

bool zelM4FFHandlerAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    m_preDefined = body.u32();
    m_handlerType = body.u32();
    const zelUInt8* reserved = body.bytes(12);
    // Must come before the copy: the pointer from bytes(12) is only usable if the body really held
    // those 12 bytes.
    if (!body.ok())
        return failAtomRead(context, *this, "too short for its fields");
    std::copy(reserved, reserved + 12, m_reserved.begin());
    m_name = body.cString();
    return true;
}

void zelM4FFHandlerAtom::write() {
    writeHeader();
    writeBits32(32, m_preDefined);
    writeBits32(32, m_handlerType);
    for (const zelUInt8 byte : m_reserved)
        writeBits8(8, byte);
    for (const char c : m_name)
        writeBits8(8, static_cast<zelUInt8>(c));
    writeBits8(8, 0);
}

zelUInt64 zelM4FFHandlerAtom::computeSize() {
    // The 21 bytes are two 32-bit fields (8), the reserved block (12) and the zero that ends the
    // name. An empty name therefore still takes one byte.
    return storeComputedSize(21 + zelUInt64(m_name.size()), 4);
}

bool zelM4FFVideoMediaHeaderAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    m_value = body.u64();
    return body.ok() || failAtomRead(context, *this, "too short for its fields");
}

void zelM4FFVideoMediaHeaderAtom::write() {
    writeHeader();
    writeBits64(m_value);
}

zelUInt64 zelM4FFVideoMediaHeaderAtom::computeSize() {
    return storeComputedSize(8, 4);
}

bool zelM4FFSoundMediaHeaderAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    m_value = body.u32();
    return body.ok() || failAtomRead(context, *this, "too short for its fields");
}

void zelM4FFSoundMediaHeaderAtom::write() {
    writeHeader();
    writeBits32(32, m_value);
}

zelUInt64 zelM4FFSoundMediaHeaderAtom::computeSize() {
    return storeComputedSize(4, 4);
}

bool zelM4FFHintMediaHeaderAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    m_maxPduSize = body.u16();
    m_avgPduSize = body.u16();
    m_maxBitrate = body.u32();
    m_avgBitrate = body.u32();
    m_slidingAvgBitrate = body.u32();
    return body.ok() || failAtomRead(context, *this, "too short for its fields");
}

void zelM4FFHintMediaHeaderAtom::write() {
    writeHeader();
    writeBits16(16, m_maxPduSize);
    writeBits16(16, m_avgPduSize);
    writeBits32(32, m_maxBitrate);
    writeBits32(32, m_avgBitrate);
    writeBits32(32, m_slidingAvgBitrate);
}

zelUInt64 zelM4FFHintMediaHeaderAtom::computeSize() {
    // Two 16-bit sizes and three 32-bit rates: 4 + 12 = 16.
    return storeComputedSize(16, 4);
}

// Nothing is kept from a body, so whatever followed the version and flags is dropped when the atom
// is written again.
bool zelM4FFMpeg4MediaHeaderAtom::readBody(zelM4FFReadContext& context) {
    return skipRemainder(context);
}

void zelM4FFMpeg4MediaHeaderAtom::write() {
    writeHeader();
}

zelUInt64 zelM4FFMpeg4MediaHeaderAtom::computeSize() {
    return storeComputedSize(0, 4);
}

// Only the count is read as a field; the entries are atoms of their own, read from the stream one
// after another. The first entry that fails ends the read, and nothing is allocated from the
// declared count.
bool zelM4FFDataReferenceAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader fields;
    if (!readFixedFields(context, 4, fields))
        return false;
    m_entryCount = fields.u32();
    for (zelUInt32 i = 0; i < m_entryCount; ++i) {
        bool ok = false;
        auto entry = readAtom(context, m_depth + 1, remaining(), ok);
        if (!ok)
            return false;
        // Has to be added before the next pass, because remaining() sets the limit for the next
        // entry.
        m_consumed += entry->getTotalSize();
        m_children.push_back(std::move(entry));
    }
    return true;
}

bool zelM4FFDataEntryUrlAtom::readBody(zelM4FFReadContext& context) {
    // With flags of 1 the media is in this same file and no location is stored. write() and
    // computeSize() make the same test, so such an entry is a bare header with version and flags.
    if (m_flags == 1)
        return skipRemainder(context);
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    m_location = body.cString();
    return true;
}

void zelM4FFDataEntryUrlAtom::write() {
    writeHeader();
    if (m_flags == 1)
        return;
    for (const char c : m_location)
        writeBits8(8, static_cast<zelUInt8>(c));
    writeBits8(8, 0);
}

zelUInt64 zelM4FFDataEntryUrlAtom::computeSize() {
    // The extra byte is the closing zero, written even after an empty location.
    return storeComputedSize(m_flags == 1 ? 0 : m_location.size() + 1, 4);
}

bool zelM4FFDataEntryUrnAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    m_name = body.cString();
    m_location = body.cString();
    return true;
}

void zelM4FFDataEntryUrnAtom::write() {
    writeHeader();
    if (m_flags == 1)
        return;
    // Both strings end with their own zero, which is how the reader tells the name from the
    // location. A name of 3 characters and a location of 5 take 3 + 5 + 2 = 10 bytes.
    for (const std::string* text : {&m_name, &m_location}) {
        for (const char c : *text)
            writeBits8(8, static_cast<zelUInt8>(c));
        writeBits8(8, 0);
    }
}

zelUInt64 zelM4FFDataEntryUrnAtom::computeSize() {
    return storeComputedSize(m_flags == 1 ? 0 : m_name.size() + m_location.size() + 2, 4);
}
