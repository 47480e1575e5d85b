#include "common/utils/messageBlock.h"
#include "common/utils/zelService.h"
#include "common/utils/zelServiceMgr.h"
#include "runtime/zelClock.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

using zel::common::utils::messageBlock;

namespace {

constexpr zelUInt8 quitByte = 'Q';

messageBlock* makeMessage(zelUInt8 byte) {
    auto* block = new messageBlock(1);
    *block->getWritePtr() = byte;
    block->advanceWritePtr(1);
    return block;
}

// A service kind that records the bytes it receives.
class recorderService : public zelService {
public:
    recorderService(zelUInt8 number, zelUInt8 identifier, bool dedicated)
        : zelService("Recorder", identifier, dedicated), m_number(number) {}
    ~recorderService() override { shutdown(); }

    int start(void* /*argument*/) override { return startService(0); }

    int svc() override {
        int policy = -1;
        sched_param parameter{};
        if (pthread_getschedparam(pthread_self(), &policy, &parameter) == 0)
            m_policy.store(policy);
        if (!markRunning())
            return -1;
        for (;;) {
            messageBlock* block = nullptr;
            if (getMessage(block, nullptr) != 0)
                continue;
            const zelUInt8 byte = *block->getReadPtr();
            delete block;
            if (byte == quitByte)
                return 0;
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.push_back(byte);
        }
    }

    int stop(int /*flags*/) override {
        stopService();
        m_stoppedOnOwnThread = isOwnThread();
        ++m_stops;
        return 0;
    }

    int shutdown() override { return postQuitAndWait(makeMessage(quitByte)); }

    std::vector<zelUInt8> received() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }

    zelUInt8 number() const { return m_number; }
    int stops() const { return m_stops.load(); }
    // The scheduling policy its thread ran its loop in (-1 before it ran).
    int policy() const { return m_policy.load(); }
    bool stoppedOnOwnThread() const { return m_stoppedOnOwnThread.load(); }

private:
    const zelUInt8 m_number;
    std::mutex m_lock;
    std::vector<zelUInt8> m_received;
    std::atomic<int> m_stops{0};
    std::atomic<int> m_policy{-1};
    std::atomic<bool> m_stoppedOnOwnThread{false};
};

class recorderManager : public zelServiceMgr<recorderService> {
public:
    recorderManager(zelUInt8 count, zelUInt8 identifier)
        : zelServiceMgr<recorderService>("Recorders", count, identifier) {}

    void addDedicated() {
        zelMutexGuard guard(m_serviceLock);
        auto service = std::make_shared<recorderService>(
            static_cast<zelUInt8>(m_services.size() + 1), 0, true);
        service->start(nullptr);
        m_services.push_back(service);
    }
};

// A recorder whose second service cannot start, with a code of its own.
class brokenSecondRecorder : public recorderService {
public:
    static constexpr int refused = -7;
    using recorderService::recorderService;
    int start(void* argument) override {
        return number() == 2 ? refused : recorderService::start(argument);
    }
};

template <typename Condition> bool eventually(Condition done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { clockInit(); }
};

} // namespace

TEST_F(ServiceTest, StartsOnceRunsItsLoopAndStopsOnItsOwnThread) {
    recorderService service(1, 9, false);
    EXPECT_EQ(service.getName(), "Recorder");
    EXPECT_EQ(service.getIdentifier(), 9);
    EXPECT_FALSE(service.isStarted());

    ASSERT_EQ(service.start(nullptr), 0);
    EXPECT_TRUE(service.isStarted());
    EXPECT_TRUE(service.isRunning()); // start returns once the loop runs
    EXPECT_EQ(service.start(nullptr), -1);
    EXPECT_EQ(service.activate(), -1);

    for (zelUInt8 byte = 1; byte <= 3; ++byte)
        ASSERT_EQ(service.putMessage(makeMessage(byte)), 0);
    EXPECT_TRUE(eventually([&] { return service.received().size() == 3; }));
    EXPECT_EQ(service.received(), (std::vector<zelUInt8>{1, 2, 3}));

    EXPECT_EQ(service.shutdown(), 0);
    EXPECT_FALSE(service.isStarted());
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(service.stops(), 1);
    EXPECT_TRUE(service.stoppedOnOwnThread());
    EXPECT_EQ(service.shutdown(), 0); // not started: nothing posted, nothing waited for
    EXPECT_EQ(service.wait(), 0);
}

