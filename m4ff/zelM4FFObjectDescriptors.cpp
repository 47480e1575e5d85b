/*
 * Parses, sizes and writes MPEG-4 object descriptors and the smaller descriptors they hold, in a
 * stored form and a delivery form. Parsing sorts the children of an object descriptor into lists
 * by tag, and writing walks those lists in a fixed order. In the stored form a child may just
 * refer to a track; in the delivery form that reference is replaced by the track's ES descriptor,
 * found through the file and media time in the context. Each form has a sizing method and a
 * writing method that choose the same fields and lists, so a change to one needs the same change
 * in the other. Delivery writers return the bytes written, or -1 on failure, which callers pass
 * upwards.
 */
#include "m4ff/zelM4FFObjectDescriptors.h"

#include "m4ff/zelM4FFBitWriter.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFInputStream.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "runtime/zelUniqueCast.h"

#include <cstring>

namespace {

// Both ends are included. The range overlaps neither the extension range nor the single tags
// tested beside it, so the order of the tests in the sorting code does not affect the result.
bool isOci(zelUInt8 tag) {
    return tag >= 0x40 && tag <= 0x5F;
}

// Tag 0xFF is outside the range, so a child with that tag ends up in m_others, which the stored
// form does not write.
bool isExtension(zelUInt8 tag) {
    return tag >= 0x80 && tag <= 0xFE;
}

// Appends exactly length bytes, cutting longer text and padding shorter text with zeros. The
// length byte has already been emitted or counted by the caller, so the output has to match it
// even if the string differs: "ab" with length 4 gives 'a', 'b', 0, 0.
void appendText(std::vector<zelUInt8>& out, const std::string& text, zelUInt32 length) {
    for (zelUInt32 i = 0; i < length; ++i)
        out.push_back(i < text.size() ? static_cast<zelUInt8>(text[i]) : 0);
}

// The ES descriptor that an ES_ID reference stands for. A track that exists but cannot be
// described (its handler names no stream type) is left out of its object descriptor rather
// than failing the whole access unit: "present" tells the two apart.
zelM4FFES_Descriptor* referencedDescriptor(const zelM4FFDeliveryContext& context, zelUInt32 trackId,
                                           bool& present) {
    // Cleared first so that a context without a file reports the track as absent, which the
    // writers turn into a failure rather than an omission.
    present = false;
    if (!context.file)
        return nullptr;
    // The lookup depends on the media time, so sizing and writing should be given the same context
    // or they may describe different descriptors.
    zelM4FFTrackAtom* track = context.file->getTrackAtom(trackId);
    present = track != nullptr;
    return track ? track->getDeliveryESDescriptorAt(context.mediaTime) : nullptr;
}

// Writes the lists in the order given and returns their combined length. It stops at the first
// failure, and bytes from lists already written are not taken back here.
zelInt64 appendLists(std::initializer_list<const zelM4FFBaseDescriptor::descriptorList*> lists,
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

// Sizing counterpart of appendLists. It has no failure value: a reference that cannot be resolved
// counts as 0 here and is reported only when writing.
zelUInt64
listsDeliverySize(std::initializer_list<const zelM4FFBaseDescriptor::descriptorList*> lists,
                  const zelM4FFDeliveryContext& context) {
    zelUInt64 total = 0;
    for (const auto* list : lists)
        total += zelM4FFListDeliverySize(*list, context);
    return total;
}

void bindLists(std::initializer_list<const zelM4FFBaseDescriptor::descriptorList*> lists,
               zelM4FFFile* file) {
    for (const auto* list : lists) {
        for (const auto& child : *list)
            child->bindToFile(file);
    }
}

// Adds one tag byte and the size field, whose own length depends on the payload. A payload of 3
// with a one-byte size field gives 3 + 1 + 1 = 5.
zelUInt64 withHeader(zelUInt64 payload) {
    return payload + 1 + zelM4FFDeliverySizeLength(payload);
}

} // namespace

// Unknown descriptor.

bool zelM4FFUnknownDescriptor::parsePayload(zelM4FFByteReader& payload, int) {
    // Takes everything left in the reader, so this parse never leaves bytes over and has no format
    // to reject.
    const zelUInt64 count = payload.remaining();
    const zelUInt8* bytes = payload.bytes(count);
    m_payload.assign(bytes, bytes + count);
    return true;
}

// The destination must have room for getPayloadLength() bytes. An empty payload skips the copy,
// because data() of an empty vector may be null and memcpy should not be given a null pointer.
zelUInt32 zelM4FFUnknownDescriptor::getData(zelUInt8* destination) const {
    if (!m_payload.empty())
        std::memcpy(destination, m_payload.data(), m_payload.size());
    return getPayloadLength();
}

void zelM4FFUnknownDescriptor::setPayload(const zelUInt8* bytes, zelUInt32 count) {
    m_payload.assign(bytes, bytes + count);
}

// The two results differ: payload receives the size without the header, while the return value
// includes the tag and size field.
zelUInt64 zelM4FFUnknownDescriptor::deliverySize(zelUInt64& payload,
                                                 const zelM4FFDeliveryContext&) {
    payload = m_payload.size();
    return withHeader(payload);
}

zelInt64 zelM4FFUnknownDescriptor::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    return zelM4FFAppend(context.output, m_payload);
}

