#pragma once

#include "client2/decoders/zelDecoderFactoryElement.h"

// The registry's elements for scene (streamType 3), object-descriptor (streamType 1) and MPEG-4
// visual (4, 32) streams. Each checks its key again and answers null for any other.
namespace zel::decoder {

namespace bifs {
// objectTypeIndication 0 to 2.
class factoryElement : public zel::decoder::factoryElement {
public:
    std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const override;
};
} // namespace bifs

namespace od {
// objectTypeIndication 0 to 2.
class factoryElement : public zel::decoder::factoryElement {
public:
    std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const override;
};
} // namespace od

namespace interaction {
// (10, 3): the key manager's user-interaction stream.
class factoryElement : public zel::decoder::factoryElement {
public:
    std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const override;
};
} // namespace interaction

namespace video::mpeg4 {
// The probe of the first decoder-specific information chooses: a video object layer of version
// 1 gets the simple (scalable) decoder, any other the advanced simple decoder. Null without a
// decoder-specific information.
class factoryElement : public zel::decoder::factoryElement {
public:
    std::unique_ptr<zelStreamDecoder> create(
        const zelDecoderConfigDescriptor& descriptor) const override;
};
} // namespace video::mpeg4

} // namespace zel::decoder
