/*
 * Exercises the socket manager and its services end to end: handlers are registered, requests are
 * posted to them, and the results show in loopback echoes, service counters and handler lifetimes.
 * The handlers here derive from one probe type that counts its live instances, so the fixture can
 * tell after a test whether a handler was left behind. Callbacks run on a service's thread while
 * the test thread watches, so what a test reads directly from a handler is atomic, locked or
 * passed through a future. A request returns before it is carried out, which is why its effects
 * are polled for with a time limit.
 */
#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "common/utils/zelSockSendBatch.h"
#include "common/utils/zelSocketApi.h"
#include "runtime/zelClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zel::common::utils;

namespace {

// Raised by the probeHandler constructor and lowered by its destructor, which may run on a
// service's thread, hence atomic. Zero means that every handler given to a manager has been
// deleted.
std::atomic<int> liveHandlers{0};

// The condition is tested before the clock, so one that already holds returns at once, and one
// that comes true during the last sleep still counts. It runs on the calling thread and must read
// only what is synchronized with the service's thread.
template <typename Condition> bool eventually(Condition done, int seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each buffer gets its own malloc copy of the text, without a terminator, in an array from new[]:
// ("b2", 2) gives two buffers of 2 bytes, 4 bytes in all. Whoever takes the array must free both
// levels, as freeSockBuffers does in the handlers below.
zelSockBuffer* makeBuffers(const std::string& text, zelUInt32 count = 1) {
    auto* buffers = new zelSockBuffer[count];
    for (zelUInt32 i = 0; i < count; ++i) {
        buffers[i].data = std::malloc(text.size());
        std::memcpy(buffers[i].data, text.data(), text.size());
        buffers[i].length = static_cast<zelUInt32>(text.size());
    }
    return buffers;
}

// A handler without socket, or around a socket handle it closes.
class probeHandler : public zelSockHandler {
public:
    // The default of -1 stands for no socket, which lets tests fill a service without using up
    // descriptors. A handle passed in belongs to the handler from here on.
    explicit probeHandler(int socketHandle = -1, int type = typeStream)
        : zelSockHandler(type), m_socket(socketHandle) {
        ++liveHandlers;
    }
    ~probeHandler() override {
        if (m_socket >= 0)
            zel::sys::closeSocket(m_socket);
        --liveHandlers;
    }
    int getHandle() const override { return m_socket; }
    zelInt8 handleInput(zelUInt32& /*received*/) override { return 1; }
    // Returning 0 ends write interest, so a count above one after a single request would mean that
    // the interest had stayed on.
    zelInt8 handleOutput(zelUInt32& /*sent*/) override {
        ++outputCalls;
        return 0;
    }

    // Written on the service's thread and read by the test's.
    std::atomic<int> outputCalls{0};

protected:
    int m_socket;
};

// Echoes what it reads through the networking service: a send request to
// its own address, posted from its service's thread.
class echoHandler : public probeHandler {
public:
    echoHandler(int socketHandle, zelSockMgrService& manager)
        : probeHandler(socketHandle), m_manager(manager) {}

    // Reads at most 4096 bytes a call and leaves the rest for the next one. The result steers the
    // service: 1 keeps reading, -1 has the handler removed and deleted. EAGAIN is no failure, only
    // a wake-up with nothing to read.
    zelInt8 handleInput(zelUInt32& received) override {
        char buffer[4096];
        const long n = zel::sys::receiveData(m_socket, buffer, sizeof buffer, 0);
        if (n < 0)
            return errno == EAGAIN ? 1 : -1;
        if (n == 0)
            return -1; // the peer has gone
        received = static_cast<zelUInt32>(n);
        auto* buffers = new zelSockBuffer[1];
        // The request is carried out after this call has returned, when the stack buffer is gone,
        // so the bytes need a heap copy. The request takes the copy with it.
        buffers[0] = {std::malloc(static_cast<std::size_t>(n)), static_cast<zelUInt32>(n)};
        std::memcpy(buffers[0].data, buffer, static_cast<std::size_t>(n));
        m_manager.sendBuffers(getAddress(), buffers, 1);
        return 1;
    }

    // The limit is checked before anything is taken, so a refusal leaves the handler unchanged and
    // the buffers with the caller. Returning true means that they now belong to the handler.
    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override {
        if (m_queuedBytes + total > getSendLimit())
            return false;
        for (zelUInt32 i = 0; i < count; ++i)
            m_out.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
        // The bytes have been copied into m_out, so the buffers can go before the socket has taken
        // anything.
        freeSockBuffers(buffers, count);
        // Raised here by the total and lowered in handleOutput by what was written, so it follows
        // the size of m_out and the limit check above stays meaningful.
        m_queuedBytes += total;
        return true;
    }

    // Makes one write per call and reports whether more is left. With 10 bytes waiting and 6 taken
    // by the socket, sent becomes 6, 4 bytes stay and the result is 1; the next call writes those
    // 4 and returns 0, which ends write interest.
    zelInt8 handleOutput(zelUInt32& sent) override {
        if (m_out.empty())
            return 0;
        const long n = sendSocket(m_socket, m_out.data(), static_cast<zelUInt32>(m_out.size()), 0);
        if (n < 0)
            return errno == EAGAIN ? 1 : -1;
        sent = static_cast<zelUInt32>(n);
        m_out.erase(0, static_cast<std::size_t>(n));
        m_queuedBytes -= static_cast<zelUInt64>(n);
        return m_out.empty() ? 0 : 1;
    }

private:
    // Used from callbacks for as long as the handler lives, so the manager must outlive it.
    zelSockMgrService& m_manager;
    // Needs no lock: send and handleOutput both run on the thread of the handler's service.
    std::string m_out;
};

// Accepts connections and registers an echo handler for each, from its
// socket service's thread.
class acceptHandler : public probeHandler {
public:
    acceptHandler(int socketHandle, zelSockMgrService& manager)
        : probeHandler(socketHandle), m_manager(manager) {}

    // Takes one connection per call and returns 1 to stay interested in the next. The listening
    // socket has to be non-blocking, or an accept with nobody waiting would hold up the service's
    // thread.
    zelInt8 handleInput(zelUInt32& /*received*/) override {
        const int accepted = zel::sys::acceptSocket(m_socket, nullptr);
        if (accepted < 0)
            return errno == EAGAIN ? 1 : -1;
        // Done before registration, because from then on the service's thread may read the socket
        // and must not block in it.
        zel::sys::setNonBlocking(accepted, true);
        // The handler owns the accepted socket from here, so deleting it after a refused
        // registration also closes the connection.
        auto* echo = new echoHandler(accepted, m_manager);
        // A refused handler stays with the caller. An accepted one belongs to its service and
        // starts without any interest, which is why events are switched on separately, through the
        // address.
        const zelHandlerAddress address = m_manager.registerHandler(echo, false);
        if (!address.isValid())
            delete echo;
        else
            m_manager.setHandlerEvents(address, true);
        return 1;
    }

private:
    zelSockMgrService& m_manager;
};

// Makes connected socket pairs on a single thread: the kernel completes a connection against the
// listen backlog, so connect can return before accept is called.
class loopbackListener {
public:
    loopbackListener() {
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The real
        // number is known only after the bind, and m_address picks it up.
        EXPECT_EQ(m_socket.bind(inetAddress(0, "127.0.0.1")), 0);
        EXPECT_EQ(m_socket.listen(512), 0);
        m_socket.getLocalAddress(m_address);
    }
    // Connects a client and returns the accepted, non-blocking server side.
    int connect(streamSocket& client) {
        if (client.connect(m_address) != 0)
            return -1;
        // Each connect is followed at once by its accept, so the connection taken here is the one
        // just made. Only this end becomes non-blocking; the client stays blocking for the plain
        // sends in the tests.
        const int accepted = zel::sys::acceptSocket(m_socket.getHandle(), nullptr);
        if (accepted >= 0)
            zel::sys::setNonBlocking(accepted, true);
        // The caller owns the returned handle and usually gives it to a handler; a negative value
        // means failure.
        return accepted;
    }

private:
    streamSocket m_socket;
    inetAddress m_address;
};

// Reads exactly `expected` from a blocking client, within a few seconds.
std::string readEcho(streamSocket& client, std::size_t expected) {
    // An echo may arrive in several pieces, so they are gathered here. On a time-out, a hang-up or
    // an error the text so far is returned, and the caller's comparison shows what is missing.
    std::string text;
    char buffer[4096];
    while (text.size() < expected) {
        zel::sys::pollEntry entry{client.getHandle(), zel::sys::pollRead, 0};
        // The 5 seconds bound the wait for one piece and start again after each receive.
        if (zel::sys::pollSockets(&entry, 1, 5000) != 1)
            break;
        const long n = client.receive(buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Keeps what it is sent; a gated one holds its service's thread in its first send until the
// gate opens.
class sinkHandler : public probeHandler {
public:
    // Without an argument the future has no shared state, valid() is false and send never blocks.
    explicit sinkHandler(std::shared_future<void> gate = {}) : m_gate(std::move(gate)) {}

    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 /*total*/) override {
        if (m_gate.valid()) {
            // A promise can be set only once; a second set_value would throw. Clearing m_gate
            // below makes later sends skip this block.
            entered.set_value();
            // Waits before m_lock is taken, so the test can call text() and sends() while the
            // service's thread is held here.
            m_gate.wait();
            m_gate = {};
        }
        std::lock_guard<std::mutex> guard(m_lock);
        for (zelUInt32 i = 0; i < count; ++i)
            m_text.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
        // Counts calls, not buffers: a send of "b1" followed by one of "b2" twice gives 2, with
        // the text "b1b2b2".
        ++m_sends;
        freeSockBuffers(buffers, count);
        return true;
    }
    std::string text() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    int sends() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sends;
    }

    // Set on the service's thread once it is inside the gated send; a test waits on its future to
    // know that the thread is held.
    std::promise<void> entered;

private:
    // Touched only by the constructor and by send on the service's thread, so it stays outside the
    // lock.
    std::shared_future<void> m_gate;
    // Guards m_text and m_sends, which the service's thread writes while the test's reads them.
    std::mutex m_lock;
    std::string m_text;
    int m_sends = 0;
};

class SockServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        clockInit();
        liveHandlers = 0;
    }
    // Runs after the locals of the test body are gone, so handlers on its stack and managers that
    // were never shut down explicitly have been destroyed by then.
    void TearDown() override { EXPECT_EQ(liveHandlers.load(), 0); }
};

} // namespace