void zelM4FFUnknownDescriptor::writeMP4Stream() {
    writeMP4Header();
    const zelM4FFFieldWriter out = boundWriter();
    for (const zelUInt8 byte : m_payload)
        out.put(8, byte);
}

void zelM4FFUnknownDescriptor::writeMP4Stream(zelM4FFBitWriter& writer) {
    writeMetaDataStream(writer);
    for (const zelUInt8 byte : m_payload)
        writer.putBits(8, byte, "zelM4FFBaseDescriptor::writeMetaDataStream");
}

void zelM4FFUnknownDescriptor::computeSize() {
    m_size = getPayloadLength();
}

// ES_ID_Inc.

bool zelM4FFES_ID_Inc::parsePayload(zelM4FFByteReader& payload, int) {
    // Four bytes are required for the track ID. Longer payloads are accepted, but the extra bytes
    // are skipped and not kept, so writing the descriptor again gives a payload of 4.
    if (payload.remaining() < 4)
        return false;
    m_trackId = payload.u32();
    return payload.skip(payload.remaining());
}

// The reference has no size of its own in the delivery form. Both results come from the ES
// descriptor that replaces it, or are 0 when there is none, whether the track is missing or merely
// cannot be described.
zelUInt64 zelM4FFES_ID_Inc::deliverySize(zelUInt64& payload,
                                         const zelM4FFDeliveryContext& context) {
    payload = 0;
    bool present = false;
    zelM4FFES_Descriptor* descriptor = referencedDescriptor(context, m_trackId, present);
    return descriptor ? descriptor->deliverySize(payload, context.withEsId(m_trackId)) : 0;
}

zelInt64 zelM4FFES_ID_Inc::writeDeliveryForm(const zelM4FFDeliveryContext& context) {
    bool present = false;
    zelM4FFES_Descriptor* descriptor = referencedDescriptor(context, m_trackId, present);
    // A track that exists but has no descriptor adds 0 bytes and lets the rest go on. A missing
    // track or file returns -1.
    if (!descriptor)
        return present ? 0 : -1;
    // The track ID is passed on as the ES_ID for the descriptor to use, the same way as in
    // deliverySize.
    return descriptor->writeDeliveryForm(context.withEsId(m_trackId));
}

void zelM4FFES_ID_Inc::writeMP4Stream() {
    writeMP4Header();
    boundWriter().put(32, m_trackId);
}

void zelM4FFES_ID_Inc::computeSize() {
    m_size = 4;
}

// ES_ID_Ref.

bool zelM4FFES_ID_Ref::parsePayload(zelM4FFByteReader& payload, int) {
    // Two bytes are enough for the index. As with the track ID form, trailing bytes are skipped
    // and lost on rewriting.
    if (payload.remaining() < 2)
        return false;
    m_refIndex = payload.u16();
    return payload.skip(payload.remaining());
}

// Turns the 1-based index into a track ID, with 0 meaning unresolved. With references {5, 9},
// index 2 gives 9, while index 0 and index 3 both give 0. The zero test must come first, since the
// subtraction below would otherwise step before the start of the list.
zelUInt32 zelM4FFES_ID_Ref::referencedTrack(const zelM4FFDeliveryContext& context) const {
    if (!context.odTrack || m_refIndex == 0)
        return 0;
    const std::vector<zelUInt32>& references = context.odTrack->getODTrackRefs();
    return m_refIndex <= references.size() ? references[m_refIndex - 1] : 0;
}

