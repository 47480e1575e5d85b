#pragma once

#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelMediaDescriptor.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelSFTypes.h"

// The node classes of the catalog rows: one class zelT per type, derived from
// zelNode, whose members are its fields in table order. Classes with traits
// OwnHandler (or MediaControl) react to the values their fields receive
// (handleEvent).
#define KEMRO_NODE_TRAITS_Plain
#define KEMRO_NODE_TRAITS_OwnHandler void handleEvent(zelField* field) override;
// MediaControl also marks which of its timing fields received a value since the
// media descriptor last read the marks.
#define KEMRO_NODE_TRAITS_MediaControl void handleEvent(zelField* field) override;

#define KEMRO_NODE_BASES_Plain
#define KEMRO_NODE_BASES_OwnHandler
#define KEMRO_NODE_BASES_MediaControl , public zelMediaChangeMarks

#define KEMRO_NODE(Name, code, count, traits)                                                      \
    class zel##Name : public zelNode KEMRO_NODE_BASES_##traits {                                   \
    public:                                                                                        \
        static constexpr zelInt32 kTypeCode = code;                                                \
        static constexpr zelUInt16 kFieldCount = count;                                            \
        zel##Name();                                                                               \
        ~zel##Name() override;                                                                     \
        int accept(zelNodeVisitor& visitor) override;                                              \
        zelInt32 getNodeType() const override { return code; }                                     \
        const zelNodeTypeData& getTypeData() const override { return typeData(); }                 \
        static const zelNodeTypeData& typeData();                                                  \
        KEMRO_NODE_TRAITS_##traits
#define KEMRO_FIELD(member, Type, ...) zel##Type member;
#define KEMRO_NODE_END(Name)                                                                       \
    }                                                                                              \
    ;                                                                                              \
    zelNode* create##Name();

#include "client2/scene/nodes/zelNodeCatalog.inc"

#undef KEMRO_NODE
#undef KEMRO_FIELD
#undef KEMRO_NODE_END
