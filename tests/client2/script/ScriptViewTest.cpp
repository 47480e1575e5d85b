// Script objects are views of the scene: these tests run under AddressSanitizer, which
// reports any use of a node, holder or element that a scene command freed under a view.

#include "ScriptHarness.h"
#include "ScriptScene.h"

#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelSFTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace scripttest;

namespace {

// Root children: Group 10 holding Transform 11 (holding Shape 12 with a Box) and Text 13 with
// the strings a, b, c. The script's fields g, shape and text show the Group, the Shape and the
// Text; "keep" stores a view made by the case's expression, "use" uses it and sets n to 2 when
// the use went through (1 when it ended the function).
struct ViewScene {
    ScriptScene s;
    zelGroup* group = s.add(10, new zelGroup());
    zelTransform* transform = s.add(11, new zelTransform(), &group->children);
    zelShape* shape = s.add(12, new zelShape(), &transform->children);
    zelText* text = s.add(13, new zelText());
    HandBuiltScript script;
    zelSFFloat* keep = nullptr;
    zelSFFloat* use = nullptr;
    zelSFInt32* n = nullptr;

    ViewScene(const std::string& kept, const std::string& usage) {
        shape->geometry.setNode(new zelBox());
        for (const char* t : {"a", "b", "c"})
            text->string.appendString(t);
        keep = &script.eventIn<zelSFFloat>("keep");
        use = &script.eventIn<zelSFFloat>("use");
        n = &script.eventOut<zelSFInt32>("n");
        holding("g", group);
        holding("shape", shape);
        holding("text", text);
        script.start("var kept = null;"
                     "function keep() { kept = " +
                     kept +
                     "; }"
                     "function use() { n = 1; " +
                     usage + "; n = 2; }");
        script.send(*keep, 1.0f, 1.0);
    }
    void holding(const char* name, zelNode* node) {
        auto holder = std::make_unique<zelSFNode>();
        holder->setNode(node);
        script.field(name, std::move(holder));
    }
    int used(double time) {
        script.send(*use, 1.0f, time);
        return n->getValue();
    }
};

// What a NodeReplace command does to the node of that ID.
void replaceNode(ScriptScene& s, zelInt32 nodeId, zelNode* by) {
    const zelMutexGuard lock(getSceneGraphLock());
    zelSFNode* old = s.scene().getNodeHolder(nodeId);
    const zelRef<zelSFNode> holder = ScriptScene::holderFor(by);
    s.scene().replaceNode(old, holder.get(), zelScene::replace, nodeId);
    by->setScene(&s.scene());
    old->assign(holder.get());
}

} // namespace

TEST(ScriptViews, ViewsOfWhatSceneCommandsDeleteOrReplaceFailOnTheirNextUse) {
    struct Case {
        const char* name;
        const char* kept;
        const char* usage;
        std::function<void(ViewScene&)> command;
    };
    const Case cases[] = {
        {"a deleted node", "g.children[0]", "kept.scale = new SFVec3f(2, 2, 2)",
         [](ViewScene& v) { v.s.deleteNode(11); }},
        {"a field of a deleted node", "g.children[0].translation", "kept.x = 1",
         [](ViewScene& v) { v.s.deleteNode(11); }},
        {"a node replaced by one of another type", "g.children[0]", "kept.scale.x",
         [](ViewScene& v) { replaceNode(v.s, 11, new zelMaterial()); }},
        {"a node element replaced", "g.children[0]", "kept.center.x",
         [](ViewScene& v) {
             const zelRef<zelSFNode> other = ScriptScene::holderFor(new zelTransform());
             v.group->children.set1Value(0, other.get());
         }},
        {"a deleted string element", "text.string[1]", "kept.value",
         [](ViewScene& v) { v.text->string.removeValue(1); }},
        {"a replaced string list", "text.string[0]", "kept.value = 'z'",
         [](ViewScene& v) {
             zelMFString other;
             other.appendString("x");
             v.text->string.assign(&other);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewScene v(c.kept, c.usage);
        EXPECT_EQ(v.used(2.0), 2) << "the view works before the command";
        c.command(v);
        EXPECT_EQ(v.used(3.0), 1);
    }
}

TEST(ScriptViews, ANodeOfAnotherDataTypeOrOneThatLeadsBackChangesNothing) {
    struct Case {
        const char* name;
        const char* usage;
    };
    const Case cases[] = {
        {"a Material as geometry", "shape.geometry = new Material()"},
        {"a Material among children", "g.children = [new Material()]"},
        {"a Group into its own children", "g.children = [g]"},
        {"a Group into its child's children", "g.children[0].children = [g]"},
        {"a Group into its own children by element", "var list = new MFNode(g); list[0] = g;"
                                                     "g.children = list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewScene v("null", c.usage);
        zelNode* geometry = v.shape->geometry.getNode();
        EXPECT_EQ(v.used(2.0), 2) << "a refused write does not end the function";
        EXPECT_EQ(v.shape->geometry.getNode(), geometry);
        ASSERT_EQ(v.group->children.getCount(), 1);
        EXPECT_EQ(v.group->children.getHolder(0)->getNode(), v.transform);
        ASSERT_EQ(v.transform->children.getCount(), 1);
        EXPECT_EQ(v.transform->children.getHolder(0)->getNode(), v.shape);
    }
}
