/*
 * Turns the object descriptor commands of an access unit into their delivery form. A tag byte
 * picks the command class, which parses a reader cut to the frame's payload and keeps the parts it
 * needs. Writing runs in two passes: deliverySize gives the payload length for the header, then
 * writeDeliveryBody appends the bytes, and the two have to agree exactly. zelM4FFODCommandList
 * drives both halves and parses the whole unit before it writes anything. The file form is a
 * separate path, in which computeSize has to set m_size before writeMP4Stream puts it in the
 * header.
 */
#include "m4ff/zelM4FFCommands.h"

#include "m4ff/zelM4FFBitWriter.h"
#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFInputStream.h"
#include "m4ff/zelM4FFTrackAtom.h"

#include <cstdio>
#include <vector>

namespace {

// 268435455, the most that four size bytes can carry at seven bits each.
constexpr zelUInt64 largestDeliveryPayload = (1u << 28) - 1;

// Length of a whole command: one tag byte, the size field, whose own length follows from the
// payload, and the payload.
zelUInt64 withHeader(zelUInt64 payload) {
    return payload + 1 + zelM4FFDeliverySizeLength(payload);
}

// Takes tags of the file form, so 0x04, the delivery tag of an ES descriptor removal, has no case
// and becomes an unknown command. The result is never null, which lets parseCommand use it
// unchecked.
std::unique_ptr<zelM4FFBaseCommand> commandForTag(zelUInt8 tag) {
    switch (tag) {
    case 0x01:
        return std::make_unique<zelM4FFObjectDescriptorUpdate>();
    case 0x02:
        return std::make_unique<zelM4FFObjectDescriptorRemove>();
    case 0x03:
        return std::make_unique<zelM4FFES_DescriptorUpdate>();
    case 0x05:
        return std::make_unique<zelM4FFIPMP_DescriptorUpdate>();
    case 0x06:
        return std::make_unique<zelM4FFIPMP_DescriptorRemove>();
    case 0x07:
        return std::make_unique<zelM4FFES_DescriptorRemove>();
    default:
        return std::make_unique<zelM4FFUnknownCommand>(tag);
    }
}

// Writes the lists in the order given and returns the sum of their bytes. The first failure ends
// the run with -1; nothing here takes back bytes that earlier lists appended.
zelInt64 writeLists(std::initializer_list<const zelM4FFBaseCommand::descriptorList*> lists,
                    const zelM4FFDeliveryContext& context) {
    zelInt64 total = 0;
    for (const auto* list : lists) {
        const zelInt64 written = zelM4FFWriteListDeliveryForm(*list, context);
        if (written < 0)
            return -1;
        total += written;
    }
    return total;
}

} // namespace

zelM4FFBaseCommand::~zelM4FFBaseCommand() = default;

// Counts the size field at the length the delivery form would use. parseCommand doesn't go through
// here, because a frame that was read may hold a longer size field.
void zelM4FFBaseCommand::setSize(zelUInt32 n) {
    m_size = n;
    m_totalSize = n + 1 + static_cast<zelUInt32>(zelM4FFDeliverySizeLength(n));
}

// Sizes the payload, appends the header, then the body. Returns the bytes written or -1; after a
// failure the output may already hold the header or part of the body.
zelInt64 zelM4FFBaseCommand::writeDeliveryForm(const zelM4FFDeliveryContext& context) {
    const zelUInt32 kept = m_size;
    zelUInt64 payload = 0;
    deliverySize(payload, context);
    if (payload > largestDeliveryPayload)
        return -1;
    setSize(static_cast<zelUInt32>(payload));
    // File tag 0x07 goes out as 0x04; the other tags are written unchanged.
    const zelInt64 header =
        zelM4FFAppendDeliveryHeader(context.output, m_tag == 0x07 ? 0x04 : m_tag, payload);
    // Puts the stored size back before the body is written, since zelM4FFObjectDescriptorRemove
    // sizes its buffer from m_size.
    setSize(kept);
    if (header < 0)
        return -1;
    // The header has already announced payload bytes. A body of any other length would make a
    // reader look for the next command in the wrong place, so it counts as a failure.
    const zelInt64 body = writeDeliveryBody(context);
    if (body < 0 || static_cast<zelUInt64>(body) != payload)
        return -1;
    return header + body;
}