TEST_F(ServiceTest, StartsAgainRightAfterShutdown) {
    recorderService service(1, 0, false);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(service.start(nullptr), 0) << round;
        ASSERT_EQ(service.putMessage(makeMessage(static_cast<zelUInt8>(round + 1))), 0);
        ASSERT_EQ(service.shutdown(), 0);
    }
    EXPECT_EQ(service.stops(), 20);
    EXPECT_EQ(service.received().size(), 20u);
}

TEST_F(ServiceTest, StopFlushesWhatTheLoopLeftQueued) {
    recorderService service(1, 0, false);
    // Queued before the loop runs: the quit comes first, the rest is flushed.
    ASSERT_EQ(service.putMessage(makeMessage(quitByte)), 0);
    ASSERT_EQ(service.putMessage(makeMessage(5)), 0);
    ASSERT_EQ(service.start(nullptr), 0);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(service.getQueue().getCount(), 0u);
    EXPECT_TRUE(service.received().empty());
    EXPECT_FALSE(service.isStarted());
    EXPECT_EQ(service.flush(), 0);
}

TEST_F(ServiceTest, ManagerFailsItsStartWithTheFailingServicesCodeAndStopsWhatStarted) {
    zelServiceMgr<brokenSecondRecorder> manager("Recorders", 3, 0);
    EXPECT_EQ(manager.start(nullptr), brokenSecondRecorder::refused);
    EXPECT_FALSE(manager.isStarted());
    const auto first = manager.getService(1);
    EXPECT_FALSE(first->isStarted());
    EXPECT_EQ(first->stops(), 1); // started, then shut down again
    EXPECT_FALSE(manager.getService(2)->isStarted());
    EXPECT_FALSE(manager.getService(3)->isStarted());
    EXPECT_EQ(manager.getService(3)->stops(), 0); // never tried
    EXPECT_EQ(manager.shutdown(), 0);             // nothing left running
}

// A manager told so runs every service's loop in the real-time round where this process may put
// a thread there, from their next start; the others run as other threads do.
TEST_F(ServiceTest, ManagerRunsItsServicesInRealTimeWhenToldAndWhereThreadsMayEnterIt) {
    bool permitted = false;
    std::thread probe([&] { permitted = runCurrentThreadInRealTime(); });
    probe.join();
    for (const bool realTime : {false, true}) {
        SCOPED_TRACE(realTime);
        recorderManager manager(2, 0);
        manager.runServicesInRealTime(realTime);
        ASSERT_EQ(manager.start(nullptr), 0);
        for (int number = 1; number <= 2; ++number) {
            const auto service = manager.getService(number);
            ASSERT_NE(service, nullptr);
            ASSERT_TRUE(eventually([&] { return service->policy() != -1; }));
            EXPECT_EQ(service->policy(), realTime && permitted ? SCHED_FIFO : SCHED_OTHER)
                << "service " << number;
        }
        EXPECT_EQ(manager.shutdown(), 0);
    }
}