zelUInt64 zelM4FFES_ID_Ref::deliverySize(zelUInt64& payload,
                                         const zelM4FFDeliveryContext& context) {
    payload = 0;
    const zelUInt32 trackId = referencedTrack(context);
    bool present = false;
    zelM4FFES_Descriptor* descriptor =
        trackId ? referencedDescriptor(context, trackId, present) : nullptr;
    return descriptor ? descriptor->deliverySize(payload, context.withEsId(trackId)) : 0;
}

zelInt64 zelM4FFES_ID_Ref::writeDeliveryForm(const zelM4FFDeliveryContext& context) {
    const zelUInt32 trackId = referencedTrack(context);
    bool present = false;
    zelM4FFES_Descriptor* descriptor =
        trackId ? referencedDescriptor(context, trackId, present) : nullptr;
    // When the index did not resolve, the lookup never ran and present is still false, so the
    // result is -1. Only a track that was found but has no descriptor gives 0.
    if (!descriptor)
        return present ? 0 : -1;
    return descriptor->writeDeliveryForm(context.withEsId(trackId));
}

void zelM4FFES_ID_Ref::writeMP4Stream(zelM4FFBitWriter& writer) {
    writeMetaDataStream(writer);
    writer.putBits(16, m_refIndex);
}

void zelM4FFES_ID_Ref::computeSize() {
    m_size = 2;
}

// IPMP descriptor pointer.

bool zelM4FFIPMPDescriptorPtr::parsePayload(zelM4FFByteReader& payload, int) {
    // The length must be exactly one byte. Unlike the ES_ID references, a longer payload is
    // rejected instead of being skipped over.
    if (payload.remaining() != 1)
        return false;
    m_id = payload.u8();
    return true;
}

zelUInt64 zelM4FFIPMPDescriptorPtr::deliverySize(zelUInt64& payload,
                                                 const zelM4FFDeliveryContext&) {
    payload = 1;
    return withHeader(payload);
}

zelInt64 zelM4FFIPMPDescriptorPtr::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    return zelM4FFAppend(context.output, {m_id});
}

void zelM4FFIPMPDescriptorPtr::writeMP4Stream() {
    writeMP4Header();
    boundWriter().put(8, m_id);
}

void zelM4FFIPMPDescriptorPtr::computeSize() {
    m_size = 1;
}

// IPMP descriptor.

bool zelM4FFIPMP_Descriptor::parsePayload(zelM4FFByteReader& payload, int) {
    // The smallest valid payload is the 8-bit id and the 16-bit type, with nothing after them.
    if (payload.remaining() < 3)
        return false;
    m_id = payload.u8();
    m_type = payload.u16();
    // The cast keeps only the low 8 bits. With 300 bytes left it gives 44, so 256 bytes stay
    // unread and the final check rejects the descriptor.
    m_dataLength = static_cast<zelUInt8>(payload.remaining());
    const zelUInt8* data = payload.bytes(m_dataLength);
    if (m_type == 0)
        m_url.assign(reinterpret_cast<const char*>(data), m_dataLength);
    else
        m_data.assign(data, data + m_dataLength);
    // A payload above 258 bytes leaves bytes over and fails.
    return payload.remaining() == 0;
}

// Cuts the URL to 255 bytes so that its length fits in the 8-bit field. Data set earlier stays in
// m_data but is not written while the type is 0.
void zelM4FFIPMP_Descriptor::setURL(const std::string& url) {
    m_type = 0;
    m_url = url.substr(0, 255);
    m_dataLength = static_cast<zelUInt8>(m_url.size());
}

// The type should not be 0, because that value makes the writers take m_url instead of these
// bytes. Data beyond 255 bytes is dropped so that the length fits in 8 bits.
void zelM4FFIPMP_Descriptor::setData(zelUInt16 type, const std::vector<zelUInt8>& data) {
    m_type = type;
    m_data.assign(data.begin(), data.begin() + (data.size() < 255 ? data.size() : 255));
    m_dataLength = static_cast<zelUInt8>(m_data.size());
}

zelUInt64 zelM4FFIPMP_Descriptor::deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext&) {
    // The 3 covers the id byte and the two type bytes.
    payload = zelUInt64(m_dataLength) + 3;
    return withHeader(payload);
}

