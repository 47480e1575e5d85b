/*
 * Sizes and writes atoms by recursion: a parent's size builds on what its children's computeSize
 * returns, and its write puts out its own header before its children.
 */
#include "m4ff/zelM4FFFullAtom.h"

#include <cstdio>

void zelM4FFFullAtom::writeHeader() {
    zelM4FFAtom::writeHeader();
    writeBits8(8, m_version);
    writeBits32(24, m_flags);
}

zelUInt64 zelM4FFFullAtom::computeSize() {
    std::fputs("Default zelM4FFFullAtom!\n", stderr);
    // A parent adding up its children counts nothing for an atom that ends up here.
    m_size = 0;
    return 0;
}

void zelM4FFEntryListAtom::write() {
    writeHeader();
    writeBits32(32, m_entryCount);
    for (zelUInt32 i = 0; i < m_entryCount && i < m_children.size(); ++i)
        m_children[i]->write();
}

zelUInt64 zelM4FFEntryListAtom::computeSize() {
    // The 32-bit entry count takes 4 bytes, so two children of 20 bytes make a body of 44.
    zelUInt64 body = 4;
    // Must stop where the loop in write() stops, or the size would not match the children written.
    for (zelUInt32 i = 0; i < m_entryCount && i < m_children.size(); ++i)
        body += m_children[i]->computeSize();
    return storeComputedSize(body, 4);
}

void zelM4FFContainerAtom::write() {
    writeHeader();
    writeChildren();
}

zelUInt64 zelM4FFContainerAtom::computeSize() {
    zelUInt64 body = 0;
    for (const auto& child : m_children)
        body += child->computeSize();
    return storeComputedSize(body, 0);
}

bool failAtomRead(zelM4FFReadContext& context, const zelM4FFAtom& atom, const std::string& what) {
    // Hands back the context's own result, so a reading method can return this call directly.
    return context.fail("'" + zelM4FFCodeText(atom.getType()) + "' at offset " +
                        std::to_string(atom.getStartOffset()) + context.within(atom.getDepth()) +
                        ": " + what);
}
