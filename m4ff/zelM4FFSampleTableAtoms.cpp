/*
 * Reads, writes and sizes the tables that describe a track's samples. Reading goes through a byte
 * reader, and where a table declares a row count, that count is checked against the bytes left
 * before memory is reserved. Rows are kept in vectors in file order, and both the written body and
 * the computed size come from those vectors. The chunk offset table chooses its atom type while
 * its size is computed and writes by that type, so sizes have to be computed before writing.
 */
#include "m4ff/zelM4FFSampleTableAtoms.h"

namespace {

// Reads a table's entry count and checks that the body holds that many rows.
bool readRowCount(zelM4FFReadContext& context, const zelM4FFAtom& atom, zelM4FFByteReader& body,
                  zelUInt64 rowSize, zelUInt32& count) {
    // The reader is tested after the read, so a body of fewer than four bytes is refused before
    // its count is used.
    count = body.u32();
    if (!body.ok())
        return failAtomRead(context, atom, "too short for its entry count");
    // Dividing the bytes left avoids a product of count and row size that could overflow. With 20
    // bytes left and rows of 8, 20 / 8 = 2, so a count of 3 is refused while a count of 2 passes
    // and the spare 4 bytes are ignored. The message adds back the 4 bytes of the count already
    // read.
    if (count > body.remaining() / rowSize)
        return failAtomRead(context, atom,
                            "declares " + std::to_string(count) + " entries of " +
                                std::to_string(rowSize) + " bytes in a body of " +
                                std::to_string(body.remaining() + 4) + " bytes");
    return true;
}

} // namespace

bool zelM4FFTimeToSampleAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    zelUInt32 count = 0;
    if (!readLeafBody(context, body) || !readRowCount(context, *this, body, 8, count))
        return false;
    // The count is bounded by the body's length here, so a small file cannot ask for a huge
    // reservation.
    m_entries.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i) {
        // The first field goes into a local because C++ leaves the order of evaluating arguments
        // open; two reads in one call could swap the fields.
        const zelUInt32 samples = body.u32();
        appendEntry(samples, body.u32());
    }
    return true;
}

// Adds a row and keeps both running totals in step with it, so rows have to come through here. A
// row of 3 samples with delta 1000 adds 3000 to the duration and 3 to the samples.
void zelM4FFTimeToSampleAtom::appendEntry(zelUInt32 sampleCount, zelUInt32 sampleDelta) {
    m_entries.push_back({sampleCount, sampleDelta});
    // Widening the count first makes the product 64 bits; two 32-bit factors would lose the high
    // part.
    m_totalDuration += zelUInt64(sampleCount) * sampleDelta;
    m_totalSamples += sampleCount;
}

void zelM4FFTimeToSampleAtom::write() {
    writeHeader();
    writeBits32(32, getEntryCount());
    for (const entry& row : m_entries) {
        writeBits32(32, row.sampleCount);
        writeBits32(32, row.sampleDelta);
    }
}

zelUInt64 zelM4FFTimeToSampleAtom::computeSize() {
    return storeComputedSize(4 + 8 * zelUInt64(m_entries.size()), 4);
}

bool zelM4FFCompositionOffsetAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    zelUInt32 count = 0;
    if (!readLeafBody(context, body) || !readRowCount(context, *this, body, 8, count))
        return false;
    m_entries.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i) {
        const zelUInt32 samples = body.u32();
        // The stored bits 0xFFFFFFFF become -1 in version 1 and 4294967295 in any other version.
        const zelUInt32 offset = body.u32();
        // Version 1 offsets are signed, so that composition may come before decoding.
        m_entries.push_back(
            {samples, m_version == 1 ? zelInt64(zelInt32(offset)) : zelInt64(offset)});
    }
    return true;
}

void zelM4FFCompositionOffsetAtom::appendEntry(zelUInt32 sampleCount, zelInt64 sampleOffset) {
    m_entries.push_back({sampleCount, sampleOffset});
}

void zelM4FFCompositionOffsetAtom::write() {
    writeHeader();
    writeBits32(32, getEntryCount());
    for (const entry& row : m_entries) {
        writeBits32(32, row.sampleCount);
        // Keeps the low 32 bits, so -1 goes out as 0xFFFFFFFF, which a version 1 read turns back
        // into -1.
        writeBits32(32, static_cast<zelUInt32>(row.sampleOffset));
    }
}

zelUInt64 zelM4FFCompositionOffsetAtom::computeSize() {
    return storeComputedSize(4 + 8 * zelUInt64(m_entries.size()), 4);
}

