/*
 * Pins down who keeps a node alive when several holders show it. A defining holder counts its
 * node, while USE holders register with the defining holder, follow whatever it holds and count
 * nothing; lists in turn count the holders they contain. The tests take holders, lists and scenes
 * away in different orders and watch reference counts, parents, node ID entries and a destruction
 * flag set by the probe node. Most flags are declared before the holders and lists, because a node
 * writes its flag when it goes, which may be as late as the end of the test.
 */
#include "SceneTestSupport.h"

#include "client2/scene/zelScene.h"

#include <gtest/gtest.h>

using namespace zel::fieldKind;

namespace {

// A probe node that reports its destruction into a flag the test owns.
ProbeNode* watchedNode(bool& destroyed, const char* label = "probe") {
    // The node starts without an owner. The caller has to hand it to a holder, whose release then
    // destroys it and sets the flag.
    auto* node = new ProbeNode(label);
    node->destroyed = &destroyed;
    // Gives the probe one plain field, so a test can see whether marking a holder reaches the
    // fields of its node.
    node->add<zelSFInt32>("v", exposedField);
    return node;
}

} // namespace

TEST(NodeHolders, DefiningHolderDecidesTheLifeOfASharedNode) {
    bool destroyed = false;
    ProbeNode* node = watchedNode(destroyed);
    zelMFNode defining;
    zelMFNode users;
    zelSFNode* def = giveTo(defining, holderFor(node));
    zelRef<zelSFNode> use = zelMakeRef<zelSFNode>();
    use->use(def);
    zelSFNode* use1 = giveTo(users, std::move(use));
    ProbeNode owner("owner");
    // This USE holder is a member field of owner and not an entry of a list, so the test covers
    // both places where a user can live.
    auto& use2 = owner.add<zelSFNode>("member", exposedField);
    use2.use(def);
    EXPECT_EQ(node->getRefCount(), 1) << "USE holders count nothing";
    EXPECT_EQ(use1->getNode(), node);
    EXPECT_EQ(use2.getNode(), node);
    ASSERT_EQ(def->getUsers().size(), 2u);
    EXPECT_EQ(def->getUsers()[0], &use2) << "newest user first";

    // The defining holder goes with what held it: the node lives on in its users, the newest
    // of which now counts it and is the other's defining holder.
    defining.removeValue(0);
    // Removing the defining holder from its list destroyed it, but the count of 1 moved to use2,
    // the newest user, instead of dropping to zero.
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(node->getRefCount(), 1);
    EXPECT_EQ(use2.getNode(), node);
    EXPECT_EQ(use2.getDefiningHolder(), nullptr);
    EXPECT_EQ(use1->getNode(), node);
    EXPECT_EQ(use1->getDefiningHolder(), &use2);
    EXPECT_EQ(users.getCount(), 1) << "the USE holder stays in its list";

    // The node itself deleted: its uses are emptied and leave their lists.
    use2.emptyUsers();
    // use1 was the only user of use2, so emptying the users takes it out of its list, while use2
    // itself keeps the node.
    EXPECT_EQ(users.getCount(), 0);
    EXPECT_EQ(use2.getNode(), node);
    // use2 holds the last count, so setting it to null destroys the node.
    use2.setValue(nullptr);
    EXPECT_TRUE(destroyed);
}

TEST(NodeHolders, UseHoldersFollowTheirDefiningHolderToANewNode) {
    bool firstGone = false;
    bool secondGone = false;
    zelSFNode def;
    def.setValue(watchedNode(firstGone, "first"));
    zelSFNode use;
    use.use(&def);
    ProbeNode* second = watchedNode(secondGone, "second");
    // Releases the only count on the first node, which destroys it at once; the user has to be
    // moved to the second node in the same call.
    def.setNode(second);
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(use.getNode(), second) << "never left showing a freed node";
    // A USE holder that takes a node of its own counts it and stops following.
    bool thirdGone = false;
    ProbeNode* third = watchedNode(thirdGone, "third");
    // Taking a node directly ends the USE: the holder leaves def's user list, and each of the two
    // nodes now has a count of 1 from its own holder.
    use.setNode(third);
    EXPECT_EQ(use.getDefiningHolder(), nullptr);
    EXPECT_TRUE(def.getUsers().empty());
    EXPECT_EQ(third->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 1);
    // A defining holder that becomes a USE lets go of the node it counted.
    use.use(&def);
    // The third node had its only count from this holder, so becoming a USE destroys it. The
    // second stays at 1, since a USE adds no count.
    EXPECT_TRUE(thirdGone);
    EXPECT_EQ(use.getNode(), second);
    EXPECT_EQ(second->getRefCount(), 1);
}

