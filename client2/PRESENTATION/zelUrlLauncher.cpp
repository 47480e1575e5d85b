/*
 * Checks a URL's scheme and bytes before starting one program for it, so a refused URL returns 1
 * with nothing launched.
 */
#include "client2/PRESENTATION/zelUrlLauncher.h"

#include "runtime/zelShell.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool beginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

bool isAnchorUrlAllowed(const char* url) {
    if (url == nullptr || !(beginsWith(url, "http:") || beginsWith(url, "mailto:")))
        return false;
    for (const char* c = url; *c != '\0'; ++c) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // would be refused as below 0x20.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

int zelDesktopUrlLauncher::open(const char* url) {
    if (!isAnchorUrlAllowed(url))
        return 1;
    if (beginsWith(url, "http:"))
        return openUrlInBrowser(url);
    return runCommand(std::vector<std::string>{"xdg-open", url}, false, nullptr);
}
