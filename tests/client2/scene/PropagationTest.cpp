/*
 * Exercises how a field's new value travels along routes to other fields. Each test wires probe
 * nodes together, stamps a source field, sets its value and then reads which nodes were notified,
 * in what order and with what value. The stamp goes in before the value because setValue runs the
 * whole cascade before it returns. Later tests change the graph from inside a handler, destroying
 * nodes or removing routes while a delivery is still under way.
 */
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zel::fieldKind;

namespace {

// Probe nodes by name, each with an exposedField "v" and an eventIn "in".
struct Graph {
    // Shared by the graph's nodes, which hold a pointer to it. It is declared before them so that
    // it is destroyed after them.
    std::vector<std::string> log;
    // Held by pointer so that references returned by node() stay valid when the vector grows.
    std::vector<std::unique_ptr<ProbeNode>> nodes;

    ProbeNode& node(const char* name) {
        nodes.push_back(std::make_unique<ProbeNode>(name));
        ProbeNode& n = *nodes.back();
        n.log = &log;
        n.add<zelSFInt32>("v", exposedField);
        n.add<zelSFInt32>("in", eventIn);
        return n;
    }
    // The cast is unchecked, so the node must own a zelSFInt32 of this name, as those made by
    // node() do.
    static zelSFInt32& v(ProbeNode& n) { return *static_cast<zelSFInt32*>(n.findField("v")); }
    static zelSFInt32& in(ProbeNode& n) { return *static_cast<zelSFInt32*>(n.findField("in")); }
};

} // namespace

// The target x passes the value on to x2 before a moves to its second target y, so x2.in is logged
// ahead of y.v.
TEST(Propagation, DeliversDepthFirstInConnectionOrder) {
    Graph g;
    ProbeNode& a = g.node("a");
    ProbeNode& x = g.node("x");
    ProbeNode& y = g.node("y");
    ProbeNode& x2 = g.node("x2");
    Graph::v(a).addRouteTarget(&Graph::v(x));
    Graph::v(a).addRouteTarget(&Graph::v(y));
    Graph::v(x).addRouteTarget(&Graph::in(x2));
    Graph::v(a).setTimeStamp(5.0);
    Graph::v(a).setValue(3);
    const std::vector<std::string> expected = {"a.v", "x.v", "x2.in", "y.v"};
    EXPECT_EQ(g.log, expected);
    EXPECT_EQ(Graph::in(x2).getValue(), 3);
    EXPECT_EQ(Graph::in(x2).getTimeStamp(), 5.0) << "a cascade carries its source's stamp";
}

// When b sends the value back, a already carries stamp 1.0, so the delivery is refused and the
// loop ends.
TEST(Propagation, RouteLoopDeliversOncePerStamp) {
    Graph g;
    ProbeNode& a = g.node("a");
    ProbeNode& b = g.node("b");
    Graph::v(a).addRouteTarget(&Graph::v(b));
    Graph::v(b).addRouteTarget(&Graph::v(a));
    Graph::v(a).setTimeStamp(1.0);
    Graph::v(a).setValue(9);
    const std::vector<std::string> expected = {"a.v", "b.v"};
    EXPECT_EQ(g.log, expected);
    // A new stamp goes round once more.
    g.log.clear();
    // Starting from b with 2.0, a still holds 1.0 and accepts; a then sends to b, which already
    // has 2.0, and the round stops there.
    Graph::v(b).setTimeStamp(2.0);
    Graph::v(b).setValue(4);
    const std::vector<std::string> back = {"b.v", "a.v"};
    EXPECT_EQ(g.log, back);
    EXPECT_EQ(Graph::v(a).getValue(), 4);
}

// The sink takes the value 1 with stamp 3.0, so the second source's 2 arrives with a stamp the
// sink already has and is dropped.
TEST(Propagation, FanInWithOneStampIsFirstCome) {
    Graph g;
    ProbeNode& first = g.node("first");
    ProbeNode& second = g.node("second");
    ProbeNode& sink = g.node("sink");
    Graph::v(first).addRouteTarget(&Graph::in(sink));
    Graph::v(second).addRouteTarget(&Graph::in(sink));
    Graph::v(first).setTimeStamp(3.0);
    Graph::v(second).setTimeStamp(3.0);
    Graph::v(first).setValue(1);
    Graph::v(second).setValue(2);
    EXPECT_EQ(Graph::in(sink).getValue(), 1);
    EXPECT_EQ(sink.notified.size(), 1u);
    // A later stamp gets through.
    Graph::v(second).setTimeStamp(3.001);
    // The source already holds 2, so this also shows that setting an equal value still delivers.
    Graph::v(second).setValue(2);
    EXPECT_EQ(Graph::in(sink).getValue(), 2);
}

// NaN compares unequal even to itself, so a target stamped NaN does not refuse a delivery stamped
// NaN. Both values get through, where equal ordinary stamps would let only one pass.
TEST(Propagation, NotANumberStampsNeverMatch) {
    Graph g;
    ProbeNode& a = g.node("a");
    ProbeNode& b = g.node("b");
    Graph::v(a).addRouteTarget(&Graph::in(b));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Graph::v(a).setTimeStamp(nan);
    Graph::in(b).setTimeStamp(nan);
    Graph::v(a).setValue(1);
    Graph::v(a).setValue(2);
    EXPECT_EQ(b.notified.size(), 2u);
}

