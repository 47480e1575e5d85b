// Pointer events through the pointer-input manager on the real engine: which sensors an event
// reaches, the order of their eventOuts, the cursor, Anchor activation and the pools.

#include "PickingBench.h"

#include "client2/PRESENTATION/zelPointerInputManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Records what an Anchor would open instead of starting anything.
class RecordingLauncher : public zelUrlLauncher {
public:
    // Copies the text into its own string, so the record doesn't depend on how long the caller's
    // pointer lives. The returned 0 is the same whatever the URL was.
    int open(const char* url) override {
        urls.emplace_back(url);
        return 0;
    }
    // In the order they were opened. Tests compare the whole list, so a URL opened twice fails
    // just as a missing one does.
    std::vector<std::string> urls;
};

using Lines = std::vector<std::string>;

class PointerInput : public ::testing::Test {
protected:
    // GTEST_SKIP and ASSERT return from this function only. A derived SetUp that calls it runs on
    // afterwards, which is why the derived fixtures test IsSkipped() before building their scene.
    void SetUp() override {
        if (!bench.ok)
            GTEST_SKIP() << "no EGL display for off-screen drawing";
        // The grabber must exist before getGrabber() is dereferenced on the next line.
        ASSERT_EQ(manager.createGrabber(&launcher), 0);
        manager.getGrabber()->setOutputListener(&recorder);
        manager.enable();
    }

    // The bench stores the bare pointer and hands it to the manager as the scene root, so the
    // scene must stay alive until another one is shown or no more events are sent.
    template <typename Root> void show(TestScene<Root>& scene) { bench.root = scene.root(); }

    // An event at a point of the root camera's scene.
    zelEvent event(zelEvent::Kind kind, zelFloat32 x, zelFloat32 y, bool buttonDown,
                   zelFloat32 z = 0) {
        // Projects the scene point through the recorded camera and flips it to a top row of 0.
        // With the 160 x 120 2-D camera, (5, 10) becomes column 5 + 80 = 85 and row 120 - (10 +
        // 60) = 50. `camera` must be set first, since it is dereferenced here.
        zelFloat32 px = 0;
        zelFloat32 py = 0;
        bench.pixelOf(*camera, x, y, z, px, py);
        zelEvent e;
        e.setKind(kind);
        // Rounds rather than truncates: a projection that comes out as 84.9999 would otherwise
        // land on pixel 84 instead of 85 and shift the expected values by one.
        e.setPosition(static_cast<zelInt32>(std::lround(px)),
                      static_cast<zelInt32>(std::lround(py)));
        // Set apart from the kind because a move is a drag with the button down and a hover with
        // it up; drag() and hover() differ in nothing else.
        e.setButtonDown(buttonDown);
        e.setDispatch(true);
        return e;
    }
    // Taking the lines empties the recorder, so each result holds what this event caused and
    // nothing left from the event before.
    Lines send(const zelEvent& e) {
        manager.dispatchPointerEvent(e);
        return recorder.take();
    }
    Lines press(zelFloat32 x, zelFloat32 y, zelFloat32 z = 0) {
        return send(event(zelEvent::buttonDown, x, y, true, z));
    }
    Lines drag(zelFloat32 x, zelFloat32 y, zelFloat32 z = 0) {
        return send(event(zelEvent::move, x, y, true, z));
    }
    // The flag gives the button's state after the event, so a release carries false where a press
    // carries true.
    Lines releaseAt(zelFloat32 x, zelFloat32 y, zelFloat32 z = 0) {
        return send(event(zelEvent::buttonUp, x, y, false, z));
    }
    // z changes the pixel only under the 3-D camera, where perspective moves a farther point
    // towards the middle; the 2-D tests leave it at 0.
    Lines hover(zelFloat32 x, zelFloat32 y, zelFloat32 z = 0) {
        return send(event(zelEvent::move, x, y, false, z));
    }
    // The sensors of the running grab, by name.
    std::vector<std::string> grabbed() {
        // Stays empty when there is no active set. The names go straight into std::string, which
        // must not be given null, so a sensor that can be grabbed here needs a name.
        std::vector<std::string> names;
        if (zelPickPath* set = manager.getGrabber()->getActiveSet())
            for (std::size_t i = 0; i < set->sensors.count(); ++i)
                names.emplace_back(set->sensors.at(i).sensor->getName());
        return names;
    }

