// Sends arbitrary HTTP requests to the program guide, heads and bodies: pages asked for by any
// path and query, form posts with any fields, origins and encodings, among a few announced
// sessions. The guide refuses what is not its own, keeps within its bounds, and each page it
// writes is whole.
//
// Input: requests one after another, each a head up to its empty line and a body of the length
// its Content-Length gives (cut at the end of the input).

#include "server/httpsvr/zelHTTPMessage.h"
#include "server/terminal/receiverHttpServer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<zelUInt8> announcement(zelUInt16 hash, const std::string& sdp) {
    std::vector<zelUInt8> out = {0x20, 0, static_cast<zelUInt8>(hash >> 8),
                                 static_cast<zelUInt8>(hash), 10, 0, 0, 1};
    const std::string type = std::string("application/sdp") + '\0';
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), sdp.begin(), sdp.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    // One guide for the whole run (its listener's thread takes a while to start and stop),
    // emptied before each input.
    static zel::terminal::receiverHttpServer& guide = *new zel::terminal::receiverHttpServer();
    guide.resetProgramGuide();
    for (const std::string& address : guide.getListenAddresses())
        guide.removeListenAddress(address);
    for (zelUInt16 hash = 1; hash <= 2; ++hash)
        guide.getListener().receive(announcement(
            hash, "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=Channel <" + std::to_string(hash) +
                      ">\r\ni=\"quoted\" & more\r\nt=0 0\r\nm=video 5000 RTP/AVP 96\r\n"
                      "c=IN IP4 224.2.1.1/16\r\na=rtpmap:96 MP4V-ES/90000\r\n"));
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    for (int requests = 0; text < end && requests < 64; ++requests) {
        const char* blank = static_cast<const char*>(memmem(text, end - text, "\r\n\r\n", 4));
        const char* headEnd = blank ? blank + 4 : end;
        auto request = parseHTTPMessage(text, headEnd);
        text = headEnd;
        if (!request || !request->isRequest())
            continue;
        const std::size_t length =
            std::min<std::size_t>(request->getContentLength(), static_cast<std::size_t>(end - text));
        if (length > 0)
            request->setBody(std::string(text, length));
        text += length;
        std::ostringstream page;
        guide.handleRequest(request->getURI(), request.get(), page);
        const std::string written = page.str();
        if (!written.empty() && written.find("<HTML>") == 0 &&
            written.compare(written.size() - 9, 9, "</HTML>\r\n") != 0)
            std::abort();
        if (guide.getEntryCount() > zel::terminal::receiverHttpServer::maxEntries)
            std::abort();
    }
    return 0;
}