TEST(NodeHolders, SettingTheHeldNodeAgainOnlyMarksIt) {
    bool destroyed = false;
    ProbeNode* node = watchedNode(destroyed);
    zelSFNode holder;
    holder.setNode(node);
    // Clears the marks left by the first setNode, so the ones checked below can only come from
    // setting the same node again.
    node->setAllChanged(false);
    holder.setChanged(false);
    holder.setNode(node);
    EXPECT_EQ(node->getRefCount(), 1);
    EXPECT_TRUE(holder.isChanged());
    EXPECT_TRUE(node->findField("v")->isChanged()) << "marking a holder marks its node's fields";
}

TEST(NodeHolders, EmptyHolderIsNeverChanged) {
    zelSFNode holder;
    holder.setChanged(true);
    // The flag itself is set; only the overriding isChanged answers false, because the holder has
    // no node.
    EXPECT_TRUE(holder.zelField::isChanged());
    EXPECT_FALSE(holder.isChanged());
}

TEST(NodeHolders, AssignedListSharesItsHoldersUntilBothLetGo) {
    bool gone[3] = {false, false, false};
    auto first = std::make_unique<zelMFNode>();
    for (bool& flag : gone)
        giveTo(*first, holderFor(watchedNode(flag)));
    auto second = std::make_unique<zelMFNode>();
    // Assigning a list shares its holders instead of copying them, so each holder is counted once
    // by each list.
    second->assign(first.get());
    ASSERT_EQ(second->getCount(), 3);
    for (zelInt32 i = 0; i < 3; ++i) {
        EXPECT_EQ(second->getHolder(i), first->getHolder(i));
        EXPECT_EQ(first->getHolder(i)->getRefCount(), 2);
    }
    first.reset();
    EXPECT_FALSE(gone[0] || gone[1] || gone[2]);
    // The holders' parent was the first list, which no longer exists; it has to move to the
    // surviving list.
    EXPECT_EQ(second->getHolder(0)->getParent(), second.get()) << "no parent left dangling";
    second.reset();
    EXPECT_TRUE(gone[0] && gone[1] && gone[2]);
}

TEST(NodeHolders, ReplacedListContentsAreLetGo) {
    bool goneA = false;
    bool goneB = false;
    zelMFNode list;
    giveTo(list, holderFor(watchedNode(goneA, "a")));
    zelMFNode other;
    zelSFNode* b = giveTo(other, holderFor(watchedNode(goneB, "b")));
    list.assign(&other);
    EXPECT_TRUE(goneA) << "the holders a list held before are released, not leaked";
    // One count from other and one from list. Assigning the same contents again must release as
    // many references as it takes, leaving 2.
    EXPECT_EQ(b->getRefCount(), 2);
    // The same contents again change no count.
    list.assign(&other);
    EXPECT_EQ(b->getRefCount(), 2);
    zelSFNode* const same[1] = {b};
    list.setValues(same, 1);
    EXPECT_EQ(b->getRefCount(), 2);
    EXPECT_FALSE(goneB);
}

TEST(NodeHolders, RemovingTheLastHolderReleasesItsNode) {
    zelMFNode list;
    // Index -1 stands for the last entry, and an empty list has none to remove, so the call
    // reports false.
    EXPECT_FALSE(list.removeValue(-1));
    bool gone = false;
    giveTo(list, holderFor(watchedNode(gone)));
    EXPECT_TRUE(list.removeValue(-1));
    EXPECT_TRUE(gone);
    EXPECT_EQ(list.getCount(), 0);
}

TEST(NodeHolders, RemovalFromAChildrenListMarksAndPropagatesWithoutTellingTheNode) {
    ProbeNode group("group");
    ProbeNode sink("sink");
    auto& children = group.add<zelMFNode>("children", exposedField);
    auto& copy = sink.add<zelMFNode>("copy", eventIn);
    // The route gives the removal somewhere to go, so its propagation shows up as a notification
    // at sink.
    children.addRouteTarget(&copy);
    bool gone = false;
    giveTo(children, holderFor(watchedNode(gone)));
    // Filling the list notified both nodes already; the records and the mark are cleared so that
    // only the removal is seen.
    group.notified.clear();
    sink.notified.clear();
    children.setChanged(false);
    children.setTimeStamp(2);
    children.removeValue(0);
    // The list is marked and the route target hears of it, but the node that owns the list is not
    // notified of the removal.
    EXPECT_TRUE(group.notified.empty());
    EXPECT_TRUE(children.isChanged());
    EXPECT_EQ(sink.notified.size(), 1u);
    EXPECT_TRUE(gone);
}

