#pragma once

#include "common/utils/zelSockHandler.h"

#include <vector>

class zelSockMgrService;

// One operation a batch carries to a socket service: buffers for a handler to send, or the
// handler's close.
struct zelSockBatchItem {
    zelUInt32 handle = 0;
    zelSockBuffer* buffers = nullptr; // owned until a handler takes them
    zelUInt32 count = 0;
    zelUInt32 total = 0;
    bool close = false;
};

// Frees the buffers the items still own.
void freeBatchItems(std::vector<zelSockBatchItem>& items);

// Gathers the sends and closes a thread hands the networking services while the batch is open
// on it, and hands them over when it closes: one request per socket service, queued without
// waiting, and so one wake-up of each. A thread that sends many packets to many connections
// opens one for each of its passes, so that a pass costs each socket service one message
// instead of one per packet, and the thread never waits for a socket thread.
//
// What a full queue refuses is not waited for: its sends are dropped (the service counts them)
// and its closes are passed on beside the queue, so that no socket is left open. Within a
// service the operations keep the order they were made in. A batch opened while another is
// open on the thread leaves the gathering to that one.
class zelSockSendBatch {
public:
    zelSockSendBatch();
    ~zelSockSendBatch();
    zelSockSendBatch(const zelSockSendBatch&) = delete;
    zelSockSendBatch& operator=(const zelSockSendBatch&) = delete;

    // The batch gathering on the calling thread, or null.
    static zelSockSendBatch* current();

    // Takes the item (and the buffers in it) over, for the service numbered `service`.
    void add(zelSockMgrService* manager, zelInt32 service, const zelSockBatchItem& item);
    // Hands over what it holds now.
    void flush();

private:
    struct target {
        zelSockMgrService* manager;
        zelInt32 service;
        std::vector<zelSockBatchItem> items;
    };

    std::vector<target> m_targets;
    bool m_gathering = false; // this batch is the thread's current one
};