// All connections are made first on this thread; then four threads register the handlers at once,
// and three rounds of messages check that no echo is lost or given to the wrong client.
TEST_F(SockServiceTest, EchoesOverTwoHundredSocketsRegisteredFromSeveralThreads) {
    constexpr int connections = 200;
    constexpr int registrars = 4;
    zelSockMgrService manager(2, 1);
    ASSERT_EQ(manager.start(nullptr), 0);

    loopbackListener listener;
    std::vector<std::unique_ptr<streamSocket>> clients;
    std::vector<echoHandler*> handlers;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<streamSocket>());
        const int accepted = listener.connect(*clients.back());
        ASSERT_GE(accepted, 0) << i;
        handlers.push_back(new echoHandler(accepted, manager));
    }

    // Sized before the threads start, so no element moves while they write.
    std::vector<zelHandlerAddress> addresses(connections);
    std::vector<std::thread> threads;
    for (int r = 0; r < registrars; ++r)
        threads.emplace_back([&, r] {
            // Thread r takes r, r + 4, r + 8 and so on, 50 handlers each. No two threads share an
            // element, so the vector needs no lock.
            for (int i = r; i < connections; i += registrars) {
                addresses[i] = manager.registerHandler(handlers[i], false);
                if (addresses[i].isValid())
                    manager.setHandlerEvents(addresses[i], true);
            }
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < connections; ++i)
        ASSERT_TRUE(addresses[i].isValid()) << i;
    // Least loaded first: the two shared services share the load.
    EXPECT_EQ(manager.getService(1)->getHandlerCount() + manager.getService(2)->getHandlerCount(),
              static_cast<zelUInt32>(connections));
    // An even split would be 100 each; the bound leaves room for an uneven one while four threads
    // register at the same time.
    EXPECT_GE(manager.getService(1)->getHandlerCount(), 63u); // more than one batch each
    EXPECT_GE(manager.getService(2)->getHandlerCount(), 63u);

    std::size_t sent = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> messages;
        for (int i = 0; i < connections; ++i) {
            // Number and length both differ per client, so a mixed-up echo cannot compare equal.
            // Client 3 in round 0 sends "round 0 client 3", three dots and a newline, 20 bytes.
            messages.push_back("round " + std::to_string(round) + " client " + std::to_string(i) +
                               std::string(static_cast<std::size_t>(i), '.') + "\n");
            // All clients send before any of them reads, which keeps many echoes under way at
            // once. The longest message is 218 bytes, so a blocking send has no need to wait for
            // its echo.
            ASSERT_EQ(clients[i]->send(messages[i].data(), messages[i].size()),
                      static_cast<long>(messages[i].size()));
            sent += messages[i].size();
        }
        for (int i = 0; i < connections; ++i)
            ASSERT_EQ(readEcho(*clients[i], messages[i].size()), messages[i]) << i;
    }
    const auto bytesReceived = [&] {
        return manager.getService(1)->getBytesReceived() +
               manager.getService(2)->getBytesReceived();
    };
    // Every echo has been read by now, so nothing is still on its way to a handler and the two
    // services together must have counted exactly what was sent.
    EXPECT_EQ(bytesReceived(), sent);

    // Clients that hang up make their handlers report failure: each is deleted.
    clients.clear();
    EXPECT_TRUE(eventually([&] { return liveHandlers.load() == 0; }));
    EXPECT_EQ(manager.getService(1)->getHandlersRemoved() +
                  manager.getService(2)->getHandlersRemoved(),
              static_cast<zelUInt32>(connections));
    // A deleted handler's address must stop being valid, whichever service held it.
    for (const auto& address : addresses)
        EXPECT_FALSE(manager.isHandleValid(address));
    EXPECT_EQ(manager.shutdown(), 0);
}

