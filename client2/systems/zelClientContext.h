#pragma once

#include "config/context.h"

namespace zel::decoder {
class context;
}

namespace zel::cl {

// The configuration context of the client side of the engine. The terminal context starts and
// stops it while the application session is built and destroyed; it starts and stops the decoder
// context in turn, whose start fills the decoder registry.
class context : public zel::config::context {
public:
    // The first call creates the context, stopped; it lives until the process ends.
    static context* instance();

protected:
    // Starts the decoder context with a new empty tree: its result, 0 without a decoder context.
    int onStart(const zel::config::params& configuration) override;
    // Stops the decoder context when there is one; non-zero.
    int onStop() override;
};

// The decoder context, for the host's decoder settings.
zel::decoder::context* decoderContext();

} // namespace zel::cl
