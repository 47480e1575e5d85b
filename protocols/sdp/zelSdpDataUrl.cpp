/*
 * Packs SDP text into a data: URL and unpacks it again, each through a local Base64Coder; text is
 * assigned only after prefix, body length and decoded length have all passed.
 */
#include "protocols/sdp/zelSdpDataUrl.h"

#include "protocols/sdp/Base64Coder.h"
#include "runtime/zelTypes.h"

#include <cstring>

namespace {
const char prefix[] = "data:application/sdp;base64,";
} // namespace

bool readSdpDataUrl(const std::string& url, std::string& text) {
    // Minus one for the terminating zero that sizeof counts.
    const std::size_t start = sizeof prefix - 1;
    if (url.compare(0, start, prefix) != 0)
        return false;
    // Base64 grows by a third: a longer body cannot decode to a description we take.
    if (url.size() - start > (zelMaxSdpBytes / 3 + 1) * 4 + 4096)
        return false;
    // The body has at most (65535 / 3 + 1) * 4 + 4096 = 91480 characters here, so the cast to 32
    // bits loses nothing.
    Base64Coder coder;
    coder.decode(url.c_str() + start, static_cast<zelUInt32>(url.size() - start));
    const zelUInt32 length = coder.getDecodedLength();
    if (length == 0 || length > zelMaxSdpBytes)
        return false;
    const char* bytes = reinterpret_cast<const char*>(coder.getDecoded());
    text.assign(bytes, strnlen(bytes, length));
    return true;
}

std::string writeSdpDataUrl(const std::string& text) {
    Base64Coder coder;
    coder.encode(reinterpret_cast<const zelUInt8*>(text.data()),
                 static_cast<zelUInt32>(text.size()));
    return prefix + std::string(coder.getEncoded());
}
