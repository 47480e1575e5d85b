/*
 * Carry a qualifier's 32-bit value, or a QoS descriptor's predefined byte followed by its list of
 * qualifiers.
 */
#include "client2/od/zelQoS_Descriptor.h"

int zelQoS_ValueQualifier::serializeBody(zelBitBuffer& buffer, int direction) {
    value.serialize(buffer, direction, "value");
    return zel::od::ok;
}

int zelQoS_Descriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    predefined.serialize(buffer, direction, "predefined");
    return qualifiers.serialize(buffer, direction);
}
