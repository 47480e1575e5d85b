/*
 * Translates between node type codes and their names through one table, which is filled from the
 * node type list on first use and then shared by both lookups; a null or unmatched text gives -1.
 */
#include "client2/scene/zelNodeTypeCodes.h"

#include <cstring>

namespace {

struct Names {
    const char* byCode[zel::nodeType::count] = {};
    Names() {
#define KEMRO_NODE_TYPE(code, Name) byCode[code] = #Name;
#include "client2/scene/zelNodeTypeList.inc"
#undef KEMRO_NODE_TYPE
    }
};

const Names& names() {
    static const Names table;
    return table;
}

} // namespace

const char* zel::nodeType::name(zelInt32 code) {
    return code >= 0 && code < count ? names().byCode[code] : nullptr;
}

zelInt32 zel::nodeType::fromName(const char* text) {
    for (zelInt32 code = 0; text && code < count; ++code) {
        if (std::strcmp(names().byCode[code], text) == 0)
            return code;
    }
    return -1;
}
