/*
 * Builds the constants of a node type and converts between ids and field indexes. A catalog type
 * numbers its rows in one pass, fills the inverse tables beside the coding table and derives
 * counts and widths at the end. A type that starts empty grows through appendEntry, which brings
 * all of these up to date with each entry. Lookups read the coding table in one direction and the
 * inverse tables in the other. Field offsets are apart from this: the first node that asks for
 * them makes the table.
 */
#include "client2/scene/zelNodeTypeInfo.h"

#include "client2/scene/zelFieldTypes.h"

#include <cassert>
#include <limits>

void NodeTypeInfo::compute(const FieldCodingEntry* table, zelUInt16 count) {
    fieldCount = count;
    // Without a table the id counts gain nothing, though fieldCount is still set. Id 0 is a real
    // id, hence the test against zero with >=.
    for (zelUInt16 i = 0; table && i < count; ++i) {
        defCount += table[i].defId >= 0;
        inCount += table[i].inId >= 0;
        outCount += table[i].outId >= 0;
        dynCount += table[i].dynId >= 0;
    }
    computeBitWidths();
}

void NodeTypeInfo::computeBitWidths() {
    defBits = bitsFor(defCount);
    inBits = bitsFor(inCount);
    outBits = bitsFor(outCount);
    dynBits = bitsFor(dynCount);
    fieldBits = bitsFor(fieldCount);
}

zelUInt8 NodeTypeInfo::bitsFor(zelUInt16 count) {
    zelUInt8 bits = 0;
    // Counts the bits of the highest id, count - 1: a count of 5 gives 4, binary 100, so 3 bits.
    // Zero is handled apart because the unsigned subtraction would wrap around.
    for (unsigned rest = count > 0 ? count - 1u : 0u; rest != 0; rest >>= 1)
        ++bits;
    return bits;
}

zelNodeTypeData::zelNodeTypeData(zelInt32 typeCode, const char* name)
    : m_typeCode(typeCode), m_name(name) {}

zelNodeTypeData::zelNodeTypeData(zelInt32 typeCode, const char* name, const zelFieldRow* fields,
                                 zelUInt16 fieldCount)
    : m_typeCode(typeCode), m_name(name), m_fields(fields) {
    m_coding.resize(fieldCount);
    // The next free id of each kind, in the order of zelIdKind. Rows of kind exposedField,
    // eventIn, field get DEF ids 0, -1, 1 and IN ids 0, 1, -1.
    zelInt16 next[4] = {0, 0, 0, 0};
    for (zelUInt16 i = 0; i < fieldCount; ++i) {
        const zelFieldRow& row = fields[i];
        FieldCodingEntry& entry = m_coding[i];
        const bool exposed = row.kind == zel::fieldKind::exposedField;
        if (exposed || row.kind == zel::fieldKind::field)
            entry.defId = next[0]++;
        if (exposed || row.kind == zel::fieldKind::eventIn)
            entry.inId = next[1]++;
        if (exposed || row.kind == zel::fieldKind::eventOut)
            entry.outId = next[2]++;
        if (row.animCategory != 0 && row.animCategory != 255)
            entry.dynId = next[3]++;
        entry.quantCategory = row.quantCategory;
        entry.nbBits = row.nbBits;
        entry.animCategory = row.animCategory;
        entry.hasBounds = row.bounds.present ? 1 : 0;
        // A row has one range, so only the first component is filled; the other two stay zero.
        if (row.bounds.present) {
            entry.min[0] = row.bounds.min;
            entry.max[0] = row.bounds.max;
        }
        // Has to follow the numbering above, since it reads the entry's ids.
        addInverse(entry, static_cast<zelInt16>(i));
    }
    m_info.compute(m_coding.data(), fieldCount);
}

// Ids of a kind are handed out in sequence, so each push lands at the position equal to the id.
// Entries must therefore arrive in declaration order, once each.
void zelNodeTypeData::addInverse(const FieldCodingEntry& entry, zelInt16 index) {
    if (entry.defId >= 0)
        m_inverse[0].push_back(index);
    if (entry.inId >= 0)
        m_inverse[1].push_back(index);
    if (entry.outId >= 0)
        m_inverse[2].push_back(index);
    if (entry.dynId >= 0)
        m_inverse[3].push_back(index);
}

