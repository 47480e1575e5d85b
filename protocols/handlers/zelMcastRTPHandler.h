#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockHandler.h"

#include <memory>
#include <string>
#include <vector>

// The handler of one multicast group that RTP datagrams (or SAP announcements) arrive from, run on
// a socket thread of the networking service. It only receives: every datagram goes to the
// subclass's packetReceived, as RTP when the group's port is even.
//
// Membership follows the read interest: the first time reading is asked for, the socket binds to
// the group's port and joins the group; when reading is switched off again it leaves the group and
// closes the socket, so a paused stream costs the network nothing, and the next read interest
// joins anew.
class zelMcastRTPHandler : public zelSockHandler {
public:
    // `interfaceText` names the interface to join on; empty joins on every interface but loopback.
    explicit zelMcastRTPHandler(const zel::common::utils::inetAddress& group,
                                std::string interfaceText = std::string());
    ~zelMcastRTPHandler() override;

    int getHandle() const override;
    zelInt8 handleInput(zelUInt32& received) override;
    // Nothing is ever sent on a group.
    zelInt8 handleOutput(zelUInt32& sent) override;
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override;
    void setEventMask(zelUInt8 mask) override;

    virtual void packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                                const zel::common::utils::inetAddress& sender) = 0;

    const zel::common::utils::inetAddress& getGroup() const { return m_group; }
    bool isJoined() const { return m_joined; }
    // Whether the last join added a membership (a join can fail where no interface takes it).
    bool hasMembership() const { return m_membership; }

private:
    const char* interfaceOrNull() const {
        return m_interface.empty() ? nullptr : m_interface.c_str();
    }

    zel::common::utils::inetAddress m_group;
    std::string m_interface;
    std::unique_ptr<zel::common::utils::multicastDatagramSocket> m_socket;
    bool m_joined = false;
    bool m_membership = false;
};
