// Opens arbitrary bytes as an MP4 file and reads every sample of every track, converting
// object descriptor access units, then reads the converted initial object descriptor back.

#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Keeps one input's run short however many samples its tables claim.
constexpr int largestSampleCount = 20000;

void readTrack(zelM4FFFile& file, zelUInt32 trackId) {
    bool ok = false;
    zelM4FFTrackReader reader(&file, trackId, ok);
    if (!ok)
        return;
    reader.findChunkPastItsData();
    for (int i = 0; i < largestSampleCount && !reader.isAtEnd(); ++i) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0, duration = 0, flags = 0;
        zelUInt64 dts = 0, cts = 0;
        const int status = reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags);
        if (status == zelM4FFConversionFailed) {
            reader.setObjectDescriptorConversion(false);
            continue;
        }
        if (status != zelM4FFReadOk)
            break;
        volatile zelUInt8 sink = size ? data[0] ^ data[size - 1] : 0;
        (void)sink;
    }
    zelUInt32 sample = 0;
    zelUInt64 dts = 0, found = 0;
    zelInt64 offset = 0;
    for (const zelUInt64 time :
         {zelUInt64(0), reader.getTrackDuration() / 2, reader.getTrackDuration()}) {
        reader.seek(time, &sample, &dts, &offset);
        reader.findSampleTime(time, 2, &found);
        reader.findSampleTime(time, 1, &found);
        reader.getDecoderConfigAt(time);
    }
}

void rereadInitialDescriptor(zelM4FFFile& file) {
    const zelUInt8* bytes = nullptr;
    const zelUInt64 length = file.getIODBytes(&bytes);
    if (!length)
        return;
    zelM4FFBufferInputStream input(bytes, length);
    bool ok = false;
    auto iod = zelM4FFInitialObjectDescriptor::readDeliveryForm(input, length, ok);
    if (!ok)
        return;
    zelM4FFBufferInputStream output(4096, 4096);
    zelM4FFDeliveryContext context;
    context.file = &file;
    context.output = &output;
    iod->writeDeliveryForm(context);
}

} // namespace

// The track atom reports both and neither chunk offset table on the standard output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The file layer opens files by name: the input becomes an anonymous in-memory file.
    const int fd = memfd_create("m4ff", 0);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    {
        bool ok = false;
        zelM4FFFile file(name, zelM4FFFile::openExisting, ok);
        if (ok) {
            for (const zelM4FFFile::trackEntry& entry : file.getTrackList())
                readTrack(file, entry.trackId);
            rereadInitialDescriptor(file);
        }
    }
    close(fd);
    return 0;
}
