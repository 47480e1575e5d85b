#pragma once

#include "client2/delivery/rtpclient/zelClientRTPSessionHost.h"
#include "protocols/handlers/zelMcastRTPHandler.h"
#include "protocols/handlers/zelRTPHandler.h"

#include <memory>

// The client's datagram handlers: each forwards what it receives to the worker that holds its
// session, under the session's handle. The worker is shared so that a handler the networking
// service has not yet deleted can still post after the session went (the worker then drops it).
class zelClientRTPHandler : public zelRTPHandler {
public:
    zelClientRTPHandler(std::shared_ptr<zelClientRTPPacketPoster> worker, zelUInt32 handle,
                        std::unique_ptr<zel::common::utils::datagramSocket> socket,
                        const zel::common::utils::inetAddress& destination)
        : zelRTPHandler(std::move(socket), destination, side::client), m_worker(std::move(worker)),
          m_handle(handle) {}

    void packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                        const zel::common::utils::inetAddress& sender) override {
        m_worker->postPacket(m_handle, std::move(packet), isRtp, sender);
    }

private:
    std::shared_ptr<zelClientRTPPacketPoster> m_worker;
    zelUInt32 m_handle;
};

class zelClientMcastRTPHandler : public zelMcastRTPHandler {
public:
    zelClientMcastRTPHandler(std::shared_ptr<zelClientRTPPacketPoster> worker, zelUInt32 handle,
                             const zel::common::utils::inetAddress& group)
        : zelMcastRTPHandler(group), m_worker(std::move(worker)), m_handle(handle) {}

    void packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                        const zel::common::utils::inetAddress& sender) override {
        m_worker->postPacket(m_handle, std::move(packet), isRtp, sender);
    }

private:
    std::shared_ptr<zelClientRTPPacketPoster> m_worker;
    zelUInt32 m_handle;
};
