#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "runtime/zelTypes.h"

#include <cerrno>
#include <cstring>
#include <vector>

// One datagram read from a non-blocking socket into a vector of its own size. The read goes
// through a buffer of the largest datagram kept by the socket thread, so a packet costs one
// allocation of its size, not a cleared 64 KiB one. Returns 1 with the packet (left empty when
// nothing was waiting or the datagram was empty: anyone can send one, and it carries nothing)
// or -1 when the socket failed.
inline zelInt8 receiveDatagram(zel::common::utils::datagramSocket& socket,
                               std::vector<zelUInt8>& packet,
                               zel::common::utils::inetAddress& sender) {
    constexpr std::size_t largestDatagram = 65536;
    thread_local std::vector<zelUInt8> scratch(largestDatagram);
    packet.clear();
    const long n = socket.receiveFrom(scratch.data(), scratch.size(), &sender);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
    packet.assign(scratch.data(), scratch.data() + n);
    return 1;
}
