#pragma once

#include "config/context.h"

namespace zel::decoder {

// The decoder subsystem's process-wide context: its start fills the decoder registry with the
// factory elements, and it holds the decoder parameter tree ("/visual/mpeg4/postFilter" among
// them). The client context starts and stops it.
class context : public zel::config::context {
public:
    // The first call creates the context, stopped.
    static context* instance();

protected:
    // The registration result: non-zero when every element was registered.
    int onStart(const zel::config::params& configuration) override;
    // Nothing to undo; non-zero.
    int onStop() override;
};

// Registers the factory elements of the decoders built so far; non-zero when every registration
// succeeded.
int registerDecoderFactoryElements();

} // namespace zel::decoder
