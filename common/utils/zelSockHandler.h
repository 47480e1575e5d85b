#pragma once

#include "runtime/zelTypes.h"

#include <atomic>

class zelSockService;

// One buffer handed to a socket service to send: `data` comes from malloc and
// whoever takes the buffer frees it with free(); arrays of buffers come from
// new[] and are freed with delete[].
struct zelSockBuffer {
    void* data;
    zelUInt32 length;
};

// Frees the buffers and the array (null is fine).
void freeSockBuffers(zelSockBuffer* buffers, zelUInt32 count);

// Where a registered handler lives: its handle in its socket service's table
// and that service's number (from 1). {-1, -1} when registration failed.
struct zelHandlerAddress {
    zelInt32 handle = -1;
    zelInt32 service = -1;

    bool isValid() const { return service != -1; }
};

// A socket served by a socket service. Its operations run only on that
// service's thread; other threads reach it through the networking service.
class zelSockHandler {
public:
    // Event mask bits, also the operation bits of socket requests.
    static constexpr zelUInt8 readEvent = 1;
    static constexpr zelUInt8 writeEvent = 2;
    static constexpr zelUInt8 closeEvent = 4;

    static constexpr int typeStream = 1;
    static constexpr int typeDatagram = 2;

    explicit zelSockHandler(int socketType);
    virtual ~zelSockHandler();
    zelSockHandler(const zelSockHandler&) = delete;
    zelSockHandler& operator=(const zelSockHandler&) = delete;

    virtual int getHandle() const = 0;
    // Called when the socket can be read (or written). Above 0 keeps the
    // interest, 0 drops it, below 0 makes the service close and delete the
    // handler. The bytes moved go to the service's statistics.
    virtual zelInt8 handleInput(zelUInt32& received) = 0;
    virtual zelInt8 handleOutput(zelUInt32& sent) = 0;
    // True when the handler takes the buffers (and the array) over; a handler
    // that queues them counts them in its queued bytes until written.
    virtual bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total);
    virtual void setEventMask(zelUInt8 mask);
    // Asked by the service about once a second on its thread, `nowMs` on the engine clock:
    // true makes the service close and delete the handler (a peer that has outstayed its time).
    virtual bool isExpired(zelInt64 nowMs) {
        static_cast<void>(nowMs);
        return false;
    }

    // Reads linger, type, buffer sizes and, for datagram sockets, the largest
    // datagram; a failed read leaves its field as it was.
    void readSocketOptions();
    // Each true (and recorded) when the system took the setting.
    bool setLinger(bool on);
    bool setReuseAddress(bool on);
    bool setNonBlocking(bool on);
    bool setSendBufferSize(int bytes);
    bool setReceiveBufferSize(int bytes);

    zelUInt8 getEventMask() const { return m_eventMask; }
    zelHandlerAddress getAddress() const { return m_address; }
    zelUInt64 getQueuedBytes() const { return m_queuedBytes; }
    zelUInt64 getBytesReceived() const { return m_bytesReceived; }
    zelUInt64 getBytesSent() const { return m_bytesSent; }
    int getSocketType() const { return m_socketType; }
    bool getLinger() const { return m_linger; }
    bool isNonBlocking() const { return m_nonBlocking; }
    bool isReuseAddress() const { return m_reuseAddress; }
    int getSendBufferSize() const { return m_sendBufferSize; }
    int getReceiveBufferSize() const { return m_receiveBufferSize; }
    int getMaxDatagramSize() const { return m_maxDatagramSize; }
    zelSockService* getOwner() const { return m_owner; }

    // The most a handler should hold queued: `send` implementations compare
    // the bytes already queued plus the new total with it.
    static zelUInt32 getSendLimit() { return s_sendLimit.load(std::memory_order_relaxed); }
    static void setSendLimit(zelUInt32 bytes) {
        s_sendLimit.store(bytes, std::memory_order_relaxed);
    }

protected:
    zelUInt64 m_bytesReceived = 0;
    zelUInt64 m_bytesSent = 0;
    zelUInt64 m_queuedBytes = 0;

private:
    friend class zelSockService;

    zelUInt8 m_eventMask = 0;
    zelHandlerAddress m_address; // set by registration
    bool m_linger = false;
    bool m_nonBlocking = false;
    bool m_reuseAddress = false;
    int m_socketType;
    int m_sendBufferSize = 0;
    int m_receiveBufferSize = 0;
    int m_maxDatagramSize = 0;
    zelSockService* m_owner = nullptr;

    static std::atomic<zelUInt32> s_sendLimit;
};

// One send on a socket handle; the system's result, errno set on failure. A
// peer that has gone makes it fail with EPIPE, never raise a signal.
long sendSocket(int socket, const void* data, zelUInt32 length, int flags);
