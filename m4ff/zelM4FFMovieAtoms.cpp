/*
 * Reads, sizes and writes the atoms at movie level, along with media data, free space and user
 * data. A movie atom at the top swaps the read context's stream for a copy in memory while its
 * children are parsed, then puts the file stream back. Media data goes the other way: its body is
 * skipped on reading, and on writing it is gathered from bytes in memory or from source files
 * registered by ID. Sizes are worked out bottom up from children, descriptors or entries, and must
 * match what the write methods put out.
 */
#include "m4ff/zelM4FFMovieAtoms.h"

#include "m4ff/zelM4FFBaseDescriptor.h"
#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "runtime/zelFile.h"

#include <cstdio>

// Parses until no bytes are left, so leftover bytes that do not form a descriptor fail the atom.
// An empty body succeeds and leaves the kept pointer as it was.
bool zelM4FFReadAtomDescriptors(zelM4FFReadContext& context, const zelM4FFAtom& atom,
                                zelM4FFByteReader& body,
                                std::unique_ptr<zelM4FFBaseDescriptor>& kept) {
    while (body.remaining()) {
        bool ok = false;
        auto descriptor = zelM4FFBaseDescriptor::parseDescriptor(body, 0, ok);
        if (!ok)
            return failAtomRead(context, atom, "holds a descriptor that cannot be read");
        // Each pass frees the descriptor kept before it. After a failure, the last one that parsed
        // is still held.
        kept = std::move(descriptor);
    }
    return true;
}

bool zelM4FFMovieAtom::readBody(zelM4FFReadContext& context) {
    // Only the movie atom at the top is copied; one nested inside another reads in place.
    if (m_depth != 0)
        return readChildren(context);
    const zelUInt64 bodySize = remaining();
    zelM4FFBufferInputStream memory(getTotalSize(), bodySize);
    // The stream shows a failed or refused allocation only through its capacity, so this has to be
    // tested before bytes are copied in.
    if (memory.getCapacity() != bodySize)
        return failAtomRead(context, *this, "too large to hold in memory");
    if (memory.appendFrom(*context.stream, bodySize, m_consumed,
                          zelM4FFInputStream::appendNewWindow) == zelM4FFStreamFailure)
        return failAtomRead(context, *this,
                            "cannot read its " + std::to_string(bodySize) + " bytes");
    // The copy is a local object, so the file stream must be back in the context before this
    // method returns, on failure too. The result is therefore stored first instead of being
    // returned directly from readChildren().
    zelM4FFInputStream* file = context.stream;
    context.stream = &memory;
    const bool ok = readChildren(context);
    context.stream = file;
    return ok;
}

// A track ID of 0 means no particular track, and for other types the ID is left to the base
// search. Otherwise the first track with that ID is returned, or null if there is none.
zelM4FFAtom* zelM4FFMovieAtom::findChild(zelUInt32 type, zelUInt32 trackId) const {
    if (trackId == 0 || type != zelM4FFCode("trak"))
        return zelM4FFAtom::findChild(type, trackId);
    for (const auto& child : m_children) {
        const auto* track = dynamic_cast<const zelM4FFTrackAtom*>(child.get());
        // The cast gives null for a child that is not a track atom, and such a child is passed
        // over.
        if (track && track->getTrackId() == trackId)
            return child.get();
    }
    return nullptr;
}

// Shares the version rule of the track and media headers: creation, modification and duration are
// 64 bits wide in version 1, and the time scale stays at 32.
bool zelM4FFMovieHeaderAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    const bool wide = m_version == 1;
    m_creationTime = wide ? body.u64() : body.u32();
    m_modificationTime = wide ? body.u64() : body.u32();
    m_timeScale = body.u32();
    m_duration = wide ? body.u64() : body.u32();
    m_rate = body.u32();
    m_volume = body.u16();
    m_reserved1 = body.u16();
    for (zelUInt32& word : m_reserved2)
        word = body.u32();
    for (zelUInt32& value : m_matrix)
        value = body.u32();
    for (zelUInt32& value : m_preDefined)
        value = body.u32();
    m_nextTrackId = body.u32();
    return body.ok() || failAtomRead(context, *this, "too short for its fields");
}

void zelM4FFMovieHeaderAtom::setTimes(zelUInt64 creation, zelUInt64 modification) {
    m_creationTime = creation;
    m_modificationTime = modification;
}

