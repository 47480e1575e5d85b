/*
 * Reads MPEG-4 descriptors and writes them in two forms: the file form with a fixed four-byte size
 * field, and the delivery form with the shortest one. Reading splits off a tagged frame, picks an
 * object by tag and lets it parse exactly its payload, recursing for nested descriptors.
 * Conversion first measures with deliverySize, then appends header and body and checks that they
 * agree. Writing the file form relies on computeSize for the size in the header and on bindToFile
 * for the writer.
 */
#include "m4ff/zelM4FFBaseDescriptor.h"

#include "m4ff/zelM4FFBitWriter.h"
#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFDescriptorTables.h"
#include "m4ff/zelM4FFFile.h"

#include <cstdio>

namespace {

// Four size bytes of seven bits give 28 bits, so the limit is 268,435,455.
constexpr zelUInt64 largestDeliveryPayload = (1u << 28) - 1;

} // namespace

// Without a writer the field is silently dropped, which is what happens for a descriptor not bound
// to a file.
void zelM4FFFieldWriter::put(zelInt32 count, zelUInt32 value) const {
    if (writer)
        writer->putBits(count, value, label);
}

// Splits a wide field because put takes 32-bit values. A 40-bit field goes out as the low 8 bits
// of the upper half, then the 32 bits of the lower half.
void zelM4FFFieldWriter::put64(zelUInt64 value, zelInt32 count) const {
    if (count > 32) {
        put(count - 32, static_cast<zelUInt32>(value >> 32));
        count = 32;
    }
    if (count > 0)
        put(count, static_cast<zelUInt32>(value));
}

zelM4FFBaseDescriptor::~zelM4FFBaseDescriptor() = default;

// The steps fall at 128, 16,384 and 2,097,152. Values of 2^28 and more also give 4, so code that
// writes a header must check the limit itself.
int zelM4FFDeliverySizeLength(zelUInt64 n) {
    if (n < (1u << 7))
        return 1;
    if (n < (1u << 14))
        return 2;
    if (n < (1u << 21))
        return 3;
    return 4;
}

// For n = 200 the size field takes two bytes, so the total is 200 + 1 + 2 = 203.
void zelM4FFBaseDescriptor::setSize(zelUInt32 n) {
    m_size = n;
    m_totalSize = n + 1 + static_cast<zelUInt32>(zelM4FFDeliverySizeLength(n));
}

// An empty block counts as success with 0 bytes, but a null output fails even then.
zelInt64 zelM4FFAppend(zelM4FFBufferInputStream* output, const std::vector<zelUInt8>& bytes) {
    if (!output)
        return -1;
    if (bytes.empty())
        return 0;
    if (output->appendBytes(bytes.data(), bytes.size()) == zelM4FFStreamFailure)
        return -1;
    return static_cast<zelInt64>(bytes.size());
}

zelInt64 zelM4FFAppendDeliveryHeader(zelM4FFBufferInputStream* output, zelUInt8 tag,
                                     zelUInt64 payload) {
    if (payload > largestDeliveryPayload)
        return -1;
    std::vector<zelUInt8> header{tag};
    const int length = zelM4FFDeliverySizeLength(payload);
    // Most significant group first, with the top bit set on all but the last byte. A payload of
    // 200 has length 2 and gives 0x81, then 0x48.
    for (int group = length - 1; group >= 0; --group) {
        const zelUInt8 bits = static_cast<zelUInt8>((payload >> (7 * group)) & 0x7F);
        header.push_back(group ? static_cast<zelUInt8>(bits | 0x80) : bits);
    }
    return zelM4FFAppend(output, header);
}

zelUInt64 zelM4FFListDeliverySize(const zelM4FFBaseDescriptor::descriptorList& list,
                                  const zelM4FFDeliveryContext& context) {
    zelUInt64 total = 0;
    for (const auto& child : list) {
        zelUInt64 payload = 0;
        // The child's return value includes its header; its bare payload size is not needed here.
        total += child->deliverySize(payload, context);
    }
    return total;
}

