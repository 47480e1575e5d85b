#pragma once

#include "client2/delivery/zelDmifRecords.h"
#include "client2/systems/zelSessionMessage.h"

#include <vector>

// The channel delete that follows an object descriptor remove or an ES descriptor remove: the
// channels are gone on the session's side before it goes out, and its confirm only ends the
// request.
class zelChannelDeleteMessage : public zelSessionMessage {
public:
    zelChannelDeleteMessage(zelClientSession* session, const std::vector<zelUInt16>& esIds);

    // Deleting channels when the delivery took the request (0); done and 1 when it refused it.
    int send() override;
    void onConfirm() { m_state = done; }
    zelDmifChannelIdArray& getParams() { return m_params; }

private:
    zelDmifChannelIdArray m_params;
};