    // Declaration order matters: the manager is built from the bench and its grabber is given the
    // launcher and the recorder, so the manager comes after all three and is destroyed before
    // them.
    PickingBench bench;
    RecordingLauncher launcher;
    EventOutRecorder recorder;
    zelPointerInputManager manager{bench};
    // Not owned. It usually points at a camera held in bench.maps and is null until a fixture or
    // test records one, so no event can be built before that.
    const zelCamera* camera = nullptr;
};

// A 2-D scene: a Transform2D holding the sensors under test and a 40 x 40 rectangle "R"
// around the origin, and a second 40 x 40 rectangle "OTHER" at (60, 0) with its own
// TouchSensor "TS2".
class TwoD : public PointerInput {
protected:
    void SetUp() override {
        PointerInput::SetUp();
        if (IsSkipped())
            return;
        // Widths leave a gap between the targets: "R" covers x from -20 to 20 and "OTHER" covers
        // 40 to 80, up to the right edge of the picture. Both reach from -20 to 20 in y, so the
        // tests use y = 50 or 55 as empty space.
        group = scene.add(new zelTransform2D());
        auto* other = scene.add(new zelTransform2D());
        other->translation.storeValue(60, 0);
        named<zelTouchSensor>(scene, "TS2", other->getChildren());
        shapeWith<zelRectangle>(scene, other->getChildren(), "OTHER")->size.storeValue(40, 40);
        camera = &bench.camera2D(scene.root());
        show(scene);
    }
    // Left out of SetUp so that a test can put its sensors in first, or hang the rectangle deeper
    // in the tree instead.
    void addGeometry() {
        shapeWith<zelRectangle>(scene, group->getChildren(), "R")->size.storeValue(40, 40);
    }

    TestScene<zelOrderedGroup> scene;
    zelTransform2D* group = nullptr;
};

// --- Sensor search -------------------------------------------------------------------------

TEST_F(TwoD, RecordsOnlyTheNearestLevelsSensors) {
    // "OUTER" sits two levels above the rectangle, "INNER" and "PLANE" right beside it. The search
    // upwards ends at the first level that has sensors, so "OUTER" is left out.
    auto* outer = scene.add(new zelGroup(), group->getChildren());
    named<zelTouchSensor>(scene, "OUTER", group->getChildren());
    auto* inner = scene.add(new zelTransform2D(), outer->getChildren());
    named<zelTouchSensor>(scene, "INNER", inner->getChildren());
    named<zelPlaneSensor2D>(scene, "PLANE", inner->getChildren());
    shapeWith<zelRectangle>(scene, inner->getChildren(), "R")->size.storeValue(40, 40);
    // A press rather than a hover, because a hover would not record the plane sensor.
    press(0, 0);
    EXPECT_EQ(grabbed(), (std::vector<std::string>{"INNER", "PLANE"}));
}

