/*
 * Runs random inserts and takes on a PositionSet and a std::set side by side and requires equal
 * answers, then checks empty() around the last member. A take removes the smallest member at or
 * above the given position, or yields none.
 */
#include "position_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace karven {
namespace {

TEST(PositionSet, AgreesWithAnOrderedSet)
{
    std::mt19937_64 rng(5);
    // 63, 64 and 65 straddle a 64-bit boundary; at size 1 every p is 0, so inserts repeat.
    for (std::uint64_t size : {1ull, 63ull, 64ull, 65ull, 4096ull, 300000ull}) {
        PositionSet set(size);
        std::set<std::uint64_t> reference;
        for (int step = 0; step < 20000; step++) {
            const std::uint64_t p = rng() % size;
            if (rng() % 3 != 0) {
                set.insert(p);
                reference.insert(p);
            } else {
                const auto expected = reference.lower_bound(p);
                const std::uint64_t got = set.take_next(p);
                if (expected == reference.end()) {
                    ASSERT_EQ(got, PositionSet::none) << size;
                } else {
                    ASSERT_EQ(got, *expected) << size;
                    reference.erase(expected);
                }
            }
        }
        // Drain in order.
        for (std::uint64_t p = set.take_next(0); p != PositionSet::none; p = set.take_next(p + 1)) {
            // Each search resumes past the member just taken, so after size - 1 it starts at size
            // itself and must still give none.
            ASSERT_FALSE(reference.empty());
            ASSERT_EQ(p, *reference.begin());
            reference.erase(reference.begin());
        }
        EXPECT_TRUE(reference.empty());
    }
}

TEST(PositionSet, IsEmptyUntilAMemberComesAndOnceTheLastIsTaken)
{
    for (std::uint64_t size : {1ull, 64ull, 300000ull}) {
        PositionSet set(size);
        EXPECT_TRUE(set.empty()) << size;
        set.insert(size - 1);
        set.insert(size / 2);
        EXPECT_FALSE(set.empty()) << size;
        set.take_next(0);
        EXPECT_EQ(set.empty(), size == 1) << size; // one member left, unless both were the same
        // At size 1 this take finds the set already empty and must leave it so.
        set.take_next(0);
        EXPECT_TRUE(set.empty()) << size;
    }
}

} // namespace
} // namespace karven
