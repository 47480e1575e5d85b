#include "client2/decoders/image/zelImageStreamDecoder.h"

#include "client2/decoders/video/zelBitReader.h"

#include <cstdio>

int zelImageStreamDecoder::init(zelUInt8 layerCount) {
    m_layerCount = layerCount;
    return layerCount > 1 ? failed : ok;
}

int zelImageStreamDecoder::readConfiguration(zelUInt8 layerCount, const zelUInt8* const* infos,
                                             const zelUInt32* sizes, const char* name) {
    if (layerCount == 0 || !infos || !sizes || !infos[0] || sizes[0] == 0)
        return noConfiguration;
    // A shorter record reads as zeros past its end.
    zelBitReader reader;
    initBitReader(reader, infos[0], sizes[0]);
    for (auto& value : m_configValues)
        value = static_cast<zelUInt16>(getBits(reader, 16));
    m_components = static_cast<zelUInt8>(getBits(reader, 8));
    std::snprintf(m_name, sizeof m_name, "%s", name);
    return ok;
}

zelUInt32 zelImageStreamDecoder::capacityOf(const zelUInt32* outputSize) const {
    return outputSize && *outputSize ? *outputSize : m_outputSize;
}

void zelImageStreamDecoder::fail(const char* text) {
    std::snprintf(m_error, sizeof m_error, "%s", text);
}
