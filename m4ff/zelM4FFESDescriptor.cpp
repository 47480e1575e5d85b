/*
 * Reads, sizes and writes ES descriptors with their decoder and SL configurations, both in the
 * file form and in the delivery form. For delivery the ES descriptor first works out a plan from
 * the file and the track that the context names: which clock reference to announce and which time
 * scales apply. deliverySize and writeDeliveryBody each build that plan anew and have to reach the
 * same result, or the announced length won't match the bytes. The SL configuration is delivered
 * through a converted temporary, while the file form writes the stored fields. There computeSize
 * has to run before writeMP4Stream.
 */
#include "m4ff/zelM4FFESDescriptor.h"

#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "runtime/zelUniqueCast.h"

namespace {

// Appends the low 16 bits, high byte first, and drops whatever lies above them. putU32 counts on
// that for its second half: 0x12345678 goes out as 0x1234 and then 0x5678.
void putU16(std::vector<zelUInt8>& out, zelUInt32 value) {
    out.push_back(static_cast<zelUInt8>(value >> 8));
    out.push_back(static_cast<zelUInt8>(value));
}

void putU32(std::vector<zelUInt8>& out, zelUInt32 value) {
    putU16(out, value >> 16);
    putU16(out, value);
}

// Two time stamps of length bits each, most significant bit first, padded to a byte.
std::vector<zelUInt8> packTimeStamps(zelUInt64 first, zelUInt64 second, int length) {
    // Rounds up to whole bytes: two stamps of 33 bits are 66 bits and take 9 bytes, the last six
    // bits staying zero. The length must not exceed 64, the width of the values that are shifted;
    // callers limit it.
    std::vector<zelUInt8> out((2 * length + 7) / 8, 0);
    int bit = 0;
    // bit runs on across both values, so the second stamp starts right behind the first, even in
    // the middle of a byte.
    for (const zelUInt64 value : {first, second}) {
        for (int i = length - 1; i >= 0; --i, ++bit) {
            if ((value >> i) & 1)
                out[bit / 8] |= static_cast<zelUInt8>(0x80 >> (bit % 8));
        }
    }
    return out;
}

} // namespace

// Decoder configuration.

bool zelM4FFDecoderConfigDescriptor::parsePayload(zelM4FFByteReader& payload, int depth) {
    m_objectTypeIndication = payload.u8();
    // Six bits of stream type, one upstream bit and one reserved bit: 0x15 gives type 5, upstream
    // 0 and reserved 1.
    const zelUInt8 typeByte = payload.u8();
    m_streamType = typeByte >> 2;
    m_upStream = (typeByte >> 1) & 1;
    m_reserved = typeByte & 1;
    m_bufferSizeDB = payload.u24();
    m_maxBitrate = payload.u32();
    m_avgBitrate = payload.u32();
    // One check covers all the reads above, since a reader that has failed once stays failed.
    if (!payload.ok())
        return false;
    // Whatever follows the 13 fixed bytes is child descriptors. Those with tag 0x05 get a list of
    // their own and are written first later on.
    while (payload.remaining()) {
        bool ok = false;
        auto child = parseDescriptor(payload, depth, ok);
        if (!ok)
            return false;
        (child->getTag() == 0x05 ? m_decSpecificInfo : m_others).push_back(std::move(child));
    }
    return true;
}

// Returns the first entry, or null when there is none or it is of another class. The descriptor
// keeps ownership.
zelM4FFUnknownDescriptor* zelM4FFDecoderConfigDescriptor::getDecSpecificInfo() const {
    return m_decSpecificInfo.empty()
               ? nullptr
               : dynamic_cast<zelM4FFUnknownDescriptor*>(m_decSpecificInfo.front().get());
}

void zelM4FFDecoderConfigDescriptor::setBitrates(zelUInt32 maxBitrate, zelUInt32 avgBitrate) {
    m_maxBitrate = maxBitrate;
    m_avgBitrate = avgBitrate;
}

