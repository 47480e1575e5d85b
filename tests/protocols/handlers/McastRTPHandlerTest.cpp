/*
 * Runs the multicast receive handler against a real group on the loopback interface, with a plain
 * datagram socket as the sender. In the first test a networking service drives the handler while
 * reading is switched on, off and on again; the second test calls the handler directly, with no
 * service. Packets are logged on the service's thread, so the log is touched only under the mutex
 * that the test shares with the handler.
 */
#include "protocols/handlers/zelMcastRTPHandler.h"
#include "common/utils/zelSockMgrService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace zel::common::utils;

namespace {

class recordingMcastHandler : public zelMcastRTPHandler {
public:
    // The lock and the log are kept by reference, so both must outlive the handler.
    recordingMcastHandler(const inetAddress& group, std::mutex& lock,
                          std::vector<std::pair<std::vector<zelUInt8>, bool>>& log)
        : zelMcastRTPHandler(group, "127.0.0.1"), m_lock(lock), m_log(log) {}
    void packetReceived(std::vector<zelUInt8> packet, bool isRtp, const inetAddress&) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.emplace_back(std::move(packet), isRtp);
    }

private:
    std::mutex& m_lock;
    std::vector<std::pair<std::vector<zelUInt8>, bool>>& m_log;
};

// Polls every 10 ms for about that many tenths of a second: 50 gives 500 rounds or 5 s, 1 gives 10
// rounds or 100 ms. The last call catches a change during the final sleep.
template <typename Predicate> bool waitFor(Predicate done, int tenths = 50) {
    for (int i = 0; i < tenths * 10 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(McastRTPHandler, JoinsWhileReadingLeavesWhenReadingStopsAndKeepsEmptyDatagramsHarmless) {
    zelSockMgrService networking(1, 0);
    ASSERT_EQ(networking.start(nullptr), 0);
    std::mutex lock;
    std::vector<std::pair<std::vector<zelUInt8>, bool>> log;

    const inetAddress group(35004, "239.255.77.41");
    auto* handler = new recordingMcastHandler(group, lock, log);
    const zelHandlerAddress address = networking.registerHandler(handler, false);
    ASSERT_TRUE(address.isValid());
    ASSERT_EQ(networking.setHandlerEvents(address, true), 0);

    datagramSocket sender;
    ASSERT_EQ(sender.bind(inetAddress(0, "127.0.0.1")), 0);
    ASSERT_EQ(sender.setMulticastInterface("127.0.0.1"), 0);
    auto count = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return log.size();
    };
    // The join runs on the socket thread; keep sending until one arrives.
    std::atomic<bool> heard{false};
    for (int i = 0; i < 50 && !heard; ++i) {
        sender.sendTo("", 0, group); // nothing, and nothing closes
        sender.sendTo("rtp", 3, group);
        heard = waitFor([&] { return count() > 0; }, 1);
    }
    // Without multicast on loopback the rest proves nothing; the service is stopped first because
    // the skip returns from the test.
    if (!heard) {
        networking.shutdown();
        GTEST_SKIP() << "this host delivers no multicast on the loopback interface";
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // An empty datagram went out before each "rtp", so a first entry of 3 bytes shows that the
        // empty one was not passed on.
        EXPECT_EQ(log[0].first.size(), 3u);
        EXPECT_TRUE(log[0].second) << "a group on an even port carries RTP";
        log.clear();
    }

    // Reading off: the membership and the socket go, so nothing more arrives.
    ASSERT_EQ(networking.setHandlerEvents(address, false), 0);
    // The leave happens on the service's thread; sending before it is done could still deliver
    // "gone".
    ASSERT_TRUE(waitFor([&] { return !handler->isJoined(); }));
    sender.sendTo("gone", 4, group);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count(), 0u);

    // Reading on again joins anew.
    ASSERT_EQ(networking.setHandlerEvents(address, true), 0);
    // Left true from the first join, this would keep the loop from sending at all.
    heard = false;
    for (int i = 0; i < 50 && !heard; ++i) {
        sender.sendTo("back", 4, group);
        heard = waitFor([&] { return count() > 0; }, 1);
    }
    EXPECT_TRUE(heard);
    EXPECT_TRUE(handler->isJoined());
    networking.closeHandler(address);
    networking.shutdown();
}

TEST(McastRTPHandler, SendsNothing) {
    std::mutex lock;
    std::vector<std::pair<std::vector<zelUInt8>, bool>> log;
    recordingMcastHandler handler(inetAddress(35006, "239.255.77.41"), lock, log);
    EXPECT_FALSE(handler.send(nullptr, 0, 0));
    // Starts away from 0 so that the check below shows handleOutput itself set it.
    zelUInt32 sent = 7;
    EXPECT_EQ(handler.handleOutput(sent), 0);
    EXPECT_EQ(sent, 0u);
}

} // namespace
