#pragma once

#include "config/context.h"

#include <mutex>

namespace zel::decoder {

// The decoder subsystem's process-wide context: its start fills the decoder registry with the
// factory elements, and it holds the decoder parameter tree ("/visual/mpeg4/postFilter" among
// them). The client context starts and stops it.
class context : public zel::config::context {
public:
    // The first call creates the context, stopped.
    static context* instance();
    // Guards the configuration after the start: its values change on the host's thread (the
    // post filter setting) while decoders made on engine threads join and leave its listeners.
    static std::mutex& configurationMutex();

protected:
    // The registration result: non-zero when every element was registered.
    int onStart(const zel::config::params& configuration) override;
    // Nothing to undo; non-zero.
    int onStop() override;
};

class factory;

// Registers one new element per line of the registration table into the registry (the
// process's when none is given); non-zero when every registration succeeded, and also when
// there is no registry. A key registered already refuses its line and the result is 0.
int registerDecoderFactoryElements(factory* registry = nullptr);

} // namespace zel::decoder
