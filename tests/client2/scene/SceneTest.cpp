/*
 * Exercises a scene's bookkeeping: its ordered routes, its lists of nodes by type, its lifetime
 * and the services it forwards to a session. SceneBuilder and RoutedScene supply scenes in which
 * nodes are held by the root's children and entered in the ID table, and routes are connected
 * before the scene gets them. The tests then remove, replace or release parts and check that
 * routes, registrations and references go together. RecordingSession stands at the far end of the
 * forwarded calls and keeps what arrives.
 */
#include "SceneTestSupport.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelScript.h"

#include "runtime/zelResults.h"

#include <limits>

#include <gtest/gtest.h>

using namespace zel::fieldKind;

namespace {

// Keeps the scene's own order, so one comparison checks both which routes are left and how they
// are sorted.
std::vector<zelInt32> routeIds(const zelScene& scene) {
    std::vector<zelInt32> ids;
    for (const zelRoute* route : scene.getRoutes())
        ids.push_back(route->getRouteId());
    return ids;
}

// Two DEF'd Transforms (1, 2) and a TimeSensor (3).
struct RoutedScene {
    // Must stay the first member: the initialisers below call it, and members are initialised in
    // the order of their declaration.
    SceneBuilder b;
    zelTransform* one = b.add(1, new zelTransform());
    zelTransform* two = b.add(2, new zelTransform());
    zelTimeSensor* sensor = b.add(3, new zelTimeSensor());
};

// A session that records what the scene hands it.
class RecordingSession : public zelSceneSession, public zelPresenterHook {
public:
    int postBIFSCommand(zelCommandFrame*) override { return 0; }
    // Takes the list over and counts its entries; the list itself is freed on return.
    int streamControlList(std::unique_ptr<zelStreamControlList> list) override {
        lists += static_cast<int>(list->size());
        return 0;
    }
    int streamControl(const zelStreamControlRequest& request) override {
        requests.push_back(request.objectId);
        return 0;
    }
    // Answers null whatever the ID, so a test tells a forwarded call from a dropped one by the
    // recorded lookup and not by the result.
    zelComposerInterface* findMediaObject(zelInt32 id) override {
        lookups.push_back(id);
        return nullptr;
    }
    // One ID has an answer, which lets a test tell a forwarded call from the null a scene gives
    // without a session.
    zelSFNode* findChildSceneRoot(zelInt32 id) override { return id == 9 ? &inlineRoot : nullptr; }
    int handleServerCommand(const char* text) override {
        commands.push_back(text);
        return 0;
    }
    // The session is its own presenter, so releaseNode ends up in the same record as the other
    // calls.
    zelPresenterHook* getPresenter() override { return this; }
    // Keeps the address for comparison only; the node is on its way out and must not be read
    // through it later.
    void releaseNode(const zelNode* node) override { released.push_back(node); }

    int lists = 0;
    std::vector<zelInt32> requests;
    std::vector<zelInt32> lookups;
    std::vector<std::string> commands;
    std::vector<const zelNode*> released;
    zelSFNode inlineRoot;
};

} // namespace

TEST(SceneRoutes, OrderByRouteIdThenByNodesAndFields) {
    RoutedScene s;
    // The IDs go in as 5, -1, 2, so the expected -1, 2, 5 can only come from sorting, not from the
    // order of insertion.
    s.b.route(5, 1, "translation", 2, "translation");
    s.b.route(-1, 1, "scale", 2, "scale");
    s.b.route(2, 1, "center", 2, "center");
    EXPECT_EQ(routeIds(*s.b.scene()), (std::vector<zelInt32>{-1, 2, 5}));
    // Without IDs, the out node decides.
    s.b.route(-1, 2, "scale", 1, "scale");
    const std::vector<zelRoute*> routes = s.b.scene()->getRoutes();
    ASSERT_EQ(routes.size(), 4u);
    EXPECT_EQ(routes[0]->getOutNodeId(), 1);
    EXPECT_EQ(routes[1]->getOutNodeId(), 2);
    // Tested both ways round, because a sort needs a strict order: two routes must not each come
    // before the other.
    EXPECT_TRUE(zelRoute::lessThan(*routes[0], *routes[1]));
    EXPECT_FALSE(zelRoute::lessThan(*routes[1], *routes[0]));
}