TEST(Propagation, KindZeroFieldKeepsSilentWhateverItsTargets) {
    Graph g;
    ProbeNode& b = g.node("b");
    // Built on its own, outside a node and with no kind given. It still records the change but
    // does not deliver to its target.
    zelSFInt32 silent;
    silent.addRouteTarget(&Graph::in(b));
    silent.setTimeStamp(1);
    silent.setValue(5);
    EXPECT_TRUE(b.notified.empty());
    EXPECT_TRUE(silent.isChanged());
}

TEST(Propagation, CascadeThatDestroysALaterTargetSkipsIt) {
    Graph g;
    ProbeNode& a = g.node("a");
    ProbeNode& b = g.node("b");
    // Owned outside the graph so that b's handler can destroy it while a is still working through
    // its targets.
    auto doomed = std::make_unique<ProbeNode>("c");
    doomed->add<zelSFInt32>("in", eventIn);
    Graph::v(a).addRouteTarget(&Graph::v(b));
    Graph::v(a).addRouteTarget(doomed->findField("in"));
    b.onEvent = [&doomed](zelField*) { doomed.reset(); };
    Graph::v(a).setTimeStamp(1);
    Graph::v(a).setValue(1);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(Graph::v(a).getRouteTargetCount(), 1) << "the destroyed field left the list";
}

// The route to c is removed while b is being notified, before a's delivery gets that far. A
// delivery must therefore respect the list as it now stands, and c keeps its initial 0.
TEST(Propagation, CascadeThatRemovesARouteSkipsItsTarget) {
    Graph g;
    ProbeNode& a = g.node("a");
    ProbeNode& b = g.node("b");
    ProbeNode& c = g.node("c");
    Graph::v(a).addRouteTarget(&Graph::v(b));
    Graph::v(a).addRouteTarget(&Graph::in(c));
    b.onEvent = [&](zelField*) { Graph::v(a).removeRouteTarget(&Graph::in(c)); };
    Graph::v(a).setTimeStamp(1);
    Graph::v(a).setValue(1);
    EXPECT_TRUE(c.notified.empty());
    EXPECT_EQ(Graph::in(c).getValue(), 0);
}

TEST(Propagation, CascadeThatDestroysTheSourceEndsItsDelivery) {
    Graph g;
    auto source = std::make_unique<ProbeNode>("a");
    auto& out = source->add<zelSFInt32>("out", eventOut);
    ProbeNode& b = g.node("b");
    ProbeNode& c = g.node("c");
    out.addRouteTarget(&Graph::v(b));
    out.addRouteTarget(&Graph::in(c));
    // Destroys the field whose delivery is running. After setValue returns, out refers to a dead
    // object, so the checks look only at source, b and c.
    b.onEvent = [&source](zelField*) { source.reset(); };
    out.setTimeStamp(1);
    out.setValue(1);
    EXPECT_EQ(source, nullptr);
    EXPECT_TRUE(c.notified.empty());
    EXPECT_EQ(Graph::v(b).getRouteTargetCount(), 0);
}

TEST(Propagation, NodeThatDestroysItselfFromItsHandlerStopsTheSequence) {
    Graph g;
    ProbeNode& sink = g.node("sink");
    // A raw pointer with no owner, because the handler deletes the node itself. Neither self nor v
    // may be used once setValue has returned.
    auto* self = new ProbeNode("self");
    auto& v = self->add<zelSFInt32>("v", exposedField);
    v.addRouteTarget(&Graph::in(sink));
    self->onEvent = [self](zelField*) { delete self; };
    v.setTimeStamp(1);
    v.setValue(2);
    EXPECT_TRUE(sink.notified.empty()) << "nothing propagates from a destroyed field";
}

TEST(Propagation, DestroyedFieldsLeaveEveryRouteList) {
    Graph g;
    ProbeNode& a = g.node("a");
    ProbeNode& c = g.node("c");
    {
        // The inner scope ends b's life while a still routes to it twice. Both entries must go,
        // taking the count from 2 to 0, or the next setValue would follow a dangling pointer.
        ProbeNode b("b");
        auto& v = b.add<zelSFInt32>("v", exposedField);
        Graph::v(a).addRouteTarget(&v);
        Graph::v(a).addRouteTarget(&v);
        v.addRouteTarget(&Graph::in(c));
        EXPECT_EQ(Graph::v(a).getRouteTargetCount(), 2);
    }
    EXPECT_EQ(Graph::v(a).getRouteTargetCount(), 0);
    Graph::v(a).setTimeStamp(1);
    Graph::v(a).setValue(1); // nothing left to reach
    EXPECT_TRUE(c.notified.empty());
}

// Equal targets are kept as separate entries, and a removal takes out one at a time. It returns
// true while an entry is found, so with two entries the third call returns false.
TEST(Propagation, RemovingOneOfTwoEqualEntriesKeepsTheOther) {
    Graph g;
    ProbeNode& a = g.node("a");
    ProbeNode& b = g.node("b");
    Graph::v(a).addRouteTarget(&Graph::in(b));
    Graph::v(a).addRouteTarget(&Graph::in(b));
    EXPECT_TRUE(Graph::v(a).removeRouteTarget(&Graph::in(b)));
    EXPECT_EQ(Graph::v(a).getRouteTargetCount(), 1);
    Graph::v(a).setTimeStamp(1);
    Graph::v(a).setValue(1);
    EXPECT_EQ(b.notified.size(), 1u);
    EXPECT_TRUE(Graph::v(a).removeRouteTarget(&Graph::in(b)));
    EXPECT_FALSE(Graph::v(a).removeRouteTarget(&Graph::in(b)));
}
