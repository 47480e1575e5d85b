/*
 * Writes the fixed output header and reads the opening fields of an AudioSpecificConfig, using the
 * frequency table for rates sent as an index.
 */
#include "client2/decoders/audio/zelDecodedAudio.h"

#include "client2/decoders/video/zelBitReader.h"

#include <cstring>

namespace zel::audio {

void writeHeader(zelUInt8* output) {
    // The initialiser lists 16 bytes; the language zeroes the other 16 up to headerSize.
    static const zelUInt8 header[headerSize] = {0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00,
                                                0x00, 0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00};
    std::memcpy(output, header, headerSize);
}

zelUInt32 samplingFrequency(zelUInt32 index) {
    // ISO/IEC 14496-3, samplingFrequencyIndex.
    static const zelUInt32 rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    return index < 13 ? rates[index] : 0;
}

bool readAudioSpecificConfig(const zelUInt8* data, zelUInt32 size, audioSpecificConfig& config) {
    config = audioSpecificConfig{};
    zelBitReader reader;
    initBitReader(reader, data, size);
    config.objectType = getBits(reader, 5);
    // 31 is an escape: six more bits holding 2 give object type 34.
    if (config.objectType == 31)
        config.objectType = 32 + getBits(reader, 6);
    const zelUInt32 index = getBits(reader, 4);
    config.rate = index == 15 ? getBits(reader, 24) : samplingFrequency(index);
    config.channelConfiguration = getBits(reader, 4);
    // Overrun is tested once here, so config may hold partial fields on false.
    return !reader.overrun;
}

} // namespace zel::audio