// Binds the new child to this descriptor's file, as bindToFile may already have run. An entry
// added earlier stays in front, so getDecSpecificInfo goes on returning that one. m_size isn't
// updated here.
void zelM4FFDecoderConfigDescriptor::addDecSpecificInfo(const zelUInt8* bytes, zelUInt32 count) {
    auto info = std::make_unique<zelM4FFUnknownDescriptor>(0x05);
    info->setPayload(bytes, count);
    info->bindToFile(m_file);
    m_decSpecificInfo.push_back(std::move(info));
}

zelUInt64 zelM4FFDecoderConfigDescriptor::deliverySize(zelUInt64& payload,
                                                       const zelM4FFDeliveryContext& context) {
    // 13 bytes of fixed fields: 1 for the object type, 1 for the stream type and its bits, 3 for
    // the buffer size and 4 for each bit rate.
    payload = 13 + zelM4FFListDeliverySize(m_decSpecificInfo, context) +
              zelM4FFListDeliverySize(m_others, context);
    return payload + 1 + zelM4FFDeliverySizeLength(payload);
}

zelInt64 zelM4FFDecoderConfigDescriptor::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    // The reserved bit goes out as 1 whatever was read, unlike in the file form: stream type 5
    // without upstream gives 0x15.
    std::vector<zelUInt8> fields{
        m_objectTypeIndication,
        static_cast<zelUInt8>((m_streamType << 2) | (m_upStream == 1 ? 2 : 0) | 1)};
    // A 24-bit value in two steps, the top 16 bits and then the low byte: 0x012345 becomes 0x01
    // 0x23 and 0x45.
    putU16(fields, m_bufferSizeDB >> 8);
    fields.push_back(static_cast<zelUInt8>(m_bufferSizeDB));
    putU32(fields, m_maxBitrate);
    putU32(fields, m_avgBitrate);
    const zelInt64 head = zelM4FFAppend(context.output, fields);
    // Each step runs only if the one before it succeeded, so a failure stops further output and
    // ends in -1.
    const zelInt64 info = head < 0 ? -1 : zelM4FFWriteListDeliveryForm(m_decSpecificInfo, context);
    const zelInt64 others = info < 0 ? -1 : zelM4FFWriteListDeliveryForm(m_others, context);
    return others < 0 ? -1 : head + info + others;
}

// Writes the reserved bit as it is stored. The header comes first, so computeSize must already
// have counted the same fields and lists.
void zelM4FFDecoderConfigDescriptor::writeMP4Stream() {
    writeMP4Header();
    const zelM4FFFieldWriter out = boundWriter();
    out.put(8, m_objectTypeIndication);
    out.put(6, m_streamType);
    out.put(1, m_upStream);
    out.put(1, m_reserved);
    out.put(24, m_bufferSizeDB);
    out.put(32, m_maxBitrate);
    out.put(32, m_avgBitrate);
    for (const descriptorList* list : {&m_decSpecificInfo, &m_others}) {
        for (const auto& child : *list)
            child->writeMP4Stream();
    }
}

void zelM4FFDecoderConfigDescriptor::computeSize() {
    m_size = static_cast<zelUInt32>(13 + zelM4FFListFileSize(m_decSpecificInfo) +
                                    zelM4FFListFileSize(m_others));
}

// Passes the file on to the children held now; one added through addDecSpecificInfo is bound
// there.
void zelM4FFDecoderConfigDescriptor::bindToFile(zelM4FFFile* file) {
    zelM4FFBaseDescriptor::bindToFile(file);
    for (const descriptorList* list : {&m_decSpecificInfo, &m_others}) {
        for (const auto& child : *list)
            child->bindToFile(file);
    }
}

// SL configuration.