TEST(NodeHolders, ReplacingAnEntryReleasesTheOldHolder) {
    // The flags outlive the list, whose nodes set them as it goes.
    bool gone[3] = {false, false, false};
    bool newGone = false;
    zelMFNode list;
    for (bool& flag : gone)
        giveTo(list, holderFor(watchedNode(flag)));
    zelRef<zelSFNode> made = holderFor(watchedNode(newGone));
    zelSFNode* fresh = made.get();
    // The list counts the new holder and lets go of the old one at position 1, destroying that
    // node only; its neighbours keep their places.
    EXPECT_TRUE(list.set1Value(1, fresh));
    made.reset(); // the list holds it alone
    EXPECT_TRUE(gone[1]);
    EXPECT_FALSE(gone[0] || gone[2]);
    EXPECT_EQ(list.getCount(), 3);
    EXPECT_EQ(list.getHolder(1), fresh);
    EXPECT_EQ(fresh->getRefCount(), 1);
    // Replacing an entry by itself keeps it alive.
    EXPECT_TRUE(list.set1Value(1, fresh));
    // Setting the entry to the holder already there must not drop its only reference on the way,
    // which would destroy the node.
    EXPECT_FALSE(newGone);
    EXPECT_EQ(fresh->getRefCount(), 1);
    // A field that is not a node holder is refused by both set1Value and insertValue.
    zelSFInt32 notAHolder;
    EXPECT_FALSE(list.set1Value(0, &notAHolder));
    EXPECT_FALSE(list.insertValue(0, &notAHolder));
}

