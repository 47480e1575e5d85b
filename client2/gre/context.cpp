/*
 * Creates the one graphics engine when the context starts and ends it when the context stops,
 * telling the engine to stop before deleting it.
 */
#include "client2/gre/context.h"

#include "client2/gre/zelD3DRenderingEngine.h"

namespace zel::gre {

context* context::instance() {
    // Deleted at program exit.
    static const std::unique_ptr<context> theContext = std::make_unique<context>();
    return theContext.get();
}

context::context() = default;

// The header only forward-declares the engine class; unique_ptr needs its full type to delete it.
context::~context() = default;

int context::onStart(const zel::config::params&) {
    m_engine = m_factory != nullptr ? m_factory() : std::make_unique<zelD3DRenderingEngine>();
    return m_engine != nullptr ? 1 : 0;
}

int context::onStop() {
    if (m_engine != nullptr) {
        m_engine->stop();
        m_engine.reset();
    }
    return 1;
}

} // namespace zel::gre
