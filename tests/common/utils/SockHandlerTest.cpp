/*
 * Checks the socket options that a handler sets and reads back, a send to a closed peer, and the
 * process-wide send limit. A small subclass lends the handler the descriptor of a socket that the
 * test owns, so the test can close the socket under it and see the setters fail.
 */
#include "common/utils/sockets.h"
#include "common/utils/zelSockHandler.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

using namespace zel::common::utils;

namespace {

class socketHandler : public zelSockHandler {
public:
    explicit socketHandler(socket& s, int type) : zelSockHandler(type), m_socket(s) {}
    int getHandle() const override { return m_socket.getHandle(); }
    zelInt8 handleInput(zelUInt32& /*received*/) override { return 0; }
    zelInt8 handleOutput(zelUInt32& /*sent*/) override { return 0; }

private:
    // Borrowed, so the socket must outlive the handler. The handle is fetched anew on each call,
    // which is how a close() reaches the handler at once.
    socket& m_socket;
};

} // namespace

TEST(SockHandler, SetsAndReadsBackSocketOptions) {
    datagramSocket udp;
    ASSERT_EQ(udp.bind(inetAddress(0, "127.0.0.1")), 0);
    socketHandler handler(udp, zelSockHandler::typeStream); // corrected by the read below
    EXPECT_EQ(handler.getEventMask(), 0);
    EXPECT_FALSE(handler.getAddress().isValid());

    EXPECT_TRUE(handler.setNonBlocking(true));
    EXPECT_TRUE(handler.isNonBlocking());
    EXPECT_NE(fcntl(udp.getHandle(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(handler.setReuseAddress(true));
    EXPECT_TRUE(handler.setLinger(true));
    EXPECT_TRUE(handler.setSendBufferSize(65536));
    // Before readSocketOptions() the getter gives exactly the size asked for; afterwards it gives
    // the system's figure, hence the looser checks below.
    EXPECT_EQ(handler.getSendBufferSize(), 65536);
    EXPECT_TRUE(handler.setReceiveBufferSize(131072));

    handler.readSocketOptions();
    EXPECT_EQ(handler.getSocketType(), zelSockHandler::typeDatagram);
    // An IPv4 packet holds 65535 bytes, less 20 for the IP header and 8 for the UDP header: 65507.
    EXPECT_EQ(handler.getMaxDatagramSize(), 65507);
    EXPECT_TRUE(handler.getLinger());
    EXPECT_GE(handler.getSendBufferSize(), 65536); // the system may grant more
    EXPECT_GE(handler.getReceiveBufferSize(), 131072);

    // A non-blocking read with nothing there fails with EAGAIN.
    char byte;
    EXPECT_EQ(udp.receiveFrom(&byte, 1, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Without a socket every setting fails and nothing is recorded.
    udp.close();
    EXPECT_FALSE(handler.setNonBlocking(false));
    EXPECT_TRUE(handler.isNonBlocking());
    EXPECT_FALSE(handler.setSendBufferSize(1000));
}

TEST(SockHandler, SendSocketToAClosedPeerFailsWithoutASignal) {
    streamSocket listener;
    ASSERT_EQ(listener.bind(inetAddress(0, "127.0.0.1")), 0);
    ASSERT_EQ(listener.listen(1), 0);
    inetAddress address;
    listener.getLocalAddress(address);
    streamSocket client;
    ASSERT_EQ(client.connect(address), 0);
    {
        streamSocket server;
        ASSERT_EQ(listener.accept(server, nullptr), 0);
    } // closed
    long result = 0;
    // The system may take some sends before the peer's reset arrives, so the loop goes on until
    // one fails, with a bound of 100.
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = sendSocket(client.getHandle(), "data", 4, 0);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(SockHandler, SendLimitIsOneMebibyteUntilRaisedForTheWholeProcess) {
    EXPECT_EQ(zelSockHandler::getSendLimit(), 1048576u);
    zelSockHandler::setSendLimit(10485760); // what the in-process media server sets
    EXPECT_EQ(zelSockHandler::getSendLimit(), 10485760u);
    // The limit outlives this test, so the starting value is put back for others in the same
    // process.
    zelSockHandler::setSendLimit(1048576);
}
