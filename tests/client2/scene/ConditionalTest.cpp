/*
 * Exercises how a zelConditional turns an event on activate or reverseActivate into a post of its
 * buffer's command frame to the scene's session. Posting and executing are separate steps here:
 * the queueing session collects frames with their time stamps, and a test calls runFrames to
 * execute them, so it can change or delete the node in between. The last test uses a session that
 * executes the frame inside the post itself, which lets the frame destroy the node that sent it.
 */
#include "NodeBehaviourSupport.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A scene with a session and a Conditional (node 1) whose buffer holds a frame
// of one counting command.
struct ConditionalScene {
    QueueingSession session;
    SceneBuilder b;
    zelConditional* conditional = b.add(1, new zelConditional());
    // Shared with the command, so the count stays readable after the node, its buffer and the
    // frame are gone.
    std::shared_ptr<int> runs = std::make_shared<int>(0);

    ConditionalScene() {
        b.scene()->setSession(&session);
        const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
        frame->append(std::make_unique<CountingCommand>(runs));
        conditional->buffer.setFrame(frame);
    }
    // The scene is given a plain pointer to the session; clearing it before any member is
    // destroyed keeps the scene's teardown from reaching the session.
    ~ConditionalScene() { b.scene()->setSession(nullptr); }
};

} // namespace

TEST(Conditional, ActivateTrueAndReverseActivateFalseEachPostTheFrame) {
    const struct {
        bool reverse;
        bool value;
        bool fires;
    } cases[] = {
        {false, true, true}, {false, false, false}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reverse ? "reverseActivate " : "activate ") +
                     (c.value ? "TRUE" : "FALSE"));
        ConditionalScene s;
        zelSFBool& in = c.reverse ? s.conditional->reverseActivate : s.conditional->activate;
        // The stamp has to be in place before setValue, which handles the event at once; 3.25 is
        // then expected on the post, on the command and on isActive.
        in.setTimeStamp(3.25);
        in.setValue(c.value);
        ASSERT_EQ(s.session.frames.size(), c.fires ? 1u : 0u);
        EXPECT_EQ(s.conditional->isActive.getValue(), c.fires);
        if (!c.fires)
            continue;
        EXPECT_EQ(s.session.stamps[0], 3.25);
        EXPECT_EQ(s.session.frames[0]->getCommand(0)->getTime(), 3.25);
        EXPECT_EQ(s.conditional->isActive.getTimeStamp(), 3.25);
        s.session.runFrames(s.b.scene());
        EXPECT_EQ(*s.runs, 1);
    }
}

TEST(Conditional, TwoActivationsRunTheCommandsTwice) {
    ConditionalScene s;
    s.conditional->activate.setTimeStamp(1.0);
    s.conditional->activate.setValue(true);
    s.conditional->activate.setTimeStamp(2.0);
    s.conditional->activate.setValue(true);
    ASSERT_EQ(s.session.frames.size(), 2u);
    EXPECT_EQ(s.session.stamps, (std::vector<double>{1.0, 2.0}));
    s.session.runFrames(s.b.scene());
    EXPECT_EQ(*s.runs, 2);
    // The buffer still holds its frame, ready for the next activation.
    ASSERT_NE(s.conditional->buffer.getFrame(), nullptr);
    // A count of one means the buffer is the sole holder again, so neither post left a reference
    // behind.
    EXPECT_EQ(s.conditional->buffer.getFrame()->getRefCount(), 1);
}

TEST(Conditional, QueuedFrameOutlivesTheConditionalAndItsBuffer) {
    ConditionalScene s;
    s.conditional->activate.setValue(true);
    s.conditional->reverseActivate.setValue(false);
    // A new frame in the buffer, then the node itself goes, while two posts wait.
    s.conditional->buffer.setFrame(zelMakeRef<zelCommandFrame>());
    const zelFieldWatch watch(s.conditional);
    s.b.deleteNode(1);
    EXPECT_FALSE(watch.isAlive());
    ASSERT_EQ(s.session.frames.size(), 2u);
    s.session.runFrames(s.b.scene());
    // Both runs come from the frame posted earlier; the empty frame put in the buffer afterwards
    // would have counted nothing.
    EXPECT_EQ(*s.runs, 2);
}

TEST(Conditional, WithoutSceneOrFrameNothingIsPosted) {
    // Outside a scene the event stops before isActive is sent, unlike the case below.
    zelConditional alone;
    alone.activate.setValue(true);
    EXPECT_FALSE(alone.isActive.getValue());

    // In a scene without a frame: nothing to post, isActive still sent.
    ConditionalScene s;
    s.conditional->buffer.setFrame(nullptr);
    s.conditional->activate.setValue(true);
    EXPECT_TRUE(s.session.frames.empty());
    EXPECT_TRUE(s.conditional->isActive.getValue());
}

TEST(Conditional, ASessionThatRunsTheFrameAtOnceMayDeleteTheConditional) {
    // The frame deletes the Conditional while handleEvent still runs; isActive is then
    // written to a node that the call keeps alive until it returns.
    struct RunningSession : QueueingSession {
        int postBIFSCommand(zelCommandFrame* frame) override {
            // A reference of its own keeps the frame valid through execute, whatever the command
            // does to the buffer that posted it.
            const zelRef<zelCommandFrame> running(frame);
            running->execute(scene);
            return 0;
        }
        zelScene* scene = nullptr;
    };
    struct DeletingCommand : zelCommand {
        explicit DeletingCommand(SceneBuilder& b) : b(b) {}
        int execute(zelScene*) override {
            b.deleteNode(1);
            return 0;
        }
        SceneBuilder& b;
    };
    RunningSession session;
    SceneBuilder b;
    auto* conditional = b.add(1, new zelConditional());
    session.scene = b.scene();
    b.scene()->setSession(&session);
    const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
    frame->append(std::make_unique<DeletingCommand>(b));
    conditional->buffer.setFrame(frame);
    const zelFieldWatch watch(conditional);
    conditional->activate.setValue(true);
    EXPECT_FALSE(watch.isAlive());
    b.scene()->setSession(nullptr);
}
