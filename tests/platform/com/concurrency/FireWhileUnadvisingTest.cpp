#include "tests/platform/com/EventSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Events raised on one thread while other threads advise and unadvise sinks, and while sinks
// unadvise themselves from inside the call: every sink call happens while the sink is advised
// or during the Unadvise that removes it, and nothing races.

TEST(ComConnectionPointConcurrency, FiresWhileSinksUnadvise)
{
    std::vector<std::string> log;
    std::mutex lock;
    auto source = zelComPtr<EventSource>::adopt(new EventSource);
    constexpr int rounds = 200;
    std::atomic<bool> done{false};

    std::thread firing([&] {
        int n = 0;
        while (!done.load())
            source->events.fire(1, {zelVariant::fromI4(n++), zelVariant::fromText("x")});
    });
    std::vector<std::thread> churners;
    for (int t = 0; t < 3; ++t) {
        churners.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                auto sink = zelComPtr<RecordingSink>::adopt(
                    new RecordingSink("t" + std::to_string(t), &log, &lock));
                std::atomic<DWORD> cookieSlot{0};
                std::atomic<bool> gone{false};
                if (i % 2) {
                    // Unadvises itself from inside its first call (or below, when none comes).
                    sink->onInvoke = [&source, &cookieSlot, &gone] {
                        const DWORD cookie = cookieSlot.load();
                        if (cookie && !gone.exchange(true))
                            source->events.Unadvise(cookie);
                    };
                }
                DWORD cookie = 0;
                ASSERT_EQ(source->events.Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
                cookieSlot = cookie;
                if (i % 2) {
                    std::this_thread::yield();
                    if (!gone.exchange(true))
                        source->events.Unadvise(cookie);
                    // The sink may still be inside its call on the firing thread: wait until the
                    // fire loop lets go of it before its captures go out of scope.
                    while (sink->AddRef() > 2 && sink->Release())
                        std::this_thread::yield();
                    sink->Release();
                } else {
                    std::this_thread::yield();
                    EXPECT_EQ(source->events.Unadvise(cookie), S_OK);
                }
            }
        });
    }
    for (auto& thread : churners)
        thread.join();
    done = true;
    firing.join();
    EXPECT_EQ(source->events.sinkCount(), 0u);
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& entry : log)
        EXPECT_EQ(entry.find(":1:"), 2u) << entry;
}
