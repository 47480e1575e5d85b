/*
 * Models object descriptor commands as one base class that owns the tag, the sizes and the
 * framing, with a subclass for each payload layout. The static readers pick the subclass and hand
 * back an owning pointer. writeDeliveryForm is the shared writer: it asks the subclass for its
 * size and then for its body. A class that supports the file form overrides computeSize and
 * writeMP4Stream as a pair.
 */
#pragma once

#include "m4ff/zelM4FFBaseDescriptor.h"

class zelM4FFInputStream;

// An object descriptor command as an MP4 object descriptor track stores it, converted into
// the delivery form with the same protocol as the descriptors.
class zelM4FFBaseCommand {
public:
    using descriptorList = zelM4FFBaseDescriptor::descriptorList;

    explicit zelM4FFBaseCommand(zelUInt8 tag) : m_tag(tag) {}
    virtual ~zelM4FFBaseCommand();

    // Not copyable, because several subclasses own their descriptors through unique pointers.
    zelM4FFBaseCommand(const zelM4FFBaseCommand&) = delete;
    zelM4FFBaseCommand& operator=(const zelM4FFBaseCommand&) = delete;

    // Returns the length of the whole command and puts the length without tag and size field in
    // payload.
    virtual zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) = 0;
    // Returns the number of bytes appended, or -1 on failure.
    virtual zelInt64 writeDeliveryForm(const zelM4FFDeliveryContext& context);
    virtual void computeSize();
    virtual void writeMP4Stream(zelM4FFBitWriter& writer);
    // Has to consume the payload to its end; parseCommand refuses a command that leaves bytes
    // behind.
    virtual bool parsePayload(zelM4FFByteReader& payload) = 0;

    zelUInt8 getTag() const { return m_tag; }
    zelUInt32 getSize() const { return m_size; }
    zelUInt32 getTotalSize() const { return m_totalSize; }
    void setSize(zelUInt32 n);

    // Reads one command at the stream's position.
    static std::unique_ptr<zelM4FFBaseCommand> readCommand(zelM4FFInputStream& stream, bool& ok);
    // Reads one command from a block of bytes.
    static std::unique_ptr<zelM4FFBaseCommand> parseCommand(zelM4FFByteReader& reader, bool& ok);

protected:
    // Appends the payload without its header and returns its length, which must equal the payload
    // that deliverySize reported for the same context.
    virtual zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) = 0;
    void writeFileHeader(zelM4FFBitWriter& writer) const;

    // The tag of the file form; the delivery tag is chosen only while writing.
    zelUInt8 m_tag = 0;
    // Payload bytes without the header, taken from the frame that was read or from computeSize.
    zelUInt32 m_size = 0;
    // Header and payload together. Set by parsing and by setSize; computeSize leaves it as it was.
    zelUInt32 m_totalSize = 0;
};

// Carries whole descriptors, split by tag as they are added.
class zelM4FFObjectDescriptorUpdate : public zelM4FFBaseCommand {
public:
    zelM4FFObjectDescriptorUpdate() : zelM4FFBaseCommand(0x01) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void computeSize() override;
    void writeMP4Stream(zelM4FFBitWriter& writer) override;
    bool parsePayload(zelM4FFByteReader& payload) override;

    const descriptorList& getObjectDescriptors() const { return m_objectDescriptors; }
    void addDescriptor(std::unique_ptr<zelM4FFBaseDescriptor> descriptor);

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    // Children with tag 0x11, written first in both forms.
    descriptorList m_objectDescriptors;
    descriptorList m_others;
};

// Names descriptors by packed 10-bit IDs. Its delivery size relies on the m_size set by parsing.
class zelM4FFObjectDescriptorRemove : public zelM4FFBaseCommand {
public:
    zelM4FFObjectDescriptorRemove() : zelM4FFBaseCommand(0x02) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    bool parsePayload(zelM4FFByteReader& payload) override;

    const std::vector<zelUInt16>& getIds() const { return m_ids; }

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    // Values from 0 to 1023, in payload order and with duplicates kept.
    std::vector<zelUInt16> m_ids;
};

// Adds ES descriptors to the object descriptor named by a 10-bit ID.
class zelM4FFES_DescriptorUpdate : public zelM4FFBaseCommand {
public:
    zelM4FFES_DescriptorUpdate() : zelM4FFBaseCommand(0x03) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    bool parsePayload(zelM4FFByteReader& payload) override;

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    zelUInt16 m_objectDescriptorId = 0;
    // Children with tag 0x0F, written ahead of m_others.
    descriptorList m_references;
    descriptorList m_others;
};

// Keeps only children with tag 0x0B; the others are skipped while parsing.
class zelM4FFIPMP_DescriptorUpdate : public zelM4FFBaseCommand {
public:
    zelM4FFIPMP_DescriptorUpdate() : zelM4FFBaseCommand(0x05) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    void computeSize() override;
    void writeMP4Stream(zelM4FFBitWriter& writer) override;
    bool parsePayload(zelM4FFByteReader& payload) override;

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    descriptorList m_descriptors;
};

class zelM4FFIPMP_DescriptorRemove : public zelM4FFBaseCommand {
public:
    zelM4FFIPMP_DescriptorRemove() : zelM4FFBaseCommand(0x06) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    bool parsePayload(zelM4FFByteReader& payload) override;

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    // One ID per byte, written back unchanged.
    std::vector<zelUInt8> m_ids;
};

// File tag 0x07: ES descriptors removed by reference; the delivery form (tag 0x04) names
// them by ES_ID.
class zelM4FFES_DescriptorRemove : public zelM4FFBaseCommand {
public:
    zelM4FFES_DescriptorRemove() : zelM4FFBaseCommand(0x07) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    bool parsePayload(zelM4FFByteReader& payload) override;

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    zelUInt16 m_objectDescriptorId = 0;
    // Positions in the object descriptor track's reference list, counted from 1 and checked only
    // when the delivery form is written.
    std::vector<zelUInt16> m_referenceIndexes;
};

// Holds the payload as plain bytes, so tags without a class survive the conversion.
class zelM4FFUnknownCommand : public zelM4FFBaseCommand {
public:
    explicit zelM4FFUnknownCommand(zelUInt8 tag) : zelM4FFBaseCommand(tag) {}

    zelUInt64 deliverySize(zelUInt64& payload, const zelM4FFDeliveryContext& context) override;
    bool parsePayload(zelM4FFByteReader& payload) override;

protected:
    zelInt64 writeDeliveryBody(const zelM4FFDeliveryContext& context) override;

private:
    std::vector<zelUInt8> m_payload;
};

// Parses every command of one object descriptor access unit and writes their delivery form.
class zelM4FFODCommandList {
public:
    // An access unit holds at most this many commands.
    static constexpr std::size_t largestCommandCount = 65535;

    zelM4FFODCommandList(zelM4FFFile* file, zelM4FFTrackAtom* track, zelUInt64 compositionTime,
                         zelM4FFInputStream& input, zelM4FFBufferInputStream& output, bool& ok);
    ~zelM4FFODCommandList();

    zelM4FFODCommandList(const zelM4FFODCommandList&) = delete;
    zelM4FFODCommandList& operator=(const zelM4FFODCommandList&) = delete;

    // After a failed construction this counts the commands read before the failure.
    std::size_t getCommandCount() const { return m_commands.size(); }

private:
    // Owns the commands in the order of the access unit, which is also the order they are written
    // in.
    std::vector<std::unique_ptr<zelM4FFBaseCommand>> m_commands;
};