TEST_F(TwoD, NeverRecordsADisabledTouchSensor) {
    // A disabled sensor counts as absent for both kinds of event: no grab on the press, and no
    // hand cursor on the hover.
    named<zelTouchSensor>(scene, "TS", group->getChildren())->enabled.storeValue(false);
    addGeometry();
    EXPECT_TRUE(press(0, 0).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    EXPECT_TRUE(hover(0, 0).empty());
    EXPECT_EQ(manager.getCursorKind(), 0);
}

TEST_F(TwoD, RecordsAPlaneSensorOnAPressButNotOnAHover) {
    named<zelPlaneSensor2D>(scene, "PS", group->getChildren());
    addGeometry();
    EXPECT_TRUE(hover(0, 0).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    EXPECT_EQ(manager.getCursorKind(), 0);
    EXPECT_EQ(press(0, 0), Lines{"PS.isActive TRUE"});
    EXPECT_EQ(grabbed(), std::vector<std::string>{"PS"});
}

TEST_F(TwoD, RecordsAnAnchorAboveTheGeometryWithTheSensorsAmongItsChildren) {
    // The Anchor is the parent of the TouchSensor and the rectangle, yet both are recorded
    // together, the Anchor first.
    auto* anchor = named<zelAnchor>(scene, "A", group->getChildren());
    named<zelTouchSensor>(scene, "TS", anchor->getChildren());
    shapeWith<zelRectangle>(scene, anchor->getChildren(), "R")->size.storeValue(40, 40);
    press(0, 0);
    EXPECT_EQ(grabbed(), (std::vector<std::string>{"A", "TS"}));
}

// --- TouchSensor ---------------------------------------------------------------------------

TEST_F(TwoD, SendsATouchSensorsPressAndReleaseInOrder) {
    // No hover comes before this press, so isOver TRUE is sent along with it, after isActive. The
    // release at the same point sends no isOver FALSE, since the pointer is still over the
    // rectangle.
    named<zelTouchSensor>(scene, "TS", group->getChildren());
    addGeometry();
    EXPECT_EQ(press(5, 10),
              (Lines{"TS.hitPoint_changed 5 10 0", "TS.isActive TRUE", "TS.isOver TRUE"}));
    EXPECT_EQ(manager.getCursorKind(), 1);
    EXPECT_EQ(releaseAt(5, 10), (Lines{"TS.touchTime", "TS.isActive FALSE"}));
}

TEST_F(TwoD, KeepsIsOverThroughADragOffTheGeometryAndStillTouchesOnTheRelease) {
    named<zelTouchSensor>(scene, "TS", group->getChildren());
    addGeometry();
    press(0, 0);
    // A drag never picks: off the geometry the grab still counts the pointer as over.
    EXPECT_TRUE(drag(0, 50).empty());
    EXPECT_TRUE(drag(0, 55).empty());
    // The release does look at what lies under the pointer: y = 55 is beyond the rectangle's edge
    // at 20, so isOver ends first. The touchTime follows all the same.
    EXPECT_EQ(releaseAt(0, 55), (Lines{"TS.isOver FALSE", "TS.touchTime", "TS.isActive FALSE"}));
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    EXPECT_EQ(manager.getCursorKind(), 0);
}

TEST_F(TwoD, SetsTheHandOnceWhileHoveringAndTheArrowOnceOnLeaving) {
    named<zelTouchSensor>(scene, "TS", group->getChildren());
    addGeometry();
    EXPECT_EQ(hover(0, 0), Lines{"TS.isOver TRUE"});
    EXPECT_TRUE(hover(5, 0).empty());
    EXPECT_TRUE(hover(10, 5).empty());
    EXPECT_EQ(manager.getCursorKind(), 1);
    EXPECT_EQ(hover(0, 50), Lines{"TS.isOver FALSE"});
    EXPECT_TRUE(hover(0, 55).empty());
    EXPECT_EQ(manager.getCursorKind(), 0);
    // Five hovers lead to two calls on the widget, 1 for the hand and 0 for the arrow: the cursor
    // is set on a change, not on each move.
    EXPECT_EQ(bench.widget.cursors, (std::vector<zelInt32>{1, 0}));
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
}

// --- PlaneSensor ---------------------------------------------------------------------------

TEST_F(TwoD, TracksAPlaneSensorFromItsOffsetWithAutoOffset) {
    named<zelPlaneSensor>(scene, "PS", group->getChildren());
    addGeometry();
    EXPECT_EQ(press(0, 0), Lines{"PS.isActive TRUE"});
    EXPECT_EQ(drag(10, 5), (Lines{"PS.trackPoint_changed 10 5 0", "PS.translation_changed 10 5 0"}));
    EXPECT_EQ(drag(12, 6), (Lines{"PS.trackPoint_changed 12 6 0", "PS.translation_changed 12 6 0"}));
    // The release stores the last translation as the new offset, before isActive goes false.
    EXPECT_EQ(releaseAt(12, 6), (Lines{"PS.offset 12 6 0", "PS.isActive FALSE"}));
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    // The next drag starts from the offset.
    EXPECT_EQ(press(0, 0), Lines{"PS.isActive TRUE"});
    // The track point is the plain position, (3, 0), while the translation adds the stored offset:
    // 12 + 3 = 15 and 6 + 0 = 6.
    EXPECT_EQ(drag(3, 0), (Lines{"PS.trackPoint_changed 3 0 0", "PS.translation_changed 15 6 0"}));
}

TEST_F(TwoD, SendsTheBareDifferenceWithoutAutoOffset) {
    // With autoOffset off the release sends no offset line, and the second drag starts from zero
    // again: (3, 0) rather than (13, 5).
    named<zelPlaneSensor>(scene, "PS", group->getChildren())->autoOffset.storeValue(false);
    addGeometry();
    press(0, 0);
    EXPECT_EQ(drag(10, 5), (Lines{"PS.trackPoint_changed 10 5 0", "PS.translation_changed 10 5 0"}));
    EXPECT_EQ(releaseAt(10, 5), Lines{"PS.isActive FALSE"});
    press(0, 0);
    EXPECT_EQ(drag(3, 0), (Lines{"PS.trackPoint_changed 3 0 0", "PS.translation_changed 3 0 0"}));
}

TEST_F(TwoD, DragsWithThePointerWhereTheDrawingAreaIsScaledAndOffset) {
    // Picks and drags both map widget pixels into the drawing area: the translation is the
    // pointer's travel in the scene, not the widget's pixels.
    bench.engine->offsetX = 40;
    bench.engine->offsetY = 30;
    // Scene point (-5, 5) is drawing pixel (75, 55), so widget pixel (40 + 2 * 75, 30 + 2 * 55) =
    // (190, 140); (5, 0) becomes (210, 150). The pointer travels 20 by 10 widget pixels, but the
    // expected translation is (10, -5).
    bench.engine->scale = 2;
    named<zelPlaneSensor>(scene, "PS", group->getChildren());
    addGeometry();
    EXPECT_EQ(press(-5, 5), Lines{"PS.isActive TRUE"});
    EXPECT_EQ(drag(5, 0), (Lines{"PS.trackPoint_changed 5 0 0", "PS.translation_changed 10 -5 0"}));
}

TEST_F(TwoD, PicksAndDragsOnAFullScreenPictureScaledOntoTheScreen) {
    // The 160 x 120 picture on a 1024 x 600 screen: five screen pixels to its pixel, centred
    // between bands of 112 pixels left and right.
    ScreenWidget screen{1024, 600};
    // The mode is chosen by height: 160 * 600 = 96000 is less than 120 * 1024 = 122880, so the
    // picture is 600 high and 160 * 600 / 120 = 800 wide, leaving (1024 - 800) / 2 = 112 on each
    // side. The camera recorded in SetUp still fits, as the drawing area keeps its 160 x 120 size.
    ASSERT_TRUE(bench.enterFullScreen(screen));
    // These feed pixelOf() only. The engine's own scale and offsets stay at 1 and 0, so its
    // screenToWindow() takes the real engine's path, which is what is under test here.
    bench.screenScale = 5;
    bench.screenOffsetX = 112;
    named<zelPlaneSensor>(scene, "PS", group->getChildren());
    addGeometry();
    // Scene (60, 0) is picture pixel (140, 60), so screen pixel (112 + 5 * 140, 5 * 60) = (812,
    // 300), well outside the 160 x 120 widget the bench began with.
    EXPECT_EQ(hover(60, 0), Lines{"TS2.isOver TRUE"});
    EXPECT_EQ(hover(0, 0), Lines{"TS2.isOver FALSE"});
    EXPECT_EQ(press(-5, 5), Lines{"PS.isActive TRUE"});
    EXPECT_EQ(drag(5, 0), (Lines{"PS.trackPoint_changed 5 0 0", "PS.translation_changed 10 -5 0"}));
    EXPECT_EQ(releaseAt(5, 0), (Lines{"PS.offset 10 -5 0", "PS.isActive FALSE"}));
}

TEST_F(TwoD, TracksAPlaneSensor2DInThePlane) {
    // The values have two components, so the lines carry no third number, unlike those of "PLANE"
    // sensors of the 3-D kind.
    named<zelPlaneSensor2D>(scene, "PS", group->getChildren());
    addGeometry();
    press(-5, 0);
    EXPECT_EQ(drag(5, -5), (Lines{"PS.trackPoint_changed 5 -5", "PS.translation_changed 10 -5"}));
}

TEST_F(TwoD, SendsNothingWhenPressingSphereProximityOrVisibilitySensors) {
    named<zelSphereSensor>(scene, "SPHERE", group->getChildren());
    named<zelProximitySensor>(scene, "PROX", group->getChildren());
    named<zelProximitySensor2D>(scene, "PROX2D", group->getChildren());
    named<zelVisibilitySensor>(scene, "VIS", group->getChildren());
    addGeometry();
    EXPECT_TRUE(press(0, 0).empty());
    // All four are in the grab, so the silence comes from how these sensors answer and not from
    // their being missed by the search.
    EXPECT_EQ(grabbed().size(), 4u);
    EXPECT_TRUE(drag(5, 5).empty());
    EXPECT_TRUE(releaseAt(5, 5).empty());
}

// A 3-D scene seen from (0, 0, 5): a PlaneSensor "PS" beside a unit box, both in a Transform
// turned by a quarter about y, so that the sensor's plane contains the viewing rays.
class ThreeD : public PointerInput {
protected:
    void SetUp() override {
        PointerInput::SetUp();
        if (IsSkipped())
            return;
        turned = scene.add(new zelTransform());
        // The quarter turn carries the sensor's z axis, the normal of its plane, onto the world's
        // x axis, so the plane is seen edge on.
        turned->rotation.setValueArray(quarterAboutY);
        named<zelPlaneSensor>(scene, "PS", turned->getChildren());
        shapeWith<zelBox>(scene, turned->getChildren(), "BOX");
        camera = &bench.camera3D(scene.root());
        show(scene);
    }
    static constexpr float quarterAboutY[4] = {0, 1, 0, 1.5707964f};
    TestScene<zelGroup> scene;
    zelTransform* turned = nullptr;
};

TEST_F(ThreeD, SendsNothingForADragRayParallelToTheSensorPlane) {
    EXPECT_EQ(press(0, 0, 1), Lines{"PS.isActive TRUE"});
    EXPECT_TRUE(drag(0.3f, 0.2f, 1).empty());
    // The sensor became active on the press, so the release must still end it. No drag produced a
    // translation, hence the offset of zero.
    EXPECT_EQ(releaseAt(0.3f, 0.2f, 1), (Lines{"PS.offset 0 0 0", "PS.isActive FALSE"}));
}

TEST_F(ThreeD, TracksADragInThePlaneFacingTheEye) {
    // An angle of 0 undoes the fixture's turn. The recorded camera belongs to the root, not to
    // this Transform, so it need not be recorded again.
    const float none[4] = {0, 1, 0, 0};
    turned->rotation.setValueArray(none);
    EXPECT_EQ(press(0, 0, 1), Lines{"PS.isActive TRUE"});
    // The track point lies on the box's front face, one unit nearer the eye.
    const Lines lines = drag(0.5f, 0, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "PS.translation_changed 0.5 0 0");
}

// A 3-D scene seen from (0, 0, 5): a TouchSensor "TS" beside a unit box, in a Transform moved
// by (0, 0, -7), so that the box stands 12 units from the eye.
class ThreeDTouch : public PointerInput {
protected:
    void SetUp() override {
        PointerInput::SetUp();
        if (IsSkipped())
            return;
        auto* moved = scene.add(new zelTransform());
        // The shift makes scene and sensor coordinates differ: the front face of the box is at z =
        // 0.5 for the sensor but at -7 + 0.5 = -6.5 in the scene, which is the depth the test aims
        // at. A hit point left in scene coordinates would show -6.5.
        moved->translation.setValue(0, 0, -7);
        named<zelTouchSensor>(scene, "TS", moved->getChildren());
        shapeWith<zelBox>(scene, moved->getChildren(), "BOX")->size.storeValue(1, 1, 1);
        camera = &bench.camera3D(scene.root());
        show(scene);
    }
    TestScene<zelGroup> scene;
};

TEST_F(ThreeDTouch, ReportsTheHitPointInTheSensorsOwnCoordinates) {
    // The pointer on the middle of the box's front face, (0, 0, 0.5) in the sensor's frame.
    const Lines lines = press(0, 0, -6.5f);
    ASSERT_FALSE(lines.empty());
    float x = 9, y = 9, z = 9;
    // The hit point is the first line of a press. It is parsed and compared with a tolerance
    // because the pointer sits on whole pixels and a perspective pick seldom gives exact numbers.
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "TS.hitPoint_changed %f %f %f", &x, &y, &z), 3)
        << lines[0];
    // One pixel covers several hundredths of a unit at this distance, so x and y get more room
    // than z, which is fixed by the face that was hit.
    EXPECT_NEAR(x, 0, 0.05);
    EXPECT_NEAR(y, 0, 0.05);
    EXPECT_NEAR(z, 0.5, 0.01);
}

