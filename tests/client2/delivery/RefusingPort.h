#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port bound but not listening: a connection to it is refused, and no other test's
// server takes the port while this holds it. Port 0 when no port could be bound.
class refusingPort {
public:
    refusingPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~refusingPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    refusingPort(const refusingPort&) = delete;
    refusingPort& operator=(const refusingPort&) = delete;

    unsigned short port = 0;

private:
    int m_fd = -1;
};