zelM4FFSLConfigDescriptor::zelM4FFSLConfigDescriptor(const zelM4FFSLConfigDescriptor& file,
                                                     zelUInt32 movieTimeScale,
                                                     zelUInt32 mediaTimeScale)
    : zelM4FFBaseDescriptor(0x06) {
    // A configuration with predefined value 2 was read as that single byte, so delivery gets every
    // field spelled out. Time stamps then count in the track's media time scale and the OCR in the
    // movie's. With mediaTimeScale 48000, for instance, one tick of a 32-bit time stamp is 1/48000
    // second.
    if (file.m_predefined == 2) {
        m_predefined = 0;
        m_useAccessUnitStartFlag = 1;
        m_useAccessUnitEndFlag = 1;
        m_useRandomAccessPointFlag = 1;
        m_useTimeStampsFlag = 1;
        m_timeStampResolution = mediaTimeScale;
        m_OCRResolution = movieTimeScale;
        m_timeStampLength = 32;
        m_OCRLength = 32;
        m_AU_Length = 32;
        m_AU_seqNumLength = 16;
        m_packetSeqNumLength = 16;
        m_reserved = 3;
    } else {
        // Every other configuration is copied field by field, and the two time scales passed in go
        // unused.
        m_predefined = file.m_predefined;
        m_useAccessUnitStartFlag = file.m_useAccessUnitStartFlag;
        m_useAccessUnitEndFlag = file.m_useAccessUnitEndFlag;
        m_useRandomAccessPointFlag = file.m_useRandomAccessPointFlag;
        m_hasRandomAccessUnitsOnlyFlag = file.m_hasRandomAccessUnitsOnlyFlag;
        m_usePaddingFlag = file.m_usePaddingFlag;
        m_useTimeStampsFlag = file.m_useTimeStampsFlag;
        m_useIdleFlag = file.m_useIdleFlag;
        m_durationFlag = file.m_durationFlag;
        m_timeStampResolution = file.m_timeStampResolution;
        m_OCRResolution = file.m_OCRResolution;
        m_timeStampLength = file.m_timeStampLength;
        m_OCRLength = file.m_OCRLength;
        m_AU_Length = file.m_AU_Length;
        m_instantBitrateLength = file.m_instantBitrateLength;
        m_degradationPriorityLength = file.m_degradationPriorityLength;
        m_AU_seqNumLength = file.m_AU_seqNumLength;
        m_packetSeqNumLength = file.m_packetSeqNumLength;
        m_reserved = file.m_reserved;
        m_timeScale = file.m_timeScale;
        m_accessUnitDuration = file.m_accessUnitDuration;
        m_compositionUnitDuration = file.m_compositionUnitDuration;
        m_startDecodingTimeStamp = file.m_startDecodingTimeStamp;
        m_startCompositionTimeStamp = file.m_startCompositionTimeStamp;
    }
    // Comes last because payloadSize depends on m_predefined, the flags and the time stamp length
    // set above.
    setSize(static_cast<zelUInt32>(payloadSize()));
}

