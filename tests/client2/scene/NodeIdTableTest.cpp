/*
 * Exercises the two-way link between a scene's node ID table and the holders it names, and the
 * checks a node list makes on what it is given. The table refers to a holder without keeping it
 * alive, and the holder remembers the scenes that name it, so whichever goes first can clear
 * itself from the other. Redefining or removing an ID has to keep both sides in step. The list
 * tests cover refusing a cycle and emptying a list whose entries depend on each other.
 */
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeIdTable, LetsAHolderGoThatTheTableNoLongerNames) {
    zelRef<zelScene> scene = zelMakeRef<zelScene>();
    const zelRef<zelSFNode> first = holderFor(new zelGroup());
    const zelRef<zelSFNode> second = holderFor(new zelGroup());
    scene->setNodeHolder(1, first.get());
    scene->setNodeHolder(1, second.get());
    // Giving ID 1 to the second holder must also remove the scene from the first holder's record,
    // since no other ID there names it.
    EXPECT_TRUE(first->getIdTableScenes().empty());
    // The scene goes first: the holder it named before must not reach back into it.
    scene.reset();
}

TEST(NodeIdTable, KeepsEveryTableThatNamesAHolder) {
    const zelRef<zelScene> a = zelMakeRef<zelScene>();
    zelRef<zelScene> b = zelMakeRef<zelScene>();
    zelRef<zelSFNode> holder = holderFor(new zelGroup());
    a->setNodeHolder(1, holder.get());
    b->setNodeHolder(2, holder.get());
    ASSERT_EQ(holder->getIdTableScenes().size(), 2u);
    // The scene that goes takes itself off the holder's record, which leaves only the scene that
    // still exists.
    b.reset();
    EXPECT_EQ(holder->getIdTableScenes().size(), 1u);
    holder.reset();
    // The entry is cleared by the holder's own destruction, through the one scene left on its
    // record.
    EXPECT_EQ(a->getNodeHolder(1), nullptr);
}

TEST(NodeIdTable, ForgetsAHolderWhoseIdIsRemoved) {
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    const zelRef<zelSFNode> holder = holderFor(new zelGroup());
    scene->setNodeHolder(1, holder.get());
    scene->setNodeHolder(2, holder.get());
    scene->removeNodeId(1);
    // ID 2 still names the holder, so the scene must stay on its record until that ID is removed
    // as well.
    EXPECT_EQ(holder->getIdTableScenes().size(), 1u);
    scene->removeNodeId(2);
    EXPECT_TRUE(holder->getIdTableScenes().empty());
}

TEST(NodeIdTable, ForgetsEveryIdOfAHolderThatGoesAndNoOther) {
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    zelRef<zelSFNode> going = holderFor(new zelGroup());
    const zelRef<zelSFNode> staying = holderFor(new zelGroup());
    scene->setNodeHolder(1, going.get());
    scene->setNodeHolder(2, going.get());
    scene->setNodeHolder(3, staying.get());
    // Redefining an ID of the holder leaves its other ID in place.
    scene->setNodeHolder(1, staying.get());
    EXPECT_EQ(scene->getNodeHolder(2), going.get());
    EXPECT_EQ(going->getIdTableScenes().size(), 1u);
    // Names the departing holder twice again, so its destruction has to clear both IDs and not
    // stop at the first one found.
    scene->setNodeHolder(1, going.get());
    going.reset();
    EXPECT_EQ(scene->getNodeHolder(1), nullptr);
    EXPECT_EQ(scene->getNodeHolder(2), nullptr);
    EXPECT_EQ(scene->getNodeHolder(3), staying.get());
    scene->removeNodeId(3);
    EXPECT_TRUE(staying->getIdTableScenes().empty());
}

TEST(NodeLists, RefuseValuesThatWouldMakeTheSceneACycle) {
    const zelRef<zelSFNode> outer = holderFor(new zelGroup());
    const zelRef<zelSFNode> inner = holderFor(new zelGroup());
    auto* outerGroup = static_cast<zelGroup*>(outer->getNode());
    auto* innerGroup = static_cast<zelGroup*>(inner->getNode());
    // Index -1 appends. With inner below outer, any insertion of outer into inner would close a
    // loop.
    ASSERT_TRUE(outerGroup->children.insertValue(-1, inner.get()));
    // The outer group below its own child, directly or through a USE.
    EXPECT_FALSE(innerGroup->children.insertValue(-1, outer.get()));
    const zelRef<zelSFNode> use = zelMakeRef<zelSFNode>();
    use->use(outer.get());
    EXPECT_FALSE(innerGroup->children.insertValue(-1, use.get()));
    zelSFNode* const values[] = {use.get()};
    // Replacing the whole list makes the same check; the refused value is left out, so the list
    // stays empty.
    innerGroup->children.setValues(values, 1);
    EXPECT_EQ(innerGroup->children.getCount(), 0);
}

TEST(NodeLists, EmptyAListThatHoldsANodeAndAUseOfIt) {
    const zelRef<zelSFNode> group = holderFor(new zelGroup());
    zelRef<zelSFNode> child = holderFor(new zelGroup());
    zelRef<zelSFNode> use = zelMakeRef<zelSFNode>();
    use->use(child.get());
    auto& children = static_cast<zelGroup*>(group->getNode())->children;
    children.insertValue(-1, child.get());
    children.insertValue(-1, use.get());
    // The list holds them alone.
    child.reset();
    use.reset();
    // Releasing child destroys a defining holder whose user is the next entry of the same list, so
    // the node changes hands while the list is being emptied. The list must cope with that and
    // release both entries.
    children.setValues(nullptr, 0);
    EXPECT_EQ(children.getCount(), 0);
}

} // namespace
