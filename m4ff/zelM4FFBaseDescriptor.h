#pragma once

#include "m4ff/zelM4FFByteReader.h"

#include <memory>
#include <vector>

class zelM4FFBitWriter;
class zelM4FFBufferInputStream;
class zelM4FFFile;
class zelM4FFInputStream;
class zelM4FFTrackAtom;

// What a conversion into the delivery form needs to know, handed from parent to child.
struct zelM4FFDeliveryContext {
    zelM4FFFile* file = nullptr;
    zelM4FFTrackAtom* odTrack = nullptr; // the object descriptor track whose sample is converted
    zelUInt64 mediaTime = 0;             // selects the sample description in force
    zelM4FFBufferInputStream* output = nullptr;
    zelUInt32 esId = 0; // the ES_ID an ES descriptor writes

    zelM4FFDeliveryContext withEsId(zelUInt32 id) const {
        zelM4FFDeliveryContext copy = *this;
        copy.esId = id;
        return copy;
    }
};

// Writes fields to a bit writer with one trace label (or none).
struct zelM4FFFieldWriter {
    zelM4FFBitWriter* writer;
    const char* label;
    void put(zelInt32 count, zelUInt32 value) const;
    void put64(zelUInt64 value, zelInt32 count) const;
};

// A descriptor of MPEG-4 Systems as an MP4 file keeps it, read from the file form and
// converted into the delivery form that the terminal reads.
class zelM4FFBaseDescriptor {
public:
    using descriptorList = std::vector<std::unique_ptr<zelM4FFBaseDescriptor>>;

    explicit zelM4FFBaseDescriptor(zelUInt8 tag) : m_tag(tag) {}
    virtual ~zelM4FFBaseDescriptor();

    zelM4FFBaseDescriptor(const zelM4FFBaseDescriptor&) = delete;
    zelM4FFBaseDescriptor& operator=(const zelM4FFBaseDescriptor&) = delete;

    // Total size of the delivery form, its payload size through payload; what it had
    // counted (or 0) when a lookup fails.
    virtual zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) = 0;
    // Appends the delivery form to the context's output: the bytes appended, or -1.
    virtual zelInt64 writeDeliveryForm(const zelM4FFDeliveryContext& context);
    // The file-form header (tag, four size bytes) to the given writer.
    virtual void writeMetaDataStream(zelM4FFBitWriter& writer);
    // The file-form header to the bound file's writer.
    virtual void writeMP4Header();
    // The whole file form to the bound file's writer.
    virtual void writeMP4Stream();
    // The whole file form to the given writer.
    virtual void writeMP4Stream(zelM4FFBitWriter& writer);
    // Sets size to the payload length of the file form.
    virtual void computeSize();
    // Binds this descriptor and its children to a file, so that they can write themselves.
    virtual void bindToFile(zelM4FFFile* file);
    // Reads the payload; the reader holds exactly the payload.
    virtual bool parsePayload(zelM4FFByteReader& payload, int depth) = 0;

    zelUInt8 getTag() const { return m_tag; }
    zelUInt32 getSize() const { return m_size; }
    zelUInt32 getTotalSize() const { return m_totalSize; }
    // size = n; total size = n plus the delivery header that n needs.
    void setSize(zelUInt32 n);

    // Reads one descriptor of any tag at the stream's position.
    static std::unique_ptr<zelM4FFBaseDescriptor> readDescriptor(zelM4FFInputStream& stream,
                                                                 bool& ok);
    // Reads one descriptor from a block of bytes; depth counts the enclosing descriptors.
    static std::unique_ptr<zelM4FFBaseDescriptor> parseDescriptor(zelM4FFByteReader& reader,
                                                                  int depth, bool& ok);
    // An empty descriptor for writing, bound to the file.
    static std::unique_ptr<zelM4FFBaseDescriptor> createDescriptor(zelUInt8 tag, zelM4FFFile* file,
                                                                   bool& ok);

protected:
    // Appends the body of the delivery form after its header: bytes appended, or -1.
    virtual zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context);
    // The file form's header and size fields for the bound file (label "zelM4FF").
    zelM4FFFieldWriter boundWriter() const;
    void printDefaultStreamMessage() const;

    zelUInt8 m_tag = 0;
    zelUInt32 m_size = 0;
    zelUInt32 m_totalSize = 0;
    zelM4FFFile* m_file = nullptr;
};

// The frame shared by descriptors and commands: a tag, a size of one to four
// bytes of seven bits each, and that many payload bytes.
struct zelM4FFTaggedFrame {
    zelUInt8 tag = 0;
    zelUInt32 size = 0;      // payload bytes
    zelUInt32 sizeBytes = 0; // bytes of the size field
    const zelUInt8* payload = nullptr;
};
// Reads one frame from reader; false when it does not hold a whole one.
bool zelM4FFReadTaggedFrame(zelM4FFByteReader& reader, zelM4FFTaggedFrame& frame);
// Reads one whole frame from a stream into bytes, its header a byte at a time so
// that nothing past the frame is touched; false on a stream failure.
bool zelM4FFReadTaggedFrame(zelM4FFInputStream& stream, std::vector<zelUInt8>& bytes);

// Descriptors nest at most this deep; deeper ones are refused.
constexpr int zelM4FFMaxDescriptorDepth = 16;

// The tag that the delivery form uses for a file-form tag.
zelUInt8 zelM4FFDeliveryTag(zelUInt8 fileTag);
// Bytes of the delivery size field for a payload of n bytes (1 to 4).
int zelM4FFDeliverySizeLength(zelUInt64 n);
// Appends bytes to a delivery output: the count, or -1.
zelInt64 zelM4FFAppend(zelM4FFBufferInputStream* output, const std::vector<zelUInt8>& bytes);
// Appends a delivery header: tag and the shortest size field for payload.
zelInt64 zelM4FFAppendDeliveryHeader(zelM4FFBufferInputStream* output, zelUInt8 tag,
                                     zelUInt64 payload);
// Delivery totals of a list, and its delivery form appended in order (-1 on failure).
zelUInt64 zelM4FFListDeliverySize(const zelM4FFBaseDescriptor::descriptorList& list,
                                  const zelM4FFDeliveryContext& context);
zelInt64 zelM4FFWriteListDeliveryForm(const zelM4FFBaseDescriptor::descriptorList& list,
                                      const zelM4FFDeliveryContext& context);
// File-form sizes of a list (each child's size plus its five header bytes).
zelUInt64 zelM4FFListFileSize(const zelM4FFBaseDescriptor::descriptorList& list);
