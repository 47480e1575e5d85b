#pragma once

#include "client2/od/zelBitBuffer.h"
#include "runtime/zelTypes.h"

#include <string_view>
#include <vector>

namespace zel::od {
// Direction argument of every serialise operation: 1 reads, any other value writes.
constexpr int reading = 1;
constexpr int writing = 0;

// Results of the serialise operations.
constexpr int ok = 0;
constexpr int malformed = 1; // the bit buffer's fault says why
constexpr int outOfMemory = 20006;

// Instances nest at most this deep; deeper input is refused. The syntax itself needs five
// levels (command, object descriptor, ES descriptor, decoder configuration, its information).
constexpr int maxNesting = 16;

// A block holds at most this many instances. A two-byte instance can make an object of a
// kilobyte (an ES descriptor with its configurations), so without a bound a large access
// unit would cost hundreds of times its size in memory; real ones hold a few hundred.
constexpr zelUInt32 maxInstances = 16384;
} // namespace zel::od

// A scalar field of a descriptor, command or qualifier: its width, fixed at construction, and
// its value, 0 until read. A field wider than 32 bits keeps its low 32 bits.
class zelScalarField {
public:
    explicit constexpr zelScalarField(zelInt32 width) : m_width(width) {}

    zelInt32 getWidth() const { return m_width; }
    zelUInt32 getValue() const { return m_value; }
    void setValue(zelUInt32 value) { m_value = value; }

    void serialize(zelBitBuffer& buffer, int direction, const char* name);

private:
    zelInt32 m_width;
    zelUInt32 m_value = 0;
};

// Bytes a descriptor owns (a URL, a text, decoder-specific data).
class zelByteString {
public:
    zelUInt32 getCount() const { return static_cast<zelUInt32>(m_bytes.size()); }
    const zelUInt8* getBytes() const { return m_bytes.data(); }
    std::string_view getText() const;
    void assign(const zelUInt8* bytes, zelUInt32 count);
    void assign(std::string_view text);

    // Reading takes count bytes, refused (malformed) when the body being read holds fewer;
    // writing puts out exactly count bytes, zeros after the string's own.
    int serialize(zelBitBuffer& buffer, int direction, zelUInt32 count, const char* name);

private:
    std::vector<zelUInt8> m_bytes;
};

// An instance of an expandable class: an 8-bit tag and a size in 7-bit groups at a byte
// boundary, followed by a body of exactly that many bytes.
//
// serialize reads or writes the whole instance: beginInstance, the body, endInstance. Reading
// confines the body's reads to its declared bytes and refuses a body that claims more than
// its enclosing body (or the buffer) holds, and nesting deeper than zel::od::maxNesting.
// Writing measures the body first at the outermost instance, so every size field is right.
class zelExpandableClass {
public:
    virtual ~zelExpandableClass();

    virtual void serializeTag(zelBitBuffer& buffer, int direction) = 0;
    virtual int serialize(zelBitBuffer& buffer, int direction);

    virtual zelUInt32 getTag() const = 0;
    // Name of the class in traces and printed trees ("ES_Descriptor").
    virtual const char* getClassName() const = 0;

    zelUInt32 getSizeFieldPosition() const { return m_sizeFieldPosition; }
    zelUInt32 getBodyStart() const { return m_bodyStart; }
    zelUInt32 getBodyEnd() const { return m_bodyEnd; }
    // sizeOfInstance, as read or as last written.
    zelUInt32 getSize() const { return m_size; }
    // The bytes of the body after the last field read (from the next byte boundary on): what
    // no field or list of the class took. Writing puts them back after the fields, so that a
    // block written again keeps what this player does not interpret.
    const std::vector<zelUInt8>& getUnreadBytes() const { return m_unreadBytes; }

protected:
    // The class's fields in order.
    virtual int serializeBody(zelBitBuffer& buffer, int direction) = 0;

    int beginInstance(zelBitBuffer& buffer, int direction);
    void serializeSize(zelBitBuffer& buffer, int direction);
    int endInstance(zelBitBuffer& buffer, int direction);

    // Bytes of the body still to read; what a string that fills the rest of the body holds.
    static zelUInt32 restOfBody(const zelBitBuffer& buffer) { return buffer.bytesLeft(); }
    virtual bool keepsUnreadBytes() const { return true; }

private:
    zelUInt32 sizeFieldLength() const;

    zelUInt32 m_sizeFieldPosition = 0;
    zelUInt32 m_bodyStart = 0;
    zelUInt32 m_bodyEnd = 0;
    zelUInt32 m_size = 0;
    zelUInt32 m_outerLimit = 0;     // limit of the enclosing body while this one is read
    zelUInt32 m_sizeFieldBytes = 0; // as read; writing keeps a padded size field padded
    std::vector<zelUInt8> m_unreadBytes;
};

// Base of every descriptor.
class zelBaseDescriptor : public zelExpandableClass {
public:
    void serializeTag(zelBitBuffer& buffer, int direction) override;
    zelUInt32 getTag() const override { return m_tag; }
    void setTag(zelUInt32 tag) { m_tag = tag; }

protected:
    explicit zelBaseDescriptor(zelUInt32 tag) : m_tag(tag) {}

private:
    zelUInt32 m_tag;
};

// Base of every object descriptor command.
class zelBaseCommand : public zelExpandableClass {
public:
    void serializeTag(zelBitBuffer& buffer, int direction) override;
    zelUInt32 getTag() const override { return m_tag; }
    void setTag(zelUInt32 tag) { m_tag = tag; }

protected:
    explicit zelBaseCommand(zelUInt32 tag) : m_tag(tag) {}

private:
    zelUInt32 m_tag;
};

// Base of the QoS qualifiers.
class zelQoS_Qualifier : public zelExpandableClass {
public:
    void serializeTag(zelBitBuffer& buffer, int direction) override;
    zelUInt32 getTag() const override { return m_tag; }
    void setTag(zelUInt32 tag) { m_tag = tag; }

protected:
    explicit zelQoS_Qualifier(zelUInt32 tag) : m_tag(tag) {}

private:
    zelUInt32 m_tag;
};

// An element that a tag range accepts but no class reads: its header is read and its body
// passed over.
class zelSkippedInstance final : public zelExpandableClass {
public:
    void serializeTag(zelBitBuffer& buffer, int direction) override;
    zelUInt32 getTag() const override { return m_tag; }
    const char* getClassName() const override { return "skipped"; }

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override;
    bool keepsUnreadBytes() const override { return false; }

private:
    zelUInt32 m_tag = 0;
};
