#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockHandler.h"

#include <deque>
#include <memory>
#include <vector>

// The handler of one unicast UDP socket that RTP or RTCP datagrams enter and
// leave by, run on a socket thread of the networking service. Datagrams that
// arrive go to the subclass's packetReceived, as RTP when the socket's local
// port is even and RTCP when it is odd; datagrams handed to send() go to the
// destination address in order.
class zelRTPHandler : public zelSockHandler {
public:
    enum class side { server, client };

    // Takes the socket over. The client side asks for a large receive buffer,
    // the server side for a large send buffer and address reuse.
    zelRTPHandler(std::unique_ptr<zel::common::utils::datagramSocket> socket,
                  const zel::common::utils::inetAddress& destination, side which);
    ~zelRTPHandler() override;

    int getHandle() const override;
    zelInt8 handleInput(zelUInt32& received) override;
    zelInt8 handleOutput(zelUInt32& sent) override;
    // A buffer without data asks the handler to close once everything queued
    // before it has gone out (a BYE, say).
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override;

    // One datagram, its sender and whether it came in on the RTP (even) port.
    virtual void packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                                const zel::common::utils::inetAddress& sender) = 0;

    const zel::common::utils::inetAddress& getLocalAddress() const { return m_local; }
    const zel::common::utils::inetAddress& getDestination() const { return m_destination; }
    // From now on nothing is taken in or queued; what is queued still goes out.
    void setClosing() { m_closing = true; }

private:
    std::unique_ptr<zel::common::utils::datagramSocket> m_socket;
    zel::common::utils::inetAddress m_local;
    zel::common::utils::inetAddress m_destination;
    std::deque<zelSockBuffer> m_queue;
    bool m_closing = false;
};
