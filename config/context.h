#pragma once

#include "config/params.h"

#include "runtime/zelTypes.h"

// The states of a subsystem context; the numbers are fixed.
enum zelContextState : zelInt32 {
    contextStarting = 0,
    contextStarted = 1,
    contextStopping = 2,
    contextStopped = 3,
};

namespace zel::config {

// The base of every subsystem's process-wide context. It keeps its own copy of the configuration
// it was started with and runs the subsystem's start and stop work between fixed states. The
// states change around the hooks whatever they return, and neither start nor stop checks the
// current state. No lock: contexts start and stop on the thread that owns the application session.
class context {
public:
    context() = default;
    virtual ~context() = default;
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    // Copies the configuration, then runs onStart with the caller's object (not the copy).
    // Returns onStart's result.
    int start(const params& configuration);
    // Returns onStop's result.
    int stop();

    zelContextState getState() const { return m_state; }
    params& getConfiguration() { return m_configuration; }
    const params& getConfiguration() const { return m_configuration; }

protected:
    // Non-zero for success in the concrete contexts.
    virtual int onStart(const params& configuration) = 0;
    virtual int onStop() = 0;

private:
    params m_configuration;
    zelContextState m_state = contextStopped;
};

} // namespace zel::config
