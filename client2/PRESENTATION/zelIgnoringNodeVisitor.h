#pragma once

#include "client2/scene/zelNodeVisitor.h"

// A node visitor whose every visit does nothing: visitors that handle a few node types derive
// from it and override those.
class zelIgnoringNodeVisitor : public zelNodeVisitor {
public:
#define KEMRO_NODE_TYPE(code, Name)                                                                \
    int visit(zel##Name* node) override {                                                          \
        (void)node;                                                                                \
        return 0;                                                                                  \
    }
#include "client2/scene/zelNodeTypeList.inc"
#undef KEMRO_NODE_TYPE
};
