/*
 * Runs the RTP handler inside a networking service against a plain peer socket on loopback, once
 * on an even local port and once on an odd one. Inbound datagrams reach the recording subclass on
 * the service's thread and go into a log guarded by a shared mutex; outbound buffers are queued
 * through the service and read back at the peer. Each round clears the log and closes its handler
 * before the next begins.
 */
#include "protocols/handlers/zelRTPHandler.h"
#include "common/utils/zelSockMgrService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace zel::common::utils;

namespace {

struct received {
    std::vector<zelUInt8> packet;
    bool isRtp;
    inetAddress sender;
};

class recordingHandler : public zelRTPHandler {
public:
    recordingHandler(std::unique_ptr<datagramSocket> socket, const inetAddress& destination,
                     std::mutex& lock, std::vector<received>& log)
        : zelRTPHandler(std::move(socket), destination, side::server), m_lock(lock), m_log(log) {}
    void packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                        const inetAddress& sender) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.push_back({std::move(packet), isRtp, sender});
    }

private:
    // Both belong to the test and must outlive the handler.
    std::mutex& m_lock;
    std::vector<received>& m_log;
};

// A bound loopback socket on a free port of the parity asked for.
std::unique_ptr<datagramSocket> boundSocket(bool even, inetAddress& bound) {
    // Of the 1000 ports, 500 have the wanted parity; asked for an even one, 31001 is skipped. A
    // port in use makes bind fail, and the next try starts with a new socket. Null means that none
    // was free.
    for (zelUInt16 port = 31000; port < 32000; ++port) {
        if ((port % 2 == 0) != even)
            continue;
        auto socket = std::make_unique<datagramSocket>();
        if (socket->bind(inetAddress(port, "127.0.0.1")) == 0) {
            socket->getLocalAddress(bound);
            return socket;
        }
    }
    return nullptr;
}

template <typename Predicate> bool waitFor(Predicate done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(RTPHandler, TellsRtpFromRtcpByTheLocalPortSkipsEmptyDatagramsAndSendsToItsDestination) {
    zelSockMgrService networking(1, 0);
    ASSERT_EQ(networking.start(nullptr), 0);
    std::mutex lock;
    std::vector<received> log;

    datagramSocket peer;
    ASSERT_EQ(peer.bind(inetAddress(0, "127.0.0.1")), 0);
    inetAddress peerAddress;
    peer.getLocalAddress(peerAddress);

    for (bool even : {true, false}) {
        inetAddress local;
        auto socket = boundSocket(even, local);
        ASSERT_TRUE(socket);
        auto* handler = new recordingHandler(std::move(socket), peerAddress, lock, log);
        const zelHandlerAddress address = networking.registerHandler(handler, false);
        ASSERT_TRUE(address.isValid());
        networking.setHandlerEvents(address, true);

        // An empty datagram first: anyone can send one, and it must not close the socket.
        ASSERT_EQ(peer.sendTo("", 0, local), 0);
        // The terminating zero is sent too, so sizeof gives 9 bytes, not 8.
        const char text[] = "datagram";
        ASSERT_EQ(peer.sendTo(text, sizeof text, local), static_cast<long>(sizeof text));
        // The lock is taken anew for each poll and dropped between them, or the handler could
        // never add its entry.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return !log.empty();
        }));
        {
            std::lock_guard<std::mutex> guard(lock);
            // The empty datagram was sent first, so a 9-byte entry at the front shows that it was
            // skipped and the socket stayed open.
            EXPECT_EQ(log[0].isRtp, even);
            EXPECT_EQ(log[0].packet.size(), sizeof text);
            EXPECT_EQ(log[0].sender, peerAddress);
            log.clear();
        }

        // Out through the networking service to the destination.
        auto* buffers = new zelSockBuffer[2];
        for (int i = 0; i < 2; ++i) {
            buffers[i].data = std::malloc(4);
            // Three letters and their zero make 4 bytes, which lets the received data be compared
            // as a string.
            std::memcpy(buffers[i].data, i == 0 ? "one" : "two", 4);
            buffers[i].length = 4;
        }
        // After this succeeds the test neither uses nor frees the buffers.
        ASSERT_EQ(networking.sendBuffers(address, buffers, 2), 0);
        char in[16];
        inetAddress from;
        // Each buffer leaves as a datagram of its own: two reads of 4 bytes, in queue order, not
        // one of 8.
        ASSERT_EQ(peer.receiveFrom(in, sizeof in, &from), 4);
        EXPECT_STREQ(in, "one");
        ASSERT_EQ(peer.receiveFrom(in, sizeof in, &from), 4);
        EXPECT_STREQ(in, "two");
        // Replies carry the bound port, so sending and receiving share one socket.
        EXPECT_EQ(from, local);
        networking.closeHandler(address);
    }
    networking.shutdown();
}

} // namespace