// The type goes out high byte first, so 0x1234 becomes 0x12, 0x34. Either branch then emits
// exactly m_dataLength bytes, the count deliverySize used.
zelInt64 zelM4FFIPMP_Descriptor::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    std::vector<zelUInt8> fields{m_id, static_cast<zelUInt8>(m_type >> 8),
                                 static_cast<zelUInt8>(m_type)};
    if (m_type == 0) {
        appendText(fields, m_url, m_dataLength);
    } else {
        for (zelUInt32 i = 0; i < m_dataLength; ++i)
            fields.push_back(i < m_data.size() ? m_data[i] : 0);
    }
    return zelM4FFAppend(context.output, fields);
}

// The stored form writes the URL at its own length and the data at m_dataLength. computeSize makes
// the same distinction, so the two have to change together.
void zelM4FFIPMP_Descriptor::writeMP4Stream(zelM4FFBitWriter& writer) {
    writeMetaDataStream(writer);
    writer.putBits(8, m_id);
    writer.putBits(16, m_type);
    if (m_type == 0) {
        for (const char c : m_url)
            writer.putBits(8, static_cast<zelUInt8>(c));
    } else {
        for (zelUInt32 i = 0; i < m_dataLength; ++i)
            writer.putBits(8, i < m_data.size() ? m_data[i] : 0);
    }
}

void zelM4FFIPMP_Descriptor::computeSize() {
    m_size = 3 + static_cast<zelUInt32>(m_type == 0 ? m_url.size() : m_dataLength);
}

// Object descriptor.

bool zelM4FFObjectDescriptor::parsePayload(zelM4FFByteReader& payload, int depth) {
    // The first word packs a 10-bit id, the URL flag and 5 reserved bits. For example, 0x007F
    // splits into id 1, flag 1 and reserved 31.
    const zelUInt16 word = payload.u16();
    m_id = word >> 6;
    m_URLFlag = (word >> 5) & 1;
    m_reserved = word & 0x1F;
    if (m_URLFlag) {
        m_URLlength = payload.u8();
        const zelUInt8* url = payload.bytes(m_URLlength);
        if (url)
            m_URLstring.assign(reinterpret_cast<const char*>(url), m_URLlength);
    }
    // The reads above are not checked one by one. This test catches a payload that ended early
    // before the bad values are relied on or children are parsed.
    if (!payload.ok())
        return false;
    // Children fill the rest of the payload with no count, so the loop runs until it is used up.
    // One child that fails to parse fails the whole descriptor.
    while (payload.remaining()) {
        bool ok = false;
        auto child = parseDescriptor(payload, depth, ok);
        if (!ok)
            return false;
        addDescriptor(std::move(child));
    }
    return true;
}

// Files the child by tag and takes ownership of it. Order is kept within a list but not between
// lists: a 0x80 child added before a 0x0F child is still written after it.
void zelM4FFObjectDescriptor::addDescriptor(std::unique_ptr<zelM4FFBaseDescriptor> child) {
    const zelUInt8 tag = child->getTag();
    descriptorList& list = tag == 0x0F        ? m_esReferences
                           : isOci(tag)       ? m_oci
                           : tag == 0x0A      ? m_ipmpPointers
                           : isExtension(tag) ? m_extensions
                                              : m_others;
    list.push_back(std::move(child));
}

// An empty URL clears the flag, which brings the ES, OCI and IPMP lists back into the output. A
// non-empty one hides those lists without deleting them.
void zelM4FFObjectDescriptor::setURL(const std::string& url) {
    m_URLFlag = url.empty() ? 0 : 1;
    m_URLstring = url.substr(0, 255);
    m_URLlength = static_cast<zelUInt8>(m_URLstring.size());
}

zelUInt64 zelM4FFObjectDescriptor::deliverySize(zelUInt64& payload,
                                                const zelM4FFDeliveryContext& context) {
    // Starts with the two bytes of id and flags. A URL, with its length byte, takes the place of
    // the first three lists; extensions and other children count in both cases.
    payload = 2;
    if (m_URLFlag)
        payload += zelUInt64(m_URLlength) + 1;
    else
        payload += listsDeliverySize({&m_esReferences, &m_oci, &m_ipmpPointers}, context);
    payload += listsDeliverySize({&m_extensions, &m_others}, context);
    return withHeader(payload);
}

