/*
 * Keeps a record of a socket's options beside the socket itself. Each setter passes the change to
 * the system layer on the handle from getHandle() and stores the value only when that call returns
 * 0, so a refused setting leaves the earlier record standing. readSocketOptions fills the same
 * fields from the system instead.
 */
#include "common/utils/zelSockHandler.h"

#include "common/utils/zelSocketApi.h"

#include <cstdlib>

std::atomic<zelUInt32> zelSockHandler::s_sendLimit{1048576};

void freeSockBuffers(zelSockBuffer* buffers, zelUInt32 count) {
    // Without an array the count is ignored, so a null with a count above 0 reads nothing.
    if (!buffers)
        return;
    for (zelUInt32 i = 0; i < count; ++i)
        std::free(buffers[i].data);
    delete[] buffers;
}

zelSockHandler::zelSockHandler(int socketType) : m_socketType(socketType) {}

zelSockHandler::~zelSockHandler() = default;

// Returning false leaves the buffers and their array with the caller, who still has to free them.
bool zelSockHandler::send(zelSockBuffer* /*buffers*/, zelUInt32 /*count*/, zelUInt32 /*total*/) {
    return false;
}

void zelSockHandler::setEventMask(zelUInt8 mask) {
    m_eventMask = mask;
}

void zelSockHandler::readSocketOptions() {
    const int handle = getHandle();
    bool linger = false;
    if (zel::sys::getLinger(handle, linger) == 0)
        m_linger = linger;
    // Shared by the three reads below, and copied only after a read that returned 0, so a failed
    // one cannot pass on the previous option's number.
    int value = 0;
    if (zel::sys::getSocketType(handle, value) == 0)
        m_socketType = value;
    if (zel::sys::getBufferSize(handle, true, value) == 0)
        m_sendBufferSize = value;
    if (zel::sys::getBufferSize(handle, false, value) == 0)
        m_receiveBufferSize = value;
    if (m_socketType == typeDatagram)
        m_maxDatagramSize = zel::sys::maxDatagramSize();
}

bool zelSockHandler::setLinger(bool on) {
    if (zel::sys::setLinger(getHandle(), on, 0) != 0)
        return false;
    m_linger = on;
    return true;
}

bool zelSockHandler::setReuseAddress(bool on) {
    if (zel::sys::setReuseAddress(getHandle(), on) != 0)
        return false;
    m_reuseAddress = on;
    return true;
}

bool zelSockHandler::setNonBlocking(bool on) {
    if (zel::sys::setNonBlocking(getHandle(), on) != 0)
        return false;
    m_nonBlocking = on;
    return true;
}

bool zelSockHandler::setSendBufferSize(int bytes) {
    if (zel::sys::setBufferSize(getHandle(), true, bytes) == 0)
        m_sendBufferSize = bytes;
    return m_sendBufferSize == bytes;
}

bool zelSockHandler::setReceiveBufferSize(int bytes) {
    if (zel::sys::setBufferSize(getHandle(), false, bytes) == 0)
        m_receiveBufferSize = bytes;
    return m_receiveBufferSize == bytes;
}

long sendSocket(int socket, const void* data, zelUInt32 length, int flags) {
    return zel::sys::sendData(socket, data, length, flags);
}