// Fallback for classes without a file form of their own; the matching writeMP4Stream puts no bits,
// only a message on stderr.
void zelM4FFBaseCommand::computeSize() {
    m_size = 0;
}

void zelM4FFBaseCommand::writeMP4Stream(zelM4FFBitWriter&) {
    std::fputs("Default zelM4FFBaseCommand::writeMP4Stream(bitwriter)!\n", stderr);
}

// The size field takes four bytes whatever its value, so a file header is five bytes long. m_size
// has to be current when this runs.
void zelM4FFBaseCommand::writeFileHeader(zelM4FFBitWriter& writer) const {
    zelUInt8 size[4];
    encodeDescriptorSize(m_size, size);
    writer.putBits(8, m_tag);
    for (const zelUInt8 byte : size)
        writer.putBits(8, byte);
}

// Returns null with ok false when the frame, the payload or its length is wrong. The reader may
// have moved on by then, so a caller can't retry from the same place.
std::unique_ptr<zelM4FFBaseCommand> zelM4FFBaseCommand::parseCommand(zelM4FFByteReader& reader,
                                                                     bool& ok) {
    ok = false;
    zelM4FFTaggedFrame frame;
    if (!zelM4FFReadTaggedFrame(reader, frame))
        return nullptr;
    std::unique_ptr<zelM4FFBaseCommand> command = commandForTag(frame.tag);
    command->m_size = frame.size;
    // Counts the size bytes as they were found, so that adding up totals follows the real position
    // in the stream.
    command->m_totalSize = 1 + frame.sizeBytes + frame.size;
    // The payload gets a reader of its own that ends with the frame, so a command can't run into
    // the next one. Bytes left over refuse the command just as missing ones do.
    zelM4FFByteReader body(frame.payload, frame.size);
    if (!command->parsePayload(body) || !body.ok() || body.remaining() != 0)
        return nullptr;
    ok = true;
    return command;
}

// Copies one whole frame into memory and parses it there. The copy is gone when this returns, so a
// command has to copy the bytes it wants to keep.
std::unique_ptr<zelM4FFBaseCommand> zelM4FFBaseCommand::readCommand(zelM4FFInputStream& stream,
                                                                    bool& ok) {
    ok = false;
    std::vector<zelUInt8> whole;
    if (!zelM4FFReadTaggedFrame(stream, whole))
        return nullptr;
    zelM4FFByteReader reader(whole.data(), whole.size());
    return parseCommand(reader, ok);
}

// Object descriptor update.

bool zelM4FFObjectDescriptorUpdate::parsePayload(zelM4FFByteReader& payload) {
    // An empty payload is valid and gives a command without descriptors; one unreadable child
    // refuses the whole command.
    while (payload.remaining()) {
        bool ok = false;
        auto child = zelM4FFBaseDescriptor::parseDescriptor(payload, 1, ok);
        if (!ok)
            return false;
        addDescriptor(std::move(child));
    }
    return true;
}

// Keeps tag 0x11 apart from the rest, which changes the order on output: children read as 0x10,
// 0x11 are written as 0x11, 0x10. The descriptor must not be null, as its tag is read first.
// m_size is left alone, so computeSize has to follow before a file-form write.
void zelM4FFObjectDescriptorUpdate::addDescriptor(
    std::unique_ptr<zelM4FFBaseDescriptor> descriptor) {
    (descriptor->getTag() == 0x11 ? m_objectDescriptors : m_others)
        .push_back(std::move(descriptor));
}

// Has to count the same two lists that writeDeliveryBody writes, or writeDeliveryForm fails on the
// length check.
zelUInt64 zelM4FFObjectDescriptorUpdate::deliverySize(zelUInt64& payload,
                                                      const zelM4FFDeliveryContext& context) {
    payload = zelM4FFListDeliverySize(m_objectDescriptors, context) +
              zelM4FFListDeliverySize(m_others, context);
    return withHeader(payload);
}

zelInt64 zelM4FFObjectDescriptorUpdate::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    return writeLists({&m_objectDescriptors, &m_others}, context);
}

