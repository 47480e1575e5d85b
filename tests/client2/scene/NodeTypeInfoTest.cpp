/*
 * Checks how node types number their fields and how visitors reach them. NodeTypeInfo turns a
 * table of per-field ids into counts and bit widths, first from a handmade table and then from
 * real nodes, whose id-to-index lookups must also undo each other. The later tests build nodes by
 * type code through createNode and pass them to a visitor whose methods are generated from the
 * node type list. Under one family of compilers on x86, the order of the visitor's virtual
 * functions is checked as well.
 */
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelNodeVisitor.h"
#include "client2/scene/zelScript.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

// The width must hold the highest id, which is the count minus one. Five ids run from 0 to 4, and
// 4 is 100 in binary, so 3 bits; four ids stop at 3, so 2 bits. Counts of 0 and 1 both give 0, as
// there is nothing to tell apart.
TEST(NodeTypeInfo, WidthIsTheBitsOfTheCountMinusOne) {
    const struct {
        zelUInt16 count;
        zelUInt8 bits;
    } cases[] = {{0, 0}, {1, 0}, {2, 1},  {3, 2},  {4, 2},     {5, 3},
                 {8, 3}, {9, 4}, {16, 4}, {17, 5}, {65535, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(NodeTypeInfo::bitsFor(c.count), c.bits) << c.count;
}

TEST(NodeTypeInfo, CountsIdsOfEachKindAndComputesTheirWidths) {
    // Six fields: four with DEF ids, six with IN ids, four with OUT ids, no DYN id.
    FieldCodingEntry table[6];
    // An entry of -1 means the field has no id of that kind and must not be counted; the real ids
    // run upward from 0 without gaps.
    const zelInt16 def[6] = {-1, -1, 0, 1, 2, 3};
    const zelInt16 out[6] = {-1, -1, 0, 1, 2, 3};
    for (zelInt16 i = 0; i < 6; ++i) {
        table[i].defId = def[i];
        table[i].inId = i;
        table[i].outId = out[i];
    }
    NodeTypeInfo info;
    info.compute(table, 6);
    EXPECT_EQ(info.fieldCount, 6);
    EXPECT_EQ(info.defCount, 4);
    EXPECT_EQ(info.inCount, 6);
    EXPECT_EQ(info.outCount, 4);
    // The table never assigns a DYN id, so this also relies on a fresh entry starting out as
    // having none.
    EXPECT_EQ(info.dynCount, 0);
    EXPECT_EQ(info.defBits, 2);
    EXPECT_EQ(info.inBits, 3);
    EXPECT_EQ(info.outBits, 2);
    EXPECT_EQ(info.dynBits, 0);
    EXPECT_EQ(info.fieldBits, 3);
}

TEST(NodeTypeInfo, TransformHasSixDefEightInSixOutFiveDynIdsOfThreeBitsEach) {
    const zelTransform transform;
    const NodeTypeInfo& info = transform.getCodingInfo();
    EXPECT_EQ(info.fieldCount, 8);
    EXPECT_EQ(info.defCount, 6);
    EXPECT_EQ(info.inCount, 8);
    EXPECT_EQ(info.outCount, 6);
    EXPECT_EQ(info.dynCount, 5);
    // Counts of 5, 6 and 8 have highest ids 4, 5 and 7, which all need exactly three bits.
    for (const zelUInt8 bits :
         {info.defBits, info.inBits, info.outBits, info.dynBits, info.fieldBits})
        EXPECT_EQ(bits, 3);

    // The position in each list is the id and the value there is the field index. DYN id 1 is
    // index 4, for example, because index 3 has no DYN id.
    const struct {
        zelIdKind kind;
        std::vector<zelInt32> indexes;
    } inverse[] = {
        {zelIdKind::def, {2, 3, 4, 5, 6, 7}},
        {zelIdKind::in, {0, 1, 2, 3, 4, 5, 6, 7}},
        {zelIdKind::out, {2, 3, 4, 5, 6, 7}},
        {zelIdKind::dyn, {2, 4, 5, 6, 7}},
    };
    for (const auto& table : inverse) {
        SCOPED_TRACE(static_cast<int>(table.kind));
        for (std::size_t id = 0; id < table.indexes.size(); ++id) {
            EXPECT_EQ(transform.idToIndex(table.kind, zelInt32(id)), table.indexes[id]);
            EXPECT_EQ(transform.indexToId(table.kind, table.indexes[id]), zelInt32(id));
        }
        // The first id past the end must answer -1 rather than a neighbouring field.
        EXPECT_EQ(transform.idToIndex(table.kind, zelInt32(table.indexes.size())), -1);
    }
}

TEST(NodeTypeInfo, IdLookupsAnswerMinusOneOrNullOutOfRange) {
    const zelTransform t;
    EXPECT_EQ(t.inIdToIndex(t.getInCount()), -1);
    EXPECT_EQ(t.inIdToIndex(t.getInCount() - 1), 7);
    EXPECT_EQ(t.getFieldByDefId(t.getDefCount()), nullptr);
    EXPECT_EQ(t.getFieldByDefId(0), &t.center);
    EXPECT_EQ(t.getFieldByOutId(t.getOutCount()), nullptr);
    EXPECT_EQ(t.outIdToIndex(t.getOutCount()), -1);
    EXPECT_EQ(t.getFieldByInId(1), &t.removeChildren);
    EXPECT_EQ(t.getFieldByDynId(4), &t.translation);
    EXPECT_EQ(t.indexToDynId(3), -1) << "children has no DYN id";
    EXPECT_EQ(t.indexToDynId(7), 4);
    EXPECT_EQ(t.indexToDefId(0), -1) << "an eventIn has no DEF id";
    EXPECT_EQ(t.indexToOutId(1), -1);
    EXPECT_EQ(t.indexToInId(8), -1);
    // Only the low 16 bits count.
    EXPECT_EQ(t.inIdToIndex(65536), t.inIdToIndex(0));
    // The low 16 bits of -1 are all ones, which still lies outside the eight IN ids, so cutting
    // the value down does not make it valid.
    EXPECT_EQ(t.inIdToIndex(-1), -1);
    // 65538 keeps only 2 in its low 16 bits, and field 2 has IN id 2.
    EXPECT_EQ(t.indexToInId(65536 + 2), 2);
    EXPECT_EQ(t.getFieldByInId(-1), nullptr);
}

TEST(NodeTypeInfo, SingleDefFieldTakesNoBits) {
    const zelInline node;
    EXPECT_EQ(node.getDefCount(), 1);
    EXPECT_EQ(node.getDefIdBits(), 0);
}

// An exposedField takes one DEF, one IN and one OUT id, while a field of another kind takes just
// one of the three. The three counts together must therefore equal this weighted sum over the
// fields.
TEST(NodeTypeInfo, EveryBuiltTypeCountsItsExposedFieldsThreeTimes) {
    for (zelInt32 code = 0; code < zel::nodeType::count; ++code) {
        std::unique_ptr<zelNode> node(createNode(code));
        // createNode may return null for a code within the range, so such codes are skipped.
        if (!node)
            continue;
        SCOPED_TRACE(node->getNodeTypeName());
        int expected = 0;
        for (zelInt32 i = 0; i < node->getFieldVectorSize(); ++i)
            expected += node->getField(i)->getKind() == zel::fieldKind::exposedField ? 3 : 1;
        EXPECT_EQ(node->getDefCount() + node->getInCount() + node->getOutCount(), expected);
        EXPECT_EQ(node->getFieldCount(), node->getFieldVectorSize());
    }
}

namespace {

// Records which visit operation ran.
class RecordingVisitor : public zelNodeVisitor {
public:
// The list expands this macro once per node type, giving one override each. The result is offset
// by 1000 so that the value accept returns and the value stored in visited are checked separately.
#define KEMRO_NODE_TYPE(code, Name)                                                                \
    int visit(zel##Name*) override {                                                               \
        visited = code;                                                                            \
        return code + 1000;                                                                        \
    }
#include "client2/scene/zelNodeTypeList.inc"
#undef KEMRO_NODE_TYPE
    // Starts at -1, which is no type code because codes begin at 0.
    zelInt32 visited = -1;
};

} // namespace

TEST(NodeVisitor, AcceptCallsTheVisitOfTheNodesOwnType) {
    RecordingVisitor visitor;
    int built = 0;
    for (zelInt32 code = 0; code < zel::nodeType::count; ++code) {
        std::unique_ptr<zelNode> node(createNode(code));
        if (!node)
            continue;
        ++built;
        EXPECT_EQ(node->accept(visitor), code + 1000);
        EXPECT_EQ(visitor.visited, code);
    }
    // Without this floor the test would pass even if createNode returned null for every code.
    EXPECT_GE(built, 20);
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
namespace {

// The vtable slot of a virtual member function; this ABI stores slot bytes + 1.
template <typename F> std::ptrdiff_t slotOf(F function) {
    // Mirrors the two words of a member function pointer in this ABI. For a virtual function the
    // first word is the byte offset into the vtable plus one: with 8-byte pointers, 25 means
    // offset 24 and so slot 3.
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } bits;
    static_assert(sizeof(F) == sizeof(bits), "member function pointer layout");
    // The bytes are copied because the language has no cast from a member function pointer to an
    // integer.
    std::memcpy(&bits, &function, sizeof bits);
    return static_cast<std::ptrdiff_t>((bits.pointer - 1) / sizeof(void*));
}

} // namespace

// The cast selects one visit overload by its parameter type. Code 1 must sit in slot 121, which
// less the extra destructor slot is position 120. Adding, removing or reordering virtual functions
// ahead of a visit shifts its slot and fails here.
TEST(NodeVisitor, VisitOfTypeCodeStandsAtPosition121MinusTheCode) {
    // Positions count one destructor and the object's own operation before the
    // visits; this ABI gives the destructor two slots.
#define KEMRO_NODE_TYPE(code, Name)                                                                \
    EXPECT_EQ(slotOf(static_cast<int (zelNodeVisitor::*)(zel##Name*)>(&zelNodeVisitor::visit)) -   \
                  1,                                                                               \
              121 - (code))                                                                        \
        << #Name;
#include "client2/scene/zelNodeTypeList.inc"
#undef KEMRO_NODE_TYPE
}
#endif
