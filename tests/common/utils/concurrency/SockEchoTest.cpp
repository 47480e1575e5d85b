#include "common/utils/sockets.h"
#include "common/utils/zelSockMgrService.h"
#include "common/utils/zelSocketApi.h"
#include "runtime/zelClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

using namespace zel::common::utils;

namespace {

using steadyClock = std::chrono::steady_clock;

// Small socket buffers on both ends, so that the large sends need many
// rounds of write interest.
constexpr int socketBufferBytes = 16 * 1024;
constexpr std::size_t readChunk = 64 * 1024;
// An echo handler stops reading while this much of what it read is still to
// be written, and reads again once it is down to the low mark; both stay well
// below the send limit, so no echo is ever refused.
constexpr zelUInt64 pauseAbove = 256 * 1024;
constexpr zelUInt64 resumeBelow = 64 * 1024;

std::atomic<int> liveHandlers{0};
// Output calls that left bytes for a later pass.
std::atomic<int> outputsLeftPending{0};

// Sends back whatever it reads, through the networking service: each read
// becomes a send request to its own address, which its service carries out on
// the same thread by handing the buffer to send() and switching write
// interest on.
class echoHandler : public zelSockHandler {
public:
    explicit echoHandler(zelSockMgrService& manager)
        : zelSockHandler(typeStream), m_manager(manager) {
        ++liveHandlers;
    }
    ~echoHandler() override {
        for (const zelSockBuffer& buffer : m_out)
            std::free(buffer.data);
        --liveHandlers;
    }

    streamSocket& socket() { return m_socket; }
    int getHandle() const override { return m_socket.getHandle(); }

    zelInt8 handleInput(zelUInt32& received) override {
        void* data = std::malloc(readChunk);
        if (!data)
            return -1;
        const long n = m_socket.receive(data, readChunk);
        if (n <= 0) {
            std::free(data);
            if (n < 0 && errno == EAGAIN)
                return 1;
            return -1; // the client has gone (or the socket failed)
        }
        received = static_cast<zelUInt32>(n);
        auto* buffers = new zelSockBuffer[1];
        buffers[0] = {data, static_cast<zelUInt32>(n)};
        m_unwritten += static_cast<zelUInt64>(n);
        if (m_manager.sendBuffers(getAddress(), buffers, 1) != 0)
            return -1;
        if (m_unwritten >= pauseAbove)
            return 0; // handleOutput asks for reading again
        return 1;
    }

    bool send(zelSockBuffer* buffers, zelUInt32 count, zelUInt32 total) override {
        if (m_queuedBytes + total > getSendLimit())
            return false;
        for (zelUInt32 i = 0; i < count; ++i)
            m_out.push_back(buffers[i]);
        delete[] buffers;
        m_queuedBytes += total;
        return true;
    }

    zelInt8 handleOutput(zelUInt32& sent) override {
        while (!m_out.empty()) {
            zelSockBuffer& front = m_out.front();
            const long n = sendSocket(m_socket.getHandle(),
                                      static_cast<const char*>(front.data) + m_frontOffset,
                                      front.length - m_frontOffset, 0);
            if (n < 0) {
                if (errno != EAGAIN)
                    return -1;
                break;
            }
            sent += static_cast<zelUInt32>(n);
            m_frontOffset += static_cast<zelUInt32>(n);
            if (m_frontOffset == front.length) {
                std::free(front.data);
                m_out.pop_front();
                m_frontOffset = 0;
            }
        }
        m_queuedBytes -= sent;
        m_unwritten -= sent;
        if (m_unwritten < resumeBelow && !(getEventMask() & readEvent))
            setEventMask(getEventMask() | readEvent);
        if (m_out.empty())
            return 0;
        ++outputsLeftPending;
        return 1;
    }

private:
    zelSockMgrService& m_manager;
    streamSocket m_socket;
    std::deque<zelSockBuffer> m_out;
    zelUInt32 m_frontOffset = 0;
    zelUInt64 m_unwritten = 0; // read and not yet written back, requests in flight included
};

// The listening socket: registers an echo handler for each connection.
class acceptHandler : public zelSockHandler {
public:
    acceptHandler(zelSockMgrService& manager) : zelSockHandler(typeStream), m_manager(manager) {
        ++liveHandlers;
    }
    ~acceptHandler() override { --liveHandlers; }

