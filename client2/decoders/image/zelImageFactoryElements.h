#pragma once

#include "client2/decoders/zelDecoderFactoryElement.h"

// The registry's elements for still images: visual streams (streamType 4) of
// objectTypeIndication 108 (JPEG) and 109 (PNG).
namespace zel::decoder::image {

namespace jpeg {
class factoryElement : public zel::decoder::factoryElement {
public:
    std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const override;
};
} // namespace jpeg

namespace png {
class factoryElement : public zel::decoder::factoryElement {
public:
    std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const override;
};
} // namespace png

} // namespace zel::decoder::image
