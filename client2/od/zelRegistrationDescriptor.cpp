/*
 * Carries a 32-bit format identifier, then bytes that have no length field of their own.
 */
#include "client2/od/zelRegistrationDescriptor.h"

int zelRegistrationDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    formatIdentifier.serialize(buffer, direction, "formatIdentifier");
    // Reading takes what the body has left; writing uses the string's own count.
    const zelUInt32 count = direction == zel::od::reading ? restOfBody(buffer)
                                                          : additionalIdentificationInfo.getCount();
    return additionalIdentificationInfo.serialize(buffer, direction, count,
                                                  "additionalIdentificationInfo");
}
