#pragma once

#include "runtime/zelObject.h"

#define KEMRO_NODE_TYPE(code, Name) class zel##Name;
#include "client2/scene/zelNodeTypeList.inc"
#undef KEMRO_NODE_TYPE

class zelVisitor : public zelObject {};

// One visit operation per node type, declared from the last type code to the
// first (InputSensor first, Anchor last); a node's accept calls the one of its
// own type and returns its result.
class zelNodeVisitor : public zelVisitor {
public:
#define KEMRO_NODE_TYPE(code, Name) virtual int visit(zel##Name* node) = 0;
#include "client2/scene/zelNodeTypeList.inc"
#undef KEMRO_NODE_TYPE
};
