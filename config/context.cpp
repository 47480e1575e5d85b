/*
 * Brackets a subclass's start and stop hooks with state changes; the configuration copy is in
 * place before onStart, so the hook can already call getConfiguration.
 */
#include "config/context.h"

namespace zel::config {

int context::start(const params& configuration) {
    m_state = contextStarting;
    m_configuration = configuration;
    const int result = onStart(configuration);
    m_state = contextStarted;
    return result;
}

int context::stop() {
    m_state = contextStopping;
    const int result = onStop();
    m_state = contextStopped;
    return result;
}

} // namespace zel::config
