#pragma once

#include "config/context.h"

#include <memory>

class zelGraphicsEngine;

namespace zel::gre {

// The process-wide holder of the one graphics engine: starting it creates the engine (without a
// device: the application session initialises it on the output widget), stopping it ends any
// retries of the engine and deletes it.
class context : public zel::config::context {
public:
    using EngineFactory = std::unique_ptr<zelGraphicsEngine> (*)();

    // The first call creates the context, stopped and without an engine.
    static context* instance();

    context();
    ~context() override;

    zelGraphicsEngine* getEngine() const { return m_engine.get(); }
    // The engine the next start creates; the platform's engine when none is given.
    void setEngineFactory(EngineFactory factory) { m_factory = factory; }

protected:
    int onStart(const zel::config::params& configuration) override;
    int onStop() override;

private:
    std::unique_ptr<zelGraphicsEngine> m_engine;
    EngineFactory m_factory = nullptr;
};

} // namespace zel::gre