void zelNodeTypeData::appendEntry(zelInt32 kind) {
    FieldCodingEntry entry;
    // The range is the widest a float allows, while hasBounds stays 0.
    entry.min[0] = -std::numeric_limits<float>::max();
    entry.max[0] = std::numeric_limits<float>::max();
    // The count before the increment is the next id. No kind gets a DYN id here.
    if (kind == zel::fieldKind::field)
        entry.defId = static_cast<zelInt16>(m_info.defCount++);
    else if (kind == zel::fieldKind::eventIn)
        entry.inId = static_cast<zelInt16>(m_info.inCount++);
    else if (kind == zel::fieldKind::eventOut)
        entry.outId = static_cast<zelInt16>(m_info.outCount++);
    else if (kind == zel::fieldKind::exposedField) {
        entry.defId = static_cast<zelInt16>(m_info.defCount++);
        entry.inId = static_cast<zelInt16>(m_info.inCount++);
        entry.outId = static_cast<zelInt16>(m_info.outCount++);
    }
    m_coding.push_back(entry);
    // The old fieldCount is the new entry's index, so this comes before the increment.
    addInverse(entry, static_cast<zelInt16>(m_info.fieldCount));
    ++m_info.fieldCount;
    m_info.computeBitWidths();
}

zelUInt16 zelNodeTypeData::count(zelIdKind kind) const {
    switch (kind) {
    case zelIdKind::def:
        return m_info.defCount;
    case zelIdKind::in:
        return m_info.inCount;
    case zelIdKind::out:
        return m_info.outCount;
    case zelIdKind::dyn:
        return m_info.dynCount;
    }
    return 0;
}

zelUInt8 zelNodeTypeData::bits(zelIdKind kind) const {
    switch (kind) {
    case zelIdKind::def:
        return m_info.defBits;
    case zelIdKind::in:
        return m_info.inBits;
    case zelIdKind::out:
        return m_info.outBits;
    case zelIdKind::dyn:
        return m_info.dynBits;
    }
    return 0;
}

zelInt32 zelNodeTypeData::idToIndex(zelIdKind kind, zelInt32 id) const {
    // An id of -1 becomes 65535, which no 16-bit count exceeds, so it is rejected; 65536 wraps to
    // 0 and finds the first entry.
    const auto key = static_cast<zelUInt16>(id & 0xFFFF);
    const std::vector<zelInt16>& table = m_inverse[static_cast<int>(kind)];
    if (key >= count(kind) || key >= table.size())
        return -1;
    return table[key];
}

zelInt32 zelNodeTypeData::indexToId(zelIdKind kind, zelInt32 index) const {
    const auto key = static_cast<zelUInt16>(index & 0xFFFF);
    if (key >= m_info.fieldCount || key >= m_coding.size())
        return -1;
    const FieldCodingEntry& entry = m_coding[key];
    switch (kind) {
    case zelIdKind::def:
        return entry.defId;
    case zelIdKind::in:
        return entry.inId;
    case zelIdKind::out:
        return entry.outId;
    case zelIdKind::dyn:
        return entry.dynId;
    }
    return -1;
}

const zelUInt32* zelNodeTypeData::fieldOffsets(const void* node, zelField* const* fields,
                                               zelUInt16 count) const {
    const auto offsetOf = [node](const zelField* field) {
        return static_cast<zelUInt32>(reinterpret_cast<const char*>(field) -
                                      static_cast<const char*>(node));
    };
    // Nodes of one type may be created on several threads: one fills the table while the others
    // wait, and later calls skip this.
    std::call_once(m_offsetsMade, [&] {
        m_offsets.resize(count);
        for (zelUInt16 i = 0; i < count; ++i)
            m_offsets[i] = offsetOf(fields[i]);
    });
    assert(m_offsets.size() == count);
    for (zelUInt16 i = 0; i < count; ++i)
        assert(m_offsets[i] == offsetOf(fields[i]));
    return m_offsets.data();
}
