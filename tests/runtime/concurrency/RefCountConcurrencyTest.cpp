/*
 * Checks that reference counts stay exact while handles to one object are copied, moved and
 * dropped on many threads, and that the object is deleted once. A counter outside the object,
 * raised by its destructor, tells the tests when deletion happened and how often.
 */
#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Shared : public zelRefCounted {
public:
    explicit Shared(std::atomic<int>& deleted) : m_deleted(deleted) {}
    ~Shared() override {
        // The thread that deletes must see every write made under any reference.
        EXPECT_EQ(value, 1);
        m_deleted.fetch_add(1);
    }
    // Not atomic: the destructor reads it correctly on another thread only if dropping references
    // orders that read after the write.
    int value = 0;

private:
    std::atomic<int>& m_deleted;
};

} // namespace

TEST(RefCountConcurrency, HandlesTakenAndDroppedOnManyThreadsLeaveTheCountExact) {
    std::atomic<int> deleted{0};
    zelRef<Shared> owner = zelMakeRef<Shared>(deleted);
    constexpr int threads = 8;
    constexpr int rounds = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Each thread's captured handle is gone once it is joined, so the count returns from 9 or
        // more to owner's 1.
        workers.emplace_back([shared = owner] {
            for (int i = 0; i < rounds; ++i) {
                zelRef<Shared> copy = shared;
                zelRef<Shared> moved = std::move(copy);
                moved.reset();
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(owner->getRefCount(), 1);
    EXPECT_EQ(deleted.load(), 0);
    owner->value = 1;
    owner.reset();
    EXPECT_EQ(deleted.load(), 1);
}

TEST(RefCountConcurrency, TheLastOfManyThreadsToLetGoDeletesOnce) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> deleted{0};
        std::vector<std::thread> workers;
        {
            zelRef<Shared> owner = zelMakeRef<Shared>(deleted);
            owner->value = 1;
            // These resets race with owner leaving its scope, so the last reference may go on a
            // worker or on the test's thread.
            for (int t = 0; t < 4; ++t)
                workers.emplace_back([held = owner]() mutable { held.reset(); });
        }
        for (std::thread& worker : workers)
            worker.join();
        ASSERT_EQ(deleted.load(), 1);
    }
}
