#pragma once

#include "m4ff/zelM4FFAtom.h"
#include "m4ff/zelM4FFBitWriter.h"

#include <memory>
#include <string>
#include <vector>

// One MP4 file: its atom tree, read at construction (or a new empty movie for writing).
class zelM4FFFile {
public:
    enum : int { openExisting = 0, createNew = 1 };

    zelM4FFFile(const std::string& name, int mode, bool& ok);
    ~zelM4FFFile();

    zelM4FFFile(const zelM4FFFile&) = delete;
    zelM4FFFile& operator=(const zelM4FFFile&) = delete;

    const std::string& getFileName() const { return m_name; }
    zelM4FFAtom* findAtom(zelUInt32 type) const;
    const zelM4FFAtom::atomList& getTopLevelAtoms() const { return m_atoms; }
    void appendTopLevelAtom(std::unique_ptr<zelM4FFAtom> atom) {
        m_atoms.push_back(std::move(atom));
    }
    zelM4FFBitWriter& getBitWriter() { return *m_writer; }

private:
    std::string m_name;
    zelM4FFAtom::atomList m_atoms;
    std::unique_ptr<zelM4FFBitWriter> m_writer;
};
