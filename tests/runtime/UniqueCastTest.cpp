/*
 * Checks that casting a unique_ptr to another class hands over the same object and leaves one
 * owner. The counter lives outside the inner scope, so a count of 1 after it rules out both a leak
 * and a double delete.
 */
#include "runtime/zelUniqueCast.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Base {
    explicit Base(int& deleted) : deleted(deleted) {}
    virtual ~Base() { ++deleted; }
    int& deleted;
};
struct Left : Base {
    using Base::Base;
};
struct Right : Base {
    using Base::Base;
};

} // namespace

TEST(UniqueCast, StaticCastKeepsTheObjectOwned) {
    int deleted = 0;
    {
        std::unique_ptr<Base> base = std::make_unique<Left>(deleted);
        Base* object = base.get();
        std::unique_ptr<Left> left = zelStaticCast<Left>(std::move(base));
        EXPECT_EQ(base, nullptr);
        EXPECT_EQ(left.get(), object);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(UniqueCast, DynamicCastTakesTheObjectOnlyWhenItIsOfTheClass) {
    int deleted = 0;
    {
        std::unique_ptr<Base> base = std::make_unique<Left>(deleted);
        // Left and Right are siblings, so this cast fails. The pointer is passed by reference,
        // which lets it keep its object.
        EXPECT_EQ(zelDynamicCast<Right>(base), nullptr);
        ASSERT_NE(base, nullptr); // still the caller's
        std::unique_ptr<Left> left = zelDynamicCast<Left>(base);
        EXPECT_NE(left, nullptr);
        EXPECT_EQ(base, nullptr);
        std::unique_ptr<Base> none;
        EXPECT_EQ(zelDynamicCast<Left>(none), nullptr);
    }
    EXPECT_EQ(deleted, 1);
}