    streamSocket& socket() { return m_socket; }
    int getHandle() const override { return m_socket.getHandle(); }

    zelInt8 handleInput(zelUInt32& /*received*/) override {
        auto* echo = new echoHandler(m_manager);
        if (m_socket.accept(echo->socket(), nullptr) != 0) {
            delete echo;
            return errno == EAGAIN ? 1 : -1;
        }
        echo->setNonBlocking(true);
        echo->setSendBufferSize(socketBufferBytes);
        echo->setReceiveBufferSize(socketBufferBytes);
        const zelHandlerAddress address = m_manager.registerHandler(echo, false);
        if (!address.isValid())
            delete echo;
        else
            m_manager.setHandlerEvents(address, true);
        return 1;
    }
    zelInt8 handleOutput(zelUInt32& /*sent*/) override { return 0; }

private:
    zelSockMgrService& m_manager;
    streamSocket m_socket;
};

// A byte stream of its own for each client, and an order-sensitive sum.
struct byteStream {
    explicit byteStream(zelUInt64 seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
    void fill(unsigned char* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            out[i] = static_cast<unsigned char>(state);
        }
    }
    zelUInt64 state;
};

void addToSum(zelUInt64& sum, const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        sum = (sum ^ data[i]) * 0x100000001b3ull;
}

struct clientResult {
    std::size_t sent = 0;
    std::size_t received = 0;
    zelUInt64 sentSum = 0xcbf29ce484222325ull;
    zelUInt64 receivedSum = 0xcbf29ce484222325ull;
    bool connected = false;
    bool closedEarly = false;
};

// Sends `total` bytes and reads the echo at the same time, on one
// non-blocking socket, until everything came back or the deadline passed.
void runClient(const inetAddress& server, int index, std::size_t total,
               steadyClock::time_point deadline, clientResult& result) {
    streamSocket s;
    if (s.create() != 0)
        return;
    zel::sys::setBufferSize(s.getHandle(), true, socketBufferBytes);
    zel::sys::setBufferSize(s.getHandle(), false, socketBufferBytes);
    if (s.connect(server) != 0)
        return;
    result.connected = true;
    zel::sys::setNonBlocking(s.getHandle(), true);

    byteStream stream(static_cast<zelUInt64>(index) + 1);
    std::vector<unsigned char> out(32 * 1024);
    std::size_t outBegin = 0;
    std::size_t outEnd = 0;
    std::vector<unsigned char> in(64 * 1024);
    while (result.received < total && steadyClock::now() < deadline) {
        if (outBegin == outEnd && result.sent < total) {
            // Next piece of the stream; `sent` counts what the socket took.
            const std::size_t piece = std::min(out.size(), total - result.sent);
            stream.fill(out.data(), piece);
            addToSum(result.sentSum, out.data(), piece);
            outBegin = 0;
            outEnd = piece;
        }
        zel::sys::pollEntry entry{s.getHandle(), zel::sys::pollRead, 0};
        if (outBegin != outEnd)
            entry.want |= zel::sys::pollWrite;
        if (zel::sys::pollSockets(&entry, 1, 100) < 0)
            break;
        if (entry.ready & zel::sys::pollWrite) {
            const long n = s.send(out.data() + outBegin, outEnd - outBegin);
            if (n < 0 && errno != EAGAIN)
                break;
            if (n > 0) {
                outBegin += static_cast<std::size_t>(n);
                result.sent += static_cast<std::size_t>(n);
            }
        }
        if (entry.ready & zel::sys::pollRead) {
            const long n = s.receive(in.data(), in.size());
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                result.closedEarly = true;
                break;
            }
            if (n > 0) {
                addToSum(result.receivedSum, in.data(), static_cast<std::size_t>(n));
                result.received += static_cast<std::size_t>(n);
            }
        }
    }
}