// --- The manager ---------------------------------------------------------------------------

TEST_F(TwoD, IgnoresAnEventWhoseDispatchFlagIsClear) {
    named<zelTouchSensor>(scene, "TS", group->getChildren());
    addGeometry();
    zelEvent e = event(zelEvent::move, 0, 0, false);
    e.setDispatch(false);
    EXPECT_TRUE(send(e).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    // Not even the arrow is requested: the widget sees no cursor call at all.
    EXPECT_TRUE(bench.widget.cursors.empty());
    // With the cursor at the hand, a clear flag leaves it there too.
    hover(0, 0);
    // With the flag set this move would leave the rectangle, send isOver FALSE and bring back the
    // arrow, so an unchanged hand shows that the event was dropped whole.
    e = event(zelEvent::move, 0, 50, false);
    e.setDispatch(false);
    EXPECT_TRUE(send(e).empty());
    EXPECT_EQ(manager.getCursorKind(), 1);
}

TEST_F(TwoD, StartsNothingOnAPressOnEmptySpace) {
    named<zelTouchSensor>(scene, "TS", group->getChildren());
    addGeometry();
    EXPECT_TRUE(press(0, 50).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    EXPECT_TRUE(bench.widget.cursors.empty());
}

TEST_F(TwoD, ShowsTheArrowOverGeometryGovernedOnlyByAPlaneSensor) {
    named<zelPlaneSensor>(scene, "PS", group->getChildren());
    addGeometry();
    // Brings up the hand first, so that the 0 checked below is a change made by the second hover
    // and not just the starting value.
    hover(60, 0); // over the other rectangle's TouchSensor first
    EXPECT_EQ(manager.getCursorKind(), 1);
    recorder.take();
    hover(0, 0);
    EXPECT_EQ(manager.getCursorKind(), 0);
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
}

TEST_F(TwoD, EndsEveryRecordAndStartsNoGrabOnAReleaseOverAnotherNode) {
    named<zelTouchSensor>(scene, "TS", group->getChildren());
    addGeometry();
    press(0, 0);
    drag(60, 0);
    // "TS2" lies under the pointer on the release but gets no line: the release only ends the
    // running grab and hovers nothing new. A later move would have to do that.
    EXPECT_EQ(releaseAt(60, 0), (Lines{"TS.isOver FALSE", "TS.touchTime", "TS.isActive FALSE"}));
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    EXPECT_EQ(manager.getGrabber()->getActiveSet(), nullptr);
}

TEST_F(TwoD, IgnoresEventsWhileDisabledAndShowsTheArrowOnDisabling) {
    named<zelTouchSensor>(scene, "TS", group->getChildren());
    addGeometry();
    hover(0, 0);
    EXPECT_EQ(manager.getCursorKind(), 1);
    manager.disable();
    manager.releaseGrab();
    EXPECT_EQ(manager.getCursorKind(), 0);
    // Drops whatever the release of the grab sent, so the checks that follow see only what the
    // press and the hover cause.
    recorder.take();
    EXPECT_TRUE(press(0, 0).empty());
    EXPECT_TRUE(hover(5, 5).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    manager.enable();
    EXPECT_FALSE(press(0, 0).empty());
}

// --- Nodes a scene command deletes during a grab ------------------------------------------

// The node IDs of TwoD's deletable subtree: a Transform2D holding the sensor and the rectangle.
constexpr zelInt32 deletableGroupId = 7;
// Separate IDs let a test delete the whole subtree, the geometry alone or the sensor alone, each
// of which leaves the grab in a different state.
constexpr zelInt32 deletableShapeId = 8;
constexpr zelInt32 deletableSensorId = 9;

class TwoDWithDeletableGroup : public TwoD {
protected:
    // Builds the same layout as the group with "R", also 40 x 40 around the origin. Tests using it
    // don't call addGeometry(), which would put a second rectangle at the same place.
    template <typename Sensor> void addDeletableGroup() {
        auto* held = scene.add(new zelTransform2D(), nullptr, deletableGroupId);
        scene.add(new Sensor(), held->getChildren(), deletableSensorId)->setName("GONE");
        auto* shape = scene.add(new zelShape(), held->getChildren(), deletableShapeId);
        auto* rectangle = new zelRectangle();
        rectangle->size.storeValue(40, 40);
        scene.set(shape->geometry, rectangle);
    }
};

TEST_F(TwoDWithDeletableGroup, SendsNothingToATouchSensorDeletedDuringItsPress) {
    addDeletableGroup<zelTouchSensor>();
    EXPECT_EQ(press(0, 0).size(), 3u);
    // The press's grab still refers to the sensor and the rectangle at this point, and no event
    // has told the manager of the deletion.
    scene.deleteNode(deletableGroupId);
    // The sensor left the scene: neither its drag nor its release reaches it.
    EXPECT_TRUE(drag(5, 5).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    EXPECT_TRUE(releaseAt(5, 5).empty());
    EXPECT_EQ(manager.getCursorKind(), 0);
    // The press had set the hand, so the list isn't empty and its last entry shows that the widget
    // itself was told to go back to the arrow.
    EXPECT_EQ(bench.widget.cursors.back(), 0);
}

TEST_F(TwoDWithDeletableGroup, SendsNothingToATouchSensorDeletedBeforeTheRelease) {
    addDeletableGroup<zelTouchSensor>();
    press(0, 0);
    scene.deleteNode(deletableGroupId);
    // With no drag in between, the release is the first event after the deletion and has to notice
    // it by itself.
    EXPECT_TRUE(releaseAt(0, 0).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    // The next press finds what the scene holds now.
    EXPECT_EQ(press(60, 0).size(), 3u);
}

TEST_F(TwoDWithDeletableGroup, SendsNothingToATouchSensorDeletedOnItsOwn) {
    addDeletableGroup<zelTouchSensor>();
    press(0, 0);
    // The rectangle stays under the pointer, so this release does hit geometry; only the sensor
    // that was grabbed through it is gone.
    scene.deleteNode(deletableSensorId);
    EXPECT_TRUE(releaseAt(0, 0).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
}

TEST_F(TwoDWithDeletableGroup, LetsADeletedSensorGoWhenTheSessionReleasesTheGrab) {
    addDeletableGroup<zelTouchSensor>();
    press(0, 0);
    scene.deleteNode(deletableGroupId);
    // Closing releases the grab without another event: the last references go, silently.
    manager.disable();
    // Called after the deletion with no event in between, so the grab is let go while it still
    // names a deleted sensor. Neither isOver FALSE nor isActive FALSE may be sent to it.
    manager.releaseGrab();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(manager.getGrabber()->getActiveSet(), nullptr);
}

TEST_F(TwoDWithDeletableGroup, EndsALiveTouchWhenOnlyItsGeometryWasDeleted) {
    addDeletableGroup<zelTouchSensor>();
    press(0, 0);
    scene.deleteNode(deletableShapeId);
    // The sensor is still in the scene and gets its full ending. isOver FALSE comes first because
    // there is no longer a rectangle under the pointer.
    EXPECT_EQ(releaseAt(0, 0), (Lines{"GONE.isOver FALSE", "GONE.touchTime", "GONE.isActive FALSE"}));
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
}

TEST_F(TwoDWithDeletableGroup, ForgetsAHoveredSensorDeletedBeforeTheNextMove) {
    addDeletableGroup<zelTouchSensor>();
    EXPECT_EQ(hover(0, 0), Lines{"GONE.isOver TRUE"});
    scene.deleteNode(deletableGroupId);
    // The point lies where the rectangle was. Nothing is hit now, and the deleted sensor gets no
    // isOver FALSE although its last line was isOver TRUE.
    EXPECT_TRUE(hover(5, 0).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
    EXPECT_EQ(manager.getCursorKind(), 0);
    // Moving on to another sensor tells only that one.
    EXPECT_EQ(hover(60, 0), Lines{"TS2.isOver TRUE"});
    EXPECT_EQ(manager.getCursorKind(), 1);
}

TEST_F(TwoDWithDeletableGroup, ForgetsADraggedPlaneSensor2DDeletedBetweenDrags) {
    addDeletableGroup<zelPlaneSensor2D>();
    EXPECT_EQ(press(0, 0), Lines{"GONE.isActive TRUE"});
    // Track point and translation: shows that the drag was running before the deletion.
    EXPECT_EQ(drag(5, 0).size(), 2u);
    scene.deleteNode(deletableGroupId);
    EXPECT_TRUE(drag(10, 0).empty());
    EXPECT_TRUE(releaseAt(10, 0).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
}

// The presenter's part in a node's destruction: its render resources go, the camera of a root or
// layer among them.
class MapsReleasingPresenter : public zelPresenterHook {
public:
    explicit MapsReleasingPresenter(PickingBench& bench) : m_bench(bench) {}
    // Drops what the maps hold under this node. The cameras are stored by node, so without this a
    // camera would stay behind under a destroyed root.
    void releaseNode(const zelNode* node) override {
        m_bench.maps.releaseNodeResources(node, m_bench.engine.get(), nullptr);
    }

private:
    // Borrowed, so the bench must outlive the presenter. In the test below the bench belongs to
    // the fixture and the presenter to the test body, which ends first.
    PickingBench& m_bench;
};

TEST_F(PointerInput, ForgetsADragWhoseWholeSceneWasReplaced) {
    MapsReleasingPresenter presenter(bench);
    PresentationSessionDouble session;
    // Set before a scene is made with this session, so the destruction of the scene's nodes
    // reaches the presenter.
    session.presenter = &presenter;
    // Held by pointer so that the scene can be destroyed in the middle of the test. The presenter
    // and the session are declared earlier and so outlive it.
    auto replaced = std::make_unique<TestScene<zelOrderedGroup>>(&session);
    auto* layer = replaced->add(new zelTransform2D());
    named<zelPlaneSensor2D>(*replaced, "PS", layer->getChildren());
    shapeWith<zelRectangle>(*replaced, layer->getChildren(), "R")->size.storeValue(40, 40);
    camera = &bench.camera2D(replaced->root());
    show(*replaced);
    // A copy, because the recorded camera is owned by the maps and goes with the old root. event()
    // still needs a camera to turn the later drag and release into pixels, and `camera` would
    // otherwise dangle.
    const zelCamera drawn = *camera;
    camera = &drawn;
    EXPECT_EQ(press(0, 0), Lines{"PS.isActive TRUE"});
    // The session lets the old scene go (its root's camera with it) and shows an empty one.
    replaced->releaseScene();
    // Until show(empty) below, bench.root still holds the old root's address, so no event may be
    // sent in between.
    replaced.reset();
    TestScene<zelOrderedGroup> empty(&session);
    // The new root needs a camera of its own in the maps. It has the same projection as the copied
    // one, so both agree on the pixels.
    bench.camera2D(empty.root());
    show(empty);
    EXPECT_TRUE(drag(5, 5).empty());
    EXPECT_TRUE(releaseAt(5, 5).empty());
    EXPECT_FALSE(manager.getGrabber()->isGrabbing());
}

// --- Anchors -------------------------------------------------------------------------------

TEST_F(TwoD, OpensOnlyWebAndMailAnchorsInWindowedMode) {
    struct Case {
        const char* url;
        bool opens;
    };
    // Covers each reason to refuse: another scheme, https among them, a control character, a
    // blank, and a bare "http" or "mail" without the rest of the prefix. The literal with \x01 is
    // split in two because a hex escape would otherwise take the following b as a third digit.
    const Case cases[] = {
        {"http://h/a", true},
        {"mailto:x@y", true},
        {"file:run.sh", false},
        {"file:a.exe", false},
        {"file:///home/u/.local/share/applications/x.desktop", false},
        {"https://h/", false},
        {"ftp://h/", false},
        {"http://h/a\x01" "b", false},
        {"http://h/a b", false},
        {"http", false},
        {"mail", false},
        {"", false},
    };
    auto* anchor = named<zelAnchor>(scene, "A", group->getChildren());
    shapeWith<zelRectangle>(scene, anchor->getChildren(), "R")->size.storeValue(40, 40);
    // Gives the field one empty element, since the loop replaces element 0 and needs it to exist.
    ASSERT_TRUE(zel::text::parseFieldValue(anchor->url, "[\"\"]"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const zelSFUrl url(c.url);
        ASSERT_TRUE(anchor->url.replaceValue(0, &url));
        // Confirms that the field kept the URL as given, so a refusal is due to the check and not
        // to a changed string. The text may be null for the empty URL, which is read as "".
        const char* stored = anchor->url.getElement(0)->getUrl().getText();
        ASSERT_STREQ(stored ? stored : "", c.url);
        // Clears the record of the case before, so the comparison below covers one press and
        // release.
        launcher.urls.clear();
        press(0, 0);
        releaseAt(0, 0);
        if (c.opens)
            EXPECT_EQ(launcher.urls, std::vector<std::string>{c.url}); // once, as one argument
        else
            EXPECT_TRUE(launcher.urls.empty());
    }
}

TEST_F(TwoD, OpensNoAnchorInFullScreen) {
    auto* anchor = named<zelAnchor>(scene, "A", group->getChildren());
    shapeWith<zelRectangle>(scene, anchor->getChildren(), "R")->size.storeValue(40, 40);
    // A URL that does open in windowed mode, so an empty launcher list can only be due to full
    // screen.
    ASSERT_TRUE(zel::text::parseFieldValue(anchor->url, "[\"http://h/a\"]"));
    if (!bench.engine->init(&bench.widget, PickingBench::width, PickingBench::height, true) ||
        !bench.engine->isFullScreen())
        GTEST_SKIP() << "the device offers no full-screen mode off screen";
    press(0, 0);
    EXPECT_TRUE(launcher.urls.empty());
}

TEST(AnchorUrls, NeverReachAShell) {
    // What the desktop launcher refuses before anything starts; what it accepts goes on as one
    // argument of a program started without a shell, so ";" and "$(" are plain characters.
    EXPECT_TRUE(isAnchorUrlAllowed("http://h/a;rm"));
    EXPECT_TRUE(isAnchorUrlAllowed("http://h/$(id)"));
    // Refused for its blanks: the semicolon alone passes, as the first check shows.
    EXPECT_FALSE(isAnchorUrlAllowed("http://h/a; rm -rf ~"));
    EXPECT_FALSE(isAnchorUrlAllowed("http://h/a\nb"));
    EXPECT_FALSE(isAnchorUrlAllowed("http://h/a\x7f"));
    // The scheme is compared with regard to case, so capitals are refused.
    EXPECT_FALSE(isAnchorUrlAllowed("HTTP://h/"));
    EXPECT_FALSE(isAnchorUrlAllowed(nullptr));
}

} // namespace
