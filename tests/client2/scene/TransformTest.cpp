#include "SceneTestSupport.h"

#include "client2/scene/nodes/zelNodes.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Nodes a, b, c held by defining holders in a list the test keeps, and event
// values built from them.
struct Children {
    zelMFNode owners;
    std::map<char, zelSFNode*> holders;

    Children() {
        for (const char name : {'a', 'b', 'c'}) {
            auto* node = new ProbeNode();
            node->add<zelSFInt32>(std::string(1, name).c_str(), zel::fieldKind::field);
            holders[name] = giveTo(owners, holderFor(node));
        }
    }
    // An event value listing the named nodes (the same holders, shared).
    std::unique_ptr<zelMFNode> value(const std::string& names) {
        auto list = std::make_unique<zelMFNode>();
        // Each holder is in the owners' list already, so this list counts its own.
        for (const char name : names)
            list->append(holders[name]);
        return list;
    }
    static std::string names(const zelMFNode& list) {
        std::string out;
        for (zelInt32 i = 0; i < list.getCount(); ++i) {
            const zelNode* node = list.getNode(i);
            out += node ? node->getField(0)->getName() : "-";
        }
        return out;
    }
};

} // namespace

TEST(TransformNode, MovesAddedAndRemovedChildren) {
    const struct {
        const char* initial;
        bool adding;
        const char* value;
        const char* result;
    } cases[] = {
        {"", true, "ab", "ab"},    {"a", true, "ab", "ab"},   {"", true, "aa", "a"},
        {"abc", false, "b", "ac"}, {"abc", false, "ca", "b"}, {"ab", false, "c", "ab"},
        {"ab", true, "", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << (c.adding ? " + " : " - ") << c.value);
        Children nodes;
        zelTransform transform;
        auto initial = nodes.value(c.initial);
        transform.children.assign(initial.get());
        auto event = nodes.value(c.value);
        (c.adding ? transform.addChildren : transform.removeChildren).assign(event.get());
        EXPECT_EQ(Children::names(transform.children), c.result);
        EXPECT_EQ(transform.addChildren.getCount(), 0);
        EXPECT_EQ(transform.removeChildren.getCount(), 0);
    }
}

TEST(TransformNode, ChildrenKeepTheirHoldersAfterTheEventValueIsGone) {
    Children nodes;
    auto transform = std::make_unique<zelTransform>();
    {
        auto event = nodes.value("ab");
        transform->addChildren.assign(event.get());
    }
    nodes.owners.removeValue(0); // a's owner lets go; children still hold a
    EXPECT_EQ(Children::names(transform->children), "ab");
    EXPECT_EQ(transform->children.getHolder(0)->getRefCount(), 1);
    transform.reset();
    EXPECT_EQ(nodes.owners.getCount(), 2);
}

TEST(TransformNode, AddedUseHolderKeepsItsNodeInTheChildrenWhenItsDefiningHolderGoes) {
    bool gone = false;
    auto* node = new ProbeNode();
    node->destroyed = &gone;
    zelRef<zelSFNode> def = holderFor(node);
    zelTransform transform;
    {
        zelMFNode event;
        zelRef<zelSFNode> use = zelMakeRef<zelSFNode>();
        use->use(def.get());
        giveTo(event, std::move(use));
        transform.addChildren.assign(&event);
    }
    ASSERT_EQ(transform.children.getCount(), 1);
    def.reset();
    EXPECT_FALSE(gone) << "the node lives on in its use";
    ASSERT_EQ(transform.children.getCount(), 1);
    EXPECT_EQ(transform.children.getHolder(0)->getNode(), node);
    transform.children.removeValue(0);
    EXPECT_TRUE(gone);
}

TEST(TransformNode, OtherGroupingNodesIgnoreAddChildren) {
    Children nodes;
    zelGroup group;
    zelTransform2D transform2D;
    auto event = nodes.value("ab");
    group.addChildren.assign(event.get());
    transform2D.addChildren.assign(event.get());
    EXPECT_EQ(group.children.getCount(), 0);
    EXPECT_EQ(transform2D.children.getCount(), 0);
    EXPECT_EQ(group.addChildren.getCount(), 2) << "the value stays where it was sent";
}

TEST(TransformNode, DestructionRaisesNoEventOnTheHalfDestroyedNode) {
    // children goes first. Its defining holder hands its node to a USE holder in
    // a list routed into the same Transform's addChildren: nothing may reach the
    // handler, which would read the children already gone.
    auto* transform = new zelTransform();
    zelSFNode* def = giveTo(transform->children, holderFor(new ProbeNode()));
    ProbeNode sender("sender");
    auto& list = sender.add<zelMFNode>("list", zel::fieldKind::exposedField);
    zelRef<zelSFNode> use = zelMakeRef<zelSFNode>();
    use->use(def);
    giveTo(list, std::move(use));
    giveTo(list, holderFor(new ProbeNode()));
    list.addRouteTarget(&transform->addChildren);
    list.setTimeStamp(5);
    holderFor(transform).reset();
    EXPECT_EQ(list.getCount(), 2) << "the USE holder keeps the node";
}