TEST(SceneRoutes, AddAndRemoveConnectAndDisconnect) {
    RoutedScene s;
    s.b.route(4, 1, "translation", 2, "translation");
    EXPECT_EQ(s.one->translation.getRouteTargetCount(), 1);
    // The stamp goes first, because setValue is what sends the event along the route.
    s.one->translation.setTimeStamp(1);
    s.one->translation.setValue(1, 2, 3);
    EXPECT_EQ(s.two->translation[1], 2.0f);
    // An unknown ID is reported as false and leaves route 4 in place.
    EXPECT_FALSE(s.b.scene()->removeRoute(7));
    EXPECT_TRUE(s.b.scene()->removeRoute(4));
    EXPECT_EQ(s.b.scene()->getRouteCount(), 0);
    EXPECT_EQ(s.one->translation.getRouteTargetCount(), 0);
    s.one->translation.setTimeStamp(2);
    s.one->translation.setValue(5, 5, 5);
    // The source now holds 5; the old 2 in the target shows that the connection itself was cut,
    // not just the scene's entry.
    EXPECT_EQ(s.two->translation[1], 2.0f);
}

TEST(SceneRoutes, DuplicateRouteIsDisconnectedWhenDiscarded) {
    RoutedScene s;
    s.b.route(-1, 1, "translation", 2, "translation");
    // Same ID and same ends as the first. The builder connects a route before the scene sees it,
    // so the source briefly has two targets; the count of 1 below shows that discarding the second
    // route also undid its connection.
    s.b.route(-1, 1, "translation", 2, "translation");
    EXPECT_EQ(s.b.scene()->getRouteCount(), 1);
    EXPECT_EQ(s.one->translation.getRouteTargetCount(), 1);
    EXPECT_TRUE(s.b.scene()->removeRoute(-1));
    EXPECT_EQ(s.one->translation.getRouteTargetCount(), 0) << "no event flows after removal";
}

TEST(SceneRoutes, ReplacingANodeRemovesItsRoutesAndSwapsItsRegistration) {
    RoutedScene s;
    s.b.route(1, 1, "translation", 2, "translation");
    s.b.route(2, 2, "scale", 1, "scale");
    s.b.route(3, 3, "cycleTime", 3, "startTime");
    zelSFNode* old = s.b.scene()->getNodeHolder(1);
    // A temporary holder carries the new node, as the old holder keeps its place in the scene and
    // receives the node at the end.
    zelRef<zelSFNode> replacement = zelMakeRef<zelSFNode>();
    auto* newSensor = new zelTimeSensor();
    replacement->setValue(newSensor);
    s.b.scene()->replaceNode(old, replacement.get(), zelScene::replace, 1);
    // Node 1 is the source of route 1 and the target of route 2, so both go; route 3 runs from
    // node 3 to itself and stays.
    EXPECT_EQ(routeIds(*s.b.scene()), (std::vector<zelInt32>{3}));
    EXPECT_EQ(s.two->scale.getRouteTargetCount(), 0);
    EXPECT_EQ(s.sensor->cycleTime.getRouteTargetCount(), 1);
    // The new sensor was never passed to registerNode by the test, so replaceNode must have filed
    // it.
    EXPECT_EQ(s.b.scene()->getTimeSensors(), (std::vector<zelNode*>{s.sensor, newSensor}));
    // The command then hands the new node to the old holder.
    old->assign(replacement.get());
    // Up to here both holders count a reference to the new sensor; afterwards the old holder's is
    // the only one.
    replacement.reset();
    EXPECT_EQ(old->getNode(), newSensor);
    EXPECT_EQ(newSensor->getRefCount(), 1);
}

