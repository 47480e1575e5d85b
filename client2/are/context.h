#pragma once

#include "config/context.h"

#include <memory>

class zelAudioRenderingEngine;

namespace zel::are {

// The process-wide holder of the audio rendering engine: starting it creates the engine closed
// (the application session opens it); stopping it deletes the root sink with its driver, then the
// engine.
class context : public zel::config::context {
public:
    // The first call creates the context, stopped and without an engine.
    static context* instance();

    context();
    ~context() override;

    zelAudioRenderingEngine* getEngine() const { return m_engine.get(); }

protected:
    int onStart(const zel::config::params& configuration) override;
    int onStop() override;

private:
    std::unique_ptr<zelAudioRenderingEngine> m_engine;
};

} // namespace zel::are
