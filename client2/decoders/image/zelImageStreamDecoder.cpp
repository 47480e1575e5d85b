#include "client2/decoders/image/zelImageStreamDecoder.h"

#include "client2/decoders/video/zelBitReader.h"

#include <cstdio>

int zelImageStreamDecoder::init(zelUInt8 layerCount) {
    m_layerCount = layerCount;
    return layerCount > 1 ? failed : ok;
}

int zelImageStreamDecoder::readConfiguration(zelUInt8 layerCount, const zelUInt8* const* infos,
                                             const zelUInt32* sizes, const char* name) {
    std::snprintf(m_name, sizeof m_name, "%s", name);
    // Named exception to refusing a stream without decoder-specific information: the common
    // MP4 writers store JPEG and PNG streams with no such record, or with an empty one, since
    // a JPEG frame header and a PNG image header already say everything a decoder needs. Such
    // a stream is configured with no values, and the picture's own header gives the size and
    // the components at the size query.
    const bool hasInformation = layerCount > 0 && infos && sizes && infos[0] && sizes[0] > 0;
    m_configValues[0] = m_configValues[1] = m_configValues[2] = 0;
    m_components = 0;
    if (!hasInformation)
        return ok;
    // A shorter record reads as zeros past its end.
    zelBitReader reader;
    initBitReader(reader, infos[0], sizes[0]);
    for (auto& value : m_configValues)
        value = static_cast<zelUInt16>(getBits(reader, 16));
    m_components = static_cast<zelUInt8>(getBits(reader, 8));
    return ok;
}

zelUInt32 zelImageStreamDecoder::capacityOf(const zelUInt32* outputSize) const {
    return outputSize && *outputSize ? *outputSize : m_outputSize;
}

void zelImageStreamDecoder::fail(const char* text) {
    std::snprintf(m_error, sizeof m_error, "%s", text);
}
