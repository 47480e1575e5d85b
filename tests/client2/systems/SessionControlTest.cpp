/*
 * Drives the application session and its child sessions through a fake delivery layer and checks
 * how control requests are queued, confirmed, refused and torn down. An answer held until release
 * keeps a request outstanding, and the count of completed tasks shows how far a session's queue
 * has moved. The work runs on other threads, so tests wait for a condition before reading results,
 * and sleep briefly where nothing should happen. The tests without the fixture install the
 * delivery and start the pool themselves.
 */
#include "AppSessionFixture.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "runtime/zelClock.h"
#include "runtime/zelRef.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelTaskThreadPool.h"

#include <future>
#include <set>

using namespace systemstest;

namespace {

// The child the application session made for its latest attach, attached or not.
zelRef<zelClientSession> newestChild(zelClientAppSession& session) {
    const auto children = session.getChildren();
    // With no children the result is a null reference, so callers check it before use.
    return children.empty() ? zelRef<zelClientSession>() : children.back();
}

// Runs a closure on a pool thread. Whatever the closure captures by reference has to live until
// run() is over.
class FunctionTask : public zelTask {
public:
    explicit FunctionTask(std::function<void()> work) : m_work(std::move(work)) {}
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

} // namespace

TEST_F(AppSessionTest, AHeldAttachConfirmKeepsTheChildsNextTaskWaiting) {
    Answer held;
    held.mode = Answer::Mode::onRelease;
    held.iod = iodBytes(5);
    delivery->setAnswer(RequestKind::serviceAttach, held);
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    // Only once the delivery holds the confirm is the attach known to be outstanding; a frame
    // posted earlier would not prove that it waits for the confirm.
    ASSERT_TRUE(waitUntil([this] { return delivery->sessions().size() == 1 &&
                                          delivery->sessions()[0]->heldCount() == 1; }));
    const zelRef<zelClientSession> child = newestChild(*session);
    ASSERT_TRUE(child);

    const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
    EXPECT_EQ(child->postBIFSCommand(frame.get()), 0);
    // Gives a worker time to run the frame too early. The count stays at 0, not 1, because an
    // attach that has been sent but not confirmed is not yet complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(child->getCompletedTaskCount(), 0);
    EXPECT_FALSE(attached());

    delivery->releaseAll();
    // The attach, the initial object descriptor's update, its initial stream control and the
    // command frame.
    EXPECT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() == 4; }));
    EXPECT_TRUE(attached());
}

TEST_F(AppSessionTest, AConfirmWithAnUnknownIdAnswersOneAndChangesNothing) {
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    ASSERT_TRUE(waitUntil([this] { return attached(); }));
    const zelRef<zelClientSession> child = session->getChildSession();
    // The attach, the initial object descriptor's update and its initial stream control.
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() == 3; }));
    // Read only after the three tasks of the open are done, so that none of them can finish later
    // and shift the count compared below.
    const zelInt32 completed = child->getCompletedTaskCount();

    zelDmifAttachParams attach;
    attach.callId = 0x7FFFFFF0;
    // The same result shows an error box when it answers a real attach, as the failed service test
    // expects. Here the boxes must stay empty, so an unmatched confirm is dropped before its
    // result is looked at.
    attach.result = 14;
    EXPECT_EQ(child->serviceAttachConfirm(&attach), 1);
    zelDmifChannelAddParams add;
    add.callId = 0x7FFFFFF1;
    EXPECT_EQ(child->channelAddConfirm(&add), 1);
    zelDmifChannelIdArray remove(1);
    remove.callId = 0x7FFFFFF2;
    EXPECT_EQ(child->channelDeleteConfirm(&remove), 1);
    zelDmifChannelList command(0x7FFFFFF3, 0, 0, 1);
    EXPECT_EQ(child->userCommandConfirm(&command), 1);

    // Leaves time for any task wrongly started by the confirms to finish and show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(child->getCompletedTaskCount(), completed);
    EXPECT_TRUE(bench.ui.boxes().empty());
    EXPECT_EQ(session->getChildSession(), child);
}

