#include "server/game/GuessJudge.h"

#include <gtest/gtest.h>

namespace kalmora::server
{

TEST (GuessJudge, IgnoresCaseSurroundingSpaceAndAccents)
{
    struct Case
    {
        const char* guess;
        const char* word;
        bool right;
    };
    const Case cases[] = {
        { "apple", "apple", true },
        { "  APPLE \t", "apple", true },
        { "\xC3\x81pple", "apple", true },               // Ápple
        { "cafe", "Caf\xC3\xA9", true },                 // Café, precomposed
        { "CAFE\xCC\x81", "caf\xC3\xA9", true },         // E + combining acute against precomposed é
        { "\xC3\x85NGSTR\xC3\x96M", "angstrom", true },  // ÅNGSTRÖM
        { "STRASSE", "stra\xC3\x9F" "e", true },          // full case folding: ß is ss
        { "\xEF\xBD\x81pple", "apple", true },           // full-width a
        { "\xC2\xA0" "apple\xE3\x80\x80", "apple", true },  // no-break space and ideographic space around
        { "ice cream", "ice cream", true },
        { "icecream", "ice cream", false },
        { "apples", "apple", false },
        { "pear", "apple", false },
        { "", "apple", false },
        { "   ", "apple", false },
        { "\xFF\xFE", "apple", false },                  // invalid UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ (GuessJudge::matches (GuessJudge::normalise (c.guess), GuessJudge::normalise (c.word)), c.right) << "guess '" << c.guess << "' word '" << c.word << "'";
}

} // namespace kalmora::server
