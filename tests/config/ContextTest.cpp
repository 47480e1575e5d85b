/*
 * Checks how a context moves through its numeric states, passes starts and stops on to its
 * children and keeps its configuration. The hooks of journalContext log each call together with
 * getState() into one vector shared by the whole tree, so a single comparison covers both the
 * nesting order and the state seen inside the hooks. That vector is held by reference, so each
 * test declares it before the contexts that write to it.
 */
#include "config/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zel::config::context;
using zel::config::params;

namespace {

// A context that records its hooks into a shared journal, with the state it saw, and starts and
// stops its children from them as the concrete contexts do.
class journalContext : public context {
public:
    // result is what both hooks return before the children's results are folded in; 0 makes this
    // context report failure.
    journalContext(std::string name, std::vector<std::string>& journal, int result = 1)
        : m_name(std::move(name)), m_journal(journal), m_result(result) {}

    // Raw pointers without ownership: the tests keep the children on their own stack.
    std::vector<journalContext*> children;
    params seen;

protected:
    int onStart(const params& configuration) override {
        seen = configuration;
        note("start");
        int result = m_result;
        // The child call stands to the left of &&, so a later child is still started after an
        // earlier one has failed. With the operands swapped, a result of 0 would skip it.
        for (journalContext* child : children)
            result = child->start(params()) && result;
        note("started children");
        return result;
    }
    int onStop() override {
        note("stop");
        int result = m_result;
        // Children are stopped in the same order as they were started, not in reverse, and again
        // without skipping any after a failure.
        for (journalContext* child : children)
            result = child->stop() && result;
        return result;
    }

private:
    void note(const char* what) {
        m_journal.push_back(m_name + " " + what + " " + std::to_string(getState()));
    }

    std::string m_name;
    std::vector<std::string>& m_journal;
    int m_result;
};

TEST(Context, StartsAndStopsChildrenInOrderThroughTheStates) {
    std::vector<std::string> journal;
    journalContext terminal("terminal", journal);
    journalContext client("client", journal);
    journalContext decoder("decoder", journal);
    journalContext presentation("presentation", journal);
    terminal.children = {&client, &presentation};
    client.children = {&decoder};

    // State 3 holds before the first start as well as after a stop; the hooks below see 0 while
    // starting and 2 while stopping.
    EXPECT_EQ(terminal.getState(), 3);
    EXPECT_EQ(terminal.start(params()), 1);
    EXPECT_EQ(terminal.getState(), 1);
    EXPECT_EQ(decoder.getState(), 1);
    EXPECT_EQ(terminal.stop(), 1);
    EXPECT_EQ(terminal.getState(), 3);
    EXPECT_EQ(presentation.getState(), 3);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"terminal start 0", "client start 0", "decoder start 0",
                                        "decoder started children 0", "client started children 0",
                                        "presentation start 0", "presentation started children 0",
                                        "terminal started children 0", "terminal stop 2",
                                        "client stop 2", "decoder stop 2", "presentation stop 2"}));
}

TEST(Context, IsStartedOrStoppedWhateverItsHooksReturn) {
    std::vector<std::string> journal;
    journalContext failing("failing", journal, 0);
    EXPECT_EQ(failing.start(params()), 0);
    EXPECT_EQ(failing.getState(), contextStarted);
    EXPECT_EQ(failing.start(params()), 0); // no state check: the hook runs again
    // Two starts with two entries each, "start" and "started children".
    EXPECT_EQ(journal.size(), 4u);
    EXPECT_EQ(failing.stop(), 0);
    EXPECT_EQ(failing.getState(), contextStopped);

    // A parent reports failure when one child fails.
    journalContext parent("parent", journal);
    parent.children = {&failing};
    EXPECT_EQ(parent.start(params()), 0);
}

TEST(Context, KeepsItsOwnCopyOfTheConfiguration) {
    std::vector<std::string> journal;
    journalContext ctx("ctx", journal);
    // This entry is absent from the paths expected after the start, so start replaces the
    // configuration instead of merging into it.
    ctx.getConfiguration().set("/stale", 1);
    params configuration;
    configuration.set("/a", 1);
    configuration.set("/b", std::string("two"));
    ctx.start(configuration);
    // Changes made to the caller's object after the start must not reach the context: /a stays 1
    // there and /c never appears.
    configuration.set("/a", 9);
    configuration.set("/c", 3);

    EXPECT_EQ(ctx.getConfiguration().getPaths(), (std::vector<std::string>{"/a", "/b"}));
    int a = 0;
    EXPECT_TRUE(ctx.getConfiguration().get("/a", a));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(ctx.seen.getPaths(), (std::vector<std::string>{"/a", "/b"}));
}

} // namespace
