// The relay thread's command queue and worker, and the blocking TCP socket,
// against real threads and loopback connections.

#include "server/mediaSvc/relayThread.h"
#include "server/mediaSvc/relaySocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace zel::mediaSvc;

namespace {

// Records the commands it is given until the exit command.
class recordingRelay : public relayThread {
public:
    // Stops the worker while the members of this class still exist. run() is an override that
    // writes seen and ended, so leaving the stop to the base class destructor would come after
    // both were gone.
    ~recordingRelay() override { stopThread(); }
    std::vector<zelInt32> seen;
    std::atomic<bool> ended{false};
    // While this is set, run() treats an exit command as one to answer and forget. It is atomic
    // because the test thread flips it while the worker reads it.
    std::atomic<bool> holdExit{false};
    // Lets a test post a second exit after run() has ignored the first. No signal goes with it, so
    // the caller does not wait here.
    void postExit() { queue().post(commandExit, nullptr); }

protected:
    // Blocks for each command, records it and then sets the reply. That order matters: a poster
    // released by the signal may read seen at once, although the vector has no lock. An ignored
    // exit is answered too but not recorded, while the exit that is obeyed returns without
    // touching its reply.
    int run() override {
        for (;;) {
            zelThreadSignal* reply = nullptr;
            const zelInt32 command = queue().get(reply, -1);
            if (command == commandExit && !holdExit) {
                ended = true;
                return 0;
            }
            if (command != commandExit)
                seen.push_back(command);
            if (reply)
                reply->set();
        }
    }
};

TEST(CommandQueue, ReturnsAtOnceWhenEmptyWithoutWaitAndInPostingOrderOtherwise) {
    commandQueue queue;
    // A pointer that is not null and is never followed, so that the check below proves get()
    // clears the reply even when it finds no command.
    zelThreadSignal* reply = reinterpret_cast<zelThreadSignal*>(1);
    EXPECT_EQ(queue.get(reply, 0), 0);
    EXPECT_EQ(reply, nullptr);
    queue.post(5, nullptr);
    queue.post(6, nullptr);
    EXPECT_EQ(queue.get(reply, 0), 5);
    EXPECT_EQ(queue.get(reply, 0), 6);

    // The pause makes it likely that get() is already blocked when the command comes. Should the
    // post win the race, get() still returns 7, so the result does not hang on timing.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queue.post(7, nullptr);
    });
    EXPECT_EQ(queue.get(reply, -1), 7);
    poster.join();
}

TEST(RelayThread, RunsCommandsUntilStoppedAndStartsOnlyOnce) {
    recordingRelay relay;
    EXPECT_FALSE(relay.isRunning());
    ASSERT_EQ(relay.startThread(), 0);
    // A second start while the worker runs reports 1, which sets it apart from the 0 of a real
    // start.
    EXPECT_EQ(relay.startThread(), 1);
    EXPECT_TRUE(relay.isRunning());
    relay.postAndWait(3);
    relay.postAndWait(4);
    // Read without a lock: run() appends before it replies, and both postAndWait() calls have
    // returned by now.
    EXPECT_EQ(relay.seen, (std::vector<zelInt32>{3, 4}));
    EXPECT_EQ(relay.stopThread(), 0);
    EXPECT_TRUE(relay.ended);
    EXPECT_FALSE(relay.isRunning());
    EXPECT_EQ(relay.stopThread(), 0); // no worker: at once
    // A stopped relay starts again.
    ASSERT_EQ(relay.startThread(), 0);
    relay.postAndWait(9);
    EXPECT_EQ(relay.seen.back(), 9);
}

TEST(RelayThread, StopWaitsForABodyThatIgnoresTheFirstExit) {
    recordingRelay relay;
    relay.holdExit = true;
    ASSERT_EQ(relay.startThread(), 0);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        relay.stopThread();
        stopped = true;
    });
    // Time for stopThread() to post its exit and for run() to swallow it. A stop that did not wait
    // for the body to end would have set stopped by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(stopped);
    // Cleared before the new exit is posted. The other way round run() could take that exit while
    // still holding, ignore it as well, and leave stopper.join() waiting.
    relay.holdExit = false;
    relay.postExit();
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(relay.ended);
}

TEST(TcpSocket, RefusesAddressTextsThatAreNotDottedAddressesWithAPort) {
    // In turn: a host name, no port, an empty port, a number above 255, a port above 65535, a
    // character after the port, and no text at all.
    const char* const bad[] = {"localhost:80",  "1.2.3.4",     "1.2.3.4:", "1.2.3.256:80",
                               "1.2.3.4:70000", "1.2.3.4:80x", ""};
    for (const char* remote : bad) {
        tcpSocket socket;
        EXPECT_EQ(socket.open("0.0.0.0:0", remote, true), 1) << remote;
        EXPECT_EQ(socket.getHandle(), -1) << remote; // nothing was made
    }
    tcpSocket local;
    // The local address is held to the same form, so one without a port is refused too.
    EXPECT_EQ(local.open("127.0.0.1", "", false), 1);
}

TEST(TcpSocket, ConnectsSendsReceivesAndWakesABlockedReceiveWhenClosed) {
    tcpSocket listener;
    ASSERT_EQ(listener.open("127.0.0.1:0", "", false), 0);
    // Port 0 in the address lets the system choose a free one, so the client can learn the number
    // only from the socket.
    const zelUInt16 port = listener.getLocalPort();
    ASSERT_NE(port, 0);
    std::unique_ptr<relaySocket> accepted;
    EXPECT_EQ(listener.accept(accepted, 10), 1); // nobody yet

    tcpSocket client;
    // The system completes the connection from the listener's backlog, so open() succeeds before
    // accept() is called and one thread can play both ends.
    ASSERT_EQ(client.open("", "127.0.0.1:" + std::to_string(port), true), 0);
    ASSERT_EQ(listener.accept(accepted, 2000), 0);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(client.send("abc", 3), 3);
    char buffer[8] = {};
    // Goes in as the room in the buffer and comes back as the bytes received, here 8 and then 3.
    std::size_t size = sizeof buffer;
    EXPECT_EQ(accepted->receive(buffer, size), 3);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // Starts at 1, a value the final check rejects, so a result that was not written cannot pass.
    std::atomic<long> result{1};
    std::thread blocked([&] {
        char byte = 0;
        std::size_t one = 1;
        result = accepted->receive(&byte, one);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The client sends nothing more, so this call from another thread is what ends the blocked
    // receive() and lets the join return.
    accepted->wake();
    blocked.join();
    EXPECT_LE(result.load(), 0);
}

TEST(TcpSocket, KeepsTheSystemsTextOfItsLastError) {
    // A port bound but not listening refuses connections, and stays ours while the test runs
    // (a port closed again could go to another test's server at once).
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(bound, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the system picks one. getsockname() then writes it back
    // in network byte order, hence the ntohs() below.
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string unused = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    tcpSocket client;
    std::string text = "unchanged";
    // Before a call has failed the error number is 0 and the caller's text is left as it was.
    EXPECT_EQ(client.getErrorText(text), 0u);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(client.open("0.0.0.0:0", unused, true), 1);
    EXPECT_NE(client.getErrorText(text), 0u);
    EXPECT_EQ(text, "Connection refused");
    ::close(bound);
}

} // namespace
