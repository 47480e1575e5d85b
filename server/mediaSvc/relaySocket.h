#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <string>

namespace zel::mediaSvc {

// A thin blocking IPv4 socket addressed by texts of a dotted address, a colon
// and a decimal port ("10.0.0.7:1234"); host names are never looked up. The
// thread that owns it blocks in it; another thread wakes a blocked receive
// with wake(), which shuts both directions down (a close alone does not wake
// a receive on POSIX). The descriptor itself is closed by its owner only, so
// that no thread uses a number the system may already have given out again.
class relaySocket {
public:
    relaySocket() = default;
    virtual ~relaySocket();
    relaySocket(const relaySocket&) = delete;
    relaySocket& operator=(const relaySocket&) = delete;

    // Adopts an open handle; 0.
    int setHandle(int handle);
    // Parses the addresses, makes the socket and binds it to the local one
    // (an empty text: any address, a port the system picks); 0, or 1.
    virtual int open(const std::string& local, const std::string& remote, bool connect);
    // The bytes sent, or the system's failure (-1, the last error kept).
    virtual long send(const void* data, std::size_t length) = 0;
    // The system's result; `size` becomes the bytes received, 0 on failure.
    virtual long receive(void* buffer, std::size_t& size) = 0;
    // 0 with a new connection, 1 when none came within ms, 2 on failure.
    virtual int accept(std::unique_ptr<relaySocket>& accepted, int ms);
    virtual int socketType() const = 0;
    // Shuts both directions down and closes; the owner's.
    int close();
    // Shuts both directions down: a receive blocked in another thread returns.
    void wake();

    int getHandle() const { return m_handle.load(); }
    zelUInt32 getLastError() const { return m_lastError; }
    // 0 without an error (text unchanged), else the code, with its system text.
    zelUInt32 getErrorText(std::string& text) const;
    // The port bound, in host order (0 when none).
    zelUInt16 getLocalPort() const;

    // "a.b.c.d:port" into an address; false for any other text.
    static bool parseAddress(const std::string& text, sockaddr_in& address);

protected:
    std::atomic<int> m_handle{-1}; // another thread may close it
    sockaddr_in m_local{};
    sockaddr_in m_remote{};
    std::atomic<zelUInt32> m_lastError{0};
};

// The stream form: connects when asked to, sends and receives on the connection.
class tcpSocket : public relaySocket {
public:
    // Starts listening now (accept also does), so that connections made
    // before the first accept are not refused; 0, or 2.
    int listen();
    int open(const std::string& local, const std::string& remote, bool connect) override;
    long send(const void* data, std::size_t length) override;
    long receive(void* buffer, std::size_t& size) override;
    int accept(std::unique_ptr<relaySocket>& accepted, int ms) override;
    int socketType() const override;
    // True once a receive would not block (bytes, the end, or a failure), waiting up to ms.
    bool waitReadable(int ms);
};

} // namespace zel::mediaSvc