TEST_F(AppSessionTest, RequestIdsFromTheControlWorkerAndADeliveryThreadAreDistinct) {
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    ASSERT_TRUE(waitUntil([this] { return attached(); }));
    constexpr int count = 10000;
    std::vector<zelUInt32> fromWorker;
    std::vector<zelUInt32> fromDelivery;
    std::promise<void> workerDone;
    // Each vector is filled by one thread alone, so the id counter is the only thing the two
    // threads contend for.
    auto task = std::make_unique<FunctionTask>([&] {
        for (int i = 0; i < count; ++i)
            fromWorker.push_back(zelClientSession::nextRequestId());
        workerDone.set_value();
    });
    task->setGroup(getTaskGroup(zelTaskCategoryControlPlane));
    task->setDueTime(0);
    ASSERT_EQ(task->post(), 0);
    // Once posted, the task is no longer the test's to delete. Releasing it only now means a
    // failed post, which returns at the assertion, still frees it.
    task.release();
    delivery->sessions()[0]->runOnThread([&] {
        for (int i = 0; i < count; ++i)
            fromDelivery.push_back(zelClientSession::nextRequestId());
    });
    // The closure refers to locals of this test, so the worker must be done before they go. The
    // wait also makes its writes to fromWorker visible here.
    workerDone.get_future().wait();

    std::set<zelUInt32> all(fromWorker.begin(), fromWorker.end());
    all.insert(fromDelivery.begin(), fromDelivery.end());
    // A set drops duplicates: two runs of 10000 ids must leave 20000 entries, and a single id
    // given out twice would leave 19999.
    EXPECT_EQ(all.size(), 2u * count);
    EXPECT_EQ(all.count(0), 0u);
}