TEST_F(ServiceTest, ManagerStartsItsGroupAndShutdownDeletesOnlyDedicatedServices) {
    recorderManager manager(3, 7);
    EXPECT_EQ(manager.getServiceCount(), 3u);
    EXPECT_EQ(manager.shutdown(), 0); // not started: nothing to do
    ASSERT_EQ(manager.start(nullptr), 0);
    EXPECT_EQ(manager.start(nullptr), 0); // once
    for (int number = 1; number <= 3; ++number) {
        const auto service = manager.getService(number);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->number(), number);
        EXPECT_EQ(service->getIdentifier(), 7);
        EXPECT_FALSE(service->isDedicated());
        EXPECT_TRUE(service->isRunning());
    }
    EXPECT_EQ(manager.getService(0), nullptr);
    EXPECT_EQ(manager.getService(4), nullptr);

    manager.addDedicated();
    const auto dedicated = manager.getService(4);
    ASSERT_NE(dedicated, nullptr);
    EXPECT_TRUE(dedicated->isRunning());

    EXPECT_EQ(manager.shutdown(), 0);
    EXPECT_EQ(manager.getServiceCount(), 3u);
    EXPECT_FALSE(dedicated->isStarted());
    EXPECT_EQ(dedicated->stops(), 1);
    EXPECT_EQ(manager.shutdown(), 0); // a second shutdown does nothing

    // The kept services start again.
    ASSERT_EQ(manager.start(nullptr), 0);
    for (int number = 1; number <= 3; ++number)
        EXPECT_TRUE(manager.getService(number)->isRunning());
    EXPECT_EQ(manager.getService(1)->stops(), 1);
} // the destructor shuts the group down

namespace {

// Holds its thread back before the loop until released.
class lateService : public zelService {
public:
    lateService() : zelService("Late", 0, false) {}
    ~lateService() override {
        release();
        shutdown();
    }

    int start(void* /*argument*/) override { return startService(0); }

    int svc() override {
        m_gate.get_future().wait();
        if (!markRunning())
            return -1;
        ++m_loops;
        for (;;) {
            messageBlock* block = nullptr;
            if (getMessage(block, nullptr) != 0)
                continue;
            const zelUInt8 byte = *block->getReadPtr();
            delete block;
            if (byte == quitByte)
                return 0;
        }
    }

    int stop(int /*flags*/) override {
        stopService();
        return 0;
    }
    int shutdown() override { return postQuitAndWait(makeMessage(quitByte)); }

    void release() {
        if (!m_released.exchange(true))
            m_gate.set_value();
    }
    void rearm() {
        m_gate = std::promise<void>();
        m_released = false;
    }
    int loops() const { return m_loops.load(); }

private:
    std::promise<void> m_gate;
    std::atomic<bool> m_released{false};
    std::atomic<int> m_loops{0};
};

// Posts to its own full queue before its first read and shuts itself down
// from its own loop.
class selfPostingService : public zelService {
public:
    static constexpr zelUInt32 marks = 4;
    static constexpr zelUInt8 lastOwn = 109;

    selfPostingService() : zelService("SelfPosting", 0, false) {}
    ~selfPostingService() override { shutdown(); }

    int start(void* /*argument*/) override { return startService(marks); }

    int svc() override {
        if (!markRunning())
            return -1;
        for (zelUInt8 byte = 100; byte <= lastOwn; ++byte)
            m_ownPosts.push_back(putMessage(makeMessage(byte)));
        for (;;) {
            messageBlock* block = nullptr;
            if (getMessage(block, nullptr) != 0)
                continue;
            const zelUInt8 byte = *block->getReadPtr();
            delete block;
            if (byte == quitByte)
                return 0;
            m_received.push_back(byte);
            if (byte == lastOwn)
                m_selfShutdown = shutdown();
        }
    }

    int stop(int /*flags*/) override {
        stopService();
        return 0;
    }
    int shutdown() override { return postQuitAndWait(makeMessage(quitByte)); }

    // Read once the thread has ended.
    std::vector<int> m_ownPosts;
    std::vector<zelUInt8> m_received;
    int m_selfShutdown = 0;
};

// Passes each message on to its peer twice, waiting for room in the peer's queue as long as it
// takes: two of them with queues of one message each soon wait for each other.
class relayService : public zelService {
public:
    relayService() : zelService("Relay", 0, false) {}
    ~relayService() override { shutdown(); }

