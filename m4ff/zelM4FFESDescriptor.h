/*
 * Models an MPEG-4 elementary stream descriptor with its decoder and sync layer configurations,
 * one object tree that can be written in two encodings. parsePayload fills the fields from a
 * reader, while computeSize and writeMP4Stream serve the form stored in a file. deliverySize and
 * writeDeliveryBody serve the delivery form, for which the context passed in supplies what the
 * members alone do not hold. The ES descriptor owns both configurations through unique pointers
 * and keeps further descriptors in separate lists.
 */
#pragma once

#include "m4ff/zelM4FFBaseDescriptor.h"

#include <string>

// A forward declaration is enough here, because this header only passes a pointer to the type.
class zelM4FFUnknownDescriptor;

// Decoder configuration (tag 0x04): the stream's type, buffer, bit rates and
// decoder-specific information.
class zelM4FFDecoderConfigDescriptor : public zelM4FFBaseDescriptor {
public:
    zelM4FFDecoderConfigDescriptor() : zelM4FFBaseDescriptor(0x04) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void computeSize() override;
    void bindToFile(zelM4FFFile* file) override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt8 getObjectTypeIndication() const { return m_objectTypeIndication; }
    zelUInt8 getStreamType() const { return m_streamType; }
    zelUInt8 getUpStream() const { return m_upStream; }
    zelUInt32 getBufferSizeDB() const { return m_bufferSizeDB; }
    zelUInt32 getMaxBitrate() const { return m_maxBitrate; }
    zelUInt32 getAvgBitrate() const { return m_avgBitrate; }
    // The first decoder-specific information descriptor, or null.
    zelM4FFUnknownDescriptor* getDecSpecificInfo() const;

    void setObjectTypeIndication(zelUInt8 value) { m_objectTypeIndication = value; }
    void setStreamType(zelUInt8 value) { m_streamType = value; }
    void setUpStream(zelUInt8 value) { m_upStream = value; }
    // MPEG-4 codes this size in 24 bits, so the largest value that fits the encoded field is
    // 16777215.
    void setBufferSizeDB(zelUInt32 value) { m_bufferSizeDB = value; }
    void setBitrates(zelUInt32 maxBitrate, zelUInt32 avgBitrate);
    void addDecSpecificInfo(const zelUInt8* bytes, zelUInt32 count);

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    zelUInt8 m_objectTypeIndication = 0;
    zelUInt8 m_streamType = 0;
    zelUInt8 m_upStream = 0;
    // In the MPEG-4 layout this bit is fixed at 1 and shares a byte with the 6-bit stream type and
    // the upstream bit: stream type 5 with upstream 0 gives 5 * 4 + 0 + 1 = 21, or 0x15.
    zelUInt8 m_reserved = 1;
    zelUInt32 m_bufferSizeDB = 0;
    zelUInt32 m_maxBitrate = 0;
    zelUInt32 m_avgBitrate = 0;
    descriptorList m_decSpecificInfo;
    descriptorList m_others;
};

// Sync layer configuration (tag 0x06). MP4 files store the predefined value 2, which the
// delivery form spells out for the track and the movie.
class zelM4FFSLConfigDescriptor : public zelM4FFBaseDescriptor {
public:
    zelM4FFSLConfigDescriptor() : zelM4FFBaseDescriptor(0x06) {}
    // The delivery form of a file's SL configuration for a track.
    zelM4FFSLConfigDescriptor(const zelM4FFSLConfigDescriptor& file, zelUInt32 movieTimeScale,
                              zelUInt32 mediaTimeScale);

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void computeSize() override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt8 getPredefined() const { return m_predefined; }
    zelUInt32 getTimeStampResolution() const { return m_timeStampResolution; }
    zelUInt32 getOCRResolution() const { return m_OCRResolution; }
    zelUInt8 getTimeStampLength() const { return m_timeStampLength; }
    // Changes the selector alone; flags, resolutions and lengths keep their values.
    void setPredefined(zelUInt8 value) { m_predefined = value; }

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    zelUInt64 payloadSize() const;
    // The eight flags below take one bit each, and MPEG-4 packs them into a byte with the access
    // unit start flag highest: m_useTimeStampsFlag alone gives 0x04, m_durationFlag alone 0x01.
    zelUInt8 flagByte() const;

