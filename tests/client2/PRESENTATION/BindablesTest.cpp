/*
 * Tests how a traversal gathers bindable nodes into stacks kept for a root or layer, and what is
 * in force while a stack is empty. The fixture joins a session double to a hook that releases a
 * node's entries from the same render maps the visitor fills, so collection and deletion act on
 * one state. Its tests build a scene, run collect, then read the resulting set. The last two tests
 * need no fixture: they use a bare stack and the base visitor.
 */
#include "SceneBuilders.h"

#include "client2/PRESENTATION/zelBindables.h"
#include "client2/PRESENTATION/zelRenderMaps.h"

#include <gtest/gtest.h>

namespace {

// The presenter's part in node destruction: the node's render resources go.
class MapsHook : public zelPresenterHook {
public:
    explicit MapsHook(zelRenderMaps& maps) : m_maps(maps) {}
    void releaseNode(const zelNode* node) override {
        m_maps.releaseNodeResources(node, nullptr, nullptr);
    }

private:
    zelRenderMaps& m_maps;
};

class BindableCollection : public ::testing::Test {
protected:
    BindableCollection() { session.presenter = &hook; }
    ~BindableCollection() override { maps.releaseGraphicsResources(nullptr); }

    void collect(zelNode* root) {
        visitor.setRenderMaps(&maps);
        visitor.beginFrame();
        root->accept(visitor);
        visitor.endFrame();
    }
    // Null also when the node's set is of the other dimension, so a non-null result proves the
    // kind as well.
    template <typename Set> Set* setOf(const zelNode* node) {
        return dynamic_cast<Set*>(maps.bindableSets.get(node));
    }

    // Declared before the hook, which keeps a reference to it, and so destroyed after it. A test's
    // scene is a local of the test body and goes before all of these.
    zelRenderMaps maps;
    MapsHook hook{maps};
    PresentationSessionDouble session;
    zelBindableVisitor visitor;
};

void setSkyColor(zelBackground* background, float r, float g, float b) {
    // The count is in floats: 3 make one colour.
    float colour[3] = {r, g, b};
    background->skyColor.setValues(colour, 3, true);
}

} // namespace

// Order decides, not depth: the viewpoint and fog inside the transform are met before the later
// ones directly under the root. A size of 1 shows that the second background is not even stacked
// below the first.
TEST_F(BindableCollection, BindsTheFirstNodeOfEachKindInTraversalOrder) {
    TestScene<zelGroup> scene(&session);
    auto* firstBackground = scene.add(new zelBackground());
    auto* transform = scene.add(new zelTransform());
    auto* firstViewpoint = scene.add(new zelViewpoint(), &transform->children);
    auto* firstFog = scene.add(new zelFog(), &transform->children);
    scene.add(new zelBackground());
    scene.add(new zelViewpoint());
    scene.add(new zelFog());
    auto* navigation = scene.add(new zelNavigationInfo());
    collect(scene.root());

    auto* set = setOf<zelBindableSet3D>(scene.root());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->background.top(), firstBackground);
    EXPECT_EQ(set->background.size(), 1);
    EXPECT_EQ(set->viewpoint.top(), firstViewpoint);
    EXPECT_EQ(set->fog.top(), firstFog);
    EXPECT_EQ(set->navigationInfo.top(), navigation);
}

TEST_F(BindableCollection, CollectsFromEveryChoiceOfASwitchWhateverItSelects) {
    TestScene<zelGroup> scene(&session);
    auto* choices = scene.add(new zelSwitch());
    // -1 selects no child, so drawing alone would never reach the background.
    choices->whichChoice.setValue(-1);
    auto* unselected = scene.add(new zelBackground(), &choices->choice);
    collect(scene.root());
    EXPECT_EQ(setOf<zelBindableSet3D>(scene.root())->background.top(), unselected);
}

// The ordered group as root gets a 2D set; the 3D viewpoint is passed over, so the empty stack
// falls back to its default node.
TEST_F(BindableCollection, LeavesATwoDimensionalRootWithItsDefaultViewpoint) {
    TestScene<zelOrderedGroup> scene(&session);
    scene.add(new zelViewpoint());
    auto* back = scene.add(new zelBackground2D());
    collect(scene.root());
    auto* set = setOf<zelBindableSet2D>(scene.root());
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->viewpoint.isEmpty());
    EXPECT_EQ(set->viewpoint.inForce(), set->viewpoint.getDefaultNode());
    EXPECT_EQ(set->background2D.top(), back);
}

