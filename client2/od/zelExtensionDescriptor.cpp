/*
 * Moves the version body, length first because it sizes the byte string after it.
 */
#include "client2/od/zelExtensionDescriptor.h"

int zelKemroVersionDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    length.serialize(buffer, direction, "length");
    return version.serialize(buffer, direction, length.getValue(), "version");
}