bool zelM4FFSLConfigDescriptor::parsePayload(zelM4FFByteReader& payload, int) {
    m_predefined = payload.u8();
    // A value other than 0 stands for the whole configuration, so no more fields are read. An
    // empty payload also yields 0; it passes this test and is refused by the ok() check further
    // down.
    if (m_predefined != 0)
        return payload.ok();
    const zelUInt8 flags = payload.u8();
    m_useAccessUnitStartFlag = (flags >> 7) & 1;
    m_useAccessUnitEndFlag = (flags >> 6) & 1;
    m_useRandomAccessPointFlag = (flags >> 5) & 1;
    m_hasRandomAccessUnitsOnlyFlag = (flags >> 4) & 1;
    m_usePaddingFlag = (flags >> 3) & 1;
    m_useTimeStampsFlag = (flags >> 2) & 1;
    m_useIdleFlag = (flags >> 1) & 1;
    m_durationFlag = flags & 1;
    m_timeStampResolution = payload.u32();
    m_OCRResolution = payload.u32();
    m_timeStampLength = payload.u8();
    m_OCRLength = payload.u8();
    m_AU_Length = payload.u8();
    m_instantBitrateLength = payload.u8();
    // Splits 16 bits into fields of 4, 5, 5 and 2 bits. 0x0843 gives degradation priority length
    // 0, both sequence number lengths 16 and reserved 3.
    const zelUInt16 lengths = payload.u16();
    m_degradationPriorityLength = static_cast<zelUInt8>(lengths >> 12);
    m_AU_seqNumLength = static_cast<zelUInt8>((lengths >> 7) & 0x1F);
    m_packetSeqNumLength = static_cast<zelUInt8>((lengths >> 2) & 0x1F);
    m_reserved = static_cast<zelUInt8>(lengths & 3);
    if (m_durationFlag) {
        m_timeScale = payload.u32();
        m_accessUnitDuration = payload.u16();
        m_compositionUnitDuration = payload.u16();
    }
    if (!payload.ok())
        return false;
    // The start stamps are present only when time stamps are not in use.
    if (!m_useTimeStampsFlag) {
        // A stamp has to fit in 64 bits, and a longer one is refused here. The writers limit the
        // length to 64 instead, since the field can hold up to 255.
        if (m_timeStampLength > 64)
            return false;
        const zelUInt8* stamps = payload.bytes((2 * m_timeStampLength + 7) / 8);
        if (!stamps)
            return false;
        // Counts through both stamps without a break: with 33 bits each, the second one begins at
        // bit 33, inside byte 4.
        int bit = 0;
        for (zelUInt64* value : {&m_startDecodingTimeStamp, &m_startCompositionTimeStamp}) {
            *value = 0;
            for (int i = 0; i < m_timeStampLength; ++i, ++bit)
                *value = (*value << 1) | ((stamps[bit / 8] >> (7 - bit % 8)) & 1);
        }
    }
    return true;
}

// Length of the delivery payload; it has to follow the same conditions as writeDeliveryBody.
zelUInt64 zelM4FFSLConfigDescriptor::payloadSize() const {
    if (m_predefined != 0)
        return 1;
    // The fixed part: 1 byte for the predefined value, 1 for the flags, 8 for the two resolutions,
    // 4 for the single-byte lengths and 2 for the packed ones. The duration fields add 4 + 2 + 2.
    zelUInt64 size = 16;
    if (m_durationFlag)
        size += 8;
    if (!m_useTimeStampsFlag)
        size += (2 * zelUInt64(m_timeStampLength < 64 ? m_timeStampLength : 64) + 7) / 8;
    return size;
}

// Comparing with 1 reduces each flag to a single bit, so no other value can spill into its
// neighbours. Access unit start, end, random access point and time stamps set together give 0xE4.
zelUInt8 zelM4FFSLConfigDescriptor::flagByte() const {
    return static_cast<zelUInt8>(
        (m_useAccessUnitStartFlag == 1) << 7 | (m_useAccessUnitEndFlag == 1) << 6 |
        (m_useRandomAccessPointFlag == 1) << 5 | (m_hasRandomAccessUnitsOnlyFlag == 1) << 4 |
        (m_usePaddingFlag == 1) << 3 | (m_useTimeStampsFlag == 1) << 2 | (m_useIdleFlag == 1) << 1 |
        (m_durationFlag == 1));
}

zelUInt64 zelM4FFSLConfigDescriptor::deliverySize(zelUInt64& payload,
                                                  const zelM4FFDeliveryContext&) {
    payload = payloadSize();
    return payload + 1 + zelM4FFDeliverySizeLength(payload);
}

