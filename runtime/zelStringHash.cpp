#include "runtime/zelStringHash.h"

zelUInt32 hashString(const char* text) {
    zelUInt32 h = 0;
    if (!text)
        return h;
    for (; *text; ++text) {
        // Characters above 0x7F count as negative, as they did where char was signed.
        const auto c = static_cast<zelInt32>(static_cast<zelInt8>(*text));
        h = h * 31u + static_cast<zelUInt32>(c);
    }
    return h;
}
