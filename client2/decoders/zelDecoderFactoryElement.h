#pragma once

#include <memory>

class zelDecoderConfigDescriptor;
class zelStreamDecoder;

namespace zel::decoder {

// Creates the decoder for one (streamType, objectTypeIndication) pair of the decoder registry.
// Elements are stateless; create checks the pair again and answers null for any other pair or
// for a configuration the decoders cannot take.
class factoryElement {
public:
    virtual ~factoryElement() = default;
    virtual std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const = 0;
};

} // namespace zel::decoder