zelInt64 zelM4FFSLConfigDescriptor::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    std::vector<zelUInt8> fields{m_predefined};
    if (m_predefined == 0) {
        fields.push_back(flagByte());
        putU32(fields, m_timeStampResolution);
        putU32(fields, m_OCRResolution);
        fields.insert(fields.end(),
                      {m_timeStampLength, m_OCRLength, m_AU_Length, m_instantBitrateLength});
        // The 5-bit access unit sequence length straddles two bytes: four bits here and its lowest
        // bit at the top of the next. With lengths 0, 16 and 16 the pair is 0x08 0x43, where the
        // last two bits are the reserved ones, written as 1.
        fields.push_back(
            static_cast<zelUInt8>((m_degradationPriorityLength << 4) | (m_AU_seqNumLength >> 1)));
        fields.push_back(static_cast<zelUInt8>(((m_AU_seqNumLength & 1) << 7) |
                                               ((m_packetSeqNumLength & 0x1F) << 2) | 3));
        if (m_durationFlag) {
            putU32(fields, m_timeScale);
            putU16(fields, m_accessUnitDuration);
            putU16(fields, m_compositionUnitDuration);
        }
        // Uses the same limit of 64 as payloadSize, which keeps the announced length and the body
        // equal.
        if (!m_useTimeStampsFlag) {
            const auto stamps =
                packTimeStamps(m_startDecodingTimeStamp, m_startCompositionTimeStamp,
                               m_timeStampLength < 64 ? m_timeStampLength : 64);
            fields.insert(fields.end(), stamps.begin(), stamps.end());
        }
    }
    return zelM4FFAppend(context.output, fields);
}

// Writes the stored fields without the conversion that delivery applies. The duration fields and
// the start stamps depend on their own flags here, outside the test of m_predefined.
void zelM4FFSLConfigDescriptor::writeMP4Stream() {
    writeMP4Header();
    const zelM4FFFieldWriter out = boundWriter();
    out.put(8, m_predefined);
    if (m_predefined == 0) {
        for (const zelUInt8 flag :
             {m_useAccessUnitStartFlag, m_useAccessUnitEndFlag, m_useRandomAccessPointFlag,
              m_hasRandomAccessUnitsOnlyFlag, m_usePaddingFlag, m_useTimeStampsFlag, m_useIdleFlag,
              m_durationFlag})
            out.put(1, flag);
        out.put(32, m_timeStampResolution);
        out.put(32, m_OCRResolution);
        out.put(8, m_timeStampLength);
        out.put(8, m_OCRLength);
        out.put(8, m_AU_Length);
        out.put(8, m_instantBitrateLength);
        out.put(4, m_degradationPriorityLength);
        out.put(5, m_AU_seqNumLength);
        out.put(5, m_packetSeqNumLength);
        out.put(2, m_reserved);
    }
    if (m_durationFlag) {
        out.put(32, m_timeScale);
        out.put(16, m_accessUnitDuration);
        out.put(16, m_compositionUnitDuration);
    }
    if (!m_useTimeStampsFlag) {
        const int length = m_timeStampLength < 64 ? m_timeStampLength : 64;
        out.put64(m_startDecodingTimeStamp, length);
        out.put64(m_startCompositionTimeStamp, length);
        // Fills up the last byte after the stamps: 2 * 33 = 66 bits leave 2 in it, so 6 zero bits
        // follow. When the stamps end on a byte boundary nothing is added.
        if ((2 * length) % 8)
            out.put(8 - (2 * length) % 8, 0);
    }
}

// Counts by the conditions of writeMP4Stream and not by those of payloadSize, which stops at one
// byte for a predefined value other than 0.
void zelM4FFSLConfigDescriptor::computeSize() {
    zelUInt64 size = m_predefined == 0 ? 16 : 1;
    if (m_durationFlag)
        size += 8;
    if (!m_useTimeStampsFlag)
        size += (2 * zelUInt64(m_timeStampLength < 64 ? m_timeStampLength : 64) + 7) / 8;
    m_size = static_cast<zelUInt32>(size);
}

// ES descriptor.

struct zelM4FFES_Descriptor::deliveryPlan {
    // What a delivery needs beyond the stored fields. ocrId means something only while ocr is
    // true.
    bool dependence = false;
    bool ocr = false;
    zelUInt32 ocrId = 0;
    zelUInt32 movieTimeScale = 0;
    zelUInt32 mediaTimeScale = 0;
};

