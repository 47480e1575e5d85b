// Feeds arbitrary bytes to the HTTP head parser as the connection hands them
// over, and writes back what it read: every field stays within its bound, and
// the written head reads back with no more headers than it had.

#include "server/httpsvr/zelHTTPMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const auto message = parseHTTPMessage(text, text + size);
    if (message->getMethod().size() > zelHTTPMessage::maxMethodLength ||
        message->getURI().size() > zelHTTPMessage::maxTextLength ||
        message->getHeaderCount() > zelHTTPMessage::maxHeaders)
        std::abort();
    message->getContentLength();
    message->isConnectionClose();
    std::string head;
    message->formatHead(head);
    // What the server writes reads back within the same bounds.
    const auto again = parseHTTPMessage(head.data(), head.data() + head.size());
    if (again->getHeaderCount() > message->getHeaderCount())
        std::abort();
    return 0;
}