// Takes one application session through four failures in turn. Whether the attach or the detach
// fails, the end must be the same: session finished, no children and no delivery session left.
// Only the attach confirmed with an error shows a box.
TEST_F(AppSessionTest, EachFailedServiceEndsWithTheChildDeleted) {
    struct Case {
        const char* name;
        RequestKind kind;
        Answer answer;
        const char* box; // the delivery error shown, or null
    };
    Answer refuse;
    refuse.mode = Answer::Mode::refuse;
    Answer notFound;
    notFound.error = 14;
    Answer good;
    good.iod = iodBytes(5);
    const Case cases[] = {
        {"refused attach", RequestKind::serviceAttach, refuse, nullptr},
        {"attach confirmed with error 14", RequestKind::serviceAttach, notFound,
         "Requested file was not found"},
        {"refused detach", RequestKind::serviceDetach, refuse, nullptr},
        {"no channel to delete", RequestKind::serviceDetach, Answer(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers are reset before the case sets its own, so nothing carries over from the
        // case before. A refused detach, for example, still needs the good attach to get as far as
        // closing.
        delivery->setAnswer(RequestKind::serviceAttach, good);
        delivery->setAnswer(RequestKind::serviceDetach, Answer());
        delivery->setAnswer(c.kind, c.answer);
        // Boxes and delivery sessions add up over the cases, so each case is measured against the
        // counts at its start.
        const size_t boxesBefore = bench.ui.boxes().size();
        const int made = delivery->sessionsMade();
        ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
        ASSERT_TRUE(waitUntil([&] { return delivery->sessionsMade() == made + 1; }));
        // A failed attach may already have removed the child by now, which leaves this null; hence
        // the check further down. When it is set, the reference keeps the child readable after its
        // parent has dropped it.
        const zelRef<zelClientSession> child = newestChild(*session);
        if (c.kind == RequestKind::serviceDetach) {
            // The detach is what should fail, so the child has to be attached before the close
            // asks for one.
            ASSERT_TRUE(waitUntil([this] { return attached(); }));
            session->close(false);
        }
        EXPECT_TRUE(waitUntil(
            [&] {
                // The test may still hold the child here, so the delivery session has to go
                // without waiting for the child's own destruction.
                return session->isFinished() && !attached() && session->getChildren().empty() &&
                       delivery->sessionsAlive() == 0;
            },
            std::chrono::seconds(2)));
        if (child) {
            EXPECT_TRUE(child->isDying());
        }
        const auto boxes = bench.ui.boxes();
        if (c.box != nullptr) {
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            EXPECT_EQ(boxes.back().text, c.box);
            EXPECT_EQ(boxes.back().caption, "Kemro Lumora Player");
            EXPECT_EQ(boxes.back().style, 2056);
        } else {
            EXPECT_EQ(boxes.size(), boxesBefore);
        }
    }
}

TEST_F(AppSessionTest, DeletingTheSessionWithRequestsOutstandingCallsNoOneBack) {
    Answer held;
    held.mode = Answer::Mode::onRelease;
    held.iod = iodBytes(5);
    delivery->setAnswer(RequestKind::serviceAttach, held);
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    // Without this wait the session could be deleted before its attach was sent, and no confirm
    // would be left to arrive during the destruction.
    ASSERT_TRUE(waitUntil([this] {
        return delivery->sessions().size() == 1 && delivery->sessions()[0]->heldCount() == 1;
    }));
    // The delivery confirms the held attach from its destructor, on this thread, while the
    // session is being destroyed: nothing may reach the listener or the parent.
    session.reset();
    // Checked with no wait: the delivery session must be gone by the time the reset returns.
    EXPECT_EQ(delivery->sessionsAlive(), 0);
    EXPECT_TRUE(listener.calls().empty());
    EXPECT_TRUE(bench.ui.boxes().empty());
}

// A control task that waited in its session's queue while the process's pool was stopped and
// started again goes to the control worker of the pool there is when its turn comes.
TEST(SessionControlQueue, HandsAWaitingTaskToThePoolThereIsWhenItsTurnComes) {
    auto delivery = FakeDelivery::install();
    Answer held;
    held.mode = Answer::Mode::onRelease;
    held.iod = iodBytes(5);
    delivery->setAnswer(RequestKind::serviceAttach, held);
    clockInit();
    ASSERT_EQ(startTaskThreads(playerTaskThreadConfig()), zel::taskResult::ok);
    {
        // A client session with no parent, so its queue holds just the attach and the frame,
        // without the tasks that follow an attach in the application session.
        zelRef<zelClientSession> session(new zelClientSession(nullptr));
        session->setDeliverySession(
            getDeliveryLayerFactory()->createDeliverySession(session.get()));
        ASSERT_EQ(session->serviceAttach("/movies/a.mp4", 0, 0), 0);
        ASSERT_TRUE(waitUntil([&] {
            return delivery->sessions().size() == 1 && delivery->sessions()[0]->heldCount() == 1;
        }));
        // The frame waits behind the attach, whose confirm is held.
        const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
        ASSERT_EQ(session->postBIFSCommand(frame.get()), 0);
        // The attach has already run on this pool and lacks only its confirm, while the frame is
        // still in the session's own queue. Stopping the pool here must therefore not lose the
        // frame.
        stopTaskThreads();
        ASSERT_EQ(startTaskThreads(playerTaskThreadConfig()), zel::taskResult::ok);
        delivery->releaseAll();
        // The attach, then the frame.
        EXPECT_TRUE(waitUntil([&] { return session->getCompletedTaskCount() == 2; }));
        // The shutdown and the end of this block come before the pool stops and the fake delivery
        // is removed, so the session lets go while both are still there.
        session->shutdown();
    }
    stopTaskThreads();
    FakeDelivery::uninstall();
}

// The pool's workers may still be on their way into their loops when the first open posts its
// attach: every first open attaches all the same.
TEST_F(AppSessionTest, EveryFirstOpenAttachesAsSoonAsThePoolStarts) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The first round uses the session the fixture made; later rounds replace it, so each open
        // is the first of its session.
        if (round > 0) {
            endSession();
            makeSession();
        }
        ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
        ASSERT_TRUE(waitUntil([this] { return attached() && rootObjectId() == 5; }));
    }
}

// Without a control worker the attach is refused: the open fails and nothing attaches, nor
// later with what is queued next.
TEST_F(AppSessionTest, AnAttachNoWorkerTakesFailsTheOpen) {
    zelTaskThreadConfig audioOnly; // the session's start joins this pool
    // Only audio gets a worker, so there is no control group to post the attach to and the open
    // returns noGroup.
    audioOnly.workerCounts[zelTaskCategoryAudio] = 1;
    ASSERT_EQ(startTaskThreads(audioOnly), zel::taskResult::ok);
    EXPECT_EQ(session->open("file:///movies/a.mp4"), zel::taskResult::noGroup);
    // A second open gets the same answer, which shows that the first one left nothing in the queue
    // for it to wait behind.
    EXPECT_EQ(session->open("file:///movies/b.mp4"), zel::taskResult::noGroup);
    EXPECT_EQ(bench.widget.shown.load(), 0);
    EXPECT_EQ(delivery->sessionsMade(), 0);
    EXPECT_FALSE(attached());
    EXPECT_FALSE(session->isControlWorkPending());
    // The session joined a pool that this test started, so it has to end before the test stops the
    // pool.
    endSession();
    stopTaskThreads();
}
