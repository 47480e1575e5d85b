/*
 * Keeps the process's one server pointer in an atomic, so threads can set and read it without a
 * lock.
 */
#include "server/mediaServerBase.h"

#include <atomic>

namespace zel::kemroserver::misc {

namespace {
std::atomic<mediaServerBase*> registered{nullptr};
}

mediaServerBase* mediaServerBase::instance() {
    return registered.load();
}

void mediaServerBase::setInstance(mediaServerBase* server) {
    registered.store(server);
}

} // namespace zel::kemroserver::misc