// The one place that fixes the order of the child lists. Sizing, both writers and bindToFile go
// through it, so a list added here is covered by all of them; the two configurations are handled
// separately, ahead of the lists.
std::vector<const zelM4FFBaseDescriptor::descriptorList*> zelM4FFES_Descriptor::lists() const {
    return {&m_ipiPointers,  &m_ipIdentificationDataSets,
            &m_ipmpPointers, &m_languages,
            &m_qos,          &m_registrations,
            &m_extensions,   &m_others};
}

// Decides how the stream is announced, without changing the descriptor. Fails when the context has
// no file, the file has no track for esId, or one of the two configurations is missing.
bool zelM4FFES_Descriptor::plan(const zelM4FFDeliveryContext& context, deliveryPlan& out) const {
    if (!context.file || !m_decoderConfig || !m_slConfig)
        return false;
    zelM4FFTrackAtom* track = context.file->getTrackAtom(context.esId);
    if (!track)
        return false;
    zelUInt32 syncTrack = 0;
    // The first source that applies wins: the OCR ID stored in the descriptor, then the track's
    // sync reference, then the file's clock track. If the clock track is 1, stream 2 without the
    // first two gets ocrId 1, while stream 1 gets no OCR field at all.
    if (m_OCRstreamFlag) {
        out.ocr = true;
        out.ocrId = m_OCR_ES_Id;
    } else if (track->getSyncTrackRef(syncTrack)) {
        out.ocr = true;
        out.ocrId = syncTrack;
    } else if (context.esId != context.file->getClockTrackId()) {
        out.ocr = true;
        out.ocrId = context.file->getClockTrackId();
    }
    out.dependence = m_streamDependenceFlag == 1;
    out.movieTimeScale = context.file->getTimeScale();
    out.mediaTimeScale = track->getMediaTimeScale();
    return true;
}

// Answers from the same plan that the delivery form uses. 0 covers several cases: the plan failed,
// no clock is announced, or the stream names itself.
zelUInt32 zelM4FFES_Descriptor::getDeliveryClockEsId(zelM4FFFile* file, zelUInt32 esId) const {
    zelM4FFDeliveryContext context;
    context.file = file;
    context.esId = esId;
    deliveryPlan decisions;
    if (!plan(context, decisions) || !decisions.ocr || decisions.ocrId == esId)
        return 0;
    return decisions.ocrId;
}

bool zelM4FFES_Descriptor::parsePayload(zelM4FFByteReader& payload, int depth) {
    m_ESID = payload.u16();
    // Three flag bits and five bits of priority: 0x25 means an OCR stream ID follows and the
    // priority is 5.
    const zelUInt8 flags = payload.u8();
    m_streamDependenceFlag = (flags >> 7) & 1;
    m_URLFlag = (flags >> 6) & 1;
    m_OCRstreamFlag = (flags >> 5) & 1;
    m_streamPriority = flags & 0x1F;
    // The optional fields have no tags, so they can only be found by reading them in this order,
    // each under its own flag.
    if (m_streamDependenceFlag)
        m_dependsOn_ES_ID = payload.u16();
    if (m_URLFlag) {
        m_URLlength = payload.u8();
        const zelUInt8* url = payload.bytes(m_URLlength);
        // A URL cut short gives null here and leaves the reader failed, which the ok() check below
        // turns into a refusal.
        if (url)
            m_URLstring.assign(reinterpret_cast<const char*>(url), m_URLlength);
    }
    if (m_OCRstreamFlag)
        m_OCR_ES_Id = payload.u16();
    if (!payload.ok())
        return false;
    while (payload.remaining()) {
        bool ok = false;
        auto child = parseDescriptor(payload, depth, ok);
        if (!ok)
            return false;
        // Read before the child is moved into its place.
        const zelUInt8 tag = child->getTag();
        // The casts rely on the descriptor tables, which map 0x04 and 0x06 to exactly these
        // classes. A second child with either tag replaces the first.
        if (tag == 0x04) {
            m_decoderConfig = zelStaticCast<zelM4FFDecoderConfigDescriptor>(std::move(child));
        } else if (tag == 0x06) {
            m_slConfig = zelStaticCast<zelM4FFSLConfigDescriptor>(std::move(child));
        } else {
            // Sorts the remaining children by tag. One that matches no test, such as 0x05 or 0xFF,
            // lands in m_others and is still written.
            descriptorList& list = tag == 0x09                  ? m_ipiPointers
                                   : tag == 0x07 || tag == 0x08 ? m_ipIdentificationDataSets
                                   : tag == 0x0A                ? m_ipmpPointers
                                   : tag == 0x43                ? m_languages
                                   : tag == 0x0C                ? m_qos
                                   : tag == 0x0D                ? m_registrations
                                   : tag >= 0x80 && tag <= 0xFE ? m_extensions
                                                                : m_others;
            list.push_back(std::move(child));
        }
    }
    // Both configurations are required, wherever they stood among the children.
    return m_decoderConfig && m_slConfig;
}