void zelM4FFMovieHeaderAtom::write() {
    writeHeader();
    writeVersionedBits(m_creationTime);
    writeVersionedBits(m_modificationTime);
    writeBits32(32, m_timeScale);
    writeVersionedBits(m_duration);
    writeBits32(32, m_rate);
    writeBits16(16, m_volume);
    writeBits16(16, m_reserved1);
    for (const zelUInt32 word : m_reserved2)
        writeBits32(32, word);
    for (const zelUInt32 value : m_matrix)
        writeBits32(32, value);
    for (const zelUInt32 value : m_preDefined)
        writeBits32(32, value);
    writeBits32(32, m_nextTrackId);
}

zelUInt64 zelM4FFMovieHeaderAtom::computeSize() {
    // Version 0 adds up to 16 for times, scale and duration, 4 for the rate, 4 for volume and its
    // reserved half, 8 reserved, 36 for the matrix, 24 predefined and 4 for the next track ID: 96.
    // Version 1 adds 3 * 4 for 108.
    return storeComputedSize(m_version == 1 ? 108 : 96, 4);
}

// Defined here with the destructor because the header only forward-declares the descriptor class,
// and a unique_ptr needs the complete type to delete it.
zelM4FFObjectDescriptorAtom::zelM4FFObjectDescriptorAtom(const zelM4FFAtomHeader& header)
    : zelM4FFFullAtom(header) {}

zelM4FFObjectDescriptorAtom::~zelM4FFObjectDescriptorAtom() = default;

bool zelM4FFObjectDescriptorAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    return readLeafBody(context, body) &&
           zelM4FFReadAtomDescriptors(context, *this, body, m_descriptor);
}

// Takes ownership and frees the previous descriptor; null just clears it. If the atom already
// belongs to a file the descriptor is bound at once, otherwise bindToFile() does it later, so the
// two calls work in either order.
void zelM4FFObjectDescriptorAtom::setDescriptor(std::unique_ptr<zelM4FFBaseDescriptor> descriptor) {
    m_descriptor = std::move(descriptor);
    if (m_descriptor && m_file)
        m_descriptor->bindToFile(m_file);
}

void zelM4FFObjectDescriptorAtom::bindToFile(zelM4FFFile* file) {
    zelM4FFAtom::bindToFile(file);
    if (m_descriptor)
        m_descriptor->bindToFile(file);
}

void zelM4FFObjectDescriptorAtom::write() {
    writeHeader();
    if (m_descriptor)
        m_descriptor->writeMP4Stream();
}

zelUInt64 zelM4FFObjectDescriptorAtom::computeSize() {
    if (!m_descriptor)
        return storeComputedSize(0, 4);
    // Must run before getSize(), which reports the result of this call. The descriptor takes 5
    // bytes more than getSize() says, so 20 gives a body of 25, plus 4 for version and flags.
    m_descriptor->computeSize();
    return storeComputedSize(zelUInt64(m_descriptor->getSize()) + 5, 4);
}

// A second call for the same ID replaces the location. Needed before write() for entries that hold
// no bytes of their own.
void zelM4FFMediaDataAtom::setSourceLocation(zelUInt32 sourceId, const std::string& location) {
    m_sources[sourceId] = location;
}

void zelM4FFMediaDataAtom::write() {
    writeHeader();
    std::unique_ptr<zelFile> source;
    bool haveSource = false;
    zelUInt32 sourceId = 0;
    for (const zelM4FFMediaDataEntry& entry : m_entries) {
        // Bytes held in memory win over the source fields, and computeSize() makes the same
        // choice. An entry with neither bytes nor size ends here too, without opening a source.
        if (!entry.bytes.empty() || entry.size == 0) {
            writeRawBytes(entry.bytes.data(), entry.bytes.size());
            continue;
        }
        // The open file is reused while neighbouring entries share an ID, so grouping entries by
        // source saves reopening. The separate flag is needed because 0 is a valid ID and also the
        // starting value of sourceId.
        if (!haveSource || entry.sourceId != sourceId) {
            const auto found = m_sources.find(entry.sourceId);
            const std::string location = found == m_sources.end() ? std::string() : found->second;
            std::unique_ptr<zelFile> next(createFileForUrl(location.c_str()));
            if (!next ||
                next->open(location.c_str(), zelFile::openRead | zelFile::openShareRead) != 0)
                break;
            source = std::move(next);
            haveSource = true;
            sourceId = entry.sourceId;
        }
        if (source->seek(static_cast<zelInt64>(entry.offset), zelFile::seekFromStart) != 0)
            continue;
        std::vector<zelUInt8> data(entry.size);
        zelUInt32 done = 0;
        // A read may deliver less than was asked, so it is repeated from where it stopped. The
        // test for 0 bytes ends the loop at the end of the file, where it would otherwise spin
        // forever.
        while (done < entry.size) {
            zelUInt32 got = 0;
            if (source->read(data.data() + done, entry.size - done, &got) != 0 || got == 0)
                break;
            done += got;
        }
        writeRawBytes(data.data(), done);
    }
}