TEST(NodeHolders, FullSmallListGrowsByTenAroundTheInsertedHolder) {
    bool gone[11] = {};
    bool flag = false;
    zelMFNode list;
    std::vector<zelSFNode*> holders;
    for (int i = 0; i < 10; ++i)
        holders.push_back(giveTo(list, holderFor(watchedNode(gone[i]))));
    // Ten holders fill the list exactly, so the next insertion has to move everything to a larger
    // array.
    EXPECT_EQ(list.getCapacity(), 10);
    const zelRef<zelSFNode> middle = holderFor(watchedNode(flag));
    EXPECT_TRUE(list.insertValue(4, middle.get()));
    EXPECT_EQ(list.getCapacity(), 20);
    // Entries 0 to 3 stay, position 4 is the new holder, and the old entries 4 to 9 are now at 5
    // to 10.
    ASSERT_EQ(list.getCount(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(list.getHolder(i), i < 4 ? holders[i] : i == 4 ? middle.get() : holders[i - 1]);
    // With 11 entries, position 12 lies beyond the end and is refused.
    EXPECT_FALSE(list.insertValue(12, middle.get()));
}

TEST(NodeHolders, HolderInTwoListsLeavesBothWhenItsDefiningHolderGoes) {
    bool gone = false;
    // Declared before the two lists, so at the end of the test the USE holders in them go before
    // the holder they are registered with.
    zelSFNode def;
    def.setValue(watchedNode(gone));
    zelMFNode a;
    zelMFNode b;
    zelRef<zelSFNode> made = zelMakeRef<zelSFNode>();
    made->use(&def);
    zelSFNode* use = giveTo(a, std::move(made));
    b.append(use); // a second list counts its own reference
    EXPECT_EQ(use->getRefCount(), 2);
    // def lives on but is empty: the node had its only count from it and goes, and the USE holder
    // in both lists now shows null.
    def.setValue(nullptr);
    EXPECT_TRUE(gone);
    EXPECT_EQ(use->getNode(), nullptr) << "users follow their defining holder";
    const zelRef<zelSFNode> replacement = zelMakeRef<zelSFNode>();
    replacement->use(&def);
    // The list must still take a new holder after its earlier one was emptied through def.
    a.append(replacement.get());
}

TEST(NodeHolders, EmptiedUsersLeaveEveryList) {
    bool gone = false;
    zelRef<zelSFNode> def = zelMakeRef<zelSFNode>();
    def->setValue(watchedNode(gone));
    zelMFNode a;
    zelMFNode b;
    zelRef<zelSFNode> made = zelMakeRef<zelSFNode>();
    made->use(def.get());
    zelSFNode* use = giveTo(a, std::move(made));
    b.append(use);
    // Takes the USE holder out of both lists first. Without this step, destroying def would pass
    // the node on to that user instead of destroying it.
    def->emptyUsers();
    def.reset();
    EXPECT_TRUE(gone);
    EXPECT_EQ(a.getCount(), 0);
    EXPECT_EQ(b.getCount(), 0);
}

TEST(NodeHolders, DestroyedDefiningHolderLeavesItsNodeAndItsIdToItsNewestUser) {
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    bool gone = false;
    zelRef<zelSFNode> def = zelMakeRef<zelSFNode>();
    ProbeNode* node = watchedNode(gone);
    def->setValue(node);
    scene->setNodeHolder(4, def.get());
    zelMFNode a;
    zelMFNode b;
    zelRef<zelSFNode> first = zelMakeRef<zelSFNode>();
    first->use(def.get());
    zelSFNode* older = giveTo(a, std::move(first));
    zelRef<zelSFNode> second = zelMakeRef<zelSFNode>();
    second->use(def.get());
    zelSFNode* newer = giveTo(b, std::move(second));
    // Destroying the defining holder hands both the node and its ID 4 to the newest user, and the
    // older user now follows that one.
    def.reset();
    EXPECT_FALSE(gone);
    EXPECT_EQ(scene->getNodeHolder(4), newer) << "the node ID names the node where it lives";
    EXPECT_EQ(newer->getNode(), node);
    EXPECT_EQ(older->getNode(), node);
    EXPECT_EQ(older->getDefiningHolder(), newer);
    // The same handover once more: removing newer destroys it, so older takes over the node and
    // the ID. With older gone too no user is left, the node is destroyed and the ID names nothing.
    b.removeValue(0);
    EXPECT_FALSE(gone) << "the last use keeps it";
    EXPECT_EQ(scene->getNodeHolder(4), older);
    a.removeValue(0);
    EXPECT_TRUE(gone);
    EXPECT_EQ(scene->getNodeHolder(4), nullptr);
}

TEST(NodeHolders, HolderLeavesTheNodeIdTableWhenDestroyed) {
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    scene->setNodeHolder(7, holder.get());
    EXPECT_EQ(scene->getNodeHolder(7), holder.get());
    // The table keeps no reference to the holder, so this destroys it; the holder must clear its
    // own entry.
    holder.reset();
    EXPECT_EQ(scene->getNodeHolder(7), nullptr);
}

TEST(NodeHolders, ReleasedNodeForgetsTheHolderThatWasItsParent) {
    bool gone = false;
    zelSFNode first;
    zelSFNode second;
    ProbeNode* node = watchedNode(gone);
    first.setNode(node);
    node->setParent(&first);
    // Assigning a holder shares its node, so the second holder keeps the node alive when the first
    // lets go.
    second.assign(&first);
    first.setNode(nullptr);
    // The parent was the holder that has just released the node, so it must be cleared even though
    // the node lives on elsewhere.
    EXPECT_EQ(node->getParent(), nullptr);
    node->setChanged(true); // would read a freed parent otherwise
    EXPECT_FALSE(gone);
}

TEST(NodeHolders, NodeIteratorRepeatsTheLastHolderAtTheEnd) {
    bool a = false;
    bool b = false;
    zelMFNode list;
    zelSFNode* first = giveTo(list, holderFor(watchedNode(a)));
    zelSFNode* second = giveTo(list, holderFor(watchedNode(b)));
    zelIteratorNode& it = list.iterator();
    it.reset();
    EXPECT_EQ(it.next(), first);
    EXPECT_EQ(it.next(), second);
    EXPECT_FALSE(it.hasNext());
    // At the end next() returns the last holder again and not null, so a loop has to ask hasNext()
    // to stop.
    EXPECT_EQ(it.next(), second);
}

TEST(NodeHolders, MarkingACyclicGraphEnds) {
    // Node a holds node b and b holds a: a hostile stream can build this.
    auto* a = new ProbeNode("a");
    auto* b = new ProbeNode("b");
    auto& aChild = a->add<zelSFNode>("child", exposedField);
    auto& bChild = b->add<zelSFNode>("child", exposedField);
    zelSFNode root;
    root.setNode(a);
    // The holders take the nodes without refusing the cycle, so a counts b and b counts a. Neither
    // could reach a count of zero until one link is cut.
    aChild.setNode(b);
    bChild.setNode(a);
    // Marking passes from root to a, from there to b and back to a, so it has to notice a node it
    // is already marking or it would not return.
    root.setChanged(true);
    EXPECT_TRUE(b->isChanged());
    // Break the cycle so both go.
    bChild.setNode(nullptr);
}
