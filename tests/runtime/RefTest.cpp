#include "runtime/zelRef.h"
#include "runtime/zelRefCounted.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Writes its name into a log when it is destroyed, so a test sees exactly when
// the last reference went.
class Tracked : public zelRefCounted {
public:
    Tracked(std::string& log, char name) : m_log(log), m_name(name) {}
    ~Tracked() override { m_log += m_name; }

    // Holds itself while it drops the outside reference it was handed.
    bool dropWhileRunning(zelRef<Tracked>& outside) {
        const zelRef<Tracked> self(this);
        outside.reset();
        return m_log.empty(); // still alive here
    }

private:
    std::string& m_log;
    char m_name;
};

class Derived : public Tracked {
public:
    using Tracked::Tracked;
};

// Parks itself instead of being deleted when the last reference goes.
class Parked : public zelRefCounted {
public:
    int parkedTimes = 0;

protected:
    void lastReferenceReleased() override { ++parkedTimes; }
};

} // namespace

TEST(Ref, MakeRefHoldsTheOnlyReferenceAndTheLastHandleDeletes) {
    std::string log;
    {
        const zelRef<Tracked> a = zelMakeRef<Tracked>(log, 'a');
        EXPECT_EQ(a->getRefCount(), 1);
        const zelRef<Tracked> raw(new Tracked(log, 'b')); // a fresh object has no reference yet
        EXPECT_EQ(raw->getRefCount(), 1);
    }
    EXPECT_EQ(log, "ba");
}

TEST(Ref, CopiesCountMovesHandOverAndResetReleases) {
    std::string log;
    zelRef<Tracked> a = zelMakeRef<Tracked>(log, 'a');
    Tracked* const object = a.get();

    zelRef<Tracked> copy = a;
    EXPECT_EQ(object->getRefCount(), 2);
    zelRef<Tracked> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved, a);
    EXPECT_EQ(object->getRefCount(), 2);

    zelRef<Tracked> assigned;
    assigned = moved;
    EXPECT_EQ(object->getRefCount(), 3);
    const zelRef<Tracked>& same = assigned;
    assigned = same; // assigning a handle to itself keeps the count
    EXPECT_EQ(object->getRefCount(), 3);

    assigned.reset();
    moved.reset();
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_TRUE(log.empty());
    a = nullptr;
    EXPECT_EQ(log, "a");
}

TEST(Ref, DetachAndAdoptCarryOneReferenceWithoutCountingAnother) {
    std::string log;
    zelRef<Tracked> a = zelMakeRef<Tracked>(log, 'a');
    Tracked* const handed = a.detach();
    EXPECT_FALSE(a);
    EXPECT_EQ(handed->getRefCount(), 1);
    {
        const zelRef<Tracked> taken = zelRef<Tracked>::adopt(handed);
        EXPECT_EQ(handed->getRefCount(), 1);
    }
    EXPECT_EQ(log, "a");
}

TEST(Ref, AHandleToTheDerivedClassConvertsToOneToItsBase) {
    std::string log;
    zelRef<Derived> derived = zelMakeRef<Derived>(log, 'd');
    const zelRef<Tracked> copied = derived;
    EXPECT_EQ(copied->getRefCount(), 2);
    const zelRef<Tracked> moved = std::move(derived);
    EXPECT_EQ(moved->getRefCount(), 2);
    EXPECT_FALSE(derived);
}

TEST(Ref, AnObjectHoldingItselfOutlivesTheLastOutsideReferenceUntilItsCallReturns) {
    std::string log;
    zelRef<Tracked> outside = zelMakeRef<Tracked>(log, 'a');
    Tracked* const object = outside.get();
    EXPECT_TRUE(object->dropWhileRunning(outside));
    EXPECT_EQ(log, "a");
}

TEST(Ref, AClassMayKeepItselfWhenTheLastReferenceGoes) {
    Parked parked;
    {
        const zelRef<Parked> a(&parked);
        const zelRef<Parked> b = a;
    }
    EXPECT_EQ(parked.parkedTimes, 1);
    EXPECT_EQ(parked.getRefCount(), 0);
}
