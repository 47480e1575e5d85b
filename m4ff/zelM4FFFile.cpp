#include "m4ff/zelM4FFFile.h"

zelM4FFFile::zelM4FFFile(const std::string& name, int mode, bool& ok)
    : m_name(name), m_writer(std::make_unique<zelM4FFBitWriter>()) {
    ok = mode == createNew;
}

zelM4FFFile::~zelM4FFFile() = default;

zelM4FFAtom* zelM4FFFile::findAtom(zelUInt32 type) const {
    for (const auto& atom : m_atoms) {
        if (atom->getType() == type)
            return atom.get();
    }
    return nullptr;
}
