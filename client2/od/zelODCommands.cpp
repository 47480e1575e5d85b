#include "client2/od/zelODCommands.h"

#include <vector>

zelUInt32 zelCountedIdArray::getAt(zelUInt32 index) const {
    return index < m_entries.size() ? m_entries[index].getValue() : 0;
}

void zelCountedIdArray::append(zelUInt32 value) {
    m_entries.emplace_back(m_entryWidth);
    m_entries.back().setValue(value);
}

int zelCountedIdArray::serialize(zelBitBuffer& buffer, int direction, zelUInt32 count,
                                 const char* name) {
    if (direction == zel::od::reading) {
        m_entries.clear();
        const zelUInt64 bitsLeft = static_cast<zelUInt64>(buffer.bytesLeft()) * 8;
        if (static_cast<zelUInt64>(count) * static_cast<zelUInt32>(m_entryWidth) > bitsLeft) {
            buffer.setFault("a count is larger than the rest of its descriptor holds");
            return zel::od::malformed;
        }
        m_entries.assign(count, zelScalarField(m_entryWidth));
    }
    for (auto& entry : m_entries)
        entry.serialize(buffer, direction, name);
    return zel::od::ok;
}

zelObjectDescriptorBase* zelObjectDescriptorUpdate::getObjectDescriptor(int index) const {
    return dynamic_cast<zelObjectDescriptorBase*>(objectDescriptors.getAt(index));
}

int zelObjectDescriptorUpdate::serializeBody(zelBitBuffer& buffer, int direction) {
    return objectDescriptors.serialize(buffer, direction);
}

int zelObjectDescriptorRemove::serializeBody(zelBitBuffer& buffer, int direction) {
    const zelUInt32 count = direction == zel::od::reading
                                ? static_cast<zelUInt32>(getSize() * 8ull / 10)
                                : objectDescriptorIds.getCount();
    return objectDescriptorIds.serialize(buffer, direction, count, "odId");
}

int zelES_DescriptorUpdate::serializeBody(zelBitBuffer& buffer, int direction) {
    objectDescriptorId.serialize(buffer, direction, "odId");
    // Encoders start the ES descriptors right after the 10-bit ID and pad the command at its
    // end; a command padded after the ID has zeros, not the tag, in the 8 bits there.
    if (direction == zel::od::reading && buffer.getBitIndex() != 0 &&
        buffer.peekBits(8) == static_cast<zelUInt32>(esDescriptors.getTag())) {
        const int result = readDescriptorsOffByteBoundary(buffer);
        if (result != zel::od::malformed) {
            paddingAfterId.setValue(0);
            return result;
        }
    }
    // The bits up to the byte boundary are kept, so that the command is written back as it
    // came and reads back the same way.
    if (buffer.getBitIndex() != 0 || direction != zel::od::reading)
        paddingAfterId.serialize(buffer, direction, nullptr);
    return esDescriptors.serialize(buffer, direction);
}

int zelES_DescriptorUpdate::readDescriptorsOffByteBoundary(zelBitBuffer& buffer) {
    // The whole bytes from the cursor to the end of the body, moved onto byte boundaries;
    // the bits of the last byte that are left over are the padding.
    const zelUInt32 start = buffer.getPosition();
    const int shift = buffer.getBitIndex();
    const zelUInt32 bits = (buffer.getLimit() - start) * 8 - static_cast<zelUInt32>(shift);
    const zelUInt32 whole = bits / 8;
    const zelUInt8* data = buffer.getData();
    std::vector<zelUInt8> moved(whole);
    for (zelUInt32 i = 0; i < whole; ++i)
        moved[i] =
            static_cast<zelUInt8>(data[start + i] << shift | data[start + i + 1] >> (8 - shift));

    zelBitBuffer list;
    if (list.setData(moved.data(), whole) != 0) {
        buffer.setFault("out of memory");
        return zel::od::outOfMemory;
    }
    list.setTrace(buffer.getTrace());
    while (list.getDepth() < buffer.getDepth())
        list.enter();
    zelES_DescriptorArray read{1, 255};
    const int result = read.serialize(list, zel::od::reading);
    if (result == zel::od::outOfMemory) {
        buffer.setFault("out of memory");
        return result;
    }
    // Only a list that fills the body up to its padding is taken in this form; anything else
    // is read as a list from the byte boundary.
    if (result != zel::od::ok || list.getPosition() != whole ||
        (bits % 8 != 0 && buffer.getLimit() > 0 &&
         (data[buffer.getLimit() - 1] & ((1u << (bits % 8)) - 1u)) != 0))
        return zel::od::malformed;
    std::vector<std::unique_ptr<zelES_Descriptor>> taken;
    while (read.getCount() > 0)
        taken.push_back(read.removeAt(read.getCount() - 1));
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        esDescriptors.append(std::move(*it));
    buffer.moveTo(buffer.getLimit());
    return zel::od::ok;
}

int zelES_DescriptorRemove::serializeBody(zelBitBuffer& buffer, int direction) {
    objectDescriptorId.serialize(buffer, direction, "odId");
    buffer.byteAlign();
    // A body shorter than the id holds no ES ids (rather than (size - 2) / 2 wrapping around).
    const zelUInt32 count = direction == zel::od::reading
                                ? (getSize() >= 2 ? (getSize() - 2) / 2 : 0)
                                : esIds.getCount();
    return esIds.serialize(buffer, direction, count, "esId");
}

int zelIPMP_DescriptorCommand::serializeBody(zelBitBuffer& /*buffer*/, int /*direction*/) {
    return zel::od::ok;
}
