/*
 * Owns the decoder context and the mutex for its configuration, and fills the decoder registry
 * when the context starts. onStart hands the registration result on unchanged, so a single refused
 * key makes the start answer 0.
 */
#include "client2/decoders/zelDecoderContext.h"

#include "client2/decoders/audio/zelAudioFactoryElement.h"
#include "client2/decoders/image/zelImageFactoryElements.h"
#include "client2/decoders/zelCoreFactoryElements.h"
#include "client2/decoders/zelDecoderFactory.h"

#include <memory>

namespace zel::decoder {

context* context::instance() {
    // Deleted at program exit.
    static const std::unique_ptr<context> theContext = std::make_unique<context>();
    return theContext.get();
}

// A function-local static, so the mutex is built on the first call, even when several threads make
// that call at once.
std::mutex& context::configurationMutex() {
    static std::mutex mutex;
    return mutex;
}

int context::onStart(const zel::config::params&) { return registerDecoderFactoryElements(); }

int context::onStop() { return 1; }

int registerDecoderFactoryElements(factory* registry) {
    if (!registry)
        registry = factory::instance();
    if (!registry)
        return 1;
    bool all = true;
    auto add = [&](zelUInt32 streamType, zelUInt32 objectType,
                   std::unique_ptr<factoryElement> element) {
        // registerElement stands left of && so that it runs even after an earlier refusal; with
        // the operands swapped, the first failure would skip the remaining elements.
        all = registry->registerElement(streamType, objectType, std::move(element)) && all;
    };
    // The registration table, in its order.
    add(4, 32, std::make_unique<video::mpeg4::factoryElement>());
    add(4, 108, std::make_unique<image::jpeg::factoryElement>());
    add(4, 109, std::make_unique<image::png::factoryElement>());
    // Each key gets an element of its own, since the registry holds each one through a unique_ptr.
    for (zelUInt32 objectType = 0; objectType <= 2; ++objectType)
        add(3, objectType, std::make_unique<bifs::factoryElement>());
    for (zelUInt32 objectType = 0; objectType <= 2; ++objectType)
        add(1, objectType, std::make_unique<od::factoryElement>());
    add(5, 64, std::make_unique<audio::mpeg4::factoryElement>());
    add(10, 3, std::make_unique<interaction::factoryElement>());
    return all ? 1 : 0;
}

} // namespace zel::decoder
