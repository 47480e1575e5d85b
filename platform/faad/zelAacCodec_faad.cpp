// The AAC layer on FAAD2. A block is copied into a zero-padded buffer first, so that the
// library's bit reader, which loads whole words, never touches bytes outside the unit.
#include "client2/decoders/audio/zelAacCodec.h"

#include <cstring>
#include <new>
#include <vector>

#include <neaacdec.h>

namespace zel::audio {

// Turns AAC blocks into 16-bit samples, keeping one FAAD decoder alive between blocks. A raw block
// needs configureAacCodec to have succeeded first; a block with an ADTS header brings its own
// format, so decodeAacBlock configures the decoder from the header and then calls itself on the
// payload. Each new configuration goes through reopen, which replaces the handle and forgets the
// earlier format. The struct carries the handle, the last ADTS format and the padded input buffer
// from call to call.
struct aacCodec {
    NeAACDecHandle handle = nullptr;
    bool configured = false;
    // The format the ADTS header last configured: profile, frequency index, channels.
    int adtsProfile = -1, adtsFrequency = -1, adtsChannels = -1;
    std::vector<zelUInt8> padded;
};

} // namespace zel::audio

namespace {

using zel::audio::aacCodec;

constexpr size_t padding = 16;
constexpr size_t adtsHeaderSize = 7;

// On failure the codec stays unconfigured, with or without a handle, and closeAacCodec can still
// release it.
bool reopen(aacCodec& codec) {
    if (codec.handle)
        NeAACDecClose(codec.handle);
    codec.configured = false;
    // No header field is negative, so after an explicit configuration the first ADTS block still
    // sets up the decoder from its own header.
    codec.adtsProfile = codec.adtsFrequency = codec.adtsChannels = -1;
    codec.handle = NeAACDecOpen();
    if (!codec.handle)
        return false;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(codec.handle);
    config->outputFormat = FAAD_FMT_16BIT;
    config->downMatrix = 1;
    config->dontUpSampleImplicitSBR = 1;
    return NeAACDecSetConfiguration(codec.handle, config) != 0;
}

// The argument tests come before reopen, so a bad configuration leaves the present decoder
// running; one that FAAD refuses has already replaced it. The limit of 64 bytes is the room in the
// copy ahead of its padding.
bool initialise(aacCodec& codec, const zelUInt8* config, size_t size) {
    if (!config || size == 0 || size > 64 || !reopen(codec))
        return false;
    unsigned char copy[64 + padding] = {};
    std::memcpy(copy, config, size);
    unsigned long rate = 0;
    unsigned char channels = 0;
    codec.configured =
        NeAACDecInit2(codec.handle, copy, static_cast<unsigned long>(size), &rate, &channels) == 0;
    return codec.configured;
}

} // namespace

namespace zel::audio {

aacCodec* openAacCodec() {
    auto* codec = new (std::nothrow) aacCodec;
    if (codec && !reopen(*codec)) {
        closeAacCodec(codec);
        return nullptr;
    }
    return codec;
}

void closeAacCodec(aacCodec* codec) {
    if (!codec)
        return;
    if (codec->handle)
        NeAACDecClose(codec->handle);
    delete codec;
}

bool configureAacCodec(aacCodec* codec, const zelUInt8* config, size_t size) {
    return codec && initialise(*codec, config, size);
}

bool decodeAacBlock(aacCodec* codec, const zelUInt8* data, size_t size, aacBlock& block) {
    block = aacBlock{};
    if (!codec || !codec->handle || !data || size == 0)
        return false;
    if (size >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0) {
        // ADTS: the header names the format; the raw block after it goes to the library.
        if (size < adtsHeaderSize)
            return false;
        const int profile = data[2] >> 6;
        const int frequency = (data[2] >> 2) & 15;
        const int channels = ((data[2] & 1) << 2) | (data[3] >> 6);
        // The length has 13 bits and counts the header too: bytes 3 to 5 of 0x80, 0x2E, 0x7F give
        // 0 + 368 + 3 = 371.
        const size_t frameLength = (static_cast<size_t>(data[3] & 3) << 11) |
                                   (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
        // A clear low bit means that a two-byte checksum follows the header; it is skipped, not
        // verified.
        const size_t headerLength = (data[1] & 1) ? adtsHeaderSize : adtsHeaderSize + 2;
        if (frameLength <= headerLength || frameLength > size || frequency > 12)
            return false;
        // The decoder is set up anew only when the format changes, since a new handle loses the
        // overlap that the next block's samples are added to.
        if (!codec->configured || profile != codec->adtsProfile ||
            frequency != codec->adtsFrequency || channels != codec->adtsChannels) {
            // Profile 1, frequency index 4 and 2 channels give 0x12, 0x10: object type 2 in five
            // bits, then the index in four, then the channels in four.
            const zelUInt8 config[2] = {
                static_cast<zelUInt8>(((profile + 1) << 3) | (frequency >> 1)),
                static_cast<zelUInt8>(((frequency & 1) << 7) | (channels << 3))};
            if (!initialise(*codec, config, sizeof config))
                return false;
            codec->adtsProfile = profile;
            codec->adtsFrequency = frequency;
            codec->adtsChannels = channels;
        }
        if (!decodeAacBlock(codec, data + headerLength, frameLength - headerLength, block))
            return false;
        // The inner call counted the payload alone; the caller has to step over the header as
        // well.
        block.consumed = static_cast<zelUInt32>(frameLength);
        block.adts = true;
        block.adtsChannels = static_cast<zelUInt32>(channels);
        return true;
    }
    if (!codec->configured || size > 0xFFFFFFF0u)
        return false;
    codec->padded.assign(size + padding, 0);
    std::memcpy(codec->padded.data(), data, size);
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    void* samples = NeAACDecDecode(codec->handle, &info, codec->padded.data(),
                                   static_cast<unsigned long>(size));
    // No samples with a count of zero is a success with no frames, as long as channels are
    // reported. The count covers all channels together: 2048 samples in 2 channels are 1024
    // frames.
    if (info.error != 0 || (!samples && info.samples != 0) || info.channels == 0 ||
        info.samples % info.channels != 0)
        return false;
    // The samples stay in the decoder's own memory, so they must be used before the next decode,
    // configuration or close.
    block.samples = static_cast<const zelInt16*>(samples);
    block.channels = info.channels;
    block.frames = static_cast<zelUInt32>(info.samples / info.channels);
    block.rate = static_cast<zelUInt32>(info.samplerate);
    block.consumed = static_cast<zelUInt32>(size);
    return true;
}

} // namespace zel::audio
