#include "client2/decoders/zelDecoderContext.h"

#include <memory>

namespace zel::decoder {

context* context::instance() {
    // Deleted at program exit.
    static const std::unique_ptr<context> theContext = std::make_unique<context>();
    return theContext.get();
}

int context::onStart(const zel::config::params&) { return registerDecoderFactoryElements(); }

int context::onStop() { return 1; }

int registerDecoderFactoryElements() {
    // The registry and its elements join here as the decoders are wired to it.
    return 1;
}

} // namespace zel::decoder
