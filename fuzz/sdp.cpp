// Feeds arbitrary text to the SDP parser, strict and tolerant, writes back
// what it accepted and checks that the written text reads back.

#include "protocols/sdp/zelSdpParser.h"
#include "protocols/sdp/zelSdpWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string render(const zelSdpSessionList& sessions) {
    std::string out;
    for (const auto& session : sessions)
        writeSdpSession(*session, out);
    return out;
}

void roundTrip(const char* text, std::size_t size, bool tolerant) {
    zelSdpParser parser;
    parser.setTolerant(tolerant);
    const zelSdpSessionList sessions = parser.parse(text, size);
    if (sessions.empty())
        return;
    const std::string written = render(sessions);
    const zelSdpSessionList again = parser.parse(written.data(), written.size());
    if (again.size() != sessions.size())
        __builtin_trap();
    // Ranges are written with three decimals, so the first writing may round;
    // from then on the text stays as it is.
    const std::string rewritten = render(again);
    const zelSdpSessionList third = parser.parse(rewritten.data(), rewritten.size());
    if (third.size() != sessions.size() || render(third) != rewritten)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    roundTrip(text, size, false);
    roundTrip(text, size, true);
    return 0;
}
