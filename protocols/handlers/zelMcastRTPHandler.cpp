/*
 * Receives the datagrams of a multicast group and passes each non-empty one to packetReceived,
 * while refusing to send. setEventMask drives the socket's life: turning reading on joins the
 * group and configures the socket, turning it off leaves and closes. m_joined records that this
 * set-up was done and m_membership that the group was really joined, so a leave is made only for a
 * join that took.
 */
#include "protocols/handlers/zelMcastRTPHandler.h"

#include "protocols/handlers/zelDatagramInput.h"

#include <cerrno>

using zel::common::utils::inetAddress;
using zel::common::utils::multicastDatagramSocket;

namespace {
constexpr int socketBufferBytes = 65535;
} // namespace

zelMcastRTPHandler::zelMcastRTPHandler(const inetAddress& group, std::string interfaceText)
    : zelSockHandler(typeDatagram), m_group(group), m_interface(std::move(interfaceText)),
      m_socket(std::make_unique<multicastDatagramSocket>()) {}

zelMcastRTPHandler::~zelMcastRTPHandler() {
    if (m_membership)
        m_socket->leave(m_group, interfaceOrNull());
    m_socket->close();
}

int zelMcastRTPHandler::getHandle() const {
    return m_socket->getHandle();
}

zelInt8 zelMcastRTPHandler::handleInput(zelUInt32& received) {
    if (!m_socket->isOpen())
        return 0;
    std::vector<zelUInt8> packet;
    inetAddress sender;
    if (receiveDatagram(*m_socket, packet, sender) < 0)
        return -1;
    // An empty packet stands for nothing waiting as well as for a zero-length datagram, and
    // neither is a reason to close.
    if (packet.empty())
        return 1;
    received = static_cast<zelUInt32>(packet.size());
    m_bytesReceived += packet.size();
    packetReceived(std::move(packet), m_group.getPort() % 2 == 0, sender);
    return 1;
}

zelInt8 zelMcastRTPHandler::handleOutput(zelUInt32& sent) {
    sent = 0;
    return 0;
}

bool zelMcastRTPHandler::send(zelSockBuffer* /*buffers*/, zelUInt32 /*count*/,
                              zelUInt32 /*total*/) {
    return false;
}

void zelMcastRTPHandler::setEventMask(zelUInt8 mask) {
    const bool reading = (mask & readEvent) != 0;
    if (!m_joined && reading) {
        m_membership = m_socket->join(m_group, interfaceOrNull()) >= 0;
        // Whether or not the membership took, the socket is set up so that it can be served.
        setNonBlocking(true);
        setReceiveBufferSize(socketBufferBytes);
        readSocketOptions();
        m_joined = true;
    } else if (m_joined && !reading) {
        if (m_membership)
            m_socket->leave(m_group, interfaceOrNull());
        m_membership = false;
        m_socket->close();
        m_joined = false;
    }
    // The base gets the mask last, once the socket has been opened or closed to match it.
    zelSockHandler::setEventMask(mask);
}
