#pragma once

#include "client2/decoders/zelDecoderFactoryElement.h"
#include "runtime/zelTypes.h"

// The registry's element for MPEG-4 audio (streamType 5, objectTypeIndication 64): the first
// byte of the AudioSpecificConfig chooses the decoder.
namespace zel::decoder::audio::mpeg4 {

enum class decoderKind { none, aac, celp };

// audioObjectType 8 (first byte 0x40 to 0x47): CELP; 1 to 4 (first byte 8 to 39): AAC main,
// LC, SSR and LTP; anything else, or no configuration: none.
decoderKind kindFor(const zelUInt8* config, zelUInt32 size);

class factoryElement : public zel::decoder::factoryElement {
public:
    std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const override;
};

} // namespace zel::decoder::audio::mpeg4
