/*
 * Turns a character count into a byte count before the text is serialised.
 */
#include "client2/od/zelODSerialize.h"

namespace zel::od {

int serializeText(zelBitBuffer& buffer, int direction, zelByteString& text, zelUInt64 length,
                  zelUInt32 isUtf8String, const char* name) {
    // Ten characters make 10 bytes with isUtf8String 1, otherwise 20.
    const zelUInt64 bytes = isUtf8String == 1 ? length : length * 2;
    if (bytes > 0xFFFFFFFFu) {
        buffer.setFault("a byte string is longer than the rest of its descriptor");
        return malformed;
    }
    return text.serialize(buffer, direction, static_cast<zelUInt32>(bytes), name);
}

} // namespace zel::od
