/*
 * Exercises the stream, datagram and multicast sockets against the real system over loopback, then
 * the host lookup that feeds them addresses. Sockets are bound to port 0 and the port chosen by
 * the system is read back with getLocalAddress(), so tests need no fixed port numbers. Where data
 * is expected, a wait with a time limit comes before the read, so a lost packet ends in a failure
 * or a skip instead of a hang. Tests that depend on IPv6 or on multicast over loopback skip
 * themselves where the machine lacks it.
 */
#include "common/utils/sockets.h"
#include "common/utils/zelSocketApi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

using namespace zel::common::utils;

namespace {

const inetAddress loopbackAny(0, "127.0.0.1");

// One entry is polled, so a result of 1 means that it is ready, and a timeout or an error gives
// false. The end of a stream counts as readable too, so a receive() after this may return 0.
bool waitReadable(const socket& s, int timeoutMs = 2000) {
    zel::sys::pollEntry entry{s.getHandle(), zel::sys::pollRead, 0};
    return zel::sys::pollSockets(&entry, 1, timeoutMs) == 1;
}

bool isCloseOnExec(const socket& s) {
    const int flags = fcntl(s.getHandle(), F_GETFD);
    // The sign is tested first because a failed fcntl() returns -1, in which the FD_CLOEXEC bit is
    // set as well.
    return flags >= 0 && (flags & FD_CLOEXEC);
}

// One accepted loopback connection with both ends in the same thread. The listener stays open, so
// a test can accept further connections from it.
struct connectedPair {
    streamSocket listener;
    streamSocket client;
    streamSocket server;
    inetAddress peer;

    // A failed ASSERT only returns from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with sockets that are not connected.
    void open() {
        ASSERT_EQ(listener.bind(loopbackAny), 0);
        ASSERT_EQ(listener.listen(4), 0);
        inetAddress bound;
        ASSERT_EQ(listener.getLocalAddress(bound), 0);
        ASSERT_NE(bound.getPort(), 0);
        // This completes before accept() is called, because the system finishes the handshake for
        // a listening socket and queues the connection. That is why one thread is enough.
        ASSERT_EQ(client.connect(bound), 0);
        ASSERT_EQ(listener.accept(server, &peer), 0);
    }
};

} // namespace