bool zelM4FFSampleToChunkAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    zelUInt32 count = 0;
    if (!readLeafBody(context, body) || !readRowCount(context, *this, body, 12, count))
        return false;
    m_entries.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i) {
        // Two fields are read ahead of the call so that the three reads follow file order.
        const zelUInt32 first = body.u32();
        const zelUInt32 perChunk = body.u32();
        appendEntry(first, perChunk, body.u32());
    }
    return true;
}

void zelM4FFSampleToChunkAtom::appendEntry(zelUInt32 firstChunk, zelUInt32 samplesPerChunk,
                                           zelUInt32 sampleDescriptionIndex) {
    m_entries.push_back({firstChunk, samplesPerChunk, sampleDescriptionIndex});
}

void zelM4FFSampleToChunkAtom::write() {
    writeHeader();
    writeBits32(32, getEntryCount());
    for (const entry& row : m_entries) {
        writeBits32(32, row.firstChunk);
        writeBits32(32, row.samplesPerChunk);
        writeBits32(32, row.sampleDescriptionIndex);
    }
}

zelUInt64 zelM4FFSampleToChunkAtom::computeSize() {
    // The row count takes 4 bytes and a row 12, so 3 rows give 4 + 36 = 40.
    return storeComputedSize(4 + 12 * zelUInt64(m_entries.size()), 4);
}

bool zelM4FFSampleSizeAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    m_sampleSize = body.u32();
    if (!body.ok())
        return failAtomRead(context, *this, "too short for its sample size");
    // A size other than 0 holds for all samples and no rows follow, so the count has no bytes to
    // be checked against and m_sizes stays empty.
    if (m_sampleSize != 0) {
        m_sampleCount = body.u32();
        m_maxSampleSize = m_sampleSize;
        return body.ok() || failAtomRead(context, *this, "too short for its sample count");
    }
    // Size 0 means one size per sample. appendSampleSize sets the sample count and the maximum as
    // the rows arrive.
    zelUInt32 count = 0;
    if (!readRowCount(context, *this, body, 4, count))
        return false;
    m_sizes.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i)
        appendSampleSize(body.u32());
    return true;
}

// Switches to one common size and drops the rows, which getSampleSize and write pass over when the
// common size is not 0.
void zelM4FFSampleSizeAtom::setConstantSampleSize(zelUInt32 size, zelUInt32 count) {
    m_sampleSize = size;
    m_sampleCount = count;
    m_maxSampleSize = size;
    m_sizes.clear();
}

void zelM4FFSampleSizeAtom::appendSampleSize(zelUInt32 size) {
    m_sizes.push_back(size);
    // The count follows the vector's length, which keeps n - 1 a valid index in getSampleSize.
    m_sampleCount = static_cast<zelUInt32>(m_sizes.size());
    if (size > m_maxSampleSize)
        m_maxSampleSize = size;
}

zelUInt32 zelM4FFSampleSizeAtom::getSampleSize(zelUInt32 n) const {
    // Testing n first keeps n - 1 from wrapping at 0 and from running past the rows.
    if (n < 1 || n > m_sampleCount)
        return 0;
    return m_sampleSize != 0 ? m_sampleSize : m_sizes[n - 1];
}

zelUInt64 zelM4FFSampleSizeAtom::getTotalSampleBytes() const {
    if (m_sampleSize != 0)
        return zelUInt64(m_sampleSize) * m_sampleCount;
    zelUInt64 total = 0;
    for (const zelUInt32 size : m_sizes)
        total += size;
    return total;
}

// Adds up the sizes of samples 1 to n - 1. With sizes 10, 20 and 30, n = 3 gives 30, n = 4 gives
// the total of 60, and n = 0 is raised to 1 and gives 0.
zelUInt64 zelM4FFSampleSizeAtom::getBytesBeforeSample(zelUInt64 n) const {
    if (n < 1)
        n = 1;
    // The sum is made in 64 bits because a count of 0xFFFFFFFF plus 1 would wrap to 0 in 32.
    if (n > zelUInt64(m_sampleCount) + 1)
        n = zelUInt64(m_sampleCount) + 1;
    if (m_sampleSize != 0)
        return (n - 1) * m_sampleSize;
    zelUInt64 total = 0;
    for (zelUInt64 i = 0; i + 1 < n; ++i)
        total += m_sizes[i];
    return total;
}

void zelM4FFSampleSizeAtom::write() {
    writeHeader();
    writeBits32(32, m_sampleSize);
    writeBits32(32, m_sampleCount);
    if (m_sampleSize == 0) {
        for (const zelUInt32 size : m_sizes)
            writeBits32(32, size);
    }
}

