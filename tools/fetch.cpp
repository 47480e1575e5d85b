// `kemrotool fetch`: reads a local path or an http:// or ftp:// location through the engine's
// file interface, as the MP4 reader does, and writes the bytes to a file or standard output.

#include "runtime/zelFile.h"
#include "tools/kemrotool.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

int runFetch(int argc, char** argv) {
    if (argc < 2 || argc > 3)
        return failWith("usage: kemrotool fetch LOCATION [OUTPUT]");
    const char* location = argv[1];
    // The unique_ptr owns the file object, so the early returns below release it too.
    std::unique_ptr<zelFile> file(createFileForUrl(location));
    if (!file || file->open(location, zelFile::openRead | zelFile::openShareRead) != 0)
        return failWith("cannot open %s", location);
    // Stays 0 if getSize does not set it; the copy loop does not depend on it, only the closing
    // report does.
    zelUInt64 size = 0;
    file->getSize(&size);

    // Without OUTPUT the bytes go to standard output, so messages must stay off that stream.
    std::FILE* out = argc == 3 ? std::fopen(argv[2], "wb") : stdout;
    if (!out)
        return failWith("cannot write %s", argv[2]);
    std::vector<char> buffer(64 * 1024);
    zelUInt64 total = 0;
    int result = 0;
    for (;;) {
        zelUInt32 got = 0;
        if (file->read(buffer.data(), static_cast<zelUInt32>(buffer.size()), &got) != 0) {
            result = failWith("reading %s failed after %llu bytes", location,
                              static_cast<unsigned long long>(total));
            break;
        }
        // A successful read of zero bytes marks the end of the data.
        if (got == 0)
            break;
        if (std::fwrite(buffer.data(), 1, got, out) != got) {
            result =
                failWith("writing failed after %llu bytes", static_cast<unsigned long long>(total));
            break;
        }
        // Added only after the whole chunk is written, so a failure message leaves out the chunk
        // that failed.
        total += got;
    }
    // Standard output belongs to the process and is left open.
    if (out != stdout)
        std::fclose(out);
    // Printed after a failed copy as well, and on stderr so that it cannot mix with the data.
    std::fprintf(stderr, "%llu of %llu bytes\n", static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(size));
    return result;
}

const kemroCommandRegistrar registrar({"fetch", "LOCATION [OUTPUT]",
                                       "read a local, http:// or ftp:// file through the engine",
                                       runFetch});

} // namespace