zelInt64 zelM4FFObjectDescriptor::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    // Packs the id across two bytes and sets the reserved bits to ones, whatever m_reserved holds.
    // Id 5 without a URL gives 5 >> 2 = 0x01 and 0x40 | 0x1F = 0x5F.
    std::vector<zelUInt8> fields{
        static_cast<zelUInt8>(m_id >> 2),
        static_cast<zelUInt8>((m_id << 6) | (m_URLFlag ? 0x20 : 0) | 0x1F)};
    if (m_URLFlag) {
        fields.push_back(m_URLlength);
        appendText(fields, m_URLstring, m_URLlength);
    }
    const zelInt64 head = zelM4FFAppend(context.output, fields);
    if (head < 0)
        return -1;
    const zelInt64 references =
        m_URLFlag ? 0 : appendLists({&m_esReferences, &m_oci, &m_ipmpPointers}, context);
    // A failure in the first group skips the second, so nothing more is appended once an error is
    // known.
    const zelInt64 rest = references < 0 ? -1 : appendLists({&m_extensions, &m_others}, context);
    return rest < 0 ? -1 : head + references + rest;
}

// Stored form, sent through the bit writer that is handed on to each child. Children in m_others
// are not written here, and computeSize leaves them out too, which keeps the size equal to the
// output.
void zelM4FFObjectDescriptor::writeMP4Stream(zelM4FFBitWriter& writer) {
    writeMetaDataStream(writer);
    writer.putBits(10, m_id);
    writer.putBits(1, m_URLFlag);
    writer.putBits(5, m_reserved);
    if (m_URLFlag) {
        writer.putBits(8, static_cast<zelUInt32>(m_URLstring.size()));
        for (const char c : m_URLstring)
            writer.putBits(8, static_cast<zelUInt8>(c));
    } else {
        for (const descriptorList* list : {&m_esReferences, &m_oci, &m_ipmpPointers}) {
            for (const auto& child : *list)
                child->writeMP4Stream(writer);
        }
    }
    for (const auto& child : m_extensions)
        child->writeMP4Stream(writer);
}

void zelM4FFObjectDescriptor::computeSize() {
    zelUInt64 size = 2;
    if (m_URLFlag)
        size += m_URLstring.size() + 1;
    else
        size += zelM4FFListFileSize(m_esReferences) + zelM4FFListFileSize(m_oci) +
                zelM4FFListFileSize(m_ipmpPointers);
    // Only extensions are added after the URL choice, as in writeMP4Stream. Counting m_others here
    // would make the size larger than what is written.
    size += zelM4FFListFileSize(m_extensions);
    m_size = static_cast<zelUInt32>(size);
}

// The children need the file as well, so every list is bound, including m_others, which the stored
// form does not write.
void zelM4FFObjectDescriptor::bindToFile(zelM4FFFile* file) {
    zelM4FFBaseDescriptor::bindToFile(file);
    bindLists({&m_esReferences, &m_oci, &m_ipmpPointers, &m_extensions, &m_others}, file);
}

// Initial object descriptor.

bool zelM4FFInitialObjectDescriptor::parsePayload(zelM4FFByteReader& payload, int depth) {
    return parse(payload, depth, false);
}

// Shared by the stored and delivery readers; only the treatment of ES descriptors with tag 0x03
// differs. Here the word has an extra flag at bit 4, which leaves 4 reserved bits.
bool zelM4FFInitialObjectDescriptor::parse(zelM4FFByteReader& payload, int depth,
                                           bool deliveryForm) {
    const zelUInt16 word = payload.u16();
    m_id = word >> 6;
    m_URLFlag = (word >> 5) & 1;
    m_includeInlineProfileLevelFlag = (word >> 4) & 1;
    m_reserved = word & 0xF;
    if (m_URLFlag) {
        m_URLlength = payload.u8();
        const zelUInt8* url = payload.bytes(m_URLlength);
        if (url)
            m_URLstring.assign(reinterpret_cast<const char*>(url), m_URLlength);
    } else {
        // The five profile bytes are present only when there is no URL. If the payload is too
        // short, the old levels stay and the ok() check below rejects the descriptor.
        const zelUInt8* levels = payload.bytes(5);
        if (levels)
            std::memcpy(m_profileLevels, levels, 5);
    }
    if (!payload.ok())
        return false;
    while (payload.remaining()) {
        bool ok = false;
        auto child = parseDescriptor(payload, depth, ok);
        if (!ok)
            return false;
        // The delivery form carries whole ES descriptors where the stored form has references.
        // Each one goes into the reference list behind a proxy, so that it is written back in that
        // position. The tag test is what the static cast relies on.
        if (deliveryForm && child->getTag() == 0x03) {
            auto es = zelStaticCast<zelM4FFES_Descriptor>(std::move(child));
            m_esReferences.push_back(std::make_unique<zelM4FFES_DescriptorProxy>(std::move(es)));
        } else {
            file(std::move(child));
        }
    }
    return true;
}