// Takes ownership and drops the configuration held before. With null, plan fails and so does
// delivery, though the file form is still written without it. The new configuration isn't bound to
// a file here.
void zelM4FFES_Descriptor::setDecoderConfig(
    std::unique_ptr<zelM4FFDecoderConfigDescriptor> config) {
    m_decoderConfig = std::move(config);
}

void zelM4FFES_Descriptor::setSLConfig(std::unique_ptr<zelM4FFSLConfigDescriptor> config) {
    m_slConfig = std::move(config);
}

// Returns 0 with a payload of 0 when the plan fails; the failure itself is reported by
// writeDeliveryBody, which then returns -1.
zelUInt64 zelM4FFES_Descriptor::deliverySize(zelUInt64& payload,
                                             const zelM4FFDeliveryContext& context) {
    payload = 0;
    deliveryPlan decisions;
    if (!plan(context, decisions))
        return 0;
    // The ES_ID and the flag byte. An OCR ID makes it 5, and a URL of 10 characters adds 11 with
    // its length byte.
    payload = 3;
    if (decisions.dependence)
        payload += 2;
    if (m_URLFlag)
        payload += zelUInt64(m_URLlength) + 1;
    if (decisions.ocr)
        payload += 2;
    zelUInt64 childPayload = 0;
    payload += m_decoderConfig->deliverySize(childPayload, context);
    // Sized from the converted form, because a configuration of one byte in the file can grow to
    // its full set of fields in delivery.
    zelM4FFSLConfigDescriptor converted(*m_slConfig, decisions.movieTimeScale,
                                        decisions.mediaTimeScale);
    payload += converted.deliverySize(childPayload, context);
    for (const descriptorList* list : lists())
        payload += zelM4FFListDeliverySize(*list, context);
    return payload + 1 + zelM4FFDeliverySizeLength(payload);
}

