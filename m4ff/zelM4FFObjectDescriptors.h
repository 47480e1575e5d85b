/*
 * Declares the descriptors that make up an object descriptor tree: two containers, the references
 * and IPMP entries they hold, a raw holder for other tags, and a proxy for ES descriptors read
 * back from the delivery form. The containers own their children and reach them through the base
 * class interface for parsing, sizing, writing and file binding. Classes that fit the usual
 * header-plus-body layout override writeDeliveryBody, while those that stand for another
 * descriptor override writeDeliveryForm and hand over the whole job. For the stored form,
 * computeSize sets the size that belongs to what writeMP4Stream emits.
 */
#pragma once

#include "m4ff/zelM4FFESDescriptor.h"

#include <string>

// Any descriptor without a class of its own, kept as raw payload bytes (decoder-specific
// information among them).
class zelM4FFUnknownDescriptor : public zelM4FFBaseDescriptor {
public:
    explicit zelM4FFUnknownDescriptor(zelUInt8 tag) : zelM4FFBaseDescriptor(tag) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void writeMP4Stream(zelM4FFBitWriter& writer) override;
    void computeSize() override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt32 getPayloadLength() const { return static_cast<zelUInt32>(m_payload.size()); }
    // The pointer belongs to this object and stops being valid once setPayload or a new parse
    // replaces the bytes.
    const zelUInt8* getPayload() const { return m_payload.data(); }
    // Copies the payload into destination and returns its length.
    zelUInt32 getData(zelUInt8* destination) const;
    // Copies count bytes, so the caller keeps its own buffer.
    void setPayload(const zelUInt8* bytes, zelUInt32 count);

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    std::vector<zelUInt8> m_payload;
};

// Names a track whose ES descriptor it stands for, by track ID (tag 0x0E).
class zelM4FFES_ID_Inc : public zelM4FFBaseDescriptor {
public:
    zelM4FFES_ID_Inc() : zelM4FFBaseDescriptor(0x0E) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    // Overrides the whole form, not just the body, because its own tag and size must not appear in
    // the delivery output.
    zelInt64 writeDeliveryForm(const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void computeSize() override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt32 getTrackId() const { return m_trackId; }
    void setTrackId(zelUInt32 id) { m_trackId = id; }

private:
    zelUInt32 m_trackId = 0;
};

// Names a track by its 1-based position in the object descriptor track's "mpod"
// references (tag 0x0F).
class zelM4FFES_ID_Ref : public zelM4FFBaseDescriptor {
public:
    zelM4FFES_ID_Ref() : zelM4FFBaseDescriptor(0x0F) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    zelInt64 writeDeliveryForm(const zelM4FFDeliveryContext& context) override;
    // Only the bit writer overload is replaced here, which is the one an object descriptor calls
    // on its children. The track ID reference replaces the other one, used by the initial object
    // descriptor.
    void writeMP4Stream(zelM4FFBitWriter& writer) override;
    void computeSize() override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt16 getRefIndex() const { return m_refIndex; }
    void setRefIndex(zelUInt16 index) { m_refIndex = index; }

private:
    // Returns the track ID, or 0 if the context has no object descriptor track or the index is out
    // of range.
    zelUInt32 referencedTrack(const zelM4FFDeliveryContext& context) const;

    // Counts from 1; the default 0 refers to no track.
    zelUInt16 m_refIndex = 0;
};

// Points to an IPMP descriptor by its 8-bit id, which is the entire payload (tag 0x0A). Both
// object descriptor classes keep these in m_ipmpPointers.
class zelM4FFIPMPDescriptorPtr : public zelM4FFBaseDescriptor {
public:
    zelM4FFIPMPDescriptorPtr() : zelM4FFBaseDescriptor(0x0A) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void computeSize() override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt8 getDescriptorId() const { return m_id; }
    void setDescriptorId(zelUInt8 id) { m_id = id; }

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    zelUInt8 m_id = 0;
};

// Holds an id, a 16-bit type and either a URL or opaque data (tag 0x0B). The type alone decides
// which of the two is written.
class zelM4FFIPMP_Descriptor : public zelM4FFBaseDescriptor {
public:
    zelM4FFIPMP_Descriptor() : zelM4FFBaseDescriptor(0x0B) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream(zelM4FFBitWriter& writer) override;
    void computeSize() override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt8 getDescriptorId() const { return m_id; }
    zelUInt16 getType() const { return m_type; }
    const std::string& getURL() const { return m_url; }
    const std::vector<zelUInt8>& getData() const { return m_data; }
    void setDescriptorId(zelUInt8 id) { m_id = id; }
    // Type 0 carries a URL, any other type opaque data (at most 255 bytes either way).
    void setURL(const std::string& url);
    void setData(zelUInt16 type, const std::vector<zelUInt8>& data);

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    zelUInt8 m_id = 0;
    zelUInt16 m_type = 0;
    // Length of whichever of m_url or m_data the type selects. Parsing and both setters update it,
    // and the delivery form emits exactly this many bytes.
    zelUInt8 m_dataLength = 0;
    std::string m_url;
    std::vector<zelUInt8> m_data;
};

// Object descriptor (MP4_OD, tag 0x11, or the delivery form's 0x01): its ES_ID references
// become full ES descriptors in the delivery form.
class zelM4FFObjectDescriptor : public zelM4FFBaseDescriptor {
public:
    explicit zelM4FFObjectDescriptor(zelUInt8 tag = 0x11) : zelM4FFBaseDescriptor(tag) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream(zelM4FFBitWriter& writer) override;
    void computeSize() override;
    void bindToFile(zelM4FFFile* file) override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt16 getObjectDescriptorId() const { return m_id; }
    const descriptorList& getESReferences() const { return m_esReferences; }
    // Only the low 10 bits are written, so ids should stay within 0 to 1023. An id of 1024 would
    // be written as 0.
    void setObjectDescriptorId(zelUInt16 id) { m_id = id; }
    void setURL(const std::string& url);
    // Takes ownership of the child, which must not be null because its tag is read at once.
    void addDescriptor(std::unique_ptr<zelM4FFBaseDescriptor> child);

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    zelUInt16 m_id = 0;
    zelUInt8 m_URLFlag = 0;
    // Kept from parsing for the stored form only; the delivery form writes ones in these bits.
    zelUInt8 m_reserved = 31;
    zelUInt8 m_URLlength = 0;
    std::string m_URLstring;
    // The five lists own the children. This one, m_oci and m_ipmpPointers are left out of the
    // output while the URL flag is set.
    descriptorList m_esReferences;
    descriptorList m_oci;
    descriptorList m_ipmpPointers;
    descriptorList m_extensions;
    // Children whose tag fits none of the lists above. They are sized and written in the delivery
    // form but not in the stored form.
    descriptorList m_others;
};

// Initial object descriptor (MP4_IOD, tag 0x10; 0x02 once in the delivery form).
class zelM4FFInitialObjectDescriptor : public zelM4FFBaseDescriptor {
public:
    explicit zelM4FFInitialObjectDescriptor(zelUInt8 tag = 0x10) : zelM4FFBaseDescriptor(tag) {}

