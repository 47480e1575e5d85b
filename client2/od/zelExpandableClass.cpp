/*
 * Moves scalar fields, byte strings and whole tagged instances between objects and a bit buffer.
 * For an instance, beginInstance handles tag and size and, when reading, narrows the buffer's
 * limit; serializeBody handles the fields; endInstance restores the limit or checks the size
 * written. Writing goes through the tree twice, first into a measuring buffer that settles each
 * m_size, then into the real one.
 */
#include "client2/od/zelExpandableClass.h"

#include <new>

void zelScalarField::serialize(zelBitBuffer& buffer, int direction, const char* name) {
    if (direction == zel::od::reading)
        m_value = buffer.readBits(m_width, name);
    else
        buffer.writeBits(m_value, m_width);
}

// The view points into this string's own bytes, so it must not be used after the next assign or
// read.
std::string_view zelByteString::getText() const {
    return std::string_view(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
}

void zelByteString::assign(const zelUInt8* bytes, zelUInt32 count) {
    m_bytes.assign(bytes, bytes + count);
}

void zelByteString::assign(std::string_view text) {
    m_bytes.assign(text.begin(), text.end());
}

int zelByteString::serialize(zelBitBuffer& buffer, int direction, zelUInt32 count,
                             const char* name) {
    if (direction != zel::od::reading) {
        // A string longer than count is cut here, because the length already written must hold.
        for (zelUInt32 i = 0; i < count; ++i)
            buffer.writeBits(i < m_bytes.size() ? m_bytes[i] : 0u, 8);
        return zel::od::ok;
    }
    // Clearing comes before the check, so a refused read leaves the string empty and not with old
    // bytes.
    m_bytes.clear();
    // Checked before the resize, so a count beyond the data costs no memory.
    if (count > buffer.bytesLeft()) {
        buffer.setFault("a byte string is longer than the rest of its descriptor");
        return zel::od::malformed;
    }
    m_bytes.resize(count);
    for (auto& byte : m_bytes)
        byte = static_cast<zelUInt8>(buffer.readBits(8));
    if (buffer.getTrace() != nullptr)
        buffer.getTrace()->onBytes(buffer.getDepth(), name, m_bytes.data(), count);
    return zel::od::ok;
}

zelExpandableClass::~zelExpandableClass() = default;

int zelExpandableClass::serialize(zelBitBuffer& buffer, int direction) {
    // Nested instances have a depth above 0 and the measuring pass has its own flag, so neither
    // starts another measurement.
    if (direction != zel::od::reading && !buffer.isMeasuring() && buffer.getDepth() == 0) {
        // The outermost instance learns every size of its tree before it writes a header.
        zelBitBuffer meter = zelBitBuffer::measuring();
        const int measured = serialize(meter, direction);
        if (measured != zel::od::ok) {
            buffer.setFault(meter.getFault());
            return measured;
        }
    }
    // A refusal comes before the limit is changed and the depth raised, so endInstance has nothing
    // to undo.
    int result = beginInstance(buffer, direction);
    if (result != zel::od::ok)
        return result;
    try {
        result = serializeBody(buffer, direction);
    } catch (const std::bad_alloc&) {
        buffer.setFault("out of memory");
        result = zel::od::outOfMemory;
    }
    // Needed after a failed body too, to leave the nesting level and give the enclosing body its
    // limit back.
    const int ended = endInstance(buffer, direction);
    if (result != zel::od::ok) {
        // What follows a refused field is no tail to keep.
        m_unreadBytes.clear();
        return result;
    }
    return ended;
}

int zelExpandableClass::beginInstance(zelBitBuffer& buffer, int direction) {
    const bool reading = direction == zel::od::reading;
    buffer.byteAlign();
    serializeTag(buffer, direction);
    m_sizeFieldPosition = buffer.getPosition();
    serializeSize(buffer, direction);
    m_bodyStart = buffer.getPosition();
    if (reading) {
        m_sizeFieldBytes = m_bodyStart - m_sizeFieldPosition;
        if (buffer.getTrace() != nullptr)
            buffer.getTrace()->onInstance(buffer.getDepth(), getClassName(), getTag(), m_size);
        const zelUInt32 limit = buffer.getLimit();
        // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow
        // in start plus size. With limit 20 and body start 15, a size of 5 passes and 6 is
        // refused.
        if (m_bodyStart > limit || m_size > limit - m_bodyStart) {
            buffer.setFault("a descriptor claims more bytes than its container holds");
            buffer.skipToLimit();
            return zel::od::malformed;
        }
    }
    // Depth counts from 0, so depths 0 to 15 pass; writing is held to the same bound.
    if (buffer.getDepth() >= zel::od::maxNesting) {
        buffer.setFault("descriptors nest too deep");
        if (reading)
            buffer.skipToLimit();
        return zel::od::malformed;
    }
    if (reading && buffer.getInstanceCount() >= zel::od::maxInstances) {
        buffer.setFault("too many descriptors in one block");
        buffer.skipToLimit();
        return zel::od::malformed;
    }
    // Each instance keeps its container's limit, so nested reads restore them in reverse order.
    m_outerLimit = buffer.getLimit();
    if (reading)
        buffer.setLimit(m_bodyStart + m_size);
    buffer.enter();
    return zel::od::ok;
}

zelUInt32 zelExpandableClass::sizeFieldLength() const {
    // One byte per 7 bits: size 127 takes one, size 200 takes two, but four if it was read from a
    // four-byte field.
    zelUInt32 length = 1;
    for (zelUInt32 rest = m_size >> 7; rest != 0; rest >>= 7)
        ++length;
    return length > m_sizeFieldBytes ? length : m_sizeFieldBytes;
}

void zelExpandableClass::serializeSize(zelBitBuffer& buffer, int direction) {
    if (direction == zel::od::reading) {
        zelUInt32 size = 0;
        zelUInt32 more = 0;
        // The top bit of each byte says that another follows: 0x81 0x48 gives (1 << 7) | 72 = 200.
        do {
            more = buffer.readBits(1);
            size = (size << 7) | buffer.readBits(7);
        } while (more != 0);
        m_size = size;
        return;
    }
    if (buffer.isMeasuring())
        return; // the body's size is known only at its end
    for (zelUInt32 group = sizeFieldLength(); group-- > 0;) {
        // A padded field may have more than five groups, and shifting 32 bits by 32 or more is
        // undefined, so those groups give 0. Size 200 in three bytes becomes 0x80 0x81 0x48.
        const zelUInt32 bits = group * 7 >= 32 ? 0u : (m_size >> (group * 7)) & 0x7Fu;
        buffer.writeBits((group > 0 ? 0x80u : 0u) | bits, 8);
    }
}

int zelExpandableClass::endInstance(zelBitBuffer& buffer, int direction) {
    buffer.leave();
    if (direction == zel::od::reading) {
        m_bodyEnd = buffer.getPosition();
        const zelUInt32 declaredEnd = m_bodyStart + m_size;
        // A partly read byte counts as taken: stopping inside byte 12 makes the tail start at 13.
        const zelUInt32 unread = m_bodyEnd + (buffer.getBitIndex() != 0 ? 1u : 0u);
        m_unreadBytes.clear();
        if (unread < declaredEnd && keepsUnreadBytes()) {
            m_unreadBytes.assign(buffer.getData() + unread, buffer.getData() + declaredEnd);
            if (buffer.getTrace() != nullptr)
                buffer.getTrace()->onUnread(buffer.getDepth() + 1, m_unreadBytes.data(),
                                            declaredEnd - unread);
        }
        buffer.setLimit(m_outerLimit);
        // Goes to the declared end wherever the fields stopped, so the next sibling's tag is read
        // from the right place.
        buffer.moveTo(declaredEnd);
        return zel::od::ok;
    }
    buffer.byteAlign();
    for (const zelUInt8 byte : m_unreadBytes)
        buffer.writeBits(byte, 8);
    m_bodyEnd = buffer.getPosition();
    const zelUInt32 written = m_bodyEnd - m_bodyStart;
    if (buffer.isMeasuring()) {
        // Inner instances end before outer ones, so nested sizes are settled before the enclosing
        // body's.
        m_size = written;
        // The size field, left out in front, counts for the enclosing body.
        for (zelUInt32 i = sizeFieldLength(); i > 0; --i)
            buffer.writeBits(0, 8);
        return zel::od::ok;
    }
    // The header is already out with the measured size, so serializeBody must produce the same
    // number of bytes in both passes.
    if (written != m_size) {
        buffer.setFault("a body changed its size while being written");
        return zel::od::malformed;
    }
    return zel::od::ok;
}

void zelBaseDescriptor::serializeTag(zelBitBuffer& buffer, int direction) {
    // Reading replaces the constructor's tag, so a member read in place is written back under the
    // tag the stream gave it.
    if (direction == zel::od::reading)
        m_tag = buffer.readBits(8);
    else
        buffer.writeBits(m_tag, 8);
}

void zelBaseCommand::serializeTag(zelBitBuffer& buffer, int direction) {
    if (direction == zel::od::reading)
        m_tag = buffer.readBits(8);
    else
        buffer.writeBits(m_tag, 8);
}

void zelQoS_Qualifier::serializeTag(zelBitBuffer& buffer, int direction) {
    if (direction == zel::od::reading)
        m_tag = buffer.readBits(8);
    else
        buffer.writeBits(m_tag, 8);
}

void zelSkippedInstance::serializeTag(zelBitBuffer& buffer, int direction) {
    if (direction == zel::od::reading)
        m_tag = buffer.readBits(8);
    else
        buffer.writeBits(m_tag, 8);
}

// Takes nothing itself: endInstance moves past the declared bytes, and the list that met the
// element copies them from the buffer.
int zelSkippedInstance::serializeBody(zelBitBuffer& /*buffer*/, int /*direction*/) {
    return zel::od::ok;
}
