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
        { "apples", "apple", true },                    // plural or singular, either way round
        { "cat", "cats", true },
        { "boxes", "box", true },
        { "box", "boxes", true },
        { "Cherries", "cherry", true },
        { "knives", "knife", true },
        { "leaves", "leaf", true },
        { "potatoes", "potato", true },
        { "fire trucks", "fire truck", true },
        { "\xC3\xA9" "clairs", "eclair", true },          // accents still ignored
        { "boxs", "box", true },                         // a plain -s is always a plural form
        { "cates", "cat", false },                       // -es only after a hissing sound or an o
        { "keies", "key", false },                       // -ies only after a consonant
        { "cherrys", "cherries", false },
        { "apple pies", "apples", false },
        { "applesauce", "apple", false },
        { "s", "", false },
        { "pear", "apple", false },
        { "", "apple", false },
        { "   ", "apple", false },
        { "\xFF\xFE", "apple", false },                  // invalid UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ (GuessJudge::matches (GuessJudge::normalise (c.guess), GuessJudge::normalise (c.word)), c.right) << "guess '" << c.guess << "' word '" << c.word << "'";
}

} // namespace kalmora::server
