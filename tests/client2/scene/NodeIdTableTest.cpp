#include "SceneTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeIdTable, LetsAHolderGoThatTheTableNoLongerNames) {
    auto* scene = new zelScene();
    auto* first = holderFor(new zelGroup());
    auto* second = holderFor(new zelGroup());
    scene->setNodeHolder(1, first);
    scene->setNodeHolder(1, second);
    EXPECT_TRUE(first->getIdTableScenes().empty());
    // The scene goes first: the holder it named before must not reach back into it.
    scene->release();
    first->release();
    second->release();
}

TEST(NodeIdTable, KeepsEveryTableThatNamesAHolder) {
    auto* a = new zelScene();
    auto* b = new zelScene();
    auto* holder = holderFor(new zelGroup());
    a->setNodeHolder(1, holder);
    b->setNodeHolder(2, holder);
    ASSERT_EQ(holder->getIdTableScenes().size(), 2u);
    b->release();
    EXPECT_EQ(holder->getIdTableScenes().size(), 1u);
    holder->release();
    EXPECT_EQ(a->getNodeHolder(1), nullptr);
    a->release();
}

TEST(NodeIdTable, ForgetsAHolderWhoseIdIsRemoved) {
    auto* scene = new zelScene();
    auto* holder = holderFor(new zelGroup());
    scene->setNodeHolder(1, holder);
    scene->setNodeHolder(2, holder);
    scene->removeNodeId(1);
    EXPECT_EQ(holder->getIdTableScenes().size(), 1u);
    scene->removeNodeId(2);
    EXPECT_TRUE(holder->getIdTableScenes().empty());
    scene->release();
    holder->release();
}

TEST(NodeIdTable, ForgetsEveryIdOfAHolderThatGoesAndNoOther) {
    auto* scene = new zelScene();
    auto* going = holderFor(new zelGroup());
    auto* staying = holderFor(new zelGroup());
    scene->setNodeHolder(1, going);
    scene->setNodeHolder(2, going);
    scene->setNodeHolder(3, staying);
    // Redefining an ID of the holder leaves its other ID in place.
    scene->setNodeHolder(1, staying);
    EXPECT_EQ(scene->getNodeHolder(2), going);
    EXPECT_EQ(going->getIdTableScenes().size(), 1u);
    scene->setNodeHolder(1, going);
    going->release();
    EXPECT_EQ(scene->getNodeHolder(1), nullptr);
    EXPECT_EQ(scene->getNodeHolder(2), nullptr);
    EXPECT_EQ(scene->getNodeHolder(3), staying);
    scene->removeNodeId(3);
    EXPECT_TRUE(staying->getIdTableScenes().empty());
    scene->release();
    staying->release();
}

TEST(NodeLists, RefuseValuesThatWouldMakeTheSceneACycle) {
    auto* outer = holderFor(new zelGroup());
    auto* inner = holderFor(new zelGroup());
    auto* outerGroup = static_cast<zelGroup*>(outer->getNode());
    auto* innerGroup = static_cast<zelGroup*>(inner->getNode());
    ASSERT_TRUE(outerGroup->children.insertValue(-1, inner));
    // The outer group below its own child, directly or through a USE.
    EXPECT_FALSE(innerGroup->children.insertValue(-1, outer));
    auto* use = new zelSFNode();
    use->use(outer);
    EXPECT_FALSE(innerGroup->children.insertValue(-1, use));
    zelSFNode* const values[] = {use};
    innerGroup->children.setValues(values, 1);
    EXPECT_EQ(innerGroup->children.getCount(), 0);
    use->release();
    outer->release();
}

TEST(NodeLists, EmptyAListThatHoldsANodeAndAUseOfIt) {
    auto* group = holderFor(new zelGroup());
    auto* child = holderFor(new zelGroup());
    auto* use = new zelSFNode();
    use->use(child);
    auto& children = static_cast<zelGroup*>(group->getNode())->children;
    children.insertValue(-1, child);
    children.insertValue(-1, use);
    children.setValues(nullptr, 0);
    EXPECT_EQ(children.getCount(), 0);
    group->release();
}

} // namespace
