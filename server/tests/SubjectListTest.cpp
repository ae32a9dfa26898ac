// The project's subject list as the judge reads it: what newcomers naturally type is right, a slip is
// close, and no subject's word is right for another.
#include "server/game/StarterPack.h"
#include "server/game/SubjectList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    /** The real list, numbered in its order as a fresh database numbers it. */
    struct ProjectList
    {
        std::vector<SubjectList::Line> lines = SubjectList::readFile (KALMORA_SUBJECTS_FILE);
        SubjectList list = SubjectList::numberedInOrder (lines);

        GuessJudge::Verdict judge (const std::string& subject, const std::string& guess) const
        {
            const auto* entry = list.findWord (subject);
            if (entry == nullptr)
                throw std::runtime_error ("no subject " + subject);
            return entry->judge (GuessJudge::normalise (guess));
        }
    };

    const char* name (GuessJudge::Verdict v)
    {
        return v == GuessJudge::Verdict::right ? "right" : v == GuessJudge::Verdict::close ? "close" : "wrong";
    }
}

TEST (SubjectList, NaturalAnswersAreRightSlipsCloseOtherWordsWrong)
{
    using V = GuessJudge::Verdict;
    const ProjectList project;
    struct Case
    {
        const char* subject;
        const char* guess;
        V verdict;
    };
    const Case cases[] = {
        // What newcomers typed for starter Tris and were once told was wrong.
        { "bicycle", "bike", V::right },
        { "airplane", "plane", V::right },
        { "airplane", "aeroplane", V::right },
        { "hamburger", "burger", V::right },
        { "ladybug", "ladybird", V::right },
        { "ladybug", "lady bug", V::right },
        { "lightbulb", "light bulb", V::right },
        { "lightbulb", "light-bulb", V::right },
        { "duck", "a duck", V::right },
        { "duck", "the duck", V::right },
        { "duck", "Ducks!", V::right },
        { "duck", "ducks!", V::right },
        { "sword", "sowrd", V::close },
        { "pig", "pgi", V::wrong },                      // three letters: too short to be close
        // What the starter pictures show.
        { "bear", "teddy bear", V::right },
        { "lamp", "lantern", V::right },
        { "airplane", "jet", V::right },
        { "airplane", "fighter jet", V::right },
        { "clock", "alarm clock", V::right },
        { "fire", "flames", V::right },
        { "diamond", "gem", V::right },
        // Spellings and short forms.
        { "mustache", "moustache", V::right },
        { "tire", "tyres", V::right },
        { "donut", "doughnuts", V::right },
        { "television", "TV", V::right },
        { "hippopotamus", "hippo", V::right },
        { "fridge", "refrigerator", V::right },
        { "mouse", "mice", V::right },
        { "yo-yo", "yoyo", V::right },
        { "ferris wheel", "Ferris-wheel", V::right },
        // Slips in words of five letters or more, alternates and plurals included.
        { "sword", "swords", V::right },
        { "sword", "sowrds", V::close },
        { "elephant", "elephnat", V::close },
        { "elephant", "elefant", V::wrong },             // two edits
        { "bicycle", "bicyle", V::close },
        { "ladybug", "ladybrid", V::close },
        { "lightbulb", "light blub", V::close },
        { "mouse", "muose", V::close },
        { "duck", "dukc", V::wrong },                    // four letters
        // Another subject's word is wrong, never close, however near.
        { "bear", "teddy", V::wrong },
        { "motorcycle", "bike", V::wrong },
        { "motorcycle", "motorbike", V::right },
        { "mouse", "house", V::wrong },
        { "horse", "house", V::wrong },
        { "carrot", "parrot", V::wrong },
        { "glass", "glasses", V::wrong },
        { "glasses", "glass", V::wrong },
        { "glasses", "specs", V::right },
        { "gift", "present", V::wrong },
        { "cupcake", "cup", V::wrong },
        { "cupcake", "cake", V::wrong },
        { "lamp", "street lamp", V::wrong },
        { "street lamp", "lamp", V::wrong },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (name (project.judge (c.subject, c.guess)), name (c.verdict)) << c.subject << ": " << c.guess;
}

TEST (SubjectList, NoSubjectsWordOrAlternateIsRightOrCloseForAnother)
{
    const ProjectList project;
    const auto& entries = project.list.all();
    ASSERT_EQ (entries.size(), project.lines.size());
    size_t words = 0;
    for (const auto& line : project.lines)
    {
        std::vector<std::string> written { line.word };
        written.insert (written.end(), line.alternatives.begin(), line.alternatives.end());
        for (const auto& word : written)
        {
            ++words;
            const auto guess = GuessJudge::normalise (word);
            for (const auto& entry : entries)
                EXPECT_EQ (name (entry.judge (guess)), std::string (name (entry.word == line.word ? GuessJudge::Verdict::right
                                                                                                 : GuessJudge::Verdict::wrong)))
                    << "\"" << word << "\" of " << line.word << " judged for " << entry.word;
        }
    }
    // Most subjects name other words since the list was generated from WordNet.
    EXPECT_GT (words, project.lines.size() + 250);
}

TEST (SubjectList, EveryStarterTriIsOfASubjectOfTheList)
{
    const ProjectList project;
    const auto pack = StarterPack::readManifest (KALMORA_STARTER_PACK);
    ASSERT_FALSE (pack.empty());
    for (const auto& tri : pack)
    {
        const auto* entry = project.list.findWord (tri.word);
        ASSERT_NE (entry, nullptr) << tri.word;
        EXPECT_EQ (entry->judge (GuessJudge::normalise (tri.word)), GuessJudge::Verdict::right) << tri.word;
    }
}

TEST (SubjectList, RefusesTwoLinesWithAWordJudgedTheSame)
{
    const auto path = testing::TempDir() + "kalmora-clashing-subjects.txt";
    struct Case
    {
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        { "ice cream\nicecream\n", true },
        { "light bulb\nlamp | the Light-Bulb!\n", true },
        { "bicycle | bike\nmotorcycle | bike\n", true },
        { "ice cream | icecream | ice-cream\n", false },   // one subject may spell a word many ways
        { "glass\nglasses\n", false },                     // a plural of another subject's word is its own word
        { "mouse | mice\nmouse\n", false },                // a word listed twice is read once
    };
    for (const auto& c : cases)
    {
        std::ofstream (path) << c.text;
        bool refused = false;
        try
        {
            SubjectList::readFile (path);
        }
        catch (const std::runtime_error&)
        {
            refused = true;
        }
        EXPECT_EQ (refused, c.refused) << c.text;
    }
    std::remove (path.c_str());
}

} // namespace kalmora::server
