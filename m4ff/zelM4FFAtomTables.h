#pragma once

#include "m4ff/zelM4FFAtom.h"

// One row of the catalogue of atom classes.
struct zelM4FFAtomClass {
    zelUInt32 type;
    bool fullAtom;          // version and flags follow the header
    zelUInt32 createdFlags; // flags of a created full atom
    std::unique_ptr<zelM4FFAtom> (*make)(const zelM4FFAtomHeader& header);
};

// The class of a four-character code, or null for a code without a class of its own.
const zelM4FFAtomClass* findAtomClass(zelUInt32 type);
