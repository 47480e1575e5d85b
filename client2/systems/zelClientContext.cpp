/*
 * Relays the client side's start and stop to the decoder context, which is looked up afresh
 * through decoderContext() each time.
 */
#include "client2/systems/zelClientContext.h"

#include "client2/decoders/zelDecoderContext.h"

#include <memory>

namespace zel::cl {

context* context::instance() {
    // Concurrent first calls still create a single object; it stays owned here, so callers must
    // not delete the pointer.
    static const std::unique_ptr<context> theContext = std::make_unique<context>();
    return theContext.get();
}

int context::onStart(const zel::config::params&) {
    zel::decoder::context* decoders = decoderContext();
    if (decoders == nullptr)
        return 0;
    const zel::config::params empty;
    return decoders->start(empty);
}

int context::onStop() {
    if (zel::decoder::context* decoders = decoderContext())
        decoders->stop();
    return 1;
}

zel::decoder::context* decoderContext() { return zel::decoder::context::instance(); }

} // namespace zel::cl
