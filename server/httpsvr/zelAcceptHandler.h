#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "common/utils/zelConnectionRoster.h"
#include "common/utils/zelSockHandler.h"
#include "common/utils/zelSockMgrService.h"
#include "common/utils/zelSocketApi.h"
#include "runtime/zelClock.h"

#include <cerrno>
#include <memory>
#include <new>

// The listening socket of a TCP server on a socket thread of the networking
// service: every connection it accepts becomes a Connection handler,
// constructed as Connection(socket, peer, local address, service) and
// registered with the same service, read events on.
//
// A failed accept that concerns one connection (the peer gave up, a signal,
// no connection after all, a protocol error) or the process's descriptor
// limits does not end the listener: the next connection may well succeed.
//
// With a roster, the connections are held to its cap: at the cap the quietest
// connection gives way to the newcomer, or the newcomer is closed as it comes
// (see zelConnectionRoster); the connections count themselves in the roster.
template <typename Connection> class zelAcceptHandler : public zelSockHandler {
public:
    // Connections waiting to be accepted; the system caps it at its own limit.
    static constexpr int backlog = 128;

    zelAcceptHandler(zelSockMgrService& service, const zel::common::utils::inetAddress& address,
                     zelConnectionRoster* roster = nullptr)
        : zelSockHandler(typeStream), m_service(service), m_address(address), m_roster(roster) {}

    // Binds and listens: 0, or -1 (errno set) when the address cannot be bound.
    int open() {
        if (m_socket.create() != 0)
            return -1;
        zel::sys::setReuseAddress(m_socket.getHandle(), true);
        if (m_socket.bind(m_address) != 0 || m_socket.listen(backlog) != 0)
            return -1;
        // poll can report a connection that is gone before accept takes it;
        // a blocking accept would then hold the whole socket thread.
        setNonBlocking(true);
        if (m_socket.getLocalAddress(m_address) != 0)
            return -1;
        return 0;
    }

    int getHandle() const override { return m_socket.getHandle(); }
    const zel::common::utils::inetAddress& getListenAddress() const { return m_address; }

    zelInt8 handleInput(zelUInt32& /*received*/) override {
        auto accepted = std::make_unique<zel::common::utils::streamSocket>();
        zel::common::utils::inetAddress peer;
        if (m_socket.accept(*accepted, &peer) != 0)
            return keepsListening(errno) ? 1 : -1;
        if (m_roster && !m_roster->makeRoom(m_service))
            return 1; // refused at the cap: the accepted socket closes as it goes
        std::unique_ptr<Connection> connection(
            new (std::nothrow) Connection(std::move(accepted), peer, m_address, m_service));
        if (!connection)
            return 1;
        const zelHandlerAddress address = m_service.registerHandler(std::move(connection), false);
        if (!address.isValid())
            return 1;
        // Known at once as a connection that may give way at the cap, before it says anything.
        if (m_roster) {
            zelInt64 now = 0;
            clockNowMs(now);
            m_roster->opened(address, now);
        }
        m_service.setHandlerEvents(address, true);
        return 1;
    }

    zelInt8 handleOutput(zelUInt32& sent) override {
        sent = 0;
        return 0;
    }

    static bool keepsListening(int error) {
        return error == ECONNABORTED || error == EINTR || error == EAGAIN ||
               error == EWOULDBLOCK || error == EPROTO || error == EMFILE || error == ENFILE ||
               error == ENOBUFS || error == ENOMEM;
    }

private:
    zelSockMgrService& m_service;
    zel::common::utils::inetAddress m_address;
    zel::common::utils::streamSocket m_socket;
    zelConnectionRoster* const m_roster;
};
