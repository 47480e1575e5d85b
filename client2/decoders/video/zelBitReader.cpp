/*
 * Sets up a bit reader and serves its 64-bit window near the end of the data; null data counts as
 * empty.
 */
#include "client2/decoders/video/zelBitReader.h"

void initBitReader(zelBitReader& reader, const zelUInt8* data, zelUInt32 size) {
    reader.data = data;
    reader.spare = 0;
    reader.bitOffset = 0;
    reader.bytePos = 0;
    reader.size = data ? size : 0;
    reader.overrun = false;
}

namespace zel::bits {

zelUInt64 loadTail(const zelBitReader& reader) {
    zelUInt64 word = 0;
    for (zelUInt32 i = 0; i < 8; ++i) {
        const zelUInt32 pos = reader.bytePos + i;
        // With 3 bytes left, the low 40 bits are zero.
        word = (word << 8) | (pos < reader.size ? reader.data[pos] : 0u);
    }
    return word;
}

} // namespace zel::bits
