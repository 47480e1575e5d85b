// `kemrotool adec FILE.aac|FILE.mp4 OUT.wav`: decodes MPEG-4 audio as the audio stage would,
// through the decoder element for streamType 5, objectTypeIndication 64: an ADTS file as one
// unit per frame, configured from its first header; an MP4 file's first track of
// objectTypeIndication 0x40 with that track's decoder-specific information. Writes the 48000 Hz
// stereo samples after a 44-byte RIFF WAVE header.

#include "client2/decoders/audio/zelAudioFactoryElement.h"
#include "client2/decoders/audio/zelDecodedAudio.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "tools/kemrotool.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns one audio input into PCM in three steps: collect access units, decode them, wrap the
// result as WAVE. The two readers, one for ADTS and one for MP4, fill the same configuration and
// unit list, so the decoding in runAdec does not depend on the container. The output header is
// written twice, first with a zero length and again once the decoded frames have been counted.
struct audioStream {
    std::vector<zelUInt8> config;
    std::vector<std::vector<zelUInt8>> units;
};

// Keeps the frames found before the first position that has no sync word or whose frame runs past
// the end, and succeeds if there was at least one.
bool readAdts(const std::vector<zelUInt8>& bytes, audioStream& stream) {
    size_t at = 0;
    while (at + 7 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xF0) == 0xF0) {
        // The 13-bit frame length counts the header too and is spread over three bytes. With bytes
        // 3 to 5 as 0x80, 0x2E, 0x7F it is 0 + (46 << 3) + 3 = 371.
        const size_t length = (static_cast<size_t>(bytes[at + 3] & 3) << 11) |
                              (static_cast<size_t>(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
        // A length below the 7-byte header cannot be right, and a length of 0 would keep the loop
        // at the same position for ever.
        if (length < 7 || at + length > bytes.size())
            break;
        if (stream.units.empty()) {
            // Repacks the header fields as an AudioSpecificConfig: 5 bits of object type (profile
            // + 1), 4 of frequency index, 4 of channels. Profile 1, index 3 and 2 channels give
            // 0x11, 0x90.
            const int profile = bytes[at + 2] >> 6;
            const int frequency = (bytes[at + 2] >> 2) & 15;
            const int channels = ((bytes[at + 2] & 1) << 2) | (bytes[at + 3] >> 6);
            stream.config = {static_cast<zelUInt8>(((profile + 1) << 3) | (frequency >> 1)),
                             static_cast<zelUInt8>(((frequency & 1) << 7) | (channels << 3))};
        }
        // The unit is the whole frame, its ADTS header included.
        stream.units.emplace_back(bytes.begin() + static_cast<long>(at),
                                  bytes.begin() + static_cast<long>(at + length));
        at += length;
    }
    return !stream.units.empty();
}

// Takes the first track that matches and ignores later ones. A track whose reader does not open is
// passed over, not reported.
bool readMp4(const std::string& path, audioStream& stream, std::string& error) {
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok) {
        error = file.getError();
        return false;
    }
    for (zelUInt32 i = 0; i < file.getTrackCount(); ++i) {
        const zelUInt32 id = file.getTrackIds()[i];
        zelM4FFTrackReader reader(&file, id, ok);
        if (!ok)
            continue;
        const zelM4FFDecoderConfigDescriptor* config = reader.getDecoderConfigAt(0);
        if (!config || config->getObjectTypeIndication() != 0x40)
            continue;
        // Without decoder-specific information the configuration stays empty, and runAdec passes
        // it on with size 0.
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
            stream.config.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
        for (;;) {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0, duration = 0, flags = 0;
            zelUInt64 dts = 0, cts = 0;
            // The end of the track and a read error both end the list here; the units already read
            // are kept.
            if (reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags) !=
                zelM4FFReadOk)
                break;
            stream.units.emplace_back(data, data + size);
        }
        return true;
    }
    error = "no track of objectTypeIndication 0x40";
    return false;
}

// Writes the lowest byte first, whatever the byte order of the host: 48000 (0xBB80) in 4 bytes
// becomes 80 BB 00 00.
void putLittle(std::FILE* out, zelUInt32 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), out);
}

