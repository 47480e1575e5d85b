#pragma once

#include "runtime/zelTypes.h"

#include <mutex>
#include <vector>

class zelField;

// The coding entry of one field of a node type. Ids are -1 where the field has
// none; nbBits is 255 where the entry gives no bit count.
struct FieldCodingEntry {
    zelInt16 defId = -1;
    zelInt16 inId = -1;
    zelInt16 outId = -1;
    zelInt16 dynId = -1;
    zelUInt8 quantCategory = 0;
    zelUInt8 nbBits = 255;
    zelUInt8 animCategory = 0;
    zelUInt8 hasBounds = 0;
    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};
};

// Counts of each id kind of a node type and the bits an id of that kind takes.
struct NodeTypeInfo {
    zelUInt16 defCount = 0;
    zelUInt16 inCount = 0;
    zelUInt16 outCount = 0;
    zelUInt16 dynCount = 0;
    zelUInt16 fieldCount = 0;
    zelUInt8 defBits = 0;
    zelUInt8 inBits = 0;
    zelUInt8 outBits = 0;
    zelUInt8 dynBits = 0;
    zelUInt8 fieldBits = 0;

    // Adds the table's ids to the counts (which start at zero), then the widths.
    void compute(const FieldCodingEntry* table, zelUInt16 count);
    // Bits needed to write count - 1: 0 for 0 and 1, 1 for 2, 2 for 3 and 4 ...
    void computeBitWidths();
    static zelUInt8 bitsFor(zelUInt16 count);
};

// Where an id kind points in the inverse tables.
enum class zelIdKind { def = 0, in = 1, out = 2, dyn = 3 };

// One row of a node type's catalog, as the node tables write it.
struct zelFieldBounds {
    bool present;
    float min;
    float max;
};

struct zelFieldRow {
    const char* name;
    zelUInt8 typeCode;
    zelUInt8 nodeDataType;
    zelInt32 kind;
    const char* defaultText; // the catalog's Default cell
    zelUInt8 quantCategory;
    zelUInt8 nbBits;
    zelUInt8 animCategory;
    zelFieldBounds bounds;
};

// The constants of one node type: coding table, counts and widths, and the
// id-to-index tables, derived from the catalog rows by the one id rule (DEF ids
// for field and exposedField, IN ids for eventIn and exposedField, OUT ids for
// eventOut and exposedField, DYN ids for animation categories other than 0 and
// 255, each in declaration order from 0). A Script node keeps one per instance.
class zelNodeTypeData {
public:
    zelNodeTypeData(zelInt32 typeCode, const char* name, const zelFieldRow* fields,
                    zelUInt16 fieldCount);
    // An empty table that entries are appended to (the Script node's).
    zelNodeTypeData(zelInt32 typeCode, const char* name);

    zelInt32 typeCode() const { return m_typeCode; }
    const char* name() const { return m_name; }
    // Null for the Script node, whose fields are not catalog rows.
    const zelFieldRow* fieldRows() const { return m_fields; }
    const FieldCodingEntry* codingTable() const { return m_coding.data(); }
    const NodeTypeInfo& info() const { return m_info; }

    // Only the low 16 bits of id and index count; -1 when out of range.
    zelInt32 idToIndex(zelIdKind kind, zelInt32 id) const;
    zelInt32 indexToId(zelIdKind kind, zelInt32 index) const;
    zelUInt16 count(zelIdKind kind) const;
    zelUInt8 bits(zelIdKind kind) const;

    // Appends an entry with the next id of its kind (Script interface fields).
    void appendEntry(zelInt32 kind);

    // Where the count declared fields sit from the start of a node of the type.
    // The same for every node of the type, so all share one table, made from
    // the first node's fields.
    const zelUInt32* fieldOffsets(const void* node, zelField* const* fields, zelUInt16 count) const;
    // That table once a node made it; null before.
    const zelUInt32* fieldOffsets() const { return m_offsets.empty() ? nullptr : m_offsets.data(); }

private:
    void addInverse(const FieldCodingEntry& entry, zelInt16 index);

    zelInt32 m_typeCode;
    const char* m_name;
    const zelFieldRow* m_fields = nullptr;
    std::vector<FieldCodingEntry> m_coding;
    NodeTypeInfo m_info;
    std::vector<zelInt16> m_inverse[4];
    mutable std::once_flag m_offsetsMade;
    mutable std::vector<zelUInt32> m_offsets;
};
