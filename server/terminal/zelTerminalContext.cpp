/*
 * Ties the terminal's start and stop to its delivery setup, its client and presentation contexts,
 * and its settings file. Starting installs the delivery before either context starts, and stopping
 * saves the settings before the delivery is taken away. Loading and saving both ask
 * getConfigurationPath for the file, so a path set by setConfigurationFile governs both.
 */
#include "server/terminal/zelTerminalContext.h"

#include "client2/systems/zelClientContext.h"
#include "config/marshaller.h"
#include "runtime/zelShell.h"
#include "server/terminal/zelTerminalDelivery.h"

#include <memory>
#include <string>

namespace zel::terminal {

context* context::instance() {
    static const std::unique_ptr<context> theContext = std::make_unique<context>();
    return theContext.get();
}

int context::onStart(const zel::config::params& /*configuration*/) {
    // Sessions made from here on play local files through a server with these settings.
    installDelivery(getConfiguration());
    const zel::config::params empty;
    zel::cl::context* client = clContext();
    // Each start has its own statement, so a client that fails does not keep the presentation from
    // starting; a missing context counts as failed.
    const bool clientStarted = client && client->start(empty) != 0;
    const bool presentationStarted = m_presentation && m_presentation->start(empty) != 0;
    return clientStarted && presentationStarted ? 1 : 0;
}

int context::onStop() {
    zel::cl::context* client = clContext();
    const bool clientStopped = client && client->stop() != 0;
    const bool presentationStopped = m_presentation && m_presentation->stop() != 0;
    // Saved after both contexts have stopped, so settings they change while stopping are included.
    saveConfiguration(getConfiguration());
    uninstallDelivery();
    return clientStopped && presentationStopped ? 1 : 0;
}

zel::cl::context* clContext() {
    return zel::cl::context::instance();
}

namespace {
// A static inside the function is built at first use, so callers do not depend on the order in
// which globals are initialised.
std::string& configurationFile() {
    static std::string path;
    return path;
}
} // namespace

void setConfigurationFile(const std::string& path) {
    configurationFile() = path;
}

int getConfigurationPath(std::string& path) {
    if (!configurationFile().empty()) {
        path = configurationFile();
        return 0;
    }
    std::string folder;
    if (getAppDataFolder(folder) != 0)
        return 1;
    joinPath(folder, "kemroconfig.txt", path);
    return 0;
}

int loadConfiguration(zel::config::params& tree) {
    std::string path;
    if (getConfigurationPath(path) != 0)
        return 1;
    zel::config::iosFstreamMarshaller marshaller;
    return marshaller.load(path, tree) ? 0 : 1;
}

int saveConfiguration(const zel::config::params& tree) {
    std::string path;
    if (getConfigurationPath(path) != 0)
        return 1;
    zel::config::iosFstreamMarshaller marshaller;
    return marshaller.save(path, tree) ? 0 : 1;
}

} // namespace zel::terminal