    void setPeer(relayService* peer) { m_peer = peer; }
    int start(void* /*argument*/) override { return startService(1); }

    int svc() override {
        if (!markRunning())
            return -1;
        for (;;) {
            messageBlock* block = nullptr;
            if (getMessage(block, nullptr) != 0)
                continue;
            const zelUInt8 byte = *block->getReadPtr();
            delete block;
            if (byte == quitByte)
                return 0;
            m_posting = true;
            for (int copy = 0; copy < 2; ++copy) {
                messageBlock* passed = makeMessage(byte);
                if (m_peer->putMessage(passed) != 0)
                    delete passed;
            }
            m_posting = false;
        }
    }

    int stop(int /*flags*/) override {
        stopService();
        return 0;
    }
    int shutdown() override { return postQuitAndWait(makeMessage(quitByte)); }

    // Waiting for its peer, for good once both post and both queues are full.
    bool isStuck() { return m_posting && getQueue().getCount() >= 1; }

private:
    relayService* m_peer = nullptr;
    std::atomic<bool> m_posting{false};
};

} // namespace

TEST_F(ServiceTest, ShutdownEndsServicesThatWaitForEachOthersFullQueues) {
    relayService first;
    relayService second;
    first.setPeer(&second);
    second.setPeer(&first);
    // Both seeds go in before either loop runs: once one relays, the other's queue can be full
    // before this thread puts into it, and then this thread would wait with them.
    ASSERT_EQ(first.putMessage(makeMessage('R')), 0);
    ASSERT_EQ(second.putMessage(makeMessage('R')), 0);
    ASSERT_EQ(first.start(nullptr), 0);
    ASSERT_EQ(second.start(nullptr), 0);
    // Each relays until it waits for the other's full queue, and then neither relays again.
    ASSERT_TRUE(eventually([&] { return first.isStuck() && second.isStuck(); }));

    // The shutdown closes the queue the other waits on: that one gives up its post, drains
    // its own queue, and so lets the first one go on to its quit.
    auto ended = std::async(std::launch::async, [&] { return first.shutdown(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the shutdown waits for a thread that waits for it";
    EXPECT_EQ(ended.get(), 0);
    EXPECT_FALSE(first.isRunning());
    EXPECT_EQ(second.shutdown(), 0);
    EXPECT_FALSE(second.isRunning());
}

TEST_F(ServiceTest, StartGivesUpWhenTheLoopDoesNotRunWithinFiveSeconds) {
    lateService service;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(service.start(nullptr), -1);
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(waited, std::chrono::milliseconds(zelService::startTimeoutMs));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_FALSE(service.isStarted());
    EXPECT_FALSE(service.isRunning());

    // The late thread still lives: nothing starts beside it.
    EXPECT_EQ(service.start(nullptr), -1);
    EXPECT_FALSE(service.isStarted());

    // Once it comes up it finds the start given up and ends without its loop.
    service.release();
    EXPECT_EQ(service.shutdown(), 0); // not started: only waits for that thread
    EXPECT_EQ(service.loops(), 0);
    EXPECT_FALSE(service.isRunning());

    service.rearm();
    service.release();
    ASSERT_EQ(service.start(nullptr), 0);
    EXPECT_TRUE(service.isRunning());
    // The loop is counted on its own thread, after the start has returned.
    EXPECT_TRUE(eventually([&] { return service.loops() != 0; }));
    EXPECT_EQ(service.loops(), 1);
    EXPECT_EQ(service.shutdown(), 0);
}

TEST_F(ServiceTest, NeverWaitsForItsOwnFullQueue) {
    selfPostingService service;
    // The queue is full before the loop runs: only the service's own thread
    // may still add to it.
    service.getQueue().setHighWaterMark(selfPostingService::marks);
    service.getQueue().setLowWaterMark(selfPostingService::marks);
    for (zelUInt8 byte = 1; byte <= selfPostingService::marks; ++byte)
        ASSERT_EQ(service.putMessage(makeMessage(byte), 0), 0);
    messageBlock* refused = makeMessage(99);
    EXPECT_EQ(service.putMessage(refused, 0), -1);
    delete refused;

    ASSERT_EQ(service.start(nullptr), 0);
    // Its own shutdown queues the quit behind what it holds; the loop ends by itself.
    ASSERT_TRUE(eventually([&] { return !service.isStarted(); }));
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(service.m_ownPosts, std::vector<int>(10, 0));
    std::vector<zelUInt8> expected = {1, 2, 3, 4};
    for (zelUInt8 byte = 100; byte <= selfPostingService::lastOwn; ++byte)
        expected.push_back(byte);
    EXPECT_EQ(service.m_received, expected);
    EXPECT_EQ(service.m_selfShutdown, -1); // queued, but a thread cannot wait for itself
    EXPECT_EQ(service.getQueue().getCount(), 0u);
}

namespace {

// Holds its first message until every service of its manager has been asked to quit (ten
// seconds at most), and from its own ask on leaves what it has queued undone.
class quittingService : public zelService {
public:
    static std::atomic<zelServiceMgr<quittingService>*> manager;

    quittingService(zelUInt8 /*number*/, zelUInt8 identifier, bool dedicated)
        : zelService("Quitting", identifier, dedicated) {}
    ~quittingService() override { shutdown(); }

    int start(void* /*argument*/) override { return startService(0); }
    int stop(int /*flags*/) override {
        stopService();
        return 0;
    }
    int shutdown() override { return postQuitAndWait(makeMessage(quitByte)); }

    int svc() override {
        if (!markRunning())
            return -1;
        for (;;) {
            if (quitAsked())
                return dropUntilQuit(
                    [](messageBlock& block) { return *block.getReadPtr() == quitByte; });
            messageBlock* block = nullptr;
            if (getMessage(block, nullptr) != 0)
                continue;
            const zelUInt8 byte = *block->getReadPtr();
            delete block;
            if (byte == quitByte)
                return 0;
            ++m_done;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!everyoneAsked() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_sawEveryoneAsked = everyoneAsked();
        }
    }

    int done() const { return m_done.load(); }
    bool sawEveryoneAsked() const { return m_sawEveryoneAsked.load(); }

private:
    static bool everyoneAsked() {
        for (const auto& service : manager.load()->getServiceList())
            if (!service->quitAsked())
                return false;
        return true;
    }

    std::atomic<int> m_done{0};
    std::atomic<bool> m_sawEveryoneAsked{false};
};

std::atomic<zelServiceMgr<quittingService>*> quittingService::manager{nullptr};

} // namespace

TEST_F(ServiceTest, ManagerAsksEveryServiceToQuitBeforeWaitingAndTheirQueuedWorkIsLeft) {
    zelServiceMgr<quittingService> manager("Quitting", 3, 0);
    quittingService::manager = &manager;
    ASSERT_EQ(manager.start(nullptr), 0);
    // Each service takes its first message and holds it until every one has been asked to
    // quit: a manager that waited for one before asking the next would find it held.
    for (const auto& service : manager.getServiceList())
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(service->putMessage(makeMessage('W')), 0);
    for (const auto& service : manager.getServiceList())
        ASSERT_TRUE(eventually([&] { return service->done() == 1; }));
    EXPECT_EQ(manager.shutdown(), 0);
    for (const auto& service : manager.getServiceList()) {
        EXPECT_TRUE(service->sawEveryoneAsked());
        EXPECT_FALSE(service->isRunning());
        // The messages behind the held one were queued when the ask came: none was done.
        EXPECT_EQ(service->done(), 1);
        EXPECT_EQ(service->getQueue().getCount(), 0u);
    }
    quittingService::manager = nullptr;
}
