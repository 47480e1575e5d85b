#include "client2/PRESENTATION/context.h"

#include <memory>

namespace zel::presentation {

namespace {

// Deletes the context at process exit.
std::unique_ptr<context>& holder() {
    static std::unique_ptr<context> instance;
    return instance;
}

} // namespace

context* context::instance() {
    std::unique_ptr<context>& held = holder();
    if (!held) {
        held = std::make_unique<context>();
    }
    return held.get();
}

int context::onStart(const zel::config::params& configuration) {
    (void)configuration;
    // Each engine context starts with a new, empty parameter set of its own.
    const bool graphics = m_graphics != nullptr && m_graphics->start(zel::config::params()) != 0;
    const bool audio = m_audio == nullptr || m_audio->start(zel::config::params()) != 0;
    return graphics && audio ? 1 : 0;
}

int context::onStop() {
    const bool graphics = m_graphics == nullptr || m_graphics->stop() != 0;
    const bool audio = m_audio == nullptr || m_audio->stop() != 0;
    return graphics && audio ? 1 : 0;
}

} // namespace zel::presentation
