#pragma once

#include "runtime/zelTypes.h"

// Node type codes: the factory index, zelNode::getNodeType and the visitor
// position of each node type.
namespace zel::nodeType {
enum : zelInt32 {
#define KEMRO_NODE_TYPE(code, Name) Name = code,
#include "client2/scene/zelNodeTypeList.inc"
#undef KEMRO_NODE_TYPE
};
constexpr zelInt32 count = 120;

// "Transform" for 93; null outside 0..119.
const char* name(zelInt32 code);
// -1 when unknown.
zelInt32 fromName(const char* text);
} // namespace zel::nodeType