zelUInt64 zelM4FFSampleSizeAtom::computeSize() {
    // Has to match what write puts out: 8 bytes for a common size, 8 + 4 x 5 = 28 for five rows.
    return storeComputedSize(8 + (m_sampleSize == 0 ? 4 * zelUInt64(m_sizes.size()) : 0), 4);
}

bool zelM4FFChunkOffsetAtomProxy::readBody(zelM4FFReadContext& context) {
    // The atom's type alone tells whether the rows are 8 or 4 bytes wide.
    const bool wide = m_type == zelM4FFCode("co64");
    zelM4FFByteReader body;
    zelUInt32 count = 0;
    if (!readLeafBody(context, body) || !readRowCount(context, *this, body, wide ? 8 : 4, count))
        return false;
    m_offsets.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i)
        m_offsets.push_back(wide ? body.u64() : body.u32());
    return true;
}

void zelM4FFChunkOffsetAtomProxy::write() {
    // Follows the type that computeSize settled; after it, offsets written in 32 bits fit without
    // loss.
    const bool wide = m_type == zelM4FFCode("co64");
    writeHeader();
    writeBits32(32, getChunkCount());
    for (const zelUInt64 offset : m_offsets) {
        if (wide)
            writeBits64(offset);
        else
            writeBits32(32, static_cast<zelUInt32>(offset));
    }
}

// One large offset widens the whole table: 0xFFFFFFFF still fits "stco", 0x100000000 turns it into
// "co64". An empty table becomes "stco".
zelUInt64 zelM4FFChunkOffsetAtomProxy::computeSize() {
    bool wide = false;
    for (const zelUInt64 offset : m_offsets)
        wide = wide || (offset >> 32) != 0;
    m_type = wide ? zelM4FFCode("co64") : zelM4FFCode("stco");
    // The extended type is rebuilt with the type so that the two agree.
    m_extendedType = zelM4FFExtendedType(m_type);
    return storeComputedSize(4 + zelUInt64(m_offsets.size()) * (wide ? 8 : 4), 4);
}

bool zelM4FFSyncSampleAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    zelUInt32 count = 0;
    if (!readLeafBody(context, body) || !readRowCount(context, *this, body, 4, count))
        return false;
    m_entries.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i)
        m_entries.push_back(body.u32());
    return true;
}

void zelM4FFSyncSampleAtom::write() {
    writeHeader();
    writeBits32(32, getEntryCount());
    for (const zelUInt32 sample : m_entries)
        writeBits32(32, sample);
}

zelUInt64 zelM4FFSyncSampleAtom::computeSize() {
    return storeComputedSize(4 + 4 * zelUInt64(m_entries.size()), 4);
}

bool zelM4FFShadowSyncSampleAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    zelUInt32 count = 0;
    if (!readLeafBody(context, body) || !readRowCount(context, *this, body, 8, count))
        return false;
    m_entries.reserve(count);
    for (zelUInt32 i = 0; i < count; ++i) {
        // Read ahead of the call for the same reason of argument order as in the other tables.
        const zelUInt32 shadowed = body.u32();
        appendEntry(shadowed, body.u32());
    }
    return true;
}

void zelM4FFShadowSyncSampleAtom::write() {
    writeHeader();
    writeBits32(32, static_cast<zelUInt32>(m_entries.size()));
    for (const entry& row : m_entries) {
        writeBits32(32, row.shadowedSampleNumber);
        writeBits32(32, row.syncSampleNumber);
    }
}

zelUInt64 zelM4FFShadowSyncSampleAtom::computeSize() {
    return storeComputedSize(4 + 8 * zelUInt64(m_entries.size()), 4);
}

bool zelM4FFDegradationPriorityAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    // The body has no count of its own, so its length gives one: 7 bytes hold 3 priorities, and
    // the odd byte is ignored.
    const zelUInt64 count = body.remaining() / 2;
    m_priorities.reserve(static_cast<std::size_t>(count));
    for (zelUInt64 i = 0; i < count; ++i)
        appendPriority(body.u16());
    return true;
}

void zelM4FFDegradationPriorityAtom::write() {
    // No count is written, matching the way readBody derives it from the length.
    writeHeader();
    for (const zelUInt16 priority : m_priorities)
        writeBits16(16, priority);
}

zelUInt64 zelM4FFDegradationPriorityAtom::computeSize() {
    return storeComputedSize(2 * zelUInt64(m_priorities.size()), 4);
}