// Here registration comes from a service's own thread: the acceptor runs on a dedicated service
// and registers an echo handler with a shared one for each connection.
TEST_F(SockServiceTest, HandlersRegisterFurtherHandlersFromTheirCallbacks) {
    zelSockMgrService manager(3, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    const int listening = zel::sys::openSocket(zel::sys::socketStream);
    ASSERT_GE(listening, 0);
    auto* acceptor = new acceptHandler(listening, manager); // closes it when deleted
    ASSERT_EQ(zel::sys::bindSocket(listening, inetAddress(0, "127.0.0.1")), 0);
    ASSERT_EQ(zel::sys::listenSocket(listening, 64), 0);
    inetAddress address;
    ASSERT_EQ(zel::sys::localAddress(listening, address), 0);
    // Set before registration, because the service may call the acceptor as soon as it has it.
    acceptor->setNonBlocking(true);
    acceptor->setEventMask(zelSockHandler::readEvent); // wants events from the start
    ASSERT_TRUE(manager.registerHandler(acceptor, true).isValid());

    std::vector<std::unique_ptr<streamSocket>> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<streamSocket>());
        // Succeeds whether or not the acceptor has run yet, since the backlog of 64 holds all
        // twelve.
        ASSERT_EQ(clients.back()->connect(address), 0);
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::string text = "GET /programGuide HTTP/1.0 " + std::to_string(i) + "\r\n\r\n";
        ASSERT_EQ(clients[i]->send(text.data(), text.size()), static_cast<long>(text.size()));
        // An echo proves that its connection was accepted and registered. Once all twelve are in,
        // the handler counts below no longer change.
        EXPECT_EQ(readEcho(*clients[i], text.size()), text) << i;
    }
    // Spread over the shared services, the dedicated one keeps the acceptor alone.
    EXPECT_EQ(manager.getService(4)->getHandlerCount(), 1u);
    // The three shared services are numbered 1 to 3 and the dedicated one follows as 4. Twelve
    // handlers, each placed on the least loaded service, make four on each.
    EXPECT_EQ(manager.getService(1)->getHandlerCount(), 4u);
    clients.clear();
    EXPECT_EQ(manager.shutdown(), 0);
}

