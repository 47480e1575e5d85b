/*
 * Fills a table from type code to create function out of the catalog rows and looks nodes up in
 * it. Codes without a row stay null, and createNode turns them into a null result.
 */
#include "client2/scene/nodes/zelNodeFactory.h"

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScript.h"

#include <new>

namespace {

constexpr std::array<zelNodeCreateFunction, zel::nodeType::count> makeFactory() {
    std::array<zelNodeCreateFunction, zel::nodeType::count> table{};
#define KEMRO_NODE(Name, code, count, traits) table[code] = &create##Name;
#define KEMRO_FIELD(...)
#define KEMRO_NODE_END(Name)
#include "client2/scene/nodes/zelNodeCatalog.inc"
#undef KEMRO_NODE
#undef KEMRO_FIELD
#undef KEMRO_NODE_END
    // Set after the rows, so this entry would win over a row with the same code.
    table[zel::nodeType::Script] = &createScript;
    return table;
}

} // namespace

const std::array<zelNodeCreateFunction, zel::nodeType::count> nodeFactory = makeFactory();

zelNode* createNode(zelInt32 typeCode) {
    if (typeCode < 0 || typeCode >= zel::nodeType::count || !nodeFactory[typeCode])
        return nullptr;
    return nodeFactory[typeCode]();
}

zelNode* createScript() {
    try {
        return new zelScript();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