TEST(SceneRoutes, DeletingANodeTakesTheRoutesStillOnItAndNoOthers) {
    RoutedScene s;
    zelScene& scene = *s.b.scene();
    s.b.route(1, 1, "translation", 2, "translation");
    s.b.route(2, 2, "scale", 1, "scale");
    s.b.route(3, 1, "center", 1, "center"); // both ends on node 1
    s.b.route(4, 2, "center", 2, "center");
    s.b.route(5, 3, "cycleTime", 3, "startTime");
    // A route removed by its ID is not removed again with its node.
    EXPECT_TRUE(scene.removeRoute(1));
    // Node 1 is still on routes 2 and 3. Route 3 names it at both ends and must be taken out just
    // once, while 4 and 5 do not touch it. This call leaves out the list and ID table steps that
    // deleteNode adds.
    scene.replaceNode(scene.getNodeHolder(1), nullptr, zelScene::remove, 1);
    EXPECT_EQ(routeIds(scene), (std::vector<zelInt32>{4, 5}));
    EXPECT_EQ(s.two->scale.getRouteTargetCount(), 0);
    EXPECT_EQ(s.one->center.getRouteTargetCount(), 0);
    EXPECT_EQ(s.two->center.getRouteTargetCount(), 1);
    scene.replaceNode(scene.getNodeHolder(2), nullptr, zelScene::remove, 2);
    EXPECT_EQ(routeIds(scene), (std::vector<zelInt32>{5}));
    EXPECT_EQ(s.sensor->cycleTime.getRouteTargetCount(), 1);
}

TEST(SceneRegistration, FilesNodesByTypeAndForgetsThemWhenTheyGo) {
    SceneBuilder b;
    zelTimeSensor* first = b.add(1, new zelTimeSensor());
    zelTimeSensor* second = b.add(2, new zelTimeSensor());
    auto* script = b.add(3, new zelScript());
    b.add(4, new zelTransform());
    EXPECT_EQ(b.scene()->getTimeSensors(), (std::vector<zelNode*>{first, second}));
    EXPECT_EQ(b.scene()->getPendingScripts(), (std::vector<zelNode*>{script}));
    // None of the sensors, the script or the transform counts as a media node, so the flag stays
    // down.
    EXPECT_FALSE(b.scene()->isStreamControlPending());
    b.deleteNode(1);
    EXPECT_EQ(b.scene()->getTimeSensors(), (std::vector<zelNode*>{second}));
    EXPECT_EQ(b.scene()->getNodeHolder(1), nullptr);
    b.deleteNode(3);
    EXPECT_TRUE(b.scene()->getPendingScripts().empty());
}

TEST(SceneRegistration, MediaNodesSetTheStreamControlPendingFlag) {
    // ProbeNode reports the type number it is given, so the filing can be tested without the real
    // node classes.
    const zelInt32 mediaTypes[] = {4, 8, 46, 60, 115, 116, 117};
    for (const zelInt32 type : mediaTypes) {
        SCOPED_TRACE(type);
        SceneBuilder b;
        b.add(1, new ProbeNode("media", type));
        EXPECT_TRUE(b.scene()->isStreamControlPending());
        // The flag stays up until it is cleared. Without this, the check after the next step would
        // pass on the old signal.
        b.scene()->clearStreamControlPending();
        EXPECT_FALSE(b.scene()->isStreamControlPending());
        b.deleteNode(1);
        EXPECT_TRUE(b.scene()->isStreamControlPending()) << "unregistered";
        b.scene()->clearStreamControlPending();
        zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
        holder->setValue(new ProbeNode("media", type));
        // Node 1 was deleted above, so this lookup gives null: replaceNode has no old node to take
        // out and only files the new one, which leaves one media node.
        zelSFNode* old = b.scene()->getNodeHolder(1);
        b.scene()->replaceNode(old, holder.get(), zelScene::replace, 1);
        EXPECT_TRUE(b.scene()->isStreamControlPending()) << "replaced";
        EXPECT_EQ(b.scene()->getMediaNodes().size(), 1u);
        // The new node was never put in a children list, so this holder has its last reference;
        // when the node dies it must leave the media list by itself.
        holder.reset();
        EXPECT_TRUE(b.scene()->getMediaNodes().empty());
    }
    SceneBuilder plain;
    // 45 lies right beside the listed 46, yet must not count as media.
    plain.add(1, new ProbeNode("other", 45));
    EXPECT_FALSE(plain.scene()->isStreamControlPending());
}

