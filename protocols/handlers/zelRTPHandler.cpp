/*
 * Moves datagrams between one UDP socket and its subclass. handleInput reads one datagram per call
 * and passes it to packetReceived; send puts buffers in m_queue, which handleOutput drains to the
 * destination, one buffer to a datagram. The two share m_queuedBytes: send adds to it and refuses
 * what would pass the limit, and handleOutput takes each finished buffer off. Once m_closing is
 * set, input and new buffers are refused, and handleOutput returns -1 when the queue is empty.
 */
#include "protocols/handlers/zelRTPHandler.h"

#include "protocols/handlers/zelDatagramInput.h"

#include <cerrno>
#include <cstdlib>

using zel::common::utils::datagramSocket;
using zel::common::utils::inetAddress;

namespace {
constexpr int socketBufferBytes = 65535;
} // namespace

zelRTPHandler::zelRTPHandler(std::unique_ptr<datagramSocket> socket, const inetAddress& destination,
                             side which)
    : zelSockHandler(typeDatagram), m_socket(std::move(socket)), m_destination(destination) {
    if (m_socket && m_socket->isOpen()) {
        m_socket->getLocalAddress(m_local);
        setNonBlocking(true);
        if (which == side::client) {
            setReceiveBufferSize(socketBufferBytes);
        } else {
            setSendBufferSize(socketBufferBytes);
            setReuseAddress(true);
        }
        readSocketOptions();
    }
}

zelRTPHandler::~zelRTPHandler() {
    for (zelSockBuffer& buffer : m_queue)
        std::free(buffer.data);
}

int zelRTPHandler::getHandle() const {
    return m_socket ? m_socket->getHandle() : zel::common::utils::socket::invalidHandle;
}

zelInt8 zelRTPHandler::handleInput(zelUInt32& received) {
    if (m_closing || !m_socket)
        return 0;
    std::vector<zelUInt8> packet;
    inetAddress sender;
    if (receiveDatagram(*m_socket, packet, sender) < 0)
        return -1;
    if (packet.empty())
        return 1;
    received = static_cast<zelUInt32>(packet.size());
    m_bytesReceived += packet.size();
    const bool isRtp = m_local.getPort() % 2 == 0;
    packetReceived(std::move(packet), isRtp, sender);
    return 1;
}

zelInt8 zelRTPHandler::handleOutput(zelUInt32& sent) {
    const int largest = getMaxDatagramSize();
    while (!m_queue.empty()) {
        zelSockBuffer& front = m_queue.front();
        // A limit of 0 or less means no limit here. With a limit of 1400, a buffer of 1500 bytes
        // skips the send and is dropped below, so it cannot hold up those behind it.
        if (largest <= 0 || front.length <= static_cast<zelUInt32>(largest)) {
            const long n =
                m_socket ? m_socket->sendTo(front.data, front.length, m_destination) : -1;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return 1; // again at the next writable event
                // A datagram the system calls too long would fail for ever: it goes.
                if (errno != EMSGSIZE)
                    return -1;
            } else {
                sent += static_cast<zelUInt32>(n);
                m_bytesSent += static_cast<zelUInt64>(n);
            }
        }
        m_queuedBytes -= front.length;
        std::free(front.data);
        m_queue.pop_front();
    }
    return m_closing ? -1 : 0;
}

bool zelRTPHandler::send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) {
    // On false the caller still owns the array and its data; on true both have passed to the
    // handler. The total must be the sum of the lengths, since handleOutput subtracts them one by
    // one.
    if (m_closing || m_queuedBytes + total > getSendLimit())
        return false;
    bool closeAfter = false;
    for (zelUInt32 i = 0; i < count; ++i) {
        if (!buffers[i].data && buffers[i].length == 0)
            closeAfter = true;
        else
            m_queue.push_back(buffers[i]);
    }
    delete[] buffers;
    m_queuedBytes += total;
    if (closeAfter)
        m_closing = true;
    return true;
}
