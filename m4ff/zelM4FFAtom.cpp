/*
 * Reads the atoms of an MP4 file into a tree and writes atoms through the bit writer of their
 * file. readAtom() decodes a header and checks it against the space left, newAtomForType() picks
 * the class and runs its body reader, and readChildren() comes back to readAtom() one level
 * deeper. The shared context carries the file position, the types of the open atoms and the first
 * error. Each atom counts the bytes it consumed, and that count must match its declared size. For
 * writing, createAtom() hangs a new atom into the tree, and storeComputedSize() sets the sizes
 * that writeHeader() puts out.
 */
#include "m4ff/zelM4FFAtom.h"

#include "m4ff/zelM4FFAtomTables.h"
#include "m4ff/zelM4FFBitWriter.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFUnknownAtom.h"

#include <cstdio>

namespace {

constexpr zelUInt32 uuidType = zelM4FFCode("uuid");

std::string atOffset(zelUInt64 offset) {
    return " at offset " + std::to_string(offset);
}

} // namespace

// Goes from the top byte down, so 0x6D6F6F76 gives "moov", while 0xA96E616D gives "\xA9nam"
// because 0xA9 is not printable ASCII.
std::string zelM4FFCodeText(zelUInt32 code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>(code >> shift);
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

bool zelM4FFReadContext::fail(const std::string& reason) {
    // Outer readers may report a failure of their own while the calls unwind; the first reason is
    // the closest to the cause and is kept.
    if (error.empty())
        error = reason;
    return false;
}

std::string zelM4FFReadContext::within(zelUInt32 depth) const {
    if (depth == 0 || open.empty())
        return std::string();
    std::string path;
    // Names the first depth entries of open: depth 2 with moov and trak open gives " in
    // 'moov/trak'". The second bound covers a depth greater than the number of open atoms.
    for (std::size_t i = 0; i < depth && i < open.size(); ++i)
        path += (i == 0 ? "" : "/") + zelM4FFCodeText(open[i]);
    return " in '" + path + "'";
}

// The first four bytes are the code, high byte first (6D 6F 6F 76 for "moov"); the other twelve
// are the same for every type.
std::array<zelUInt8, 16> zelM4FFExtendedType(zelUInt32 type) {
    return {static_cast<zelUInt8>(type >> 24),
            static_cast<zelUInt8>(type >> 16),
            static_cast<zelUInt8>(type >> 8),
            static_cast<zelUInt8>(type),
            0x00,
            0x11,
            0x00,
            0x10,
            0x80,
            0x00,
            0x00,
            0xAA,
            0x00,
            0x38,
            0x9B,
            0x71};
}

// For an atom being read, m_consumed starts at the header's length, so remaining() is at once the
// length of the body. The version and flags of a full atom are already counted in it.
zelM4FFAtom::zelM4FFAtom(const zelM4FFAtomHeader& header)
    : m_file(header.file), m_depth(header.depth), m_size(header.size), m_type(header.type),
      m_largesize(header.largesize), m_extendedType(header.extendedType),
      m_startOffset(header.startOffset), m_consumed(header.headerSize) {}

zelM4FFAtom::~zelM4FFAtom() = default;

// Looks at direct children only and ignores the track ID here. The result is still owned by this
// atom; it is null when no child matches.
zelM4FFAtom* zelM4FFAtom::findChild(zelUInt32 type, zelUInt32 /*trackId*/) const {
    for (const auto& child : m_children) {
        if (child->getType() == type)
            return child.get();
    }
    return nullptr;
}

// Every atom writes through its own m_file, so the whole subtree has to get the pointer.
void zelM4FFAtom::bindToFile(zelM4FFFile* file) {
    m_file = file;
    for (const auto& child : m_children)
        child->bindToFile(file);
}

// The order is fixed by the format: size, type, the 64-bit size if there is one, then the 16 type
// bytes of a 'uuid' atom. Sizes must be computed before this call. Version and flags are not
// written here.
void zelM4FFAtom::writeHeader() {
    writeBits32(32, m_size);
    writeBits32(32, m_type);
    if (m_largesize != 0)
        writeBits64(m_largesize);
    if (m_type == uuidType) {
        for (const zelUInt8 byte : m_extendedType)
            writeBits8(8, byte);
    }
}

// Like the other write helpers, does nothing while the atom has no file. The mask drops whatever
// lies above the low byte of value.
void zelM4FFAtom::writeBits8(zelInt32 count, zelUInt32 value) {
    if (m_file)
        m_file->getBitWriter().putBits(count, value & 0xFF, "zelM4FF");
}

void zelM4FFAtom::writeBits16(zelInt32 count, zelUInt32 value) {
    if (m_file)
        m_file->getBitWriter().putBits(count, value & 0xFFFF, "zelM4FF");
}

void zelM4FFAtom::writeBits32(zelInt32 count, zelUInt32 value) {
    if (m_file)
        m_file->getBitWriter().putBits(count, value, "zelM4FF");
}

void zelM4FFAtom::writeBits64(zelUInt64 value) {
    if (!m_file)
        return;
    // The high half goes first, which gives the big-endian order that MP4 uses.
    m_file->getBitWriter().putBits(32, static_cast<zelUInt32>(value >> 32), "zelM4FFLong");
    m_file->getBitWriter().putBits(32, static_cast<zelUInt32>(value), "zelM4FFLong");
}

void zelM4FFAtom::writeRawBytes(const zelUInt8* bytes, zelUInt64 count) {
    if (m_file)
        m_file->getBitWriter().writeBytes(bytes, count);
}

void zelM4FFAtom::writeChildren() {
    for (const auto& child : m_children)
        child->write();
}

// Takes the whole rest of the atom, so m_consumed reaches the total size and the check at the end
// of newAtomForType() holds. The body reader is set on the stream's pointer; no bytes are copied
// here.
bool zelM4FFAtom::readLeafBody(zelM4FFReadContext& context, zelM4FFByteReader& body) {
    const zelUInt64 count = remaining();
    const zelUInt8* bytes = nullptr;
    if (context.stream->readPointer(&bytes, count) == zelM4FFStreamFailure)
        return context.fail("cannot read the body of '" + zelM4FFCodeText(m_type) + "'" +
                            atOffset(m_startOffset) + context.within(m_depth));
    context.position += count;
    m_consumed += count;
    body = zelM4FFByteReader(bytes, count);
    return true;
}

bool zelM4FFAtom::readFixedFields(zelM4FFReadContext& context, zelUInt64 count,
                                  zelM4FFByteReader& fields) {
    const zelUInt8* bytes = nullptr;
    // The size is tested before the stream is touched, so that an atom cannot take bytes that
    // belong to its next sibling.
    if (count > remaining() || context.stream->readPointer(&bytes, count) == zelM4FFStreamFailure)
        return context.fail("'" + zelM4FFCodeText(m_type) + "'" + atOffset(m_startOffset) +
                            context.within(m_depth) + " is too short for its " +
                            std::to_string(count) + " bytes of fields");
    context.position += count;
    m_consumed += count;
    fields = zelM4FFByteReader(bytes, count);
    return true;
}

bool zelM4FFAtom::readChildren(zelM4FFReadContext& context) {
    // Each child is at least as long as its own header, so the loop moves on with every pass. One
    // to seven bytes left at the end are an error in readAtom(), not padding.
    while (m_consumed < getTotalSize()) {
        bool ok = false;
        // The limit keeps the child inside this atom: with a size of 100 and 8 bytes consumed, the
        // first child may have 92; if it takes 40, the next may have 52.
        auto child = readAtom(context, m_depth + 1, remaining(), ok);
        if (!ok)
            return false;
        // The child has already moved context.position, so only this atom's own count is brought
        // up to date.
        m_consumed += child->getTotalSize();
        m_children.push_back(std::move(child));
    }
    return true;
}

bool zelM4FFAtom::skipRemainder(zelM4FFReadContext& context) {
    const zelUInt64 count = remaining();
    if (count == 0)
        return true;
    // The seek distance is signed; a greater count would turn negative in the cast.
    if (count > static_cast<zelUInt64>(INT64_MAX) ||
        context.stream->seek(static_cast<zelInt64>(count), false) == zelM4FFStreamFailure)
        return context.fail("cannot move over the " + std::to_string(count) + " bytes of '" +
                            zelM4FFCodeText(m_type) + "'" + atOffset(m_startOffset) +
                            context.within(m_depth));
    context.position += count;
    m_consumed += count;
    return true;
}

// A body of 100 bytes after 4 bytes of fields gives 4 + 100 + 8 = 112, or 128 for a 'uuid' atom.
// When the 64-bit form is chosen the header is 16 bytes, m_size becomes 1 as its mark, and the
// total goes into m_largesize, where getTotalSize() looks for it.
zelUInt64 zelM4FFAtom::storeComputedSize(zelUInt64 body, zelUInt64 extra) {
    // An atom that has a largesize keeps it, so that the header it writes matches its size.
    const bool large = m_largesize != 0 || body + extra + 8 > 0xFFFFFFFFu;
    zelUInt64 total = body + extra + (large ? 16 : 8);
    if (m_type == uuidType)
        total += 16;
    if (large || total > 0xFFFFFFFFu) {
        m_size = 1;
        m_largesize = total;
    } else {
        m_size = static_cast<zelUInt32>(total);
    }
    return total;
}

bool readVersionAndFlags(zelM4FFReadContext& context, zelUInt8& version, zelUInt32& flags) {
    const zelUInt8* bytes = nullptr;
    if (context.stream->readPointer(&bytes, 4) == zelM4FFStreamFailure)
        return context.fail("cannot read the version and flags of a full atom" +
                            atOffset(context.position));
    // Refused before the fields are set, so version and flags keep their old values on failure.
    if (bytes[0] > 1)
        return context.fail("full atom version " + std::to_string(bytes[0]) +
                            atOffset(context.position));
    version = bytes[0];
    // The flags are the last three bytes, high byte first: 01 00 02 01 is version 1 with flags
    // 0x000201.
    flags = (zelUInt32(bytes[1]) << 16) | (zelUInt32(bytes[2]) << 8) | bytes[3];
    context.position += 4;
    return true;
}

// Expects the stream to stand at context.position. The result is null with ok false on failure; ok
// turns true only at the end of newAtomForType(), after the body was read and its length checked.
std::unique_ptr<zelM4FFAtom> readAtom(zelM4FFReadContext& context, zelUInt32 depth, zelUInt64 limit,
                                      bool& ok) {
    ok = false;
    const zelUInt64 start = context.position;
    // What the atom at `start` stands in, for messages: the file, or its parent atom. Both
    // texts are made only when a read fails.
    const auto parent = [&] {
        return depth == 0 || depth > context.open.size()
                   ? std::string("the file")
                   : "'" + zelM4FFCodeText(context.open[depth - 1]) + "'";
    };
    const auto place = [&] { return atOffset(start) + context.within(depth); };
    // Nested atoms are read by recursion, so this bounds the use of the stack. Depth counts from
    // 0: 32 is still read, 33 is refused.
    if (depth > zelM4FFMaxAtomDepth) {
        context.fail("atoms nested more than " + std::to_string(zelM4FFMaxAtomDepth) + " deep" +
                     place());
        return nullptr;
    }
    // Eight bytes, size and type, are the shortest header there is.
    if (limit < 8) {
        context.fail(parent() + " ends with " + std::to_string(limit) +
                     " bytes, too few for an atom" + place());
        return nullptr;
    }
    const zelUInt8* bytes = nullptr;
    if (context.stream->readPointer(&bytes, 8) == zelM4FFStreamFailure) {
        context.fail("cannot read an atom header" + place());
        return nullptr;
    }
    zelM4FFAtomHeader header;
    header.depth = depth;
    header.startOffset = start;
    // The cast comes before the shift because a plain int could overflow when shifted by 24. The
    // bytes 00 00 00 1C give 28.
    header.size = (zelUInt32(bytes[0]) << 24) | (zelUInt32(bytes[1]) << 16) |
                  (zelUInt32(bytes[2]) << 8) | bytes[3];
    header.type = (zelUInt32(bytes[4]) << 24) | (zelUInt32(bytes[5]) << 16) |
                  (zelUInt32(bytes[6]) << 8) | bytes[7];
    header.headerSize = 8;
    // Derived from the code for now; a 'uuid' atom replaces it below with the 16 bytes it carries.
    header.extendedType = zelM4FFExtendedType(header.type);
    const std::string name = "'" + zelM4FFCodeText(header.type) + "'";

    if (header.size == 0) {
        if (depth != 0) {
            context.fail("atom " + name + place() +
                         " has size 0, which only an atom at the top of "
                         "the file may have");
            return nullptr;
        }
        // At the top, size 0 means the atom runs to the end of the file.
        const zelUInt64 at = context.stream->tell();
        const zelUInt64 end = context.stream->length();
        if (at == zelM4FFStreamFailure || end == zelM4FFStreamFailure || at > end) {
            context.fail("cannot find the end of atom " + name + place());
            return nullptr;
        }
        // The stream already stands behind the 8 header bytes, so they are added back: at position
        // 108 of a 500-byte stream the atom has 500 - 108 + 8 = 400 bytes.
        const zelUInt64 total = end - at + 8;
        if (total > 0xFFFFFFFFu) {
            // The total does not fit 32 bits, so it is kept in largesize. headerSize stays 8,
            // since the stream holds no 64-bit size field for this atom.
            header.size = 1;
            header.largesize = total;
        } else {
            header.size = static_cast<zelUInt32>(total);
        }
    } else if (header.size == 1) {
        // Size 1 says that the real size follows the type as 64 bits, which makes the header 16
        // bytes long.
        if (limit < 16 || context.stream->readPointer(&bytes, 8) == zelM4FFStreamFailure) {
            context.fail("cannot read the 64-bit size of atom " + name + place());
            return nullptr;
        }
        for (int i = 0; i < 8; ++i)
            header.largesize = (header.largesize << 8) | bytes[i];
        header.headerSize = 16;
    }
    if (header.type == uuidType) {
        // The type bytes follow the sizes, so the header needs 24 bytes, or 32 after a 64-bit
        // size.
        if (limit < header.headerSize + 16 ||
            context.stream->readPointer(&bytes, 16) == zelM4FFStreamFailure) {
            context.fail("cannot read the extended type of a 'uuid' atom" + place());
            return nullptr;
        }
        std::copy(bytes, bytes + 16, header.extendedType.begin());
        header.headerSize += 16;
    }
    const zelUInt64 total = header.size == 1 ? header.largesize : header.size;
    // remaining() subtracts unsigned values and would wrap round if the size were smaller than the
    // header. A size equal to the header is allowed and means an empty body.
    if (total < header.headerSize) {
        context.fail("atom " + name + place() + " claims " + std::to_string(total) +
                     " bytes, fewer than its header");
        return nullptr;
    }
    // readChildren() depends on this: a child within the limit cannot push its parent's count past
    // the parent's size.
    if (total > limit) {
        context.fail("atom " + name + place() + " runs past the end of " + parent() +
                     ": it claims " + std::to_string(total) + " bytes, " + parent() + " has " +
                     std::to_string(limit) + " left");
        return nullptr;
    }
    // The header reads above moved the stream but not the position; this brings the two together
    // before the body is read.
    context.position = start + header.headerSize;
    return newAtomForType(context, header, ok);
}

// The header is taken by value because the version, flags and header length of a full atom are
// filled in here before the class is built from it.
std::unique_ptr<zelM4FFAtom> newAtomForType(zelM4FFReadContext& context, zelM4FFAtomHeader header,
                                            bool& ok) {
    ok = false;
    const zelM4FFAtomClass* atomClass = findAtomClass(header.type);
    const zelUInt64 total = header.size == 1 ? header.largesize : header.size;
    if (atomClass && atomClass->fullAtom) {
        // The four bytes have to fit into the declared size, or the count of remaining bytes would
        // wrap round.
        if (total < header.headerSize + 4) {
            context.fail("full atom '" + zelM4FFCodeText(header.type) + "'" +
                         atOffset(header.startOffset) + " is too small for its version and flags");
            return nullptr;
        }
        if (!readVersionAndFlags(context, header.version, header.flags))
            return nullptr;
        // Counted as header, so that the body reader starts behind them.
        header.headerSize += 4;
    }
    // A type that is not in the table still becomes an atom, so reading goes on behind it.
    std::unique_ptr<zelM4FFAtom> atom =
        atomClass ? atomClass->make(header) : std::make_unique<zelM4FFUnknownAtom>(header);
    // The atoms read inside this one name it as their parent.
    context.open.resize(header.depth);
    // Now open holds exactly the atoms around this one and then itself, for example moov, trak
    // while a trak at depth 1 is read.
    context.open.push_back(header.type);
    const bool read = atom->readBody(context);
    // Takes this type off again, so the next sibling sees only its own parents.
    context.open.resize(header.depth);
    if (!read)
        return nullptr;
    // A body reader that stopped early would leave the stream inside this atom, and the next
    // sibling's header would be read from the wrong place.
    if (atom->getConsumed() != total) {
        context.fail("atom '" + zelM4FFCodeText(header.type) + "'" + atOffset(header.startOffset) +
                     context.within(header.depth) + " holds " +
                     std::to_string(atom->getConsumed()) + " bytes but its size says " +
                     std::to_string(total));
        return nullptr;
    }
    ok = true;
    return atom;
}

// Needs a file or a parent; with neither it returns null and ok stays false. A given file wins
// over the parent's, but a given parent decides where the atom is placed. The atom belongs to that
// parent or to the file, and the caller gets a plain pointer to fill it in.
zelM4FFAtom* createAtom(zelM4FFFile* file, zelM4FFAtom* parent, zelUInt32 size, zelUInt32 type,
                        zelUInt64 largesize, bool& ok) {
    ok = false;
    if (!file && !parent)
        return nullptr;
    zelM4FFAtomHeader header;
    header.file = file ? file : parent->getFile();
    header.depth = parent ? parent->getDepth() + 1 : 0;
    header.size = size;
    header.type = type;
    header.largesize = largesize;
    header.extendedType = zelM4FFExtendedType(type);
    const zelM4FFAtomClass* atomClass = findAtomClass(type);
    // A created full atom starts with the flags of its class and version 0.
    if (atomClass && atomClass->fullAtom)
        header.flags = atomClass->createdFlags;
    std::unique_ptr<zelM4FFAtom> atom =
        atomClass ? atomClass->make(header) : std::make_unique<zelM4FFUnknownAtom>(header);
    // Taken before the move below, which leaves atom empty.
    zelM4FFAtom* created = atom.get();
    if (parent)
        parent->appendChild(std::move(atom));
    else
        file->appendTopLevelAtom(std::move(atom));
    ok = true;
    return created;
}
