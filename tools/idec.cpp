// `kemrotool idec FILE.jpg|FILE.png OUT.ppm|OUT.pam [--units N]`: decodes a still image as the
// image stage would, through the decoder element for objectTypeIndication 108 (JPEG) or 109
// (PNG), as one access unit or as N consecutive pieces, and writes the picture as a PPM (R G B,
// alpha dropped) or a PAM (R G B A, alpha 255 where the picture has none).

#include "client2/decoders/image/zelImageFactoryElements.h"
#include "client2/decoders/image/zelImageStreamDecoder.h"
#include "client2/decoders/video/zelPictureHeader.h"
#include "client2/od/zelDecoderConfigDescriptor.h"
#include "tools/kemrotool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The size test comes first because text.size() - n would wrap around for a text shorter than the
// tail.
bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Expects a picture header followed by tightly packed rows. Width and height are big-endian 16-bit
// values at bytes 8 and 10, so 0x01 0x40 means 320, and byte 12 holds the pixel format.
bool writePicture(const std::string& path, const zelUInt8* picture, bool pam) {
    const zelUInt32 width = (picture[8] << 8) | picture[9];
    const zelUInt32 height = (picture[10] << 8) | picture[11];
    const bool alpha = picture[12] == zel::picture::formatArgb32;
    const zelUInt8* pixels = picture + zel::picture::headerSize;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    if (pam)
        std::fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                     width, height);
    else
        std::fprintf(out, "P6\n%u %u\n255\n", width, height);
    // Sized for the four-byte PAM case; a PPM row fills only three quarters of it, and n tells
    // fwrite how much is used.
    std::vector<zelUInt8> row(static_cast<size_t>(width) * 4);
    for (zelUInt32 y = 0; y < height; ++y) {
        size_t n = 0;
        for (zelUInt32 x = 0; x < width; ++x) {
            // ARGB pixels take four bytes with alpha first, other formats are read as three bytes
            // R G B. Both output formats want the colours first, so alpha moves to the end or is
            // dropped.
            const zelUInt8* p = pixels + (static_cast<size_t>(y) * width + x) * (alpha ? 4 : 3);
            const zelUInt8 a = alpha ? p[0] : 255;
            const zelUInt8* rgb = alpha ? p + 1 : p;
            row[n++] = rgb[0];
            row[n++] = rgb[1];
            row[n++] = rgb[2];
            if (pam)
                row[n++] = a;
        }
        std::fwrite(row.data(), 1, n, out);
    }
    return std::fclose(out) == 0;
}

// Checks the arguments, picks the decoder from the file's contents, feeds it the pieces in order
// and writes the picture left after the last one.
int runIdec(int argc, char** argv) {
    if (argc != 3 && argc != 5)
        return failWith("usage: kemrotool idec FILE.jpg|FILE.png OUT.ppm|OUT.pam [--units N]");
    const std::string input = argv[1], output = argv[2];
    const bool pam = endsWith(output, ".pam");
    if (!pam && !endsWith(output, ".ppm"))
        return failWith("idec: the output must be a .ppm or .pam file");
    int pieces = 1;
    if (argc == 5) {
        // atoi gives 0 for text that does not start with a number, so the same test rejects both
        // that and counts below 1.
        if (std::strcmp(argv[3], "--units") != 0 || (pieces = std::atoi(argv[4])) < 1)
            return failWith("idec: --units takes a positive count");
    }
    std::ifstream in(input, std::ios::binary);
    const std::vector<zelUInt8> bytes((std::istreambuf_iterator<char>(in)), {});
    // A file that cannot be opened yields no bytes, so this one check covers it and the empty
    // file.
    if (bytes.empty())
        return failWith("idec: cannot read \"%s\"", input.c_str());

    // Only the start of the PNG signature is looked at; whatever does not match goes to the JPEG
    // decoder, whatever the file's extension says.
    const bool png = bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P';
    zelDecoderConfigDescriptor descriptor;
    descriptor.streamType.setValue(4);
    descriptor.objectTypeIndication.setValue(png ? 109 : 108);
    std::unique_ptr<zelStreamDecoder> decoder =
        png ? zel::decoder::image::png::factoryElement().create(descriptor)
            : zel::decoder::image::jpeg::factoryElement().create(descriptor);
    // The cast gives null both for a missing decoder and for one of another type, and the test
    // below handles the two alike. Ownership stays with the unique_ptr.
    auto* image = dynamic_cast<zelImageStreamDecoder*>(decoder.get());
    const zelUInt8 config[] = {0, 0, 0, 0, 0, 0, 3};
    const zelUInt8* info = config;
    const zelUInt32 infoSize = sizeof config;
    if (!image || image->init(1) != 0 || image->setDecoderConfig(1, &info, &infoSize) != 0)
        return failWith("idec: no decoder for \"%s\"", input.c_str());

    // Rounded up so that no bytes are left over: 10 bytes in 3 pieces give a step of 4 and units
    // of 4, 4 and 2 bytes.
    const size_t step = (bytes.size() + pieces - 1) / pieces;
    std::vector<zelUInt8> picture;
    zelUInt32 count = 0;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const zelUInt8* unit = bytes.data() + at;
        const zelUInt32 size = static_cast<zelUInt32>(std::min(step, bytes.size() - at));
        // The output size is not known before the decoder has seen data. The first unit is
        // therefore passed once without an output buffer, getOutputSize then gives the size to
        // allocate, and the same unit is decoded again below into the new buffer.
        if (picture.empty()) {
            if (image->decode(1, &unit, &size, nullptr, nullptr, nullptr) != 0)
                return failWith("idec: \"%s\": %s", input.c_str(), image->getError());
            picture.assign(image->getOutputSize(), 0);
        }
        // Passed by address, so it is set back to the full buffer size before each unit; after the
        // loop it holds the value from the last call.
        count = static_cast<zelUInt32>(picture.size());
        if (image->decode(1, &unit, &size, picture.data(), &count, nullptr) != 0)
            return failWith("idec: \"%s\": %s", input.c_str(), image->getError());
    }
    if (!writePicture(output, picture.data(), pam))
        return failWith("idec: cannot write \"%s\"", output.c_str());
    std::printf("idec \"%s\" %ux%u format %u bytes %u\n", image->getName(),
                (picture[8] << 8) | picture[9], (picture[10] << 8) | picture[11], picture[12],
                count);
    return 0;
}

const kemroCommandRegistrar registrar({"idec", "FILE.jpg|FILE.png OUT.ppm|OUT.pam [--units N]",
                                       "decode a still image as the image stage does", runIdec,
                                       "--units="});

} // namespace
