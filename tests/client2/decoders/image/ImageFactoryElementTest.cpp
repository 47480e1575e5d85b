/*
 * Checks that the JPEG and PNG factory elements each build their own decoder for one pair of
 * stream type and object type, and return null for the other pairs tried.
 */
#include "client2/decoders/image/zelImageFactoryElements.h"
#include "client2/decoders/image/zelJpegDecoder.h"
#include "client2/decoders/image/zelPNGDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageFactoryElements, CreateTheirDecoderForTheirKeyOnly) {
    struct testCase {
        zelUInt32 streamType, objectType;
        bool jpeg, png;
    };
    // The last two rows vary one key at a time: 32 matches neither element, and 108 under stream
    // type 5 is refused although 108 under 4 gives JPEG.
    const testCase cases[] = {
        {4, 108, true, false}, {4, 109, false, true}, {4, 32, false, false}, {5, 108, false, false}};
    const zel::decoder::image::jpeg::factoryElement jpeg;
    const zel::decoder::image::png::factoryElement png;
    for (const auto& c : cases) {
        zelDecoderConfigDescriptor descriptor;
        descriptor.streamType.setValue(c.streamType);
        descriptor.objectTypeIndication.setValue(c.objectType);
        const auto fromJpeg = jpeg.create(descriptor);
        const auto fromPng = png.create(descriptor);
        EXPECT_EQ(dynamic_cast<zelJpegDecoder*>(fromJpeg.get()) != nullptr, c.jpeg);
        // The cast also gives null for a decoder of another class, so this separate check is
        // needed to show that nothing was created.
        EXPECT_EQ(fromJpeg != nullptr, c.jpeg);
        EXPECT_EQ(dynamic_cast<zelPNGDecoder*>(fromPng.get()) != nullptr, c.png);
        EXPECT_EQ(fromPng != nullptr, c.png);
    }
}

} // namespace