void writeWaveHeader(std::FILE* out, zelUInt32 dataBytes) {
    std::fwrite("RIFF", 1, 4, out);
    // The RIFF size counts what follows this field: 4 for "WAVE", 8 + 16 for the format chunk and
    // 8 for the data chunk's header, 36 in all, plus the samples.
    putLittle(out, 36 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, out);
    putLittle(out, 16, 4);
    putLittle(out, 1, 2);      // PCM
    putLittle(out, 2, 2);      // channels
    putLittle(out, 48000, 4);  // frames a second
    putLittle(out, 192000, 4); // bytes a second
    putLittle(out, 4, 2);      // bytes a frame
    putLittle(out, 16, 2);     // bits a sample
    std::fwrite("data", 1, 4, out);
    putLittle(out, dataBytes, 4);
}

int runAdec(int argc, char** argv) {
    if (argc != 3)
        return failWith("usage: kemrotool adec FILE.aac|FILE.mp4 OUT.wav");
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<zelUInt8> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty())
        return failWith("adec: cannot read \"%s\"", argv[1]);
    audioStream stream;
    std::string error;
    // The first two bytes choose the reader. For MP4 the bytes loaded above serve only this test,
    // as readMp4 opens the path itself.
    const bool adts = bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF0) == 0xF0;
    if (adts ? !readAdts(bytes, stream) : !readMp4(argv[1], stream, error))
        return failWith("adec: \"%s\": %s", argv[1], adts ? "no ADTS frame" : error.c_str());

    zelDecoderConfigDescriptor descriptor;
    descriptor.streamType.setValue(5);
    descriptor.objectTypeIndication.setValue(64);
    auto info = std::make_unique<zelDecoderSpecificInfo>();
    info->data.assign(stream.config.data(), static_cast<zelUInt32>(stream.config.size()));
    descriptor.decoderSpecificInfo.append(std::move(info));
    using zel::decoder::audio::mpeg4::decoderKind;
    const decoderKind kind = zel::decoder::audio::mpeg4::kindFor(
        stream.config.data(), static_cast<zelUInt32>(stream.config.size()));
    // Turned down before a decoder is created, so that the user gets this reason and not the
    // general message below.
    if (kind == decoderKind::celp)
        return failWith("adec: CELP streams cannot be decoded (no CELP decoder)");
    std::unique_ptr<zelStreamDecoder> decoder =
        zel::decoder::audio::mpeg4::factoryElement().create(descriptor);
    const zelUInt8* config = stream.config.data();
    const zelUInt32 configSize = static_cast<zelUInt32>(stream.config.size());
    // The order matters: the null check guards the two calls, and init comes before the
    // configuration.
    if (!decoder || decoder->init(1) != 0 || decoder->setDecoderConfig(1, &config, &configSize) != 0)
        return failWith("adec: \"%s\": no decoder for this audio configuration", argv[1]);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return failWith("adec: cannot write \"%s\"", argv[2]);
    // Reserves the 44 bytes of the header; the data length is not known until every unit has been
    // through the decoder.
    writeWaveHeader(out, 0);
    std::vector<zelUInt8> output(decoder->getOutputSize());
    zelUInt64 frames = 0;
    for (const auto& unit : stream.units) {
        const zelUInt8* data = unit.data();
        const zelUInt32 size = static_cast<zelUInt32>(unit.size());
        // Holds the buffer's capacity going in and the bytes written coming out, so it is set
        // again for each unit.
        zelUInt32 used = static_cast<zelUInt32>(output.size());
        // A unit that fails is left out without silence in its place. The size test also keeps the
        // unsigned subtractions below from wrapping.
        if (decoder->decode(1, &data, &size, output.data(), &used, nullptr) != 0 ||
            used < zel::audio::headerSize)
            continue;
        std::fwrite(output.data() + zel::audio::headerSize, 1, used - zel::audio::headerSize, out);
        frames += (used - zel::audio::headerSize) / zel::audio::bytesPerFrame;
    }
    // The header has the same length whatever its values, so writing it again replaces the first
    // one exactly and leaves the samples alone.
    std::fseek(out, 0, SEEK_SET);
    writeWaveHeader(out, static_cast<zelUInt32>(frames * zel::audio::bytesPerFrame));
    // Buffered data may reach the disk only now, so a full disk can first show here.
    if (std::fclose(out) != 0)
        return failWith("adec: cannot write \"%s\"", argv[2]);
    std::printf("adec \"%s\" units %zu frames %llu\n", decoder->getName(), stream.units.size(),
                static_cast<unsigned long long>(frames));
    return 0;
}

const kemroCommandRegistrar registrar({"adec", "FILE.aac|FILE.mp4 OUT.wav",
                                       "decode MPEG-4 audio to a 48 kHz stereo WAVE file",
                                       runAdec});

} // namespace
