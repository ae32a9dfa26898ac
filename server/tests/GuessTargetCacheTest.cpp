#include "server/game/GuessTargetCache.h"

#include <gtest/gtest.h>

namespace kalmora::server
{

TEST (GuessTargetCache, AnswersOnlyForTheCreationItHolds)
{
    GuessTargetCache cache (8);
    EXPECT_FALSE (cache.find (3));
    cache.add ({ 3, 7, "apple" });
    ASSERT_TRUE (cache.find (3));
    EXPECT_EQ (cache.find (3)->subjectId, 7);
    EXPECT_EQ (cache.find (3)->subjectWord, "apple");

    // 11 shares the slot of 3: it replaces it, and neither is ever taken for the other.
    EXPECT_FALSE (cache.find (11));
    cache.add ({ 11, 9, "pear" });
    EXPECT_FALSE (cache.find (3));
    EXPECT_EQ (cache.find (11)->subjectWord, "pear");

    // Numbers a creation never has are neither stored nor found.
    for (const std::int64_t id : { 0LL, -5LL, -8LL })
    {
        cache.add ({ id, 1, "x" });
        EXPECT_FALSE (cache.find (id)) << id;
    }
    EXPECT_EQ (cache.find (11)->subjectWord, "pear");
}

} // namespace kalmora::server
