/*
 * Chooses a file class by the location's scheme alone; the location is not kept, so open must be
 * given it again.
 */
#include "runtime/zelFile.h"
#include "runtime/zelFileInternetImpl.h"
#include "runtime/zelUrl.h"

#include <new>

zelFile* createFileForUrl(const char* location) {
    const zelUrl url(location);
    const zelString scheme = url.getScheme();
    if (scheme == "http" || scheme == "https")
        return new (std::nothrow) zelFileHttpImpl();
    if (scheme == "ftp")
        return new (std::nothrow) zelFileFtpImpl();
    // Any other scheme, say "gopher", also ends here as a local file.
    return createLocalFile();
}