    // Reads the delivery form back; each ES descriptor is wrapped in a proxy.
    static std::unique_ptr<zelM4FFInitialObjectDescriptor>
    readDeliveryForm(zelM4FFInputStream& stream, zelUInt64 available, bool& ok);

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void computeSize() override;
    void bindToFile(zelM4FFFile* file) override;
    bool parsePayload(zelM4FFByteReader& payload, int depth) override;

    zelUInt16 getObjectDescriptorId() const { return m_id; }
    // After readDeliveryForm the ES descriptors in this list are proxies; after a stored parse it
    // holds track ID references.
    const descriptorList& getESReferences() const { return m_esReferences; }
    // Points at five bytes inside this object, valid as long as the object lives.
    const zelUInt8* getProfileLevels() const { return m_profileLevels; }
    void setObjectDescriptorId(zelUInt16 id) { m_id = id; }
    // The array parameter is really a pointer, so the compiler does not check its length: the
    // caller must supply five readable bytes.
    void setProfileLevels(const zelUInt8 levels[5]);
    void addDescriptor(std::unique_ptr<zelM4FFBaseDescriptor> child);

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    // deliveryForm makes ES descriptors with tag 0x03 go into m_esReferences wrapped in a proxy.
    bool parse(zelM4FFByteReader& payload, int depth, bool deliveryForm);
    // Sorts by tag, and is shared by parsing and addDescriptor so that both place a child alike.
    void file(std::unique_ptr<zelM4FFBaseDescriptor> child);

    zelUInt16 m_id = 0;
    zelUInt8 m_URLFlag = 0;
    // Set only by parsing, and written back in both forms.
    zelUInt8 m_includeInlineProfileLevelFlag = 0;
    zelUInt8 m_reserved = 0xF;
    zelUInt8 m_URLlength = 0;
    std::string m_URLstring;
    // Left at 0xFF until parsed or set. These bytes are neither counted nor written when a URL is
    // present.
    zelUInt8 m_profileLevels[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    descriptorList m_esReferences;
    descriptorList m_oci;
    descriptorList m_ipmpPointers;
    descriptorList m_extensions;
    descriptorList m_others;
};

// An ES descriptor read back from the delivery form, which the SDP generator may change
// (a URL for the scene and object descriptor streams) and write again.
class zelM4FFES_DescriptorProxy : public zelM4FFES_Descriptor {
public:
    // Takes sole ownership. The pointer must not be null, since the methods below use it without a
    // check.
    explicit zelM4FFES_DescriptorProxy(std::unique_ptr<zelM4FFES_Descriptor> wrapped);

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    zelInt64 writeDeliveryForm(const zelM4FFDeliveryContext& context) override;
    void writeMP4Stream() override;
    void computeSize() override;
    void bindToFile(zelM4FFFile* file) override;

    // This and the accessors below go to the wrapped descriptor, not to the proxy's own base
    // fields, so a change made through them shows up in what is written.
    zelM4FFDecoderConfigDescriptor* getDecoderConfig() const {
        return m_wrapped->getDecoderConfig();
    }
    zelUInt16 getESID() const { return m_wrapped->getESID(); }
    // The reference stays valid only while the proxy exists.
    zelM4FFES_Descriptor& getWrapped() const { return *m_wrapped; }
    void setURLFlag(zelUInt8 flag) { m_wrapped->setURLFlag(flag); }
    void setURLLength(zelUInt8 length) { m_wrapped->setURLLength(length); }
    void setURL(const std::string& url) { m_wrapped->setURL(url); }

private:
    std::unique_ptr<zelM4FFES_Descriptor> m_wrapped;
};
