#include "runtime/zelFile.h"

#include <strings.h>

zelFile* createFileForUrl(const char* location) {
    // Internet locations need the HTTP and FTP file kinds, which this build does not have yet.
    if (location &&
        (strncasecmp(location, "http:", 5) == 0 || strncasecmp(location, "ftp:", 4) == 0))
        return nullptr;
    return createLocalFile();
}