zelInt64 zelM4FFWriteListDeliveryForm(const zelM4FFBaseDescriptor::descriptorList& list,
                                      const zelM4FFDeliveryContext& context) {
    zelInt64 total = 0;
    for (const auto& child : list) {
        const zelInt64 written = child->writeDeliveryForm(context);
        // Stops at the first failing child. What earlier children appended stays in the output.
        if (written < 0)
            return -1;
        total += written;
    }
    return total;
}

zelUInt64 zelM4FFListFileSize(const zelM4FFBaseDescriptor::descriptorList& list) {
    zelUInt64 total = 0;
    for (const auto& child : list) {
        // Refreshes the child's own size as well, which its header writer uses later. The 5 is one
        // tag byte plus four size bytes.
        child->computeSize();
        total += zelUInt64(child->getSize()) + 5;
    }
    return total;
}

// The header needs the payload size before the body exists, hence the measuring pass. A failure
// after the header leaves bytes in the output.
zelInt64 zelM4FFBaseDescriptor::writeDeliveryForm(const zelM4FFDeliveryContext& context) {
    const zelUInt32 kept = m_size;
    zelUInt64 payload = 0;
    deliverySize(payload, context);
    if (payload > largestDeliveryPayload)
        return -1;
    setSize(static_cast<zelUInt32>(payload));
    const zelInt64 header =
        zelM4FFAppendDeliveryHeader(context.output, zelM4FFDeliveryTag(m_tag), payload);
    // Puts the file-form size back before the body is written, so the delivery size does not
    // linger in m_size, even when the header failed.
    setSize(kept);
    if (header < 0)
        return -1;
    const zelInt64 body = writeDeliveryBody(context);
    // A body that disagrees with the size field already written would corrupt the output.
    if (body < 0 || static_cast<zelUInt64>(body) != payload)
        return -1;
    return header + body;
}

// The default body is empty, so it suits a descriptor whose deliverySize reports payload 0;
// another payload makes writeDeliveryForm return -1.
zelInt64 zelM4FFBaseDescriptor::writeDeliveryBody(const zelM4FFDeliveryContext&) {
    return 0;
}

// Writes five header bytes from m_size as it stands, so computeSize must have run after the last
// change to the content.
void zelM4FFBaseDescriptor::writeMetaDataStream(zelM4FFBitWriter& writer) {
    zelUInt8 size[4];
    encodeDescriptorSize(m_size, size);
    writer.putBits(8, m_tag, "zelM4FFBaseDescriptor::writeMetaDataStream");
    for (const zelUInt8 byte : size)
        writer.putBits(8, byte, "zelM4FFBaseDescriptor::writeMetaDataStream");
}

// The result points at the file's own bit writer and must not be used after the file is gone.
zelM4FFFieldWriter zelM4FFBaseDescriptor::boundWriter() const {
    return {m_file ? &m_file->getBitWriter() : nullptr, "zelM4FF"};
}

void zelM4FFBaseDescriptor::writeMP4Header() {
    zelUInt8 size[4];
    encodeDescriptorSize(m_size, size);
    const zelM4FFFieldWriter out = boundWriter();
    out.put(8, m_tag);
    for (const zelUInt8 byte : size)
        out.put(8, byte);
}

void zelM4FFBaseDescriptor::printDefaultStreamMessage() const {
    std::fputs("Default writeMP4Stream!\n", stderr);
}

void zelM4FFBaseDescriptor::writeMP4Stream() {
    printDefaultStreamMessage();
}

void zelM4FFBaseDescriptor::writeMP4Stream(zelM4FFBitWriter&) {
    std::fputs("Default zelM4FFBaseDescriptor::writeMP4Stream(bitwriter)!\n", stderr);
}

void zelM4FFBaseDescriptor::computeSize() {
    m_size = 0;
}

// Keeps a plain pointer without ownership, so the file must outlive later writes. This base
// version binds no children.
void zelM4FFBaseDescriptor::bindToFile(zelM4FFFile* file) {
    m_file = file;
}

