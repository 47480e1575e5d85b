// The atom catalogue: the four-character codes of ISO/IEC 14496-12 and ISO/IEC 14496-14
// that have a class of their own. Every other code is read as an unknown atom.

#include "m4ff/zelM4FFAtomTables.h"

namespace {

template <class T> std::unique_ptr<zelM4FFAtom> make(const zelM4FFAtomHeader& header) {
    return std::make_unique<T>(header);
}

const zelM4FFAtomClass catalogue[] = {
    {0, false, 0, nullptr},
};

} // namespace

const zelM4FFAtomClass* findAtomClass(zelUInt32 type) {
    for (const zelM4FFAtomClass& entry : catalogue) {
        if (entry.make && entry.type == type)
            return &entry;
    }
    return nullptr;
}
