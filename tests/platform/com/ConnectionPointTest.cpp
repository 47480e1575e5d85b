/*
 * Exercises how a connection point registers sinks and delivers events to them. RecordingSink
 * objects write each call into a shared log, so the log's content and order show who was called
 * and when. Two tests let a sink change the situation from inside its own callback, by unadvising
 * sinks or by dropping the event source.
 */
#include "tests/platform/com/EventSource.h"

#include <gtest/gtest.h>

TEST(ComConnectionPoint, CallsSinksInAdviseOrderUntilTheyUnadvise)
{
    // The sinks keep plain pointers to the log and the lock, so both are declared first and
    // destroyed last.
    std::vector<std::string> log;
    std::mutex lock;
    auto source = zelComPtr<EventSource>::adopt(new EventSource);
    zelComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, point.put()), S_OK);
    EXPECT_EQ(source->FindConnectionPoint(IID_IDispatch, point.put()), CONNECT_E_NOCONNECTION);
    // Fetching the point again keeps the rest of the test independent of what the refused lookup
    // left in it.
    ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, point.put()), S_OK);
    IID iid = IID_NULL;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID_TestEvents);

    auto a = zelComPtr<RecordingSink>::adopt(new RecordingSink("a", &log, &lock));
    auto b = zelComPtr<RecordingSink>::adopt(new RecordingSink("b", &log, &lock));
    DWORD cookieA = 0, cookieB = 0;
    // RecordingSink answers only for IUnknown and IDispatch, so this also shows that a sink
    // without the event IID is accepted through IDispatch.
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(a.get()), &cookieA), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(b.get()), &cookieB), S_OK);
    EXPECT_EQ(cookieA, 1u);
    EXPECT_EQ(cookieB, 2u);

    source->events.fire(7, {zelVariant::fromI4(1), zelVariant::fromText("x")});
    EXPECT_EQ(point->Unadvise(cookieA), S_OK);
    EXPECT_EQ(point->Unadvise(cookieA), CONNECT_E_NOCONNECTION);
    source->events.fire(8, {});
    EXPECT_EQ(point->Unadvise(cookieB), S_OK);
    source->events.fire(9, {});
    // Event 8 comes after a has left and event 9 after both have, so 9 leaves no entry.
    EXPECT_EQ(log, (std::vector<std::string>{"a:7:1:x", "b:7:1:x", "b:8"}));
}

TEST(ComConnectionPoint, SkipsASinkUnadvisedByAnEarlierOneDuringTheSameEvent)
{
    std::vector<std::string> log;
    std::mutex lock;
    auto source = zelComPtr<EventSource>::adopt(new EventSource);
    auto a = zelComPtr<RecordingSink>::adopt(new RecordingSink("a", &log, &lock));
    auto b = zelComPtr<RecordingSink>::adopt(new RecordingSink("b", &log, &lock));
    DWORD cookieA = 0, cookieB = 0;
    source->events.Advise(static_cast<IDispatch*>(a.get()), &cookieA);
    source->events.Advise(static_cast<IDispatch*>(b.get()), &cookieB);
    // The callback runs while fire is still going through the sinks. b was registered when event 1
    // began but must not be called any more, and event 2 finds nobody.
    a->onInvoke = [&] {
        source->events.Unadvise(cookieA);
        source->events.Unadvise(cookieB);
    };
    source->events.fire(1, {});
    source->events.fire(2, {});
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(source->events.sinkCount(), 0u);
}

TEST(ComConnectionPoint, RefusesSinksWithoutTheEventInterface)
{
    auto source = zelComPtr<EventSource>::adopt(new EventSource);
    auto other = zelComPtr<EventSource>::adopt(new EventSource);
    // The nonzero start value shows that a refused Advise resets the cookie to 0.
    DWORD cookie = 5;
    EXPECT_EQ(source->events.Advise(static_cast<IConnectionPointContainer*>(other.get()), &cookie),
              CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(source->events.Advise(nullptr, &cookie), E_POINTER);
}

TEST(ComConnectionPoint, OutlivesASinkThatLetsGoOfTheObjectDuringAnEvent)
{
    std::vector<std::string> log;
    std::mutex lock;
    auto source = zelComPtr<EventSource>::adopt(new EventSource);
    auto a = zelComPtr<RecordingSink>::adopt(new RecordingSink("a", &log, &lock));
    auto b = zelComPtr<RecordingSink>::adopt(new RecordingSink("b", &log, &lock));
    DWORD cookie = 0;
    source->events.Advise(static_cast<IDispatch*>(a.get()), &cookie);
    source->events.Advise(static_cast<IDispatch*>(b.get()), &cookie);
    // The callback empties source in the middle of the call, so the event is raised through a
    // plain pointer. raw holds no reference and must not be used after fire returns.
    EventSource* raw = source.get();
    // This drops the test's only reference while fire is still running. Delivery has to stay valid
    // until b has been called too.
    a->onInvoke = [&source] { source.reset(); };
    raw->events.fire(3, {});
    EXPECT_FALSE(source);
    EXPECT_EQ(log, (std::vector<std::string>{"a:3", "b:3"}));
}