bool zelM4FFReadTaggedFrame(zelM4FFByteReader& reader, zelM4FFTaggedFrame& frame) {
    frame.tag = reader.u8();
    frame.size = 0;
    frame.sizeBytes = 0;
    for (;;) {
        const zelUInt8 byte = reader.u8();
        // Tested inside the loop so that a size field cut short ends the read.
        if (!reader.ok())
            return false;
        ++frame.sizeBytes;
        // Adds seven bits per byte: 0x81, 0x48 gives (1 << 7) | 72 = 200, with sizeBytes 2.
        frame.size = (frame.size << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    frame.payload = reader.bytes(frame.size);
    return frame.payload != nullptr;
}

// Keeps the header bytes in the result, so the other overload can parse the same block again. On
// failure bytes may hold part of a frame.
bool zelM4FFReadTaggedFrame(zelM4FFInputStream& stream, std::vector<zelUInt8>& bytes) {
    bytes.clear();
    zelUInt8 byte = 0;
    if (stream.readCopy(&byte, 1) == zelM4FFStreamFailure)
        return false;
    bytes.push_back(byte);
    zelUInt64 size = 0;
    do {
        if (stream.readCopy(&byte, 1) == zelM4FFStreamFailure)
            return false;
        bytes.push_back(byte);
        // The mask keeps the size to 32 bits, matching the arithmetic of the other overload.
        size = ((size << 7) | (byte & 0x7F)) & 0xFFFFFFFFu;
    } while (byte & 0x80);
    const zelUInt8* payload = nullptr;
    if (stream.readPointer(&payload, size) == zelM4FFStreamFailure)
        return false;
    bytes.insert(bytes.end(), payload, payload + size);
    return true;
}

// The outermost descriptor has depth 0 and depths up to 16 are accepted, which bounds the
// recursion. ok turns true at the very end, so a null result comes with ok false.
std::unique_ptr<zelM4FFBaseDescriptor>
zelM4FFBaseDescriptor::parseDescriptor(zelM4FFByteReader& reader, int depth, bool& ok) {
    ok = false;
    if (depth > zelM4FFMaxDescriptorDepth)
        return nullptr;
    zelM4FFTaggedFrame frame;
    if (!zelM4FFReadTaggedFrame(reader, frame))
        return nullptr;
    std::unique_ptr<zelM4FFBaseDescriptor> descriptor = zelM4FFDescriptorForTag(frame.tag);
    descriptor->m_size = frame.size;
    // Counts the size bytes really read, where setSize would assume the shortest field: 10 payload
    // bytes behind a four-byte field total 15, not 12.
    descriptor->m_totalSize = 1 + frame.sizeBytes + frame.size;
    // A reader limited to this payload keeps children from running into the bytes after their
    // parent. Leftover bytes are refused too.
    zelM4FFByteReader body(frame.payload, frame.size);
    if (!descriptor->parsePayload(body, depth + 1) || !body.ok() || body.remaining() != 0)
        return nullptr;
    ok = true;
    return descriptor;
}

std::unique_ptr<zelM4FFBaseDescriptor>
zelM4FFBaseDescriptor::readDescriptor(zelM4FFInputStream& stream, bool& ok) {
    ok = false;
    std::vector<zelUInt8> whole;
    if (!zelM4FFReadTaggedFrame(stream, whole))
        return nullptr;
    // The block dies when this method returns, so parsePayload must copy whatever the descriptor
    // keeps.
    zelM4FFByteReader reader(whole.data(), whole.size());
    return parseDescriptor(reader, 0, ok);
}

std::unique_ptr<zelM4FFBaseDescriptor>
zelM4FFBaseDescriptor::createDescriptor(zelUInt8 tag, zelM4FFFile* file, bool& ok) {
    std::unique_ptr<zelM4FFBaseDescriptor> descriptor = zelM4FFCreatedDescriptorForTag(tag);
    descriptor->bindToFile(file);
    ok = true;
    return descriptor;
}