// Differs from the object descriptor's sorting in one tag: references here are 0x0E, by track ID,
// instead of 0x0F. An unwrapped 0x03 child falls through to m_others.
void zelM4FFInitialObjectDescriptor::file(std::unique_ptr<zelM4FFBaseDescriptor> child) {
    const zelUInt8 tag = child->getTag();
    descriptorList& list = tag == 0x0E        ? m_esReferences
                           : isOci(tag)       ? m_oci
                           : tag == 0x0A      ? m_ipmpPointers
                           : isExtension(tag) ? m_extensions
                                              : m_others;
    list.push_back(std::move(child));
}

void zelM4FFInitialObjectDescriptor::addDescriptor(std::unique_ptr<zelM4FFBaseDescriptor> child) {
    file(std::move(child));
}

void zelM4FFInitialObjectDescriptor::setProfileLevels(const zelUInt8 levels[5]) {
    std::memcpy(m_profileLevels, levels, 5);
}

// Reads the tag, the size and the payload from the stream, and returns null with ok false if a
// step fails. ok turns true only after the whole descriptor has been accepted.
std::unique_ptr<zelM4FFInitialObjectDescriptor>
zelM4FFInitialObjectDescriptor::readDeliveryForm(zelM4FFInputStream& stream, zelUInt64 available,
                                                 bool& ok) {
    ok = false;
    std::vector<zelUInt8> header;
    zelUInt8 byte = 0;
    if (stream.readCopy(&byte, 1) == zelM4FFStreamFailure)
        return nullptr;
    const zelUInt8 tag = byte;
    zelUInt32 size = 0;
    zelUInt32 sizeBytes = 0;
    // The size comes 7 bits at a time, highest first, and a set top bit means another byte
    // follows. Bytes 0x81, 0x05 give (1 << 7) | 5 = 133, with sizeBytes 2.
    do {
        if (stream.readCopy(&byte, 1) == zelM4FFStreamFailure)
            return nullptr;
        ++sizeBytes;
        size = (size << 7) | (byte & 0x7F);
    } while (byte & 0x80);
    // Checks the declared size against what the caller says is available before the payload is
    // requested. The sum is done in 64 bits so that a large size cannot wrap past the test.
    if (available < zelUInt64(1) + sizeBytes + size)
        return nullptr;
    const zelUInt8* bytes = nullptr;
    if (stream.readPointer(&bytes, size) == zelM4FFStreamFailure)
        return nullptr;
    auto descriptor = std::make_unique<zelM4FFInitialObjectDescriptor>(tag);
    zelM4FFByteReader payload(bytes, size);
    // Parsing has to use up the payload exactly; leftover bytes count as a failure.
    if (!descriptor->parse(payload, 1, true) || !payload.ok() || payload.remaining() != 0)
        return nullptr;
    // Records the sizes by hand, since the header was read here. With the 133-byte example the
    // total is 1 + 2 + 133 = 136.
    descriptor->m_size = size;
    descriptor->m_totalSize = 1 + sizeBytes + size;
    ok = true;
    return descriptor;
}

zelUInt64 zelM4FFInitialObjectDescriptor::deliverySize(zelUInt64& payload,
                                                       const zelM4FFDeliveryContext& context) {
    payload = 2;
    if (m_URLFlag)
        payload += zelUInt64(m_URLlength) + 1;
    else
        payload += 5 + listsDeliverySize({&m_esReferences, &m_oci, &m_ipmpPointers}, context);
    payload += listsDeliverySize({&m_extensions, &m_others}, context);
    return withHeader(payload);
}