zelInt64 zelM4FFES_Descriptor::writeDeliveryBody(const zelM4FFDeliveryContext& context) {
    deliveryPlan decisions;
    if (!plan(context, decisions))
        return -1;
    std::vector<zelUInt8> fields;
    // The ID comes from the context, that is from the track being delivered, and not from the
    // stored m_ESID.
    putU16(fields, context.esId);
    // The dependence and OCR bits follow the plan and not the stored flags, as the OCR ID may come
    // from the track or the file. An OCR stream with priority 5 gives 0x25.
    fields.push_back(static_cast<zelUInt8>((decisions.dependence ? 0x80 : 0) |
                                           (m_URLFlag ? 0x40 : 0) | (decisions.ocr ? 0x20 : 0) |
                                           (m_streamPriority & 0x1F)));
    if (decisions.dependence)
        putU16(fields, m_dependsOn_ES_ID);
    if (m_URLFlag) {
        fields.push_back(m_URLlength);
        // Writes exactly m_URLlength bytes, with zeros where the string is shorter, because the
        // size was counted from m_URLlength.
        for (zelUInt32 i = 0; i < m_URLlength; ++i)
            fields.push_back(i < m_URLstring.size() ? static_cast<zelUInt8>(m_URLstring[i]) : 0);
    }
    if (decisions.ocr)
        putU16(fields, decisions.ocrId);
    zelInt64 total = zelM4FFAppend(context.output, fields);
    if (total < 0)
        return -1;
    const zelInt64 config = m_decoderConfig->writeDeliveryForm(context);
    if (config < 0)
        return -1;
    total += config;
    // Converted again with the time scales of this plan, so it matches the copy that deliverySize
    // measured.
    zelM4FFSLConfigDescriptor converted(*m_slConfig, decisions.movieTimeScale,
                                        decisions.mediaTimeScale);
    const zelInt64 sl = converted.writeDeliveryForm(context);
    if (sl < 0)
        return -1;
    total += sl;
    for (const descriptorList* list : lists()) {
        const zelInt64 written = zelM4FFWriteListDeliveryForm(*list, context);
        if (written < 0)
            return -1;
        total += written;
    }
    return total;
}

// Writes the stored ID, flags and references without consulting the plan. A missing configuration
// is skipped here, where delivery would fail.
void zelM4FFES_Descriptor::writeMP4Stream() {
    writeMP4Header();
    const zelM4FFFieldWriter out = boundWriter();
    out.put(16, m_ESID);
    out.put(1, m_streamDependenceFlag);
    out.put(1, m_URLFlag);
    out.put(1, m_OCRstreamFlag);
    out.put(5, m_streamPriority);
    if (m_streamDependenceFlag)
        out.put(16, m_dependsOn_ES_ID);
    if (m_URLFlag) {
        out.put(8, m_URLlength);
        for (zelUInt32 i = 0; i < m_URLlength; ++i)
            out.put(8, i < m_URLstring.size() ? static_cast<zelUInt8>(m_URLstring[i]) : 0);
    }
    if (m_OCRstreamFlag)
        out.put(16, m_OCR_ES_Id);
    if (m_decoderConfig)
        m_decoderConfig->writeMP4Stream();
    if (m_slConfig)
        m_slConfig->writeMP4Stream();
    for (const descriptorList* list : lists()) {
        for (const auto& child : *list)
            child->writeMP4Stream();
    }
}

void zelM4FFES_Descriptor::computeSize() {
    zelUInt64 size = 3;
    if (m_streamDependenceFlag)
        size += 2;
    if (m_URLFlag)
        size += zelUInt64(m_URLlength) + 1;
    if (m_OCRstreamFlag)
        size += 2;
    // The casts give both pointers one common type, which the braced list needs.
    for (zelM4FFBaseDescriptor* child : {static_cast<zelM4FFBaseDescriptor*>(m_decoderConfig.get()),
                                         static_cast<zelM4FFBaseDescriptor*>(m_slConfig.get())}) {
        if (child) {
            // Brings the child's size up to date first. The 5 is its tag and four size bytes, so a
            // decoder configuration without children counts 13 + 5 = 18.
            child->computeSize();
            size += zelUInt64(child->getSize()) + 5;
        }
    }
    for (const descriptorList* list : lists())
        size += zelM4FFListFileSize(*list);
    m_size = static_cast<zelUInt32>(size);
}

// Reaches only the children present now. The setters don't bind what they are given, so a
// configuration set afterwards needs another call.
void zelM4FFES_Descriptor::bindToFile(zelM4FFFile* file) {
    zelM4FFBaseDescriptor::bindToFile(file);
    if (m_decoderConfig)
        m_decoderConfig->bindToFile(file);
    if (m_slConfig)
        m_slConfig->bindToFile(file);
    for (const descriptorList* list : lists()) {
        for (const auto& child : *list)
            child->bindToFile(file);
    }
}
