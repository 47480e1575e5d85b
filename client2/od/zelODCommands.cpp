#include "client2/od/zelODCommands.h"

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
    return esDescriptors.serialize(buffer, direction);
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