TEST(StreamSocket, ConnectsAcceptsAndCarriesBytesBothWays) {
    connectedPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    inetAddress clientLocal;
    ASSERT_EQ(pair.client.getLocalAddress(clientLocal), 0);
    EXPECT_EQ(pair.peer, clientLocal);
    EXPECT_EQ(pair.peer.getIpText(), "127.0.0.1");
    EXPECT_TRUE(isCloseOnExec(pair.listener));
    EXPECT_TRUE(isCloseOnExec(pair.client));
    EXPECT_TRUE(isCloseOnExec(pair.server));

    const std::string request = "DESCRIBE rtsp://localhost/a RTSP/1.0\r\n\r\n";
    ASSERT_EQ(pair.client.send(request.data(), request.size()), static_cast<long>(request.size()));
    std::string received;
    char buffer[256];
    // TCP keeps no message boundaries, so the request may arrive in several pieces and is gathered
    // until its full length is there.
    while (received.size() < request.size() && waitReadable(pair.server)) {
        const long n = pair.server.receive(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, request);

    ASSERT_EQ(pair.server.send("ok", 2), 2);
    ASSERT_TRUE(waitReadable(pair.client));
    ASSERT_EQ(pair.client.receive(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::memcmp(buffer, "ok", 2), 0);

    // The peer's close reads as the end of the stream.
    EXPECT_EQ(pair.server.close(), 0);
    EXPECT_EQ(pair.server.getHandle(), socket::invalidHandle);
    ASSERT_TRUE(waitReadable(pair.client));
    EXPECT_EQ(pair.client.receive(buffer, sizeof buffer), 0);
}

TEST(StreamSocket, SendingToAClosedPeerFailsWithoutASignal) {
    connectedPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    pair.server.close();
    // The first send may still be taken; the reset makes a later one fail.
    long result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = pair.client.send("x", 1);
    // By default SIGPIPE ends the process, so merely reaching this line shows that the send raised
    // no signal that killed the test.
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(StreamSocket, ConnectToAPortWithoutListenerIsRefused) {
    inetAddress unused;
    {
        streamSocket probe;
        ASSERT_EQ(probe.bind(loopbackAny), 0);
        ASSERT_EQ(probe.getLocalAddress(unused), 0);
    } // closed without listening: nobody accepts on that port
    streamSocket client;
    EXPECT_EQ(client.connect(unused), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(StreamSocket, AcceptReplacesWhatTheTargetHeld) {
    connectedPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    inetAddress bound;
    pair.listener.getLocalAddress(bound);
    streamSocket second;
    // This connection waits in the listener's queue, so the accept() below has one to take while
    // pair.server still holds the first.
    ASSERT_EQ(second.connect(bound), 0);
    const int previous = pair.server.getHandle();
    ASSERT_EQ(pair.listener.accept(pair.server, nullptr), 0);
    // The old connection was closed: its peer reads the end of the stream.
    char byte;
    ASSERT_TRUE(waitReadable(pair.client));
    EXPECT_EQ(pair.client.receive(&byte, 1), 0);
    (void)previous;
}

TEST(Socket, ClosesItsDescriptorOnceWhetherClosedOrDeleted) {
    // Asking for the flags changes nothing, and fails for a number that no open descriptor has.
    const auto isOpenDescriptor = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    struct Case {
        const char* kind;
        // Each kind is handed out as a pointer to the base, so deleting it also shows that
        // destruction through socket reaches the descriptor.
        std::unique_ptr<socket> (*make)();
    };
    const Case cases[] = {
        {"stream", [] { return std::unique_ptr<socket>(new streamSocket); }},
        {"datagram", [] { return std::unique_ptr<socket>(new datagramSocket); }},
        {"multicast", [] { return std::unique_ptr<socket>(new multicastDatagramSocket); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Deleting an open socket closes its descriptor.
        int fd = -1;
        {
            const auto s = c.make();
            ASSERT_EQ(s->bind(loopbackAny), 0);
            fd = s->getHandle();
            ASSERT_TRUE(isOpenDescriptor(fd));
        }
        EXPECT_FALSE(isOpenDescriptor(fd));

        // Closed first, then deleted: the descriptor number that another open
        // took in between stays open.
        auto s = c.make();
        ASSERT_EQ(s->bind(loopbackAny), 0);
        fd = s->getHandle();
        EXPECT_EQ(s->close(), 0);
        EXPECT_EQ(s->getHandle(), socket::invalidHandle);
        EXPECT_EQ(s->close(), 0); // a second close does nothing
        // open() takes the lowest free number, which is the one that the socket has just given up.
        // If the deletion below closed that number a second time, it would close this file
        // instead.
        const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(reused, fd) << "the lowest free descriptor was expected";
        s.reset();
        EXPECT_TRUE(isOpenDescriptor(reused));
        ::close(reused);
    }

    // The connection an accept hands over is closed once too: by its new owner.
    connectedPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.open());
    const int accepted = pair.server.getHandle();
    pair.server.close();
    // The same trick as above, now with the number that the accepted connection had.
    const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, accepted);
    streamSocket second;
    inetAddress bound;
    pair.listener.getLocalAddress(bound);
    ASSERT_EQ(second.connect(bound), 0);
    // pair.server is already closed, so accept() has nothing to release. Closing the remembered
    // number here would hit the file opened above.
    ASSERT_EQ(pair.listener.accept(pair.server, nullptr), 0);
    EXPECT_TRUE(isOpenDescriptor(reused));
    ::close(reused);
}

TEST(DatagramSocket, SendsAndReceivesOnLoopback) {
    datagramSocket receiver;
    datagramSocket sender;
    ASSERT_EQ(receiver.bind(loopbackAny), 0);
    // Binding the sender as well makes its address known before it sends, so it can be compared
    // with the one that the receiver reports.
    ASSERT_EQ(sender.bind(loopbackAny), 0);
    inetAddress to;
    inetAddress from;
    ASSERT_EQ(receiver.getLocalAddress(to), 0);
    ASSERT_EQ(sender.getLocalAddress(from), 0);
    EXPECT_TRUE(isCloseOnExec(receiver));

    const unsigned char packet[] = {0x80, 0x60, 0x00, 0x01};
    ASSERT_EQ(sender.sendTo(packet, sizeof packet, to), static_cast<long>(sizeof packet));
    ASSERT_TRUE(waitReadable(receiver));
    unsigned char buffer[64];
    inetAddress sentBy;
    ASSERT_EQ(receiver.receiveFrom(buffer, sizeof buffer, &sentBy),
              static_cast<long>(sizeof packet));
    EXPECT_EQ(std::memcmp(buffer, packet, sizeof packet), 0);
    EXPECT_EQ(sentBy, from);
    EXPECT_EQ(zel::sys::maxDatagramSize(), 65507);
}

TEST(DatagramSocket, BindingATakenPortFailsWithAddressInUse) {
    datagramSocket first;
    ASSERT_EQ(first.bind(loopbackAny), 0);
    inetAddress taken;
    first.getLocalAddress(taken);
    datagramSocket second;
    // Plain datagram sockets do not share a port, unlike the two multicast members further down.
    EXPECT_EQ(second.bind(taken), -1);
    EXPECT_EQ(errno, EADDRINUSE);
}

TEST(Socket, RefusesToBindOrReachAHostThatNamedNoAddress) {
    // Three ways of naming no address: a name that does not resolve, an octet above 255, and empty
    // text.
    for (const char* host : {"no-such-host.invalid", "10.0.0.256", ""}) {
        SCOPED_TRACE(host);
        const inetAddress misspelt(0, host);
        ASSERT_FALSE(misspelt.isValid());

        streamSocket stream;
        EXPECT_EQ(stream.bind(misspelt), -1);
        EXPECT_EQ(errno, EADDRNOTAVAIL);
        EXPECT_FALSE(stream.isOpen()); // refused before any socket was made
        datagramSocket datagram;
        EXPECT_EQ(datagram.bind(misspelt), -1);
        multicastDatagramSocket multicast;
        EXPECT_EQ(multicast.bind(misspelt), -1);
        EXPECT_FALSE(multicast.isBound());

        // The system layer refuses it too, where the system would take it as
        // every address or as a disconnect.
        const int handle = zel::sys::openSocket(zel::sys::socketDatagram);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(zel::sys::bindSocket(handle, misspelt), -1);
        // The error differs from the EADDRNOTAVAIL of the socket classes, so the two checks show
        // which layer refused.
        EXPECT_EQ(errno, EAFNOSUPPORT);
        EXPECT_EQ(zel::sys::connectSocket(handle, misspelt), -1);
        EXPECT_EQ(zel::sys::sendDatagram(handle, "x", 1, misspelt), -1);
        EXPECT_EQ(errno, EAFNOSUPPORT);
        // A raw handle has no object that closes it, so each pass has to do so itself.
        zel::sys::closeSocket(handle);

        // Nor does a misspelt interface become the default one.
        EXPECT_EQ(datagram.setMulticastInterface(host), -1);
        EXPECT_EQ(errno, EADDRNOTAVAIL);
        EXPECT_EQ(multicast.join(inetAddress(0, "239.255.42.97"), host), -1);
        EXPECT_EQ(errno, EADDRNOTAVAIL);
    }
    datagramSocket datagram;
    EXPECT_EQ(datagram.setMulticastInterface("127.0.0.1"), 0);
    // Null is a request for the default, whereas the empty string in the loop above is an error.
    EXPECT_EQ(datagram.setMulticastInterface(nullptr), 0); // the default interface
}

TEST(MulticastSocket, BindsOnceAndAgainAfterClose) {
    multicastDatagramSocket s;
    ASSERT_EQ(s.bind(inetAddress(0, "127.0.0.1")), 0);
    const int handle = s.getHandle();
    EXPECT_EQ(s.bind(inetAddress(0, "127.0.0.2")), 0); // a second bind does nothing
    EXPECT_EQ(s.getHandle(), handle);
    EXPECT_EQ(s.close(), 0);
    EXPECT_FALSE(s.isBound());
    EXPECT_EQ(s.bind(inetAddress(0, "127.0.0.1")), 0);
    EXPECT_TRUE(s.isBound());
}

TEST(MulticastSocket, TwoMembersOfOneProcessEachReceiveTheGroup) {
    multicastDatagramSocket first;
    multicastDatagramSocket second;
    // A port of our own, found by binding an ordinary socket first.
    inetAddress probe;
    {
        datagramSocket s;
        ASSERT_EQ(s.bind(inetAddress(0)), 0);
        s.getLocalAddress(probe);
    }
    // The members join with no bind() before it, so the group address has to carry the port that
    // they are to receive on.
    const inetAddress group(probe.getPort(), "239.255.42.99");
    if (first.join(group, "127.0.0.1") != 0 || second.join(group, "127.0.0.1") != 0)
        GTEST_SKIP() << "multicast membership on loopback refused: " << std::strerror(errno);

    datagramSocket sender;
    ASSERT_EQ(sender.setMulticastInterface("127.0.0.1"), 0);
    // 0x101 keeps 0x01, a TTL of 1, which routers do not pass on.
    ASSERT_EQ(sender.setMulticastTtl(0x101), 0); // only the low byte counts
    const char text[] = "announce";
    // sizeof counts the closing zero, so 9 bytes are sent and the text compared below is
    // terminated.
    ASSERT_EQ(sender.sendTo(text, sizeof text, group), static_cast<long>(sizeof text));
    for (multicastDatagramSocket* member : {&first, &second}) {
        if (!waitReadable(*member, 1000))
            GTEST_SKIP() << "this kernel does not loop multicast back on loopback";
        char buffer[32] = {};
        EXPECT_EQ(member->receiveFrom(buffer, sizeof buffer, nullptr),
                  static_cast<long>(sizeof text));
        EXPECT_STREQ(buffer, text);
    }
    EXPECT_EQ(first.leave(group, "127.0.0.1"), 0);
    EXPECT_EQ(first.leave(group, "127.0.0.1"), -1); // no longer a member
}

namespace {

// Whether the machine has an IPv6 loopback to test on.
bool hasIp6Loopback() {
    // Binding succeeds only where ::1 is configured. The probe closes on return, so it holds no
    // port afterwards.
    datagramSocket probe;
    return probe.bind(inetAddress(0, "[::1]")) == 0;
}

} // namespace

TEST(StreamSocket, ConnectsAndCarriesBytesOverIp6Loopback) {
    if (!hasIp6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    streamSocket listener;
    ASSERT_EQ(listener.bind(inetAddress(0, "[::1]")), 0);
    ASSERT_EQ(listener.listen(4), 0);
    inetAddress bound;
    ASSERT_EQ(listener.getLocalAddress(bound), 0);
    EXPECT_TRUE(bound.isV6());
    // The family is asked of the system by handle, which shows that bind() made the socket itself
    // for the address's family.
    EXPECT_EQ(zel::sys::getSocketFamily(listener.getHandle()), inetAddress::familyInet6);
    ASSERT_NE(bound.getPort(), 0);

    streamSocket client;
    ASSERT_EQ(client.connect(bound), 0);
    streamSocket server;
    inetAddress peer;
    ASSERT_EQ(listener.accept(server, &peer), 0);
    EXPECT_TRUE(peer.isV6());
    EXPECT_EQ(peer.getIpText(), "::1");
    inetAddress clientLocal;
    ASSERT_EQ(client.getLocalAddress(clientLocal), 0);
    EXPECT_EQ(peer, clientLocal);

    ASSERT_EQ(client.send("ping", 4), 4);
    ASSERT_TRUE(waitReadable(server));
    char buffer[8];
    ASSERT_EQ(server.receive(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);

    // An IPv6 listener takes IPv6 only: the IPv4 loopback on its port finds nobody.
    streamSocket stranger;
    EXPECT_NE(stranger.connect(inetAddress(bound.getPort(), "127.0.0.1")), 0);
}

TEST(DatagramSocket, SendsAndReceivesOverIp6LoopbackAndRefusesTheOtherFamily) {
    if (!hasIp6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    datagramSocket receiver;
    ASSERT_EQ(receiver.bind(inetAddress(0, "::1")), 0);
    inetAddress target;
    ASSERT_EQ(receiver.getLocalAddress(target), 0);
    datagramSocket sender;
    ASSERT_EQ(sender.bind(inetAddress(0, "[::1]")), 0);
    ASSERT_EQ(sender.sendTo("rtp", 3, target), 3);
    ASSERT_TRUE(waitReadable(receiver));
    char buffer[8];
    inetAddress from;
    ASSERT_EQ(receiver.receiveFrom(buffer, sizeof buffer, &from), 3);
    inetAddress senderLocal;
    ASSERT_EQ(sender.getLocalAddress(senderLocal), 0);
    EXPECT_EQ(from, senderLocal);
    // The two ports differ, so the hosts are compared without them.
    EXPECT_TRUE(from.sameHost(target));

    // A socket of one family does not send to an address of the other.
    datagramSocket ip4;
    // Binding makes the socket and so settles its family before sendTo() is given an IPv6 target.
    ASSERT_EQ(ip4.bind(loopbackAny), 0);
    EXPECT_EQ(ip4.sendTo("x", 1, target), -1);
    EXPECT_EQ(sender.sendTo("x", 1, inetAddress(9, "127.0.0.1")), -1);
}

TEST(HostLookup, GivesEveryStreamAddressOfANameOrLiteralWithThePort) {
    struct Case {
        const char* name;
        bool found;
        const char* firstIp; // nullptr: whatever the system gives first
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"localhost", true, nullptr},
        {"no-such-host.invalid", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<inetAddress> found;
        EXPECT_EQ(zel::sys::lookupHostAddresses(c.name, 554, found), c.found);
        // The list and the result must agree: it is empty exactly when the lookup fails.
        EXPECT_EQ(found.empty(), !c.found);
        for (const inetAddress& address : found) {
            EXPECT_TRUE(address.isValid());
            EXPECT_EQ(address.getPort(), 554);
        }
        // The EXPECT checks above do not stop the test, so an empty list has to be ruled out
        // before front() is used.
        if (c.firstIp && !found.empty()) {
            EXPECT_EQ(found.front().getIpText(), c.firstIp);
        }
    }
}

TEST(HostLookup, ReadsTheIp6LoopbackAndConnectsThere) {
    if (!hasIp6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    streamSocket listener;
    ASSERT_EQ(listener.bind(inetAddress(0, "[::1]")), 0);
    ASSERT_EQ(listener.listen(4), 0);
    inetAddress bound;
    ASSERT_EQ(listener.getLocalAddress(bound), 0);
    std::vector<inetAddress> found;
    ASSERT_TRUE(zel::sys::lookupHostAddresses("::1", bound.getPort(), found));
    // A literal names a single address, so a second entry would be a repeat. Stopping here also
    // keeps front() from being called on an empty list.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.front().isV6());
    streamSocket client;
    // The lookup has put the listener's port into the result, so the address can go to connect()
    // as it is.
    EXPECT_EQ(client.connect(found.front()), 0);
}
