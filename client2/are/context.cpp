#include "client2/are/context.h"

#include "client2/are/zelAudioRenderingEngine.h"

namespace zel::are {

context* context::instance() {
    // Deleted at program exit.
    static const std::unique_ptr<context> theContext = std::make_unique<context>();
    return theContext.get();
}

context::context() = default;

context::~context() = default;

int context::onStart(const zel::config::params&) {
    m_engine = createRoot();
    return m_engine != nullptr ? 1 : 0;
}

int context::onStop() {
    // The engine's destructor deletes the root sink, which stops and deletes the driver.
    m_engine.reset();
    return 1;
}

} // namespace zel::are