void zelM4FFObjectDescriptorUpdate::computeSize() {
    m_size = static_cast<zelUInt32>(zelM4FFListFileSize(m_objectDescriptors) +
                                    zelM4FFListFileSize(m_others));
}

void zelM4FFObjectDescriptorUpdate::writeMP4Stream(zelM4FFBitWriter& writer) {
    writeFileHeader(writer);
    for (const descriptorList* list : {&m_objectDescriptors, &m_others}) {
        for (const auto& child : *list)
            child->writeMP4Stream(writer);
    }
}

// Object descriptor remove.

bool zelM4FFObjectDescriptorRemove::parsePayload(zelM4FFByteReader& payload) {
    const zelUInt64 size = payload.remaining();
    const zelUInt8* bytes = payload.bytes(size);
    // IDs are packed at 10 bits each and the division drops the padding: 4 bytes are 32 bits,
    // which give 3 IDs and 2 spare bits.
    const zelUInt64 count = 8 * size / 10;
    m_ids.reserve(static_cast<std::size_t>(count));
    for (zelUInt64 i = 0; i < count; ++i) {
        zelUInt32 id = 0;
        // Collects one ID bit by bit, highest first. ID number 1 covers bits 10 to 19: the low six
        // bits of byte 1 and the top four of byte 2.
        for (zelUInt64 bit = 10 * i; bit < 10 * i + 10; ++bit)
            id = (id << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        m_ids.push_back(static_cast<zelUInt16>(id));
    }
    return true;
}

// The length comes from the parsed m_size and not from the number of IDs, so padding in the
// payload keeps its length.
zelUInt64 zelM4FFObjectDescriptorRemove::deliverySize(zelUInt64& payload,
                                                      const zelM4FFDeliveryContext&) {
    payload = m_size;
    return withHeader(payload);
}

zelInt64 zelM4FFObjectDescriptorRemove::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    // The buffer starts as zeros and only 1 bits are set, so the padding after the last ID goes
    // out as zeros. The IDs fit because parsePayload took no more than m_size bytes can hold.
    std::vector<zelUInt8> bytes(m_size, 0);
    zelUInt64 bit = 0;
    for (const zelUInt16 id : m_ids) {
        for (int i = 9; i >= 0; --i, ++bit) {
            if ((id >> i) & 1)
                bytes[bit / 8] |= static_cast<zelUInt8>(0x80 >> (bit % 8));
        }
    }
    return zelM4FFAppend(context.output, bytes);
}

// ES descriptor update.

bool zelM4FFES_DescriptorUpdate::parsePayload(zelM4FFByteReader& payload) {
    if (payload.remaining() < 2)
        return false;
    const zelUInt8* body = payload.here();
    const zelUInt64 size = payload.remaining();
    // Marks the payload as used up, because the children are read through a second reader and
    // parseCommand refuses a command with bytes remaining.
    payload.skip(size);
    m_objectDescriptorId = static_cast<zelUInt16>((body[0] << 2) | (body[1] >> 6));
    // Encoders start the descriptors right after the 10-bit ID and pad the command to a byte
    // boundary at its end. A tag (ES_ID_Ref or ES descriptor) in the 8 bits after the ID
    // tells that form from one padded to a byte boundary after the ID, whose 6 padding bits
    // and first tag read as 0x00 there.
    const zelUInt8 unalignedTag = size > 2 ? static_cast<zelUInt8>(body[1] << 2 | body[2] >> 6) : 0;
    // Declared outside the branch because list only points into it and goes on reading after the
    // branch ends.
    std::vector<zelUInt8> shifted;
    zelM4FFByteReader list(body + 2, size - 2);
    // For a body that starts 0x01 0x43 0xC0 the ID is 5, and the 8 bits after it are 0x0F, so the
    // list is moved up by two bits. The zero that stands in for a two-byte body matches neither
    // tag.
    if (unalignedTag == 0x0F || unalignedTag == 0x03) {
        shifted.reserve(size - 1);
        // Joins the low six bits of one byte with the top two of the next. A body of 6 bytes gives
        // 4 list bytes, from i = 1 to 4.
        for (zelUInt64 i = 1; i + 1 < size; ++i)
            shifted.push_back(static_cast<zelUInt8>(body[i] << 2 | body[i + 1] >> 6));
        // The last 6 bits of the body are the padding; they are no byte of the list.
        list = zelM4FFByteReader(shifted.data(), shifted.size());
    }
    while (list.remaining()) {
        bool ok = false;
        auto child = zelM4FFBaseDescriptor::parseDescriptor(list, 1, ok);
        if (!ok)
            return false;
        (child->getTag() == 0x0F ? m_references : m_others).push_back(std::move(child));
    }
    return true;
}

