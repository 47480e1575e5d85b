#pragma once

#include "config/context.h"
#include "config/params.h"

namespace zel::cl {
class context;
}

namespace zel::terminal {

// The root of the engine's configuration contexts. It holds the terminal-wide
// settings, the whole of the user's "kemroconfig.txt", as read when the
// player's top session is built; starting it starts the client and the
// presentation contexts, stopping it stops both and writes the settings back.
//
// The presentation context starts the graphics and audio engines, which sit
// above this layer, so whoever assembles the engine hands it in; without one
// the start reports failure but the client context still starts. No lock:
// the top session's thread starts and stops it.
class context : public zel::config::context {
public:
    // The first call creates the context, stopped; it lives until the process ends.
    static context* instance();

    void setPresentationContext(zel::config::context* presentation) {
        m_presentation = presentation;
    }
    zel::config::context* getPresentationContext() const { return m_presentation; }

protected:
    // Starts the client context, then the presentation context, each with an
    // empty tree: non-zero when both exist and started.
    int onStart(const zel::config::params& configuration) override;
    // Stops both, then saves this context's tree (whose outcome is not part
    // of the result): non-zero when both exist and stopped.
    int onStop() override;

private:
    zel::config::context* m_presentation = nullptr;
};

// The client configuration context, for the host's decoder settings.
zel::cl::context* clContext();

// The configuration file: the product's folder in the user's configuration
// folder, joined with "kemroconfig.txt". The folder is created when missing.
// 0 when the path was produced, 1 when the platform has no such folder.
int getConfigurationPath(std::string& path);
// Puts the file elsewhere for the rest of the process (a tool's --config);
// empty returns to the user's file.
void setConfigurationFile(const std::string& path);
// 0 when the file was read into `tree` (which keeps what was read before a
// failing line); 1 when there is no folder or the file cannot be read.
int loadConfiguration(zel::config::params& tree);
// 0 when the file was written whole; 1 when there is no folder or the file
// cannot be created.
int saveConfiguration(const zel::config::params& tree);

} // namespace zel::terminal
