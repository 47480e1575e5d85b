// The node classes' constants, constructors and create functions, generated from
// the catalog rows.

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelNodeVisitor.h"

#include <cfloat>
#include <new>

namespace {

// The words of the catalog rows.
namespace catalog {
// These short names let the catalog rows write field kinds and ranges unqualified. The rows are
// expanded outside this namespace, so they depend on the using directive below.
constexpr zelInt32 field = zel::fieldKind::field;
constexpr zelInt32 exposedField = zel::fieldKind::exposedField;
constexpr zelInt32 eventIn = zel::fieldKind::eventIn;
constexpr zelInt32 eventOut = zel::fieldKind::eventOut;
constexpr zelUInt8 none = 255;
constexpr zelUInt8 noBits = 255;
constexpr float MAX = FLT_MAX;
// The first member is false here and true in bounds(), which keeps a real range of 0 to 0 distinct
// from no range.
constexpr zelFieldBounds noBounds{false, 0.0f, 0.0f};
constexpr zelFieldBounds bounds(float min, float max) {
    return zelFieldBounds{true, min, max};
}
} // namespace catalog

using namespace catalog;

// First pass over the catalog: each node's rows become one constant array, opened here, filled by
// KEMRO_FIELD and closed by KEMRO_NODE_END.
#define KEMRO_NODE(Name, code, count, traits) const zelFieldRow Name##Fields[] = {
// The field's name is the member's spelling, and both type values come from the field class. A row
// with member loop and type SFBool would start with "loop", zelSFBool::kTypeCode,
// zelSFBool::kNodeDataType.
#define KEMRO_FIELD(member, Type, kind, text, quant, bits, anim, range)                            \
    {#member, zel##Type::kTypeCode, zel##Type::kNodeDataType, kind, text, quant, bits, anim, range},
#define KEMRO_NODE_END(Name)                                                                       \
    }                                                                                              \
    ;
#include "client2/scene/nodes/zelNodeCatalog.inc"
#undef KEMRO_NODE
#undef KEMRO_FIELD
#undef KEMRO_NODE_END

} // namespace

// Second pass: defines the members of each node class. typeData() builds its data on the first
// call and returns the same object afterwards. The destructor body runs before the field members
// are destroyed, so forgetDeclaredFields() still finds them intact. The constructor is left open
// inside the fields initializer for the rows to fill.
#define KEMRO_NODE(Name, code, count, traits)                                                      \
    static_assert(sizeof(Name##Fields) / sizeof(Name##Fields[0]) == (count),                       \
                  #Name ": the field count differs from the rows");                                \
    const zelNodeTypeData& zel##Name::typeData() {                                                 \
        static const zelNodeTypeData data(code, #Name, Name##Fields, count);                       \
        return data;                                                                               \
    }                                                                                              \
    int zel##Name::accept(zelNodeVisitor& visitor) {                                               \
        return visitor.visit(this);                                                                \
    }                                                                                              \
    zel##Name::~zel##Name() {                                                                      \
        forgetDeclaredFields();                                                                    \
    }                                                                                              \
    zelNode* create##Name() {                                                                      \
        try {                                                                                      \
            return new zel##Name();                                                                \
        } catch (const std::bad_alloc&) {                                                          \
            return nullptr;                                                                        \
        }                                                                                          \
    }                                                                                              \
    zel##Name::zel##Name() : zelNode(count) {                                                      \
        zelField* const fields[] = {
// Rows give their addresses in the same order as in the first pass, so entry i here and row i of
// the constant array describe the same field.
#define KEMRO_FIELD(member, ...) &member,
// Closes the initializer and then the constructor. The members are already constructed when their
// addresses are handed over, but the pointer array is local, so initDeclaredFields() must not hold
// on to it after the call.
#define KEMRO_NODE_END(Name)                                                                       \
    }                                                                                              \
    ;                                                                                              \
    static_assert(sizeof(fields) / sizeof(fields[0]) == kFieldCount, #Name);                       \
    initDeclaredFields(typeData(), fields, kFieldCount);                                           \
    }
#include "client2/scene/nodes/zelNodeCatalog.inc"
#undef KEMRO_NODE
#undef KEMRO_FIELD
#undef KEMRO_NODE_END
