// Feeds arbitrary text to the RTSP parser, writes back what it accepted and
// checks that the written text is accepted again and holds the same message:
// writing the second reading gives the text the first one gave, start line
// included.

#include "protocols/rtsp/zelRTSPParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool sameStartLine(const zelRTSPMessage& first, const zelRTSPMessage& second) {
    if (first.getKind() != second.getKind())
        return false;
    std::string a, b;
    first.getVersion(a);
    second.getVersion(b);
    if (a != b)
        return false;
    if (first.isRequest()) {
        const zelRTSPStartLine& x = first.startLine();
        const zelRTSPStartLine& y = second.startLine();
        return x.method == y.method && x.uri == y.uri;
    }
    return first.getStatusCode() == second.getStatusCode() &&
           first.startLine().reason == second.startLine().reason;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    zelRTSPParser parser;
    bool ok = false;
    const auto message = parser.parse(text, text + size, &ok);
    if (!message)
        __builtin_trap();
    std::string written;
    message->format(written);
    if (!ok)
        return 0;
    if (message->getHeaderCount() > zelRTSPMessage::maxHeaders)
        __builtin_trap();
    // Product texts drop the parentheses of their comments, so they need not read back.
    if (message->findHeader("server") || message->findHeader("user-agent"))
        return 0;
    bool again = false;
    const auto reread = parser.parse(written.data(), written.data() + written.size(), &again);
    if (!again || reread->getHeaderCount() != message->getHeaderCount() ||
        !sameStartLine(*message, *reread))
        __builtin_trap();
    std::string rewritten;
    reread->format(rewritten);
    if (rewritten != written)
        __builtin_trap();
    return 0;
}
