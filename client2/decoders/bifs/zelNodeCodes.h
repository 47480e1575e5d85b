#pragma once

#include "runtime/zelTypes.h"

// Node codes: a node in the stream is coded by its index into the list of node
// types that the field's node data type allows, one list per BIFS version. Code 0
// of every version escapes to the next version's list.
namespace zel::bifs {

constexpr int nodeCodeVersions = 4;

// The node types a node data type allows in one version.
struct zelNodeCodeList {
    zelUInt8 bits;         // width of a code
    zelUInt8 count;        // node types in the list
    const zelInt16* types; // node type codes, in code order
};

// The list of node data type ndt in version 1..4; null when the version has none.
const zelNodeCodeList* nodeCodeList(int version, zelUInt8 ndt);

// The first code of a version's list: 2 in version 2 (1 is a PROTO), 1 otherwise.
inline int firstNodeCode(int version) {
    return version == 2 ? 2 : 1;
}

// The node type of code in the list of ndt in version; -1 for the escape, a
// PROTO, a code beyond the list or a version without a list.
zelInt32 nodeTypeForCode(int version, zelUInt8 ndt, zelUInt32 code);

} // namespace zel::bifs
