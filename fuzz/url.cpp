// Feeds arbitrary text to the URL parser and reads back every part.

#include "runtime/zelUrl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

volatile std::size_t g_sink;

void touch(const zelString& part) {
    const int length = part.getLength();
    if (length < 0 || std::strlen(part.getText()) > static_cast<std::size_t>(length))
        __builtin_trap();
    std::size_t sum = 0;
    for (int i = 0; i <= length; ++i) // the terminator too
        sum += static_cast<unsigned char>(part.getText()[i]);
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);

    zelUrl url(text.data());
    for (const zelString& part :
         {url.getUrl(), url.getScheme(), url.getUser(), url.getPassword(), url.getHost(),
          url.getPath(), url.getQuery(), url.getFileName(), url.getLocalPath()})
        touch(part);
    g_sink = url.getPort();
    if (!url.getScheme().isEmpty() && !isSupportedScheme(url.getScheme().getText()))
        __builtin_trap();

    // A second parse into the same object must replace every part.
    url.setUrl("rtsp://h/x");
    if (url.getHost() != "h" || url.getPath() != "x" || url.getPort() != 554 ||
        !url.getUser().isEmpty() || !url.getQuery().isEmpty())
        __builtin_trap();
    return 0;
}