TEST(SceneRegistration, FollowsTheTimeWhileATimeSensorOrAMediaNodeIsInIt) {
    // What a node in the scene makes of it, then of the scene once the node went.
    struct Case {
        const char* what;
        // A factory, because the scene takes over the node and destroys it with its last
        // reference.
        std::function<zelNode*()> make;
        bool follows;
    };
    const std::vector<Case> cases = {
        {"a TimeSensor", [] { return new zelTimeSensor(); }, true},
        {"a media node", [] { return new ProbeNode("media", 4); }, true},
        {"a Transform", [] { return new zelTransform(); }, false},
        {"a Script", [] { return new zelScript(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneBuilder b;
        EXPECT_FALSE(b.scene()->followsTime()) << "empty";
        // Stays to the end, so the last check looks at a scene that still has a node but none that
        // follows time.
        b.add(1, new zelTransform());
        b.add(2, c.make());
        EXPECT_EQ(b.scene()->followsTime(), c.follows);
        b.deleteNode(2);
        EXPECT_FALSE(b.scene()->followsTime()) << "once it went";
    }
}

TEST(SceneRegistration, NodeRegisteredTwiceLeavesNoEntryBehind) {
    SceneBuilder b;
    auto* sensor = b.add(1, new zelTimeSensor());
    auto* script = b.add(2, new zelScript());
    // A USE registers the shared node again.
    b.scene()->registerNode(sensor);
    b.scene()->registerNode(script);
    // Two entries for one sensor: a second registration is not folded into the first.
    EXPECT_EQ(b.scene()->getTimeSensors().size(), 2u);
    b.deleteNode(1);
    b.deleteNode(2);
    EXPECT_TRUE(b.scene()->getTimeSensors().empty());
    EXPECT_TRUE(b.scene()->getPendingScripts().empty());
    // Walks the lists once more after the deletions; an entry left behind would lead to a
    // destroyed node here.
    b.scene()->updateTime(1000);
    b.scene()->startScripts();
}

TEST(SceneRegistration, EnabledInputSensorIsTheFirstEnabledOne) {
    SceneBuilder b;
    EXPECT_EQ(b.scene()->getEnabledInputSensor(), nullptr);
    auto* off = new ProbeNode("off", 119);
    off->add<zelSFBool>("enabled", exposedField).storeValue(false);
    auto* on = new ProbeNode("on", 119);
    on->add<zelSFBool>("enabled", exposedField).storeValue(true);
    auto* also = new ProbeNode("also", 119);
    also->add<zelSFBool>("enabled", exposedField).storeValue(true);
    b.add(1, off);
    b.add(2, on);
    b.add(3, also);
    EXPECT_EQ(b.scene()->getInputSensors().size(), 3u);
    // The disabled sensor comes first and is passed over, and of the two enabled ones the earlier
    // is chosen.
    EXPECT_EQ(b.scene()->getEnabledInputSensor(), on);
}

TEST(SceneLifetime, SceneLivesUntilItsLastUserLetsGo) {
    SceneBuilder b;
    zelTimeSensor* sensor = b.add(1, new zelTimeSensor());
    const zelRef<zelScene> scene(b.scene()); // the presenter still draws it
    b.releaseScene();                        // the session replaced it
    // The builder's reference is gone and the local one alone keeps the scene and its nodes
    // usable.
    EXPECT_EQ(scene->getRefCount(), 1);
    EXPECT_EQ(scene->getTimeSensors(), (std::vector<zelNode*>{sensor}));
    scene->updateTime(0);
    EXPECT_TRUE(sensor->isActive.getValue());
}

TEST(SceneLifetime, NodesThatOutliveTheirSceneForgetIt) {
    const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
    zelSFCommandBuffer keeper(frame);
    zelSFNode outside;
    {
        SceneBuilder b;
        zelTimeSensor* sensor = b.add(1, new zelTimeSensor());
        // With this reference the sensor survives the scene, so its pointer back to the scene has
        // to be cleared.
        outside.assign(b.scene()->getNodeHolder(1)); // counts a second reference
        b.releaseScene();
        EXPECT_EQ(sensor->getScene(), nullptr);
        EXPECT_EQ(outside.getNode(), sensor);
    }
    outside.setNode(nullptr); // its release must not reach the freed scene
}

TEST(SceneServices, ForwardToTheSessionAndDoNothingWithout) {
    RecordingSession session;
    SceneBuilder b;
    zelScene* scene = b.scene();
    EXPECT_EQ(scene->getInlineSceneRoot(9), nullptr);
    scene->sendServerCommand("PLAY");
    // Without a session the request is dropped, yet the result is still 0, so a caller can't tell
    // from it that nothing was sent.
    EXPECT_EQ(scene->sendStreamControl(zelStreamControlRequest(3)), 0);
    scene->setSession(&session);
    EXPECT_EQ(scene->getInlineSceneRoot(9), &session.inlineRoot);
    // The session answers null too; the recorded lookup of 4 below proves that it was asked.
    EXPECT_EQ(scene->getMediaObject(4), nullptr);
    scene->sendServerCommand("PLAY");
    scene->sendStreamControl(zelStreamControlRequest(3));
    EXPECT_EQ(session.lookups, (std::vector<zelInt32>{4}));
    EXPECT_EQ(session.commands, (std::vector<std::string>{"PLAY"}));
    EXPECT_EQ(session.requests, (std::vector<zelInt32>{3}));
    // A destroyed node's render resources are released through the presenter.
    zelTransform* t = b.add(5, new zelTransform());
    b.deleteNode(5);
    // The node has been destroyed by now, so only its address is compared.
    EXPECT_EQ(session.released, (std::vector<const zelNode*>{t}));
    // Cuts the link before the builder is torn down, so that the nodes that go with it no longer
    // call the session.
    scene->setSession(nullptr);
}

TEST(SceneServices, StreamControlRequestStartsWithItsDefaults) {
    const zelStreamControlRequest request(7);
    EXPECT_EQ(request.objectId, 7);
    EXPECT_EQ(request.loop, 0);
    EXPECT_EQ(request.speed, 1.0f);
    EXPECT_EQ(request.active, 1);
    EXPECT_EQ(request.startTime, 0.0);
    // No finite time is later than this, so a request with the defaults has no stop in effect.
    EXPECT_EQ(request.stopTime, std::numeric_limits<double>::max());
    EXPECT_EQ(request.command, zelStreamControlRequest::play);
}

TEST(SceneLock, IsRecursiveAndTakenByTheSceneItself) {
    // Held across the whole test: registering and ticking take the same lock again on this thread,
    // and would hang if it were not recursive.
    ASSERT_EQ(lockSceneGraph(-1), zel::wait::signalled);
    SceneBuilder b;
    b.add(1, new zelTimeSensor());
    b.scene()->updateTime(10);
    // Balances the one lock above; a missing unlock would leave the graph locked for later users
    // on other threads.
    unlockSceneGraph();
}