    // In MPEG-4 the value 0 means that the fields below are spelled out in the payload; a nonzero
    // value names a preset and leaves them out.
    zelUInt8 m_predefined = 0;
    zelUInt8 m_useAccessUnitStartFlag = 0;
    zelUInt8 m_useAccessUnitEndFlag = 0;
    zelUInt8 m_useRandomAccessPointFlag = 0;
    zelUInt8 m_hasRandomAccessUnitsOnlyFlag = 0;
    zelUInt8 m_usePaddingFlag = 0;
    zelUInt8 m_useTimeStampsFlag = 0;
    zelUInt8 m_useIdleFlag = 0;
    zelUInt8 m_durationFlag = 0;
    zelUInt32 m_timeStampResolution = 0;
    zelUInt32 m_OCRResolution = 0;
    // This length and those after it count bits, not bytes.
    zelUInt8 m_timeStampLength = 0;
    zelUInt8 m_OCRLength = 0;
    zelUInt8 m_AU_Length = 0;
    zelUInt8 m_instantBitrateLength = 0;
    zelUInt8 m_degradationPriorityLength = 0;
    zelUInt8 m_AU_seqNumLength = 0;
    zelUInt8 m_packetSeqNumLength = 0;
    zelUInt8 m_reserved = 0;
    // The time scale and the two unit durations belong to the payload only when m_durationFlag is
    // set.
    zelUInt32 m_timeScale = 0;
    zelUInt16 m_accessUnitDuration = 0;
    zelUInt16 m_compositionUnitDuration = 0;
    // MPEG-4 carries the two start time stamps only when m_useTimeStampsFlag is 0, each in
    // m_timeStampLength bits.
    zelUInt64 m_startDecodingTimeStamp = 0;
    zelUInt64 m_startCompositionTimeStamp = 0;
};

// ES descriptor (tag 0x03). Its delivery form takes the ES_ID, the OCR stream and the SL
// configuration from the track it describes.
class zelM4FFES_Descriptor : public zelM4FFBaseDescriptor {
public:
    zelM4FFES_Descriptor() : zelM4FFBaseDescriptor(0x03) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void computeSize() override;
    void bindToFile(zelM4FFFile* file) override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt16 getESID() const { return m_ESID; }
    // Null while no configuration is held. The descriptor keeps ownership, so callers must not
    // delete the pointer.
    zelM4FFDecoderConfigDescriptor* getDecoderConfig() const { return m_decoderConfig.get(); }
    zelM4FFSLConfigDescriptor* getSLConfig() const { return m_slConfig.get(); }
    zelUInt8 getURLFlag() const { return m_URLFlag; }
    const std::string& getURL() const { return m_URLstring; }
    // The clock stream the delivery form names for the stream esId of the file (its
    // OCR_ES_Id); 0 when the stream runs on its own clock or cannot be described.
    zelUInt32 getDeliveryClockEsId(zelM4FFFile* file, zelUInt32 esId) const;

    void setESID(zelUInt16 id) { m_ESID = id; }
    // The three URL setters do not touch one another. A caller that sets the URL "abc" also has to
    // set the flag to 1 and the length to 3.
    void setURLFlag(zelUInt8 flag) { m_URLFlag = flag; }
    void setURLLength(zelUInt8 length) { m_URLlength = length; }
    void setURL(const std::string& url) { m_URLstring = url; }
    // Taking the pointer by value makes the caller move it in and give up ownership.
    void setDecoderConfig(std::unique_ptr<zelM4FFDecoderConfigDescriptor> config);
    void setSLConfig(std::unique_ptr<zelM4FFSLConfigDescriptor> config);

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    // Keeping the decisions in one place lets the announced size and the written bytes agree.
    struct deliveryPlan; // decisions shared by deliverySize and writeDeliveryBody
    bool plan(const zelM4FFDeliveryContext& context, deliveryPlan& out) const;
    std::vector<const descriptorList*> lists() const;

    zelUInt16 m_ESID = 0;
    // Each of the three flags announces an optional field in the MPEG-4 layout: this one
    // m_dependsOn_ES_ID, the URL flag the length and string, the OCR flag m_OCR_ES_Id.
    zelUInt8 m_streamDependenceFlag = 0;
    zelUInt8 m_URLFlag = 0;
    zelUInt8 m_OCRstreamFlag = 0;
    zelUInt8 m_streamPriority = 0;
    zelUInt16 m_dependsOn_ES_ID = 0;
    zelUInt8 m_URLlength = 0;
    std::string m_URLstring;
    zelUInt16 m_OCR_ES_Id = 0;
    std::unique_ptr<zelM4FFDecoderConfigDescriptor> m_decoderConfig;
    std::unique_ptr<zelM4FFSLConfigDescriptor> m_slConfig;
    descriptorList m_ipiPointers;
    descriptorList m_ipIdentificationDataSets;
    descriptorList m_ipmpPointers;
    descriptorList m_languages;
    descriptorList m_qos;
    descriptorList m_registrations;
    descriptorList m_extensions;
    descriptorList m_others;
};
