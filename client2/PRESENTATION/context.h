#pragma once

#include "config/context.h"

namespace zel::presentation {

// The presentation's process-wide context: starting it starts the graphics engine's context and
// then the audio engine's, stopping it stops them in the same order. Both engine contexts sit
// above the presentation, so whoever assembles the engine (the terminal context, or a test)
// hands them in; a missing graphics context counts as not started, a missing audio context is
// allowed (the presentation then plays no sound).
class context : public zel::config::context {
public:
    // The first call creates the context, stopped; every later call returns the same one.
    static context* instance();

    context() = default;
    ~context() override = default;

    void setEngineContexts(zel::config::context* graphics, zel::config::context* audio) {
        m_graphics = graphics;
        m_audio = audio;
    }
    zel::config::context* getGraphicsContext() const { return m_graphics; }
    zel::config::context* getAudioContext() const { return m_audio; }

protected:
    // Non-zero when the graphics context started and the audio context, when present, too.
    int onStart(const zel::config::params& configuration) override;
    // Non-zero when both stopped.
    int onStop() override;

private:
    zel::config::context* m_graphics = nullptr;
    zel::config::context* m_audio = nullptr;
};

} // namespace zel::presentation