zelUInt64 zelM4FFMediaDataAtom::computeSize() {
    zelUInt64 body = 0;
    // One entry holding 3 bytes in memory and one of size 100 in a source give a body of 103.
    for (const zelM4FFMediaDataEntry& entry : m_entries)
        body += entry.bytes.empty() ? entry.size : entry.bytes.size();
    return storeComputedSize(body, 0);
}

void zelM4FFFreeSpaceAtom::write() {
    writeHeader();
    std::fputs("Default free space!\n", stderr);
}

// The body counts as 0 because write() puts out the header alone; free space that was read shrinks
// to that when written.
zelUInt64 zelM4FFFreeSpaceAtom::computeSize() {
    return storeComputedSize(0, 0);
}

bool zelM4FFUserDataAtom::readBody(zelM4FFReadContext& context) {
    // Start positions are taken before the first child, since a failed child leaves the stream
    // somewhere unknown. With 92 body bytes starting at 500, recovery goes to 592.
    const zelUInt64 streamStart = context.stream->tell();
    const zelUInt64 positionStart = context.position;
    const zelUInt64 bodySize = remaining();
    // Saved so that recovery removes only the message of the failed child and keeps what was there
    // before.
    const std::string knownError = context.error;
    while (m_consumed < getTotalSize()) {
        bool ok = false;
        auto child = readAtom(context, m_depth + 1, remaining(), ok);
        if (ok) {
            m_consumed += child->getTotalSize();
            m_children.push_back(std::move(child));
            continue;
        }
        // User data is optional: what cannot be read is passed over, to the atom's end.
        context.error = knownError;
        // The start is tested first because adding to a failure value would give a meaningless
        // target. A stream that cannot report or change its position makes this one case a real
        // failure.
        if (streamStart == zelM4FFStreamFailure ||
            context.stream->seek(static_cast<zelInt64>(streamStart + bodySize), true) ==
                zelM4FFStreamFailure)
            return failAtomRead(context, *this, "cannot move past unreadable user data");
        // The context's position is counted apart from the stream's own, so both have to move.
        // Setting m_consumed to the full size then ends the loop, and children read earlier are
        // kept.
        context.position = positionStart + bodySize;
        m_consumed = getTotalSize();
    }
    return true;
}

// Written like any container: a header that claims the children's bytes must be followed
// by them.
void zelM4FFUserDataAtom::write() {
    writeHeader();
    writeChildren();
}

zelUInt64 zelM4FFUserDataAtom::computeSize() {
    zelUInt64 body = 0;
    for (const auto& child : m_children)
        body += child->computeSize();
    return storeComputedSize(body, 0);
}

bool zelM4FFCopyrightAtom::readBody(zelM4FFReadContext& context) {
    zelM4FFByteReader body;
    if (!readLeafBody(context, body))
        return false;
    const zelUInt16 language = body.u16();
    // Checked before the word is split, so a body under 2 bytes fails instead of yielding an
    // invented language.
    if (!body.ok())
        return failAtomRead(context, *this, "too short for its language");
    m_pad = static_cast<zelUInt8>(language >> 15);
    m_language = {static_cast<zelUInt8>((language >> 10) & 0x1F),
                  static_cast<zelUInt8>((language >> 5) & 0x1F),
                  static_cast<zelUInt8>(language & 0x1F)};
    m_notice = body.cString();
    return true;
}

void zelM4FFCopyrightAtom::write() {
    writeHeader();
    writeBits8(1, m_pad);
    for (const zelUInt8 code : m_language)
        writeBits8(5, code);
    for (const char c : m_notice)
        writeBits8(8, static_cast<zelUInt8>(c));
    writeBits8(8, 0);
}

zelUInt64 zelM4FFCopyrightAtom::computeSize() {
    // Two bytes of packed language and one closing zero make the 3; a notice of 5 characters gives
    // 8, with version and flags on top.
    return storeComputedSize(3 + zelUInt64(m_notice.size()), 4);
}
