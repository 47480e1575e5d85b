#pragma once

#include "m4ff/zelM4FFByteReader.h"
#include "m4ff/zelM4FFInputStream.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class zelM4FFFile;

// Four-character code with the first character in the most significant byte.
constexpr zelUInt32 zelM4FFCode(const char (&text)[5]) {
    return (zelUInt32(zelUInt8(text[0])) << 24) | (zelUInt32(zelUInt8(text[1])) << 16) |
           (zelUInt32(zelUInt8(text[2])) << 8) | zelUInt32(zelUInt8(text[3]));
}
// The code as printable text (other bytes as \xNN), for messages.
std::string zelM4FFCodeText(zelUInt32 code);

// State shared by every atom reader of one tree.
struct zelM4FFReadContext {
    zelM4FFInputStream* stream = nullptr;
    zelUInt64 position = 0;                 // file offset of the next byte to read
    zelUInt64 unknownBytesLeft = 64u << 20; // payload bytes that unknown atoms may still keep
    std::string error;                      // the first reason a read failed
    std::vector<zelUInt32> open;            // the types of the atoms being read, outermost first

    // Records the reason unless one is already known; always false.
    bool fail(const std::string& reason);
    // Where an atom of that depth stands, for messages: empty at the top of the file, else
    // " in 'moov/trak/mdia'" with the atoms around it.
    std::string within(zelUInt32 depth) const;
};

// What the header reader found, and what a class constructor needs.
struct zelM4FFAtomHeader {
    zelM4FFFile* file = nullptr; // set for created atoms only
    zelUInt32 depth = 0;
    zelUInt64 headerSize = 0; // header bytes, version and flags included for full atoms
    zelUInt32 size = 0;
    zelUInt32 type = 0;
    zelUInt64 largesize = 0;
    std::array<zelUInt8, 16> extendedType{};
    zelUInt64 startOffset = 0;
    zelUInt8 version = 0;
    zelUInt32 flags = 0;
};

// One atom of an MP4 file and its children. Atoms read from a file are complete when
// their reader returns and are not changed afterwards; created atoms are filled by their
// creator and written through the bit writer of their file.
class zelM4FFAtom {
public:
    using atomList = std::vector<std::unique_ptr<zelM4FFAtom>>;

    explicit zelM4FFAtom(const zelM4FFAtomHeader& header);
    virtual ~zelM4FFAtom();

    zelM4FFAtom(const zelM4FFAtom&) = delete;
    zelM4FFAtom& operator=(const zelM4FFAtom&) = delete;

    // The first child of the type (the movie atom picks a track by its ID).
    virtual zelM4FFAtom* findChild(zelUInt32 type, zelUInt32 trackId = 0) const;
    virtual void writeHeader();
    virtual void write() = 0;
    // Total size by the shared rule; stores it in size (and largesize) and returns it.
    virtual zelUInt64 computeSize() = 0;
    // Reads everything after the header (and after version and flags); bounded by the
    // atom's size, so that consumed equals the total size on success.
    virtual bool readBody(zelM4FFReadContext& context) = 0;
    // Lets an atom that was read write itself through the file's bit writer.
    virtual void bindToFile(zelM4FFFile* file);

    zelUInt32 getType() const { return m_type; }
    zelUInt32 getSize() const { return m_size; }
    zelUInt64 getLargesize() const { return m_largesize; }
    zelUInt64 getTotalSize() const { return m_size == 1 ? m_largesize : m_size; }
    zelUInt32 getDepth() const { return m_depth; }
    zelUInt64 getStartOffset() const { return m_startOffset; }
    zelUInt64 getConsumed() const { return m_consumed; }
    const std::array<zelUInt8, 16>& getExtendedType() const { return m_extendedType; }
    const atomList& getChildren() const { return m_children; }
    zelM4FFFile* getFile() const { return m_file; }
    void appendChild(std::unique_ptr<zelM4FFAtom> child) { m_children.push_back(std::move(child)); }

protected:
    void writeBits8(zelInt32 count, zelUInt32 value);
    void writeBits16(zelInt32 count, zelUInt32 value);
    void writeBits32(zelInt32 count, zelUInt32 value);
    void writeBits64(zelUInt64 value);
    void writeRawBytes(const zelUInt8* bytes, zelUInt64 count);
    void writeChildren();

    zelUInt64 remaining() const { return getTotalSize() - m_consumed; }
    // Reads the rest of the atom in one piece into body.
    bool readLeafBody(zelM4FFReadContext& context, zelM4FFByteReader& body);
    // Reads the next count bytes of the atom in one piece (fixed fields before children).
    bool readFixedFields(zelM4FFReadContext& context, zelUInt64 count, zelM4FFByteReader& fields);
    // Reads children until the atom's size is used up.
    bool readChildren(zelM4FFReadContext& context);
    // Moves over whatever of the atom is left unread.
    bool skipRemainder(zelM4FFReadContext& context);
    // Stores the total size for a body of B bytes after E bytes of fixed header fields.
    zelUInt64 storeComputedSize(zelUInt64 body, zelUInt64 extra);

    zelM4FFFile* m_file = nullptr;
    zelUInt32 m_depth = 0;
    atomList m_children;
    zelUInt32 m_size = 0;
    zelUInt32 m_type = 0;
    zelUInt64 m_largesize = 0;
    std::array<zelUInt8, 16> m_extendedType{};
    zelUInt64 m_startOffset = 0;
    zelUInt64 m_consumed = 0;
};

// Atoms nest at most this deep; deeper trees are refused.
constexpr zelUInt32 zelM4FFMaxAtomDepth = 32;

// Reads one atom at the stream's position; limit is what its parent (or the file) has left.
std::unique_ptr<zelM4FFAtom> readAtom(zelM4FFReadContext& context, zelUInt32 depth, zelUInt64 limit,
                                      bool& ok);
// Reads the version (0 or 1) and the 24 flag bits after a full atom's header.
bool readVersionAndFlags(zelM4FFReadContext& context, zelUInt8& version, zelUInt32& flags);
// Builds the class of the header's type and reads its body.
std::unique_ptr<zelM4FFAtom> newAtomForType(zelM4FFReadContext& context, zelM4FFAtomHeader header,
                                            bool& ok);
// New atom for writing, appended to the parent or else to the file's top-level atoms.
zelM4FFAtom* createAtom(zelM4FFFile* file, zelM4FFAtom* parent, zelUInt32 size, zelUInt32 type,
                        zelUInt64 largesize, bool& ok);
// The UUID form of a four-character code.
std::array<zelUInt8, 16> zelM4FFExtendedType(zelUInt32 type);