// The 2 covers the 10-bit ID and its six padding bits.
zelUInt64 zelM4FFES_DescriptorUpdate::deliverySize(zelUInt64& payload,
                                                   const zelM4FFDeliveryContext& context) {
    payload = 2 + zelM4FFListDeliverySize(m_references, context) +
              zelM4FFListDeliverySize(m_others, context);
    return withHeader(payload);
}

// The delivery form puts the padding right after the ID, whichever of the two forms was read: ID 5
// becomes 0x01 0x40. References are written ahead of the other descriptors.
zelInt64 zelM4FFES_DescriptorUpdate::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    const zelInt64 head =
        zelM4FFAppend(context.output, {static_cast<zelUInt8>(m_objectDescriptorId >> 2),
                                       static_cast<zelUInt8>(m_objectDescriptorId << 6)});
    const zelInt64 rest = head < 0 ? -1 : writeLists({&m_references, &m_others}, context);
    return rest < 0 ? -1 : head + rest;
}

// IPMP descriptor update.

bool zelM4FFIPMP_DescriptorUpdate::parsePayload(zelM4FFByteReader& payload) {
    while (payload.remaining()) {
        bool ok = false;
        auto child = zelM4FFBaseDescriptor::parseDescriptor(payload, 1, ok);
        if (!ok)
            return false;
        // Children with another tag are parsed, to get past them, and then dropped. The delivery
        // size is therefore taken from the list and can be smaller than the size that was read.
        if (child->getTag() == 0x0B)
            m_descriptors.push_back(std::move(child));
    }
    return true;
}

zelUInt64 zelM4FFIPMP_DescriptorUpdate::deliverySize(zelUInt64& payload,
                                                     const zelM4FFDeliveryContext& context) {
    payload = zelM4FFListDeliverySize(m_descriptors, context);
    return withHeader(payload);
}

zelInt64 zelM4FFIPMP_DescriptorUpdate::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    return zelM4FFWriteListDeliveryForm(m_descriptors, context);
}

void zelM4FFIPMP_DescriptorUpdate::computeSize() {
    std::fprintf(stderr, "Number of IPMPDescr in current command = %d\n",
                 static_cast<int>(m_descriptors.size()));
    m_size = static_cast<zelUInt32>(zelM4FFListFileSize(m_descriptors));
}

// Writes the same five header bytes as writeFileHeader, with a trace line on stderr in between.
// m_size has to come from computeSize, since dropped children are still counted in a parsed size.
void zelM4FFIPMP_DescriptorUpdate::writeMP4Stream(zelM4FFBitWriter& writer) {
    zelUInt8 size[4];
    encodeDescriptorSize(m_size, size);
    writer.putBits(8, m_tag);
    std::fprintf(stderr, "writing out IPMPUpdate tag = %d\n", m_tag);
    for (const zelUInt8 byte : size)
        writer.putBits(8, byte);
    for (const auto& child : m_descriptors)
        child->writeMP4Stream(writer);
}

// IPMP descriptor remove.

bool zelM4FFIPMP_DescriptorRemove::parsePayload(zelM4FFByteReader& payload) {
    const zelUInt64 size = payload.remaining();
    const zelUInt8* bytes = payload.bytes(size);
    // Each payload byte is one ID, so no unpacking is needed and an empty payload gives an empty
    // list.
    m_ids.assign(bytes, bytes + size);
    return true;
}

zelUInt64 zelM4FFIPMP_DescriptorRemove::deliverySize(zelUInt64& payload,
                                                     const zelM4FFDeliveryContext&) {
    payload = m_ids.size();
    return withHeader(payload);
}

zelInt64 zelM4FFIPMP_DescriptorRemove::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    return zelM4FFAppend(context.output, m_ids);
}

// ES descriptor remove.