zelInt64 zelM4FFInitialObjectDescriptor::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    // Same id packing as the object descriptor, with bit 4 for the inline profile flag and only
    // the low four bits forced to ones. Id 5 with that flag set and no URL gives 0x01, 0x5F.
    std::vector<zelUInt8> fields{
        static_cast<zelUInt8>(m_id >> 2),
        static_cast<zelUInt8>((m_id << 6) | (m_URLFlag ? 0x20 : 0) |
                              (m_includeInlineProfileLevelFlag ? 0x10 : 0) | 0x0F)};
    if (m_URLFlag) {
        fields.push_back(m_URLlength);
        appendText(fields, m_URLstring, m_URLlength);
    } else {
        for (const zelUInt8 level : m_profileLevels)
            fields.push_back(level);
    }
    const zelInt64 head = zelM4FFAppend(context.output, fields);
    if (head < 0)
        return -1;
    const zelInt64 references =
        m_URLFlag ? 0 : appendLists({&m_esReferences, &m_oci, &m_ipmpPointers}, context);
    const zelInt64 rest = references < 0 ? -1 : appendLists({&m_extensions, &m_others}, context);
    return rest < 0 ? -1 : head + references + rest;
}

// Writes through the bound writer and calls the children's overload without arguments, whereas the
// object descriptor passes a bit writer down. The URL is padded or cut to m_URLlength, the length
// computeSize counts.
void zelM4FFInitialObjectDescriptor::writeMP4Stream() {
    writeMP4Header();
    const zelM4FFFieldWriter out = boundWriter();
    out.put(10, m_id);
    out.put(1, m_URLFlag);
    out.put(1, m_includeInlineProfileLevelFlag);
    out.put(4, m_reserved);
    if (m_URLFlag) {
        out.put(8, m_URLlength);
        for (zelUInt32 i = 0; i < m_URLlength; ++i)
            out.put(8, i < m_URLstring.size() ? static_cast<zelUInt8>(m_URLstring[i]) : 0);
    } else {
        for (const zelUInt8 level : m_profileLevels)
            out.put(8, level);
        for (const descriptorList* list : {&m_esReferences, &m_oci, &m_ipmpPointers}) {
            for (const auto& child : *list)
                child->writeMP4Stream();
        }
    }
    for (const auto& child : m_extensions)
        child->writeMP4Stream();
}

void zelM4FFInitialObjectDescriptor::computeSize() {
    zelUInt64 size = 2;
    if (m_URLFlag)
        size += zelUInt64(m_URLlength) + 1;
    else
        size += 5 + zelM4FFListFileSize(m_esReferences) + zelM4FFListFileSize(m_oci) +
                zelM4FFListFileSize(m_ipmpPointers);
    // m_others is left out, matching writeMP4Stream.
    size += zelM4FFListFileSize(m_extensions);
    m_size = static_cast<zelUInt32>(size);
}

void zelM4FFInitialObjectDescriptor::bindToFile(zelM4FFFile* file) {
    zelM4FFBaseDescriptor::bindToFile(file);
    bindLists({&m_esReferences, &m_oci, &m_ipmpPointers, &m_extensions, &m_others}, file);
}

// ES descriptor proxy.

zelM4FFES_DescriptorProxy::zelM4FFES_DescriptorProxy(std::unique_ptr<zelM4FFES_Descriptor> wrapped)
    : m_wrapped(std::move(wrapped)) {}

// Uses the wrapped descriptor's own ES_ID, since no track reference supplies one here. Writing
// does the same, so both see an equal context.
zelUInt64 zelM4FFES_DescriptorProxy::deliverySize(zelUInt64& payload,
                                                  const zelM4FFDeliveryContext& context) {
    return m_wrapped->deliverySize(payload, context.withEsId(m_wrapped->getESID()));
}

zelInt64 zelM4FFES_DescriptorProxy::writeDeliveryForm(const zelM4FFDeliveryContext& context) {
    return m_wrapped->writeDeliveryForm(context.withEsId(m_wrapped->getESID()));
}

void zelM4FFES_DescriptorProxy::writeMP4Stream() {
    m_wrapped->writeMP4Stream();
}

// The size is worked out in the wrapped object and copied, so that getSize() on the proxy gives
// the same figure.
void zelM4FFES_DescriptorProxy::computeSize() {
    m_wrapped->computeSize();
    m_size = m_wrapped->getSize();
}

// Both objects are bound, because the wrapped descriptor does the actual writing.
void zelM4FFES_DescriptorProxy::bindToFile(zelM4FFFile* file) {
    zelM4FFBaseDescriptor::bindToFile(file);
    m_wrapped->bindToFile(file);
}
