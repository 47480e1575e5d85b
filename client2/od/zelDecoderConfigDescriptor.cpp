/*
 * Reads and writes the body of the decoder configuration and of the specific information nested in
 * it, with one routine for both directions.
 */
#include "client2/od/zelDecoderConfigDescriptor.h"

int zelDecoderSpecificInfo::serializeBody(zelBitBuffer& buffer, int direction) {
    // No length field precedes these bytes, so reading takes what is left of the body.
    const zelUInt32 count = direction == zel::od::reading ? restOfBody(buffer) : data.getCount();
    return data.serialize(buffer, direction, count, "data");
}

int zelDecoderConfigDescriptor::serializeBody(zelBitBuffer& buffer, int direction) {
    objectTypeIndication.serialize(buffer, direction, "objectTypeIndication");
    streamType.serialize(buffer, direction, "streamType");
    upStream.serialize(buffer, direction, "upStream");
    reserved.serialize(buffer, direction, "reserved");
    bufferSizeDB.serialize(buffer, direction, "bufferSizeDB");
    maxBitrate.serialize(buffer, direction, "maxBitrate");
    avgBitrate.serialize(buffer, direction, "avgBitrate");
    return decoderSpecificInfo.serialize(buffer, direction);
}
