/*
 * Keeps one gathering batch per thread behind a thread-local pointer, groups its items by manager
 * and service number, and posts each group as one request.
 */
#include "common/utils/zelSockSendBatch.h"

#include "common/utils/zelSockMgrService.h"

namespace {

thread_local zelSockSendBatch* currentBatch = nullptr;

} // namespace

void freeBatchItems(std::vector<zelSockBatchItem>& items) {
    for (zelSockBatchItem& item : items) {
        freeSockBuffers(item.buffers, item.count);
        // Nulled because a refused batch is freed in postBatch and again in flush.
        item.buffers = nullptr;
        item.count = 0;
    }
}

zelSockSendBatch::zelSockSendBatch() {
    if (!currentBatch) {
        currentBatch = this;
        m_gathering = true;
    }
}

zelSockSendBatch::~zelSockSendBatch() {
    // A nested batch never claimed the pointer, so it must leave the outer one gathering.
    if (m_gathering)
        currentBatch = nullptr;
    flush();
}

zelSockSendBatch* zelSockSendBatch::current() {
    return currentBatch;
}

void zelSockSendBatch::add(zelSockMgrService* manager, zelInt32 service,
                           const zelSockBatchItem& item) {
    // A pass reaches few services, mostly in turn: the last one is the likely one.
    for (auto it = m_targets.rbegin(); it != m_targets.rend(); ++it) {
        if (it->manager == manager && it->service == service) {
            it->items.push_back(item);
            return;
        }
    }
    m_targets.push_back({manager, service, {item}});
}

void zelSockSendBatch::flush() {
    std::vector<target> targets;
    // Swapped out first, so an add made during the hand-over cannot invalidate the loop.
    targets.swap(m_targets);
    for (target& each : targets) {
        if (each.manager)
            each.manager->postBatch(each.service, each.items);
        // Empty once queued; a null manager or unknown service number leaves the buffers to free
        // here.
        freeBatchItems(each.items);
    }
}