// The layer has a set of its own. The node in its background field is not bound: the stack stays
// empty and the blue appears in the default instead.
TEST_F(BindableCollection, GivesALayersBackgroundToItsDefaultBackground) {
    TestScene<zelGroup> scene(&session);
    auto* layer = scene.add(new zelLayer3D());
    auto* sky = scene.set(layer->background, new zelBackground());
    setSkyColor(sky, 0, 0, 1);
    collect(scene.root());
    auto* set = setOf<zelBindableSet3D>(layer);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->background.isEmpty());
    const zelMFColor& colour = set->background.getDefault()->skyColor;
    ASSERT_EQ(colour.getFloatCount(), 3);
    EXPECT_EQ(colour.getValues()[0], 0.0f);
    EXPECT_EQ(colour.getValues()[1], 0.0f);
    EXPECT_EQ(colour.getValues()[2], 1.0f);
}

TEST_F(BindableCollection, IgnoresAFogAfterALayerThatLeftTheContextTwoDimensional) {
    TestScene<zelGroup> scene(&session);
    scene.add(new zelLayer3D());
    scene.add(new zelFog());
    collect(scene.root());
    EXPECT_TRUE(setOf<zelBindableSet3D>(scene.root())->fog.isEmpty());
}

TEST_F(BindableCollection, CollectsARootOnlyOnce) {
    TestScene<zelGroup> scene(&session);
    collect(scene.root());
    // Added after the root already has its set, so the second traversal must leave the stack
    // empty.
    auto* later = scene.add(new zelBackground());
    collect(scene.root());
    EXPECT_TRUE(setOf<zelBindableSet3D>(scene.root())->background.isEmpty());
    (void)later;
}

TEST_F(BindableCollection, TakesABoundBackgroundDeletedByASceneCommandOutOfItsStack) {
    TestScene<zelGroup> scene(&session);
    // The 5 is the id by which deleteNode finds this background later.
    scene.add(new zelBackground(), nullptr, 5);
    scene.add(new zelShape());
    collect(scene.root());
    auto* set = setOf<zelBindableSet3D>(scene.root());
    ASSERT_FALSE(set->background.isEmpty());
    scene.deleteNode(5);
    // The node is gone (ASan would report a read of it); the stack no longer names it.
    EXPECT_TRUE(set->background.isEmpty());
    EXPECT_EQ(set->background.inForce(), set->background.getDefaultNode());
}

// After a, b, a the stack holds b below a, two entries and not three; removing a therefore
// uncovers b, with no older a left behind.
TEST(BindableStack, MovesARepeatedBindToTheTop) {
    zelBackgroundBStack stack;
    zelBackground a, b;
    stack.bind(&a);
    stack.bind(&b);
    stack.bind(&a);
    EXPECT_EQ(stack.top(), &a);
    EXPECT_EQ(stack.size(), 2);
    stack.remove(&a);
    EXPECT_EQ(stack.top(), &b);
}

TEST(RenderVisitorBase, VisitsOnlyThePresentChildrenAndForgetsItsContextOnReset) {
    // Overriding one visit would hide the base's other overloads, hence the using declaration.
    struct Counting : zelRenderVisitorBase {
        using zelRenderVisitorBase::visit;
        int visit(zelShape*) override {
            ++shapes;
            return 0;
        }
        int shapes = 0;
    };
    TestScene<zelGroup> scene;
    scene.add(new zelShape());
    // A child field holding no node: it must be skipped, leaving a count of 2.
    auto* empty = new zelSFNode();
    scene.root()->children.append(empty);
    scene.add(new zelShape());
    Counting counting;
    counting.visitChildren(scene.root());
    EXPECT_EQ(counting.shapes, 2);
    counting.acceptNode(nullptr);

    zelRenderMaps maps;
    counting.setRenderMaps(&maps);
    // Both flags are turned away from what reset restores, so the checks below cannot pass on
    // untouched values.
    counting.setRootFlag(false);
    counting.set3DFlag(false);
    EXPECT_EQ(counting.reset(), 1);
    EXPECT_EQ(counting.getRenderMaps(), nullptr);
    EXPECT_TRUE(counting.getRootFlag());
    EXPECT_TRUE(counting.get3DFlag());
}
