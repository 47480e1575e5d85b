/*
 * Serializes the two content identification bodies, with one routine for both directions, so the
 * order of the calls is the byte layout. Flags and lengths are moved before the parts they govern,
 * because the later steps use their values. On writing they go out as stored: nothing here derives
 * them from the parts, so a caller sets both to match.
 */
#include "client2/od/zelIP_IdentificationDataSet.h"

int zelContentIdentificationDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    compatibility.serialize(buffer, direction, "compatibility");
    contentTypeFlag.serialize(buffer, direction, "contentTypeFlag");
    contentIdentifierFlag.serialize(buffer, direction, "contentIdentifierFlag");
    protectedContent.serialize(buffer, direction, "protectedContent");
    reserved.serialize(buffer, direction, "reserved");
    // Present only when the flag is 1, so the identifier type sits at byte 1 of the body or, after
    // a content type, at byte 2.
    if (contentTypeFlag.getValue() == 1)
        contentType.serialize(buffer, direction, "contentType");
    if (contentIdentifierFlag.getValue() != 1)
        return zel::od::ok;
    contentIdentifierType.serialize(buffer, direction, "contentIdentifierType");
    // What is left of the body (size - 2 - contentTypeFlag bytes in a sound descriptor).
    const zelUInt32 count =
        direction == zel::od::reading ? restOfBody(buffer) : contentIdentifier.getCount();
    return contentIdentifier.serialize(buffer, direction, count, "contentIdentifier");
}

int zelSupplContentIdentificationDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    languageCode.serialize(buffer, direction, "languageCode");
    supplContentIdentifierTitleLength.serialize(buffer, direction,
                                                "supplContentIdentifierTitleLength");
    int result = supplContentIdentifierTitle.serialize(buffer, direction,
                                                       supplContentIdentifierTitleLength.getValue(),
                                                       "supplContentIdentifierTitle");
    // The value length starts where the title ends, so after a failed title there is no known
    // position to go on from.
    if (result != zel::od::ok)
        return result;
    supplContentIdentifierValueLength.serialize(buffer, direction,
                                                "supplContentIdentifierValueLength");
    return supplContentIdentifierValue.serialize(buffer, direction,
                                                 supplContentIdentifierValueLength.getValue(),
                                                 "supplContentIdentifierValue");
}
