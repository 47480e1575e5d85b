/*
 * Reads and writes the body of an ES descriptor: the fixed fields, the optional ones chosen by
 * flags, two configurations and then the lists.
 */
#include "client2/od/zelES_Descriptor.h"

int zelES_Descriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    esId.serialize(buffer, direction, "esId");
    streamDependenceFlag.serialize(buffer, direction, "streamDependenceFlag");
    urlFlag.serialize(buffer, direction, "urlFlag");
    ocrStreamFlag.serialize(buffer, direction, "OCRstreamFlag");
    streamPriority.serialize(buffer, direction, "streamPriority");
    // When writing, the flag alone decides: a dependsOnEsId set while the flag is 0 is left out.
    if (streamDependenceFlag.getValue() == 1)
        dependsOnEsId.serialize(buffer, direction, "dependsOnEsId");
    if (urlFlag.getValue() == 1) {
        urlLength.serialize(buffer, direction, "urlLength");
        // The length field rules, not the string's own count: with urlLength 5 and a string of 3
        // bytes, writing adds two zeros.
        const int result =
            urlString.serialize(buffer, direction, urlLength.getValue(), "URLstring");
        if (result != zel::od::ok)
            return result;
    }
    if (ocrStreamFlag.getValue() == 1)
        ocrEsId.serialize(buffer, direction, "OCR_ES_Id");

    int result = decoderConfig.serialize(buffer, direction);
    if (result == zel::od::ok)
        result = slConfig.serialize(buffer, direction);
    // Each list stops at the first tag it does not accept, so an element that comes after its
    // list's turn ends up in the unread bytes.
    if (result == zel::od::ok)
        result = ipiDescriptorPointers.serialize(buffer, direction);
    if (result == zel::od::ok)
        result = ipIdentificationDataSets.serialize(buffer, direction);
    if (result == zel::od::ok)
        result = ipmpDescriptorPointers.serialize(buffer, direction);
    if (result == zel::od::ok)
        result = languageDescriptors.serialize(buffer, direction);
    if (result == zel::od::ok)
        result = qosDescriptors.serialize(buffer, direction);
    if (result == zel::od::ok)
        result = registrationDescriptors.serialize(buffer, direction);
    return result;
}