bool zelM4FFES_DescriptorRemove::parsePayload(zelM4FFByteReader& payload) {
    // An odd byte after the ID would be half an index: such a command is refused.
    if (payload.remaining() < 2 || payload.remaining() % 2 != 0)
        return false;
    // The ID is the top 10 bits and the shift drops the six below it: 0x0140 gives 5.
    m_objectDescriptorId = payload.u16() >> 6;
    // The length is even here, so u16 can't run out halfway through an index.
    while (payload.remaining())
        m_referenceIndexes.push_back(payload.u16());
    return true;
}

zelUInt64 zelM4FFES_DescriptorRemove::deliverySize(zelUInt64& payload,
                                                   const zelM4FFDeliveryContext&) {
    payload = 2 + 2 * zelUInt64(m_referenceIndexes.size());
    return withHeader(payload);
}

// Replaces each stored index by the ES_ID found in the track's list of references, so it can't
// work without an object descriptor track. The bytes are gathered first, which means a bad index
// appends no part of the body.
zelInt64 zelM4FFES_DescriptorRemove::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    if (!context.odTrack)
        return -1;
    const std::vector<zelUInt32>& references = context.odTrack->getODTrackRefs();
    std::vector<zelUInt8> bytes{static_cast<zelUInt8>(m_objectDescriptorId >> 2),
                                static_cast<zelUInt8>(m_objectDescriptorId << 6)};
    for (const zelUInt16 index : m_referenceIndexes) {
        // Indexes count from 1: index 1 names references[0], and with three references 3 is the
        // last valid one.
        if (index == 0 || index > references.size())
            return -1;
        const zelUInt32 esId = references[index - 1];
        // The ES_ID field is 16 bits wide, so the low 16 bits of the reference are written, high
        // byte first.
        bytes.push_back(static_cast<zelUInt8>(esId >> 8));
        bytes.push_back(static_cast<zelUInt8>(esId));
    }
    return zelM4FFAppend(context.output, bytes);
}

// Unknown command.

bool zelM4FFUnknownCommand::parsePayload(zelM4FFByteReader& payload) {
    const zelUInt64 size = payload.remaining();
    const zelUInt8* bytes = payload.bytes(size);
    // Keeps the payload as it was read, so a command with an unfamiliar tag is passed on byte for
    // byte.
    m_payload.assign(bytes, bytes + size);
    return true;
}

zelUInt64 zelM4FFUnknownCommand::deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext&) {
    payload = m_payload.size();
    return withHeader(payload);
}

zelInt64 zelM4FFUnknownCommand::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    return zelM4FFAppend(context.output, m_payload);
}

// Access-unit conversion.

zelM4FFODCommandList::zelM4FFODCommandList(zelM4FFFile* file, zelM4FFTrackAtom* track,
                                           zelUInt64 compositionTime, zelM4FFInputStream& input,
                                           zelM4FFBufferInputStream& output, bool& ok) {
    // Turns true only on the last line, so each early return reports failure. An empty access unit
    // succeeds and writes nothing.
    ok = false;
    const zelUInt64 length = input.length();
    if (length == zelM4FFStreamFailure)
        return;
    // Counted from zero against the length of the whole input, so the input has to stand at its
    // start.
    zelUInt64 consumed = 0;
    while (consumed < length) {
        // Checked before the read: a unit with exactly largestCommandCount commands passes, and
        // one more is refused.
        if (m_commands.size() == largestCommandCount)
            return;
        bool read = false;
        auto command = zelM4FFBaseCommand::readCommand(input, read);
        if (!read)
            return;
        consumed += command->getTotalSize();
        m_commands.push_back(std::move(command));
    }
    // The commands have to end exactly where the access unit does.
    if (consumed != length)
        return;
    zelM4FFDeliveryContext context;
    context.file = file;
    context.odTrack = track;
    context.mediaTime = compositionTime;
    context.output = &output;
    // Starts after every command has parsed, so a malformed unit leaves the output untouched. A
    // failure in this loop can leave earlier commands in it.
    for (const auto& command : m_commands) {
        if (command->writeDeliveryForm(context) < 0)
            return;
    }
    ok = true;
}

zelM4FFODCommandList::~zelM4FFODCommandList() = default;
