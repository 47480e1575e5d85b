/*
 * Creates, copies, grows and destroys strings on several threads at once, with lengths on both
 * sides of the size limits. In one test each thread fills its strings with its own letter, so a
 * buffer given to two threads shows up as a foreign letter or a wrong length. The other passes
 * strings through a locked queue, so that they are built on one thread and destroyed on another.
 */
#include "runtime/zelString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lengths that reach every pool and the heap.
const int lengths[] = {1, 40, 64, 65, 100, 128, 129, 200, 256, 257, 400, 512, 513, 900};
constexpr int lengthCount = sizeof(lengths) / sizeof(lengths[0]);

zelString filled(int length, char fill) {
    return zelString(std::string(length, fill).c_str());
}

} // namespace

TEST(StringPools, ServeManyThreadsCreatingAndDestroyingStringsAtOnce) {
    constexpr int threadCount = 8;
    constexpr int rounds = 3000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &mismatches] {
            const char fill = static_cast<char>('a' + t);
            std::vector<zelString> kept;
            for (int round = 0; round < rounds; ++round) {
                // Adding t starts each thread at another length: in round 0, thread 0 takes 1 and
                // thread 3 takes 65.
                const int length = lengths[(round + t) % lengthCount];
                zelString s = filled(length, fill);
                zelString copy = s;
                copy += fill; // moves to the next size class at the class edges
                kept.push_back(copy);
                // At 33 strings the oldest 16 go, leaving 17, so buffers are released while others
                // stay in use.
                if (kept.size() > 32)
                    kept.erase(kept.begin(), kept.begin() + 16);
                // s must keep its length although the copy made from it grew. The letter after
                // fill is the next thread's.
                if (s.getLength() != length || copy.getLength() != length + 1 ||
                    copy.find(std::string(1, static_cast<char>(fill + 1)).c_str()) != -1)
                    ++mismatches;
            }
            // Reads every character again after the last round, to catch a buffer that was
            // overwritten while it was kept; each bad string counts once.
            for (const zelString& s : kept) {
                for (int i = 0; i < s.getLength(); ++i) {
                    if (s.getText()[i] != fill) {
                        ++mismatches;
                        break;
                    }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(StringPools, TakeBackBuffersReleasedOnAnotherThread) {
    // A string handed over whole (one owner at a time) is destroyed by its receiver.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<zelString> handedOver;
    bool done = false;
    constexpr int count = 2000;

    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            zelString s = filled(lengths[i % lengthCount], 'p');
            const std::lock_guard<std::mutex> guard(lock);
            handedOver.push_back(std::move(s));
            ready.notify_one();
        }
        const std::lock_guard<std::mutex> guard(lock);
        done = true;
        ready.notify_one();
    });

    int received = 0;
    int wrongLengths = 0;
    for (;;) {
        std::unique_lock<std::mutex> guard(lock);
        // Setting done does not end the loop by itself: strings still queued are taken first, and
        // the loop breaks on an empty queue.
        ready.wait(guard, [&] { return !handedOver.empty() || done; });
        if (handedOver.empty())
            break;
        zelString s = std::move(handedOver.front());
        handedOver.pop_front();
        // Unlocked before s is destroyed at the end of the pass, so its buffer can be released
        // while the producer is creating the next string.
        guard.unlock();
        if (s.getLength() != lengths[received % lengthCount])
            ++wrongLengths;
        ++received;
    }
    producer.join();
    EXPECT_EQ(received, count);
    EXPECT_EQ(wrongLengths, 0);
}
