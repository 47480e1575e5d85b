// `kemrotool vdec [--md5] FILE.m4v [OUT.yuv]`: decodes an MPEG-4 visual elementary stream (or a
// raw short-header stream) and lists its pictures (index, type, size, and with --md5 the MD5 of
// the planar samples); optionally writes them as raw YUV 4:2:0. Layers
// of version 1 go to the simple decoder, all others to the advanced simple one, as the decoder
// factory chooses.

#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"
#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/decoders/video/simple/zelVisualStream.h"
#include "runtime/zelMd5.h"
#include "tools/kemrotool.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* typeName(int bits) {
    if (bits & zel::vdec::result::intraVop)
        return "I";
    if (bits & zel::vdec::result::predictedVop)
        return "P";
    if (bits & zel::vdec::result::bidirectionalVop)
        return "B";
    return "?";
}

int lastDiagnostic = 0;
void keepDiagnostic(int code, int, const char*) {
    lastDiagnostic = code;
}

template <typename Decoder>
int decodeWith(const char* path, const std::vector<zelUInt8>& stream,
               const zel::vdec::visualStream& es, std::FILE* out, bool md5) {
    Decoder decoder;
    decoder.init(1);
    const zelUInt8* config = es.config.data();
    const zelUInt32 configSize = static_cast<zelUInt32>(es.config.size());
    lastDiagnostic = 0;
    const zel::vdec::diagnosticHook previous = zel::vdec::setDiagnosticHook(keepDiagnostic);
    const bool configured = decoder.setDecoderConfig(1, &config, &configSize) == 0;
    zel::vdec::setDiagnosticHook(previous);
    if (!configured) {
        const char* why = decoder.refusal();
        return failWith("\"%s\": the stream's configuration cannot be decoded: %s (%d)", path,
                        why ? why : "refused", lastDiagnostic);
    }
    std::vector<zelUInt8> picture(decoder.getOutputSize());
    int index = 0;
    // The picture type printed is that of the picture written, which for I-, P- and S-VOPs is
    // the reference before the access unit just decoded.
    int heldType = 0;
    auto emit = [&](int bits, zelUInt32 size) {
        const zelUInt8* yuv = picture.data() + zel::vdec::pictureHeaderSize;
        const zelUInt32 bytes = size - zel::vdec::pictureHeaderSize;
        // Hashing costs more than decoding, so the list carries it only on request.
        if (md5)
            std::printf("%d %s %dx%d %s\n", index++, typeName(bits), decoder.baseLayer()->width,
                        decoder.baseLayer()->height, zelMd5Hex(yuv, bytes).c_str());
        else
            std::printf("%d %s %dx%d\n", index++, typeName(bits), decoder.baseLayer()->width,
                        decoder.baseLayer()->height);
        if (out)
            std::fwrite(yuv, 1, bytes, out);
    };
    bool first = true;
    for (const auto& unit : es.units) {
        const zelUInt8* data = stream.data() + unit.offset;
        const zelUInt32 size = unit.size;
        zelUInt32 outSize = static_cast<zelUInt32>(picture.size());
        const int bits = decoder.decode(1, &data, &size, picture.data(), &outSize, nullptr);
        const int type = bits & (zel::vdec::result::intraVop | zel::vdec::result::predictedVop |
                                 zel::vdec::result::bidirectionalVop);
        if (bits & zel::vdec::result::pictureWritten) {
            if (type == zel::vdec::result::bidirectionalVop) {
                emit(type, outSize);
            } else if (first) {
                first = false; // the black picture that starts the output
            } else {
                emit(heldType, outSize);
            }
        }
        if (!(bits & zel::vdec::result::noPicture) && type != zel::vdec::result::bidirectionalVop)
            heldType = type;
    }
    zelUInt32 outSize = static_cast<zelUInt32>(picture.size());
    if (decoder.drain(picture.data(), &outSize) & zel::vdec::result::pictureWritten)
        emit(heldType, outSize);
    decoder.release();
    if (index == 0)
        return failWith("\"%s\": no picture could be decoded", path);
    return 0;
}

int runVdec(int argc, char** argv) {
    bool md5 = false;
    if (argc >= 2 && std::strcmp(argv[1], "--md5") == 0) {
        md5 = true;
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3)
        return failWith("usage: kemrotool vdec [--md5] FILE.m4v [OUT.yuv]");
    std::vector<zelUInt8> stream;
    if (!zel::vdec::readWholeFile(argv[1], stream))
        return failWith("cannot read \"%s\"", argv[1]);
    const zel::vdec::visualStream es = zel::vdec::splitVisualStream(stream.data(), stream.size());
    if (es.units.empty())
        return failWith("\"%s\" holds no MPEG-4 visual or short-header picture", argv[1]);
    std::FILE* out = nullptr;
    if (argc == 3) {
        out = std::fopen(argv[2], "wb");
        if (!out)
            return failWith("cannot write \"%s\"", argv[2]);
    }
    const int version = es.shortHeader
                            ? 1
                            : zel::vdec::aspLayerVersion(es.config.data(),
                                                         static_cast<zelUInt32>(es.config.size()));
    const int status = version == 1 || version == 0
                           ? decodeWith<zelScalableVideoDecoder>(argv[1], stream, es, out, md5)
                           : decodeWith<zelASPVideoDecoder>(argv[1], stream, es, out, md5);
    if (out && std::fclose(out) != 0)
        return failWith("cannot write \"%s\"", argv[2]);
    return status;
}

const kemroCommandRegistrar registrar({"vdec", "[--md5] FILE.m4v [OUT.yuv]",
                                       "decode an MPEG-4 visual stream, list its pictures", runVdec,
                                       "--md5"});

} // namespace