// The select interface handles only descriptors below FD_SETSIZE, commonly 1024, so a service that
// works with one at 1500 or above cannot depend on it.
TEST_F(SockServiceTest, ServesADescriptorAboveTheSelectLimit) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Has to exceed 1500, the lowest number asked for below, with some room above it.
    constexpr rlim_t wanted = 1600;
    if (limit.rlim_cur < wanted) {
        // An ordinary process cannot raise its hard limit, so the test is skipped rather than
        // failed.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
            GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }

    zelSockMgrService manager(1, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    loopbackListener listener;
    streamSocket lowClient;
    streamSocket highClient;
    const int low = listener.connect(lowClient);
    const int accepted = listener.connect(highClient);
    ASSERT_GE(low, 0);
    ASSERT_GE(accepted, 0);
    // Returns the lowest free descriptor from 1500 up, so the exact number may be higher. The
    // duplicate refers to the same connection, which therefore survives closing the original.
    const int high = fcntl(accepted, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    zel::sys::closeSocket(accepted);

    // Both in one batch: the high descriptor must not disturb the low one.
    const zelHandlerAddress lowAddress =
        manager.registerHandler(new echoHandler(low, manager), false);
    const zelHandlerAddress highAddress =
        manager.registerHandler(new echoHandler(high, manager), false);
    ASSERT_TRUE(lowAddress.isValid());
    ASSERT_TRUE(highAddress.isValid());
    manager.setHandlerEvents(lowAddress, true);
    manager.setHandlerEvents(highAddress, true);

    for (streamSocket* client : {&highClient, &lowClient}) {
        const std::string text = "OPTIONS * RTSP/1.0\r\n\r\n";
        ASSERT_EQ(client->send(text.data(), text.size()), static_cast<long>(text.size()));
        EXPECT_EQ(readEcho(*client, text.size()), text);
    }
    EXPECT_EQ(manager.shutdown(), 0);
    // Comes after the shutdown, which has deleted the handlers and so closed the high descriptor.
    // The limit belongs to the whole process and would otherwise carry over to later tests.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(SockServiceTest, RequestsForARemovedHandlerOnlyFreeTheirBuffers) {
    zelSockMgrService manager(1, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    loopbackListener listener;
    // Held by pointer so that the client can hang up in the middle of the test.
    auto client = std::make_unique<streamSocket>();
    const int accepted = listener.connect(*client);
    const zelHandlerAddress address =
        manager.registerHandler(new echoHandler(accepted, manager), false);
    ASSERT_TRUE(address.isValid());
    ASSERT_EQ(manager.setHandlerEvents(address, true), 0);
    client.reset(); // handleInput reads the end of the stream and reports failure
    ASSERT_TRUE(eventually([&] { return !manager.isHandleValid(address); }));
    // The service deletes the handler on its own thread just after its handle goes.
    EXPECT_TRUE(eventually([&] { return liveHandlers.load() == 0; }));
    EXPECT_EQ(manager.getService(1)->getHandlersRemoved(), 1u);

    // The stale address reaches nothing; the buffers are freed (the leak
    // checker of the sanitizer build would tell otherwise).
    EXPECT_EQ(manager.sendBuffers(address, makeBuffers("late", 3), 3), 0);
    EXPECT_EQ(manager.setHandlerEvents(address, true), 0);
    EXPECT_EQ(manager.closeHandler(address), 0);

    // The slot is reused under a new handle.
    auto* next = new probeHandler();
    const zelHandlerAddress reused = manager.registerHandler(next, false);
    ASSERT_TRUE(reused.isValid());
    // The low 16 bits pick the slot and are the same again, while the rest of the handle differs.
    // That difference keeps the old address from reaching the new handler.
    EXPECT_EQ(reused.handle & 0xffff, address.handle & 0xffff);
    EXPECT_NE(reused.handle, address.handle);
    EXPECT_TRUE(manager.isHandleValid(reused));
    EXPECT_FALSE(manager.isHandleValid(address));
    EXPECT_EQ(manager.shutdown(), 0); // deletes the handler it still holds
}

TEST_F(SockServiceTest, SharedRegistrationsGoToTheLeastLoadedService) {
    zelSockMgrService notStarted(2, 1);
    probeHandler refused;
    // The handler lives on the stack, so a manager that took it and later deleted it would corrupt
    // memory. A refusal must leave it alone.
    EXPECT_FALSE(notStarted.registerHandler(&refused, false).isValid()); // stays ours

    zelSockMgrService manager(5, 3);
    ASSERT_EQ(manager.start(nullptr), 0);
    zelHandlerAddress addresses[3];
    for (int i = 0; i < 3; ++i) {
        addresses[i] = manager.registerHandler(new probeHandler(), false);
        // With all five services empty the lowest number wins, then the next empty one: 1, 2, 3.
        EXPECT_EQ(addresses[i].service, i + 1);
    }
    ASSERT_EQ(manager.closeHandler(addresses[0]), 0);
    // The close is carried out on the service's thread; without this wait the old handler could
    // still count as load.
    ASSERT_TRUE(eventually([&] { return !manager.isHandleValid(addresses[0]); }));
    // The loads are now 0, 1, 1, 0, 0, and the first of the empty services is chosen, not 4 or 5.
    EXPECT_EQ(manager.registerHandler(new probeHandler(), false).service, 1);

    // A number that names no service refuses, freeing what came with it.
    EXPECT_EQ(manager.sendBuffers(addresses[1].handle, 0, makeBuffers("x"), 1), -1);
    // No dedicated service has been created, so the valid numbers are 1 to 5, and 6 is the first
    // beyond them.
    EXPECT_EQ(manager.sendBuffers(addresses[1].handle, 6, makeBuffers("x", 2), 2), -1);
    EXPECT_EQ(manager.closeHandler(addresses[1].handle, 6), -1);
    EXPECT_EQ(manager.setHandlerEvents(addresses[1].handle, -1, true), -1);
    EXPECT_FALSE(manager.isHandleValid(addresses[1].handle, 6));
    EXPECT_EQ(manager.shutdown(), 0);
    // After shutdown the manager refuses just as it did before being started.
    EXPECT_FALSE(manager.registerHandler(&refused, false).isValid());
}

TEST_F(SockServiceTest, ADedicatedServiceServesOneHandlerUntilShutdown) {
    zelSockMgrService manager(1, 4);
    ASSERT_EQ(manager.start(nullptr), 0);
    loopbackListener listener;
    streamSocket client;
    const int accepted = listener.connect(client);
    const zelHandlerAddress address =
        manager.registerHandler(new echoHandler(accepted, manager), true);
    // The one shared service has number 1, so the dedicated one created by this registration gets
    // 2.
    ASSERT_EQ(address.service, 2);
    // Kept beyond the shutdown, after which the manager counts only its shared service, so that
    // the removal counter can still be read.
    const auto dedicated = manager.getService(2);
    ASSERT_NE(dedicated, nullptr);
    EXPECT_TRUE(dedicated->isDedicated());
    EXPECT_EQ(dedicated->getIdentifier(), 0);
    manager.setHandlerEvents(address, true);
    ASSERT_EQ(client.send("ping", 4), 4);
    EXPECT_EQ(readEcho(client, 4), "ping");

    EXPECT_EQ(manager.shutdown(), 0);
    EXPECT_EQ(manager.getServiceCount(), 1u);
    EXPECT_EQ(liveHandlers.load(), 0);
    EXPECT_EQ(dedicated->getHandlersRemoved(), 0u); // a dedicated service does not count
}

// An unconnected datagram socket is writable from the start. Were write interest left on,
// handleOutput would be called over and over, so a count that stays put is real evidence.
TEST_F(SockServiceTest, IdleHandlersCostNoPollAndWriteInterestEndsWhenDrained) {
    zelSockMgrService manager(1, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    const auto service = manager.getService(1);

    const int handle = zel::sys::openSocket(zel::sys::socketDatagram);
    auto* writable = new probeHandler(handle, zelSockHandler::typeDatagram);
    const zelHandlerAddress address = manager.registerHandler(writable, false);
    ASSERT_TRUE(address.isValid());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(service->getPollCount(), 0u); // no interest: the service sleeps

    // The base handler refuses buffers: they are freed and no write interest stays.
    ASSERT_EQ(manager.sendBuffers(address, makeBuffers("refused"), 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(writable->outputCalls.load(), 0);

    // A send request without buffers switches write interest on; the
    // handler's 0 switches it off again after one call.
    ASSERT_EQ(manager.sendBuffers(address, nullptr, 0), 0); // on = false: nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(writable->outputCalls.load(), 0);
    // Goes to the service directly, since sendBuffers without buffers switches nothing on. The
    // arguments ask for write interest, on, for this handle and with no data.
    ASSERT_EQ(service->postRequest(zelSockHandler::writeEvent, true,
                                   static_cast<zelUInt32>(address.handle), nullptr, 0, false),
              0);
    ASSERT_TRUE(eventually([&] { return writable->outputCalls.load() == 1; }));
    // Reaching one call is not enough: this pause gives a second, unwanted call time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writable->outputCalls.load(), 1);
    EXPECT_EQ(manager.shutdown(), 0);
}

TEST_F(SockServiceTest, AHandlerWaitingOnAQuietSocketCostsAPollASecondAndARequestWakesIt) {
    zelSockMgrService manager(1, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    const auto service = manager.getService(1);
    loopbackListener listener;
    streamSocket client;
    const int accepted = listener.connect(client);
    ASSERT_GE(accepted, 0);
    const zelHandlerAddress address =
        manager.registerHandler(new echoHandler(accepted, manager), false);
    ASSERT_TRUE(address.isValid());
    ASSERT_EQ(address.service, 1);
    manager.setHandlerEvents(address, true);
    // The baseline is taken only once the service has begun to poll, so that its start is not
    // counted.
    ASSERT_TRUE(eventually([&] { return service->getPollCount() > 0; }));
    // Nothing comes for half a second: the service waits rather than looking every few
    // milliseconds (a wake-up for each request, the time-out once a second).
    const zelUInt64 before = service->getPollCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // One time-out a second adds at most one poll here, and the rest is allowance. A service
    // looking every 5 ms would add about 100.
    EXPECT_LE(service->getPollCount() - before, 3u);
    // What comes is echoed through a request that wakes the wait.
    ASSERT_EQ(client.send("ping", 4), 4);
    EXPECT_EQ(readEcho(client, 4), "ping");
    EXPECT_EQ(manager.shutdown(), 0);
}

TEST_F(SockServiceTest, AServiceHoldsAtMost32767Handlers) {
    zelSockMgrService manager(1, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    // Handlers without a socket use no descriptors, so the limit of open files does not get in the
    // way of filling the service.
    for (zelUInt32 i = 0; i < zelSockService::maxHandlers; ++i)
        ASSERT_TRUE(manager.registerHandler(new probeHandler(), false).isValid()) << i;
    EXPECT_EQ(manager.getService(1)->getHandlerCount(), zelSockService::maxHandlers);
    // A refused handler remains the test's to delete, and it has to be gone before the live count
    // is compared with zero.
    auto extra = std::make_unique<probeHandler>();
    EXPECT_FALSE(manager.registerHandler(extra.get(), false).isValid());
    extra.reset();
    EXPECT_EQ(manager.shutdown(), 0);
    EXPECT_EQ(liveHandlers.load(), 0);
}

TEST_F(SockServiceTest, StartingARunningServiceAgainKeepsItsPendingRequests) {
    // Holds the service's thread in its first output call while a request waits.
    class heldHandler : public probeHandler {
    public:
        // Depends on m_gate being declared before m_released: members are initialized in that
        // order, and the future comes from the promise.
        explicit heldHandler(int socketHandle)
            : probeHandler(socketHandle, typeDatagram), m_released(m_gate.get_future()) {}
        zelInt8 handleOutput(zelUInt32& /*sent*/) override {
            // exchange returns the old value, so only the first call waits. The flag is raised
            // before the wait, which tells the test that the thread is about to be held.
            if (!entered.exchange(true))
                m_released.wait();
            return 0;
        }
        bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override {
            freeSockBuffers(buffers, count);
            taken += total;
            return true;
        }
        void release() { m_gate.set_value(); }

        std::atomic<bool> entered{false};
        std::atomic<zelUInt32> taken{0};

    private:
        std::promise<void> m_gate;
        std::future<void> m_released;
    };

    zelSockMgrService manager(1, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    // A datagram socket is writable without a peer, so write interest alone brings the thread into
    // handleOutput.
    auto* handler = new heldHandler(zel::sys::openSocket(zel::sys::socketDatagram));
    const zelHandlerAddress address = manager.registerHandler(handler, false);
    ASSERT_TRUE(address.isValid());
    const auto service = manager.getService(1);
    ASSERT_EQ(service->postRequest(zelSockHandler::writeEvent, true,
                                   static_cast<zelUInt32>(address.handle), nullptr, 0, false),
              0);
    ASSERT_TRUE(eventually([&] { return handler->entered.load(); }));

    // The thread is held in handleOutput, so this request has to stay in the queue. The count of 1
    // after the refused second start shows that the start did not empty it.
    ASSERT_EQ(manager.sendBuffers(address, makeBuffers("pending"), 1), 0);
    EXPECT_EQ(service->start(nullptr), -1);
    EXPECT_EQ(service->getQueue().getCount(), 1u);
    // Must come before the shutdown, as the service's thread cannot go on until the gate is set.
    handler->release();
    // 7 is the length of "pending": the request that waited through the second start arrived
    // whole.
    EXPECT_TRUE(eventually([&] { return handler->taken.load() == 7; }));
    EXPECT_EQ(manager.shutdown(), 0);
}

// Looks for lost wake-ups: if a post slipped in unnoticed just as the service's thread went to
// wait, the answer would lie there until the wait timed out.
TEST_F(SockServiceTest, RequestsFromOtherThreadsKeepWakingTheWaitUnderAStormOfPosts) {
    // Takes what comes and leaves the answer to another thread, as the RTSP
    // server's session thread answers what a connection's handler read.
    class relayHandler : public probeHandler {
    public:
        explicit relayHandler(int socketHandle) : probeHandler(socketHandle) {}
        zelInt8 handleInput(zelUInt32& received) override {
            char buffer[256];
            const long n = zel::sys::receiveData(m_socket, buffer, sizeof buffer, 0);
            if (n < 0)
                return errno == EAGAIN ? 1 : -1;
            if (n == 0)
                return -1;
            received = static_cast<zelUInt32>(n);
            // Adds bytes, and each round sends one, so after round i the value is i + 1.
            arrived += static_cast<int>(n);
            return 1;
        }
        // Called on the service's thread after the test thread has posted the answer; m_out is
        // thus used by one thread only.
        bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override {
            for (zelUInt32 i = 0; i < count; ++i)
                m_out.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
            freeSockBuffers(buffers, count);
            m_queuedBytes += total;
            return true;
        }
        zelInt8 handleOutput(zelUInt32& sent) override {
            if (m_out.empty())
                return 0;
            const long n =
                sendSocket(m_socket, m_out.data(), static_cast<zelUInt32>(m_out.size()), 0);
            if (n < 0)
                return errno == EAGAIN ? 1 : -1;
            sent = static_cast<zelUInt32>(n);
            m_out.erase(0, static_cast<std::size_t>(n));
            m_queuedBytes -= static_cast<zelUInt64>(n);
            return m_out.empty() ? 0 : 1;
        }
        std::atomic<int> arrived{0};

    private:
        std::string m_out;
    };

    zelSockMgrService manager(1, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    const auto service = manager.getService(1);
    loopbackListener listener;
    streamSocket client;
    const int accepted = listener.connect(client);
    ASSERT_GE(accepted, 0);
    auto* relay = new relayHandler(accepted);
    const zelHandlerAddress address = manager.registerHandler(relay, false);
    ASSERT_TRUE(address.isValid());
    manager.setHandlerEvents(address, true);

    // Another thread posts requests that change nothing, as fast as it can, so that
    // posts meet the service's thread at every point of its wake-up.
    std::atomic<bool> storming{true};
    std::thread storm([&] {
        while (storming.load())
            service->postRequest(0, true, static_cast<zelUInt32>(address.handle), nullptr, 0,
                                 false);
    });
    constexpr int rounds = 600;
    int answered = 0;
    // A lost wake-up shows as waits that run out; a few of them end the run early.
    for (int i = 0; i < rounds && service->getPollTimeouts() <= 2; ++i) {
        ASSERT_EQ(client.send("q", 1), 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Yields rather than sleeps, so that the answer is posted right after the read, when the
        // service's thread is likely to be on its way back into the wait.
        while (relay->arrived.load() != i + 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(relay->arrived.load(), i + 1);
        ASSERT_EQ(manager.sendBuffers(address, makeBuffers("a"), 1), 0);
        if (readEcho(client, 1) != "a")
            break;
        ++answered;
    }
    storming = false;
    // The storm thread uses locals by reference and posts to the service, so it has to end before
    // the manager shuts down and those locals go.
    storm.join();
    EXPECT_EQ(answered, rounds);
    // Each answer woke the wait at once: a wait ran out only if the whole machine stalled
    // for a second, never once per answer.
    EXPECT_LE(service->getPollTimeouts(), 2u);
    EXPECT_EQ(manager.shutdown(), 0);
}

TEST_F(SockServiceTest, ABatchGoesOutAsOneRequestPerServiceWhenItCloses) {
    zelSockMgrService manager(2, 0);
    ASSERT_EQ(manager.start(nullptr), 0);
    auto* first = new sinkHandler();
    auto* second = new sinkHandler();
    const zelHandlerAddress a = manager.registerHandler(first, false);
    const zelHandlerAddress b = manager.registerHandler(second, false);
    ASSERT_TRUE(a.isValid() && b.isValid());
    // Two handlers on two services are needed to see that the batch is split by service.
    ASSERT_NE(a.service, b.service);
    const auto serviceA = manager.getService(a.service);
    const auto serviceB = manager.getService(b.service);
    {
        zelSockSendBatch batch;
        EXPECT_EQ(zelSockSendBatch::current(), &batch);
        {
            // Closing the inner batch must hand nothing over; the queues are still empty after
            // this block although three sends were made in it.
            zelSockSendBatch inner; // gathers into the outer one
            EXPECT_EQ(zelSockSendBatch::current(), &batch);
            for (const char* text : {"a1", "a2", "a3"})
                EXPECT_EQ(manager.sendBuffers(a, makeBuffers(text), 1), 0);
        }
        EXPECT_EQ(manager.sendBuffers(b, makeBuffers("b1"), 1), 0);
        EXPECT_EQ(manager.sendBuffers(b, makeBuffers("b2", 2), 2), 0);
        // The close is gathered like the sends. Carried out at once, it would remove the handler
        // before its three texts arrived.
        EXPECT_EQ(manager.closeHandler(a), 0);
        // Nothing has been handed over while the batch gathers.
        EXPECT_EQ(serviceA->getQueue().getCount(), 0u);
        EXPECT_EQ(serviceB->getQueue().getCount(), 0u);
        EXPECT_EQ(second->sends(), 0);
    }
    EXPECT_EQ(zelSockSendBatch::current(), nullptr);
    // Each service takes its part in order, the close after the sends it followed.
    EXPECT_TRUE(eventually([&] { return !manager.isHandleValid(a); }));
    EXPECT_TRUE(eventually([&] { return second->text() == "b1b2b2"; }));
    // Two sends were gathered for this handler, and each keeps its own call with its own buffers:
    // 2, not 1 for the shared request or 3 for the buffers.
    EXPECT_EQ(second->sends(), 2);
    EXPECT_EQ(manager.getBuffersDropped(), 0u);
    manager.shutdown();
}

// One service runs both handlers, so holding its thread in the first handler's send also keeps
// everything meant for the second one waiting.
TEST_F(SockServiceTest, ABatchThatFindsTheQueueFullDropsItsSendsButNotItsCloses) {
    zelSockMgrService manager(1, 0);
    ASSERT_EQ(manager.start(nullptr), 0);
    std::promise<void> open;
    auto* stuck = new sinkHandler(open.get_future().share());
    auto* other = new sinkHandler();
    const zelHandlerAddress s = manager.registerHandler(stuck, false);
    const zelHandlerAddress o = manager.registerHandler(other, false);
    ASSERT_TRUE(s.isValid() && o.isValid());
    const auto service = manager.getService(s.service);
    // With both marks at 1, a single waiting request makes the queue full.
    service->getQueue().setHighWaterMark(1);
    service->getQueue().setLowWaterMark(1);
    // The service's thread stops in the stuck handler's send, and one request fills its queue.
    std::future<void> entered = stuck->entered.get_future();
    ASSERT_EQ(manager.sendBuffers(s, makeBuffers("x"), 1), 0);
    // Once the thread is inside the send, "x" has left the queue, and "queued" is then the one
    // request that fills it.
    entered.wait();
    ASSERT_EQ(manager.sendBuffers(o, makeBuffers("queued"), 1), 0);

    // Runs on a thread of its own so that a batch blocking on the full queue would show as a
    // time-out below instead of hanging the test. The batch goes out when the lambda ends.
    std::future<void> batched = std::async(std::launch::async, [&] {
        zelSockSendBatch batch;
        manager.sendBuffers(o, makeBuffers("dropped", 3), 3);
        manager.closeHandler(o);
    });
    // The batch does not wait for the stuck thread.
    ASSERT_EQ(batched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Counts buffers, not sends: the one send dropped here carried three.
    EXPECT_EQ(manager.getBuffersDropped(), 3u);

    // Lets the held thread go on; until then neither the close nor the shutdown could get through.
    open.set_value();
    // The close kept beside the queue is carried out once the thread goes on; what was queued
    // before the batch went out, the dropped sends never.
    EXPECT_TRUE(eventually([&] { return !manager.isHandleValid(o); }));
    manager.shutdown();
}
