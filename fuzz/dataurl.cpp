// Reads the Base64 bodies that a presentation's pieces come inline in: the session description
// of a "data:application/sdp;base64," location, read as an attach reads it (strictly, then
// tolerantly), and the initial object descriptor of a description's a=mpeg4-iod line, read as
// the session reads it. What was read is written back and must read back the same: the
// description's own data: location gives its text again, and a description written with its
// descriptor gives the same descriptor bytes.
//
// Input: one byte of choices, then the body. Bit 0 picks the body: the SDP of a location (0) or
// the descriptor of a description (1). Bit 1 says whether the rest is the Base64 text itself (0)
// or bytes that are written in Base64 first (1), so that the readers behind the decoding see
// any bytes, not only what a mutated Base64 text happens to decode to.

#include "client2/od/zelODBlock.h"
#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelSdpDataUrl.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpParser.h"
#include "protocols/sdp/zelSdpWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void readDescriptor(const zelUInt8* bytes, zelUInt32 length) {
    zelInitialObjectDescriptor iod;
    zel::od::readInitialObjectDescriptor(bytes, length, iod);
}

// A location's description, as the attach takes it.
void readLocation(const std::string& body) {
    std::string text;
    if (!readSdpDataUrl("data:application/sdp;base64," + body, text))
        return;
    zelSdpParser strict;
    zelSdpSessionList sessions = strict.parse(text.data(), text.size());
    if (sessions.empty()) {
        zelSdpParser tolerant;
        tolerant.setTolerant(true);
        sessions = tolerant.parse(text.data(), text.size());
    }
    if (sessions.empty())
        return;
    zelSdpDescription description;
    description.setSessions(std::move(sessions));
    const zelUInt8* iod = nullptr;
    zelUInt32 iodLength = 0;
    if (description.getIOD(iod, iodLength) == 0)
        readDescriptor(iod, iodLength);

    std::string written;
    description.getText(written);
    std::string url;
    description.getDataUrl(url);
    std::string again;
    const bool fits = !written.empty() && written.size() <= zelMaxSdpBytes &&
                      std::memchr(written.data(), 0, written.size()) == nullptr;
    if (readSdpDataUrl(url, again) != fits || (fits && again != written))
        __builtin_trap();
}

// A description's initial object descriptor, as the session takes it.
void readDescriptorLine(const std::string& body) {
    const std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n"
                             "a=mpeg4-iod:\"data:application/mpeg4-iod;base64," +
                             body + "\"\r\n";
    zelSdpParser parser;
    const zelSdpSessionList sessions = parser.parse(text.data(), text.size());
    if (sessions.empty())
        return;
    const std::vector<zelUInt8>& iod = sessions.front()->iod;
    readDescriptor(iod.data(), static_cast<zelUInt32>(iod.size()));

    std::string written;
    for (const auto& session : sessions)
        writeSdpSession(*session, written);
    const zelSdpSessionList again = parser.parse(written.data(), written.size());
    if (again.size() != sessions.size() || again.front()->iod != iod)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (zelMaxSdpBytes / 3 + 1) * 4 + 8192)
        return 0;
    const zelUInt8 choices = data[0];
    std::string body;
    if (choices & 2) {
        Base64Coder coder;
        coder.encode(data + 1, static_cast<zelUInt32>(size - 1));
        body = coder.getEncoded();
    } else {
        body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    if (choices & 1)
        readDescriptorLine(body);
    else
        readLocation(body);
    return 0;
}
