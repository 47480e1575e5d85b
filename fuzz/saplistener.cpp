// Feeds arbitrary datagrams to the SAP listener as its sockets would: announcements and
// deletions, repeats and updates, whose session descriptions reach the program guide, which then
// writes its page of links. The guide stays within its bounds and every page it writes is whole.
//
// Input: records of a 16-bit length and that many bytes, each one datagram.

#include "server/httpsvr/zelHTTPMessage.h"
#include "server/terminal/receiverHttpServer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 262144)
        return 0;
    // One guide for the whole run (its listener's thread takes a while to start and stop),
    // emptied before each input.
    static zel::terminal::receiverHttpServer& guide = *new zel::terminal::receiverHttpServer();
    guide.resetProgramGuide();
    for (const std::string& address : guide.getListenAddresses())
        guide.removeListenAddress(address);
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>((data[at] << 8) | data[at + 1], size - at - 2);
        at += 2;
        guide.getListener().receive(std::vector<zelUInt8>(data + at, data + at + length));
        at += length;
    }
    if (guide.getEntryCount() > zel::terminal::receiverHttpServer::maxEntries)
        std::abort();
    const std::string head = "GET /programGuide HTTP/1.1\r\n\r\n";
    const auto request = parseHTTPMessage(head.data(), head.data() + head.size());
    std::ostringstream page;
    guide.handleRequest("/programGuide", request.get(), page);
    const std::string text = page.str();
    if (text.size() < 18 || text.compare(text.size() - 18, 18, "</BODY>\r\n</HTML>\r\n") != 0)
        std::abort();
    return 0;
}