class SockEchoTest : public ::testing::Test {
protected:
    void SetUp() override {
        clockInit();
        liveHandlers = 0;
        outputsLeftPending = 0;
    }
};

} // namespace

TEST_F(SockEchoTest, EchoesEveryByteToAHundredConcurrentClientsWithinTheTimeLimit) {
    constexpr int clients = 100;
    constexpr std::size_t large = 4 * 1024 * 1024; // far beyond the socket buffers
    const auto begun = steadyClock::now();
    // A bound for a hang, not a speed check: under the thread sanitizer on a machine busy on
    // every core the echoes took over 20 s (10 clients of 4 MB).
    const auto deadline = begun + std::chrono::seconds(120);

    zelSockMgrService manager(5, 1);
    ASSERT_EQ(manager.start(nullptr), 0);
    auto* acceptor = new acceptHandler(manager);
    ASSERT_EQ(acceptor->socket().bind(inetAddress(0, "127.0.0.1")), 0);
    ASSERT_EQ(acceptor->socket().listen(clients), 0);
    inetAddress server;
    ASSERT_EQ(acceptor->socket().getLocalAddress(server), 0);
    ASSERT_TRUE(acceptor->setNonBlocking(true));
    const zelHandlerAddress acceptorAddress = manager.registerHandler(acceptor, true);
    ASSERT_TRUE(acceptorAddress.isValid());
    ASSERT_EQ(manager.setHandlerEvents(acceptorAddress, true), 0);

    std::vector<std::size_t> sizes(clients);
    std::size_t total = 0;
    for (int i = 0; i < clients; ++i) {
        sizes[i] = i % 10 == 0 ? large : 1 + static_cast<std::size_t>(i) * 997;
        total += sizes[i];
    }
    std::vector<clientResult> results(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(runClient, std::cref(server), i, sizes[i], deadline,
                             std::ref(results[i]));
    for (auto& thread : threads)
        thread.join();
    const auto took = steadyClock::now() - begun;

    for (int i = 0; i < clients; ++i) {
        SCOPED_TRACE(i);
        const clientResult& r = results[i];
        ASSERT_TRUE(r.connected);
        EXPECT_FALSE(r.closedEarly);
        EXPECT_EQ(r.sent, sizes[i]);
        EXPECT_EQ(r.received, sizes[i]);
        EXPECT_EQ(r.receivedSum, r.sentSum);
    }
    EXPECT_LT(took, std::chrono::seconds(120));
    // The large echoes outran the socket buffers: write interest had to stay
    // on over several passes.
    EXPECT_GT(outputsLeftPending.load(), 0);

    // Every client has hung up: its handler reads the end and is deleted.
    zelUInt64 bytesReceived = 0;
    zelUInt64 bytesSent = 0;
    zelUInt32 removed = 0;
    const auto onlyAcceptorLeft = [&] { return liveHandlers.load() == 1; };
    for (int i = 0; i < 500 && !onlyAcceptorLeft(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(onlyAcceptorLeft());
    for (int number = 1; number <= 5; ++number) {
        const auto service = manager.getService(number);
        bytesReceived += service->getBytesReceived();
        bytesSent += service->getBytesSent();
        removed += service->getHandlersRemoved();
        EXPECT_EQ(service->getBytesQueued(), 0u);
    }
    EXPECT_EQ(bytesReceived, total);
    EXPECT_EQ(bytesSent, total);
    EXPECT_EQ(removed, static_cast<zelUInt32>(clients));

    EXPECT_EQ(manager.shutdown(), 0);
    EXPECT_EQ(liveHandlers.load(), 0);
}
