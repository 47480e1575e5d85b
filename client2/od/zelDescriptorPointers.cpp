/*
 * Passes the one identifier of each pointer descriptor to or from the bit buffer; both bodies
 * return ok.
 */
#include "client2/od/zelDescriptorPointers.h"

int zelIPI_DescriptorPointer::serializeBody(zelBitBuffer& buffer, int direction) {
    ipiEsId.serialize(buffer, direction, "IPI_ES_Id");
    return zel::od::ok;
}

int zelIPMP_DescriptorPointer::serializeBody(zelBitBuffer& buffer, int direction) {
    ipmpDescriptorId.serialize(buffer, direction, "IPMP_DescriptorID");
    return zel::od::ok;
}
