#include "server/game/GuessJudge.h"

#include <gtest/gtest.h>

namespace kalmora::server
{

TEST (GuessJudge, ForgivesCaseSpaceAccentsArticlesPunctuationAndPlurals)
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
        // One word, two words or a hyphen are the same.
        { "ice cream", "ice cream", true },
        { "icecream", "ice cream", true },
        { "light bulb", "lightbulb", true },
        { "light-bulb", "lightbulb", true },
        { "Light \xE2\x80\x94 Bulb", "lightbulb", true },  // an em dash between words
        { "yoyo", "yo-yo", true },
        // Leading articles and punctuation anywhere.
        { "a duck", "duck", true },
        { "An apple", "apple", true },
        { "the duck", "duck", true },
        { "THE  ducks!", "duck", true },
        { "Ducks!", "duck", true },
        { "\"a duck?\"", "duck", true },
        { "- a duck.", "duck", true },
        { "d.u.c.k", "duck", true },
        { "spider's web", "spiders web", true },
        { "duck a", "duck", false },                     // only a leading article goes
        { "the the duck", "duck", false },               // and only one
        { "a-duck", "duck", false },                     // an article is a word of its own
        { "aduck", "duck", false },
        { "a", "a", true },                              // a lone article is a word, not an article
        { "the", "duck", false },
        { "duck+", "duck", false },                      // symbols are not punctuation
        // Plurals, either way round.
        { "apples", "apple", true },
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
        { "?!", "apple", false },
        { "\xFF\xFE", "apple", false },                  // invalid UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ (GuessJudge::matches (GuessJudge::normalise (c.guess), GuessJudge::normalise (c.word)), c.right)
            << "guess '" << c.guess << "' word '" << c.word << "'";
}

TEST (GuessJudge, OneEditIsALetterAddedDroppedChangedOrTwoNeighboursSwapped)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool apart;
    };
    const Case cases[] = {
        { "sowrd", "sword", true },                      // neighbours swapped
        { "wsord", "sword", true },                      // at the start
        { "swodr", "sword", true },                      // at the end
        { "swords", "sword", true },                     // added at the end
        { "xsword", "sword", true },                     // at the start
        { "swrd", "sword", true },                       // dropped
        { "swird", "sword", true },                      // changed
        { "sword", "sword", false },                     // no edit
        { "sowdr", "sword", false },                     // two swaps
        { "sdrow", "sword", false },                     // a swap of letters that are not neighbours
        { "swo", "sword", false },                       // two dropped
        { "swirds", "sword", false },                    // changed and added
        { "", "a", true },
        { "", "", false },
        { "caf\xC3\xA9", "cafe", true },                 // é is one letter, not two bytes
        { "\xC3\xA9" "cole", "\xC3\xA8" "cole", true },  // é and è: one letter changed
        { "\xC3\xA9" "a", "a\xC3\xA9", true },           // multi-byte neighbours swapped
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (GuessJudge::oneEditApart (c.a, c.b), c.apart) << "'" << c.a << "' and '" << c.b << "'";
        EXPECT_EQ (GuessJudge::oneEditApart (c.b, c.a), c.apart) << "'" << c.b << "' and '" << c.a << "'";
    }
}

TEST (GuessJudge, VerdictIsRightCloseOrWrongAndAnotherSubjectsWordIsWrong)
{
    using V = GuessJudge::Verdict;
    // Three subjects as a list gives them: horse; house | home; glass (and the plurals the list claims).
    const std::vector<std::string> horse { "horse" }, house { "house", "home" }, glass { "glass" };
    GuessJudge::Claims claims { { "horse", 1 }, { "house", 2 }, { "home", 2 }, { "glass", 3 } };
    for (const auto& [words, id] : { std::pair (&horse, 1), std::pair (&house, 2), std::pair (&glass, 3) })
        for (const auto& word : *words)
            for (auto& plural : GuessJudge::regularPlurals (word))
                claims.emplace (plural, id);
    // "glasses" is a subject of its own.
    claims["glasses"] = 4;
    const std::vector<std::string> glasses { "glasses" };

    struct Case
    {
        const char* guess;
        const std::vector<std::string>* words;
        std::int64_t subject;
        V verdict;
    };
    const Case cases[] = {
        { "horse", &horse, 1, V::right },
        { "horses", &horse, 1, V::right },
        { "hrose", &horse, 1, V::close },                // a swap
        { "horsse", &horse, 1, V::close },               // a letter added
        { "hosre", &horse, 1, V::close },
        { "hrosse", &horse, 1, V::wrong },               // two slips
        { "hrsoes", &horse, 1, V::wrong },
        { "hrosed", &horse, 1, V::wrong },
        { "hrose", &house, 2, V::wrong },                // two edits from house
        { "house", &horse, 1, V::wrong },                // one edit away, but another subject's word
        { "houses", &horse, 1, V::wrong },               // and its plural
        { "horse", &house, 2, V::wrong },
        { "homes", &house, 2, V::right },                // an alternate's plural
        { "hoem", &house, 2, V::wrong },                 // four letters: a slip there is another word
        { "huose", &house, 2, V::close },
        { "glass", &glass, 3, V::right },
        { "glasses", &glass, 3, V::wrong },              // a plural that is another subject's word
        { "glasses", &glasses, 4, V::right },
        { "glass", &glasses, 4, V::wrong },
        { "glasss", &glass, 3, V::right },
        { "glasse", &glasses, 4, V::right },             // a singular by the regular rules, claimed by nobody
        { "gls", &glass, 3, V::wrong },
        { "", &horse, 1, V::wrong },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GuessJudge::judge (c.guess, c.subject, *c.words, GuessJudge::slipTargets (*c.words), claims), c.verdict)
            << "guess '" << c.guess << "' for subject " << c.subject;
}

} // namespace kalmora::server
