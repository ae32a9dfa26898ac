#pragma once

#include "server/game/GuessJudge.h"
#include "server/storage/GameStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kalmora::server
{

/** The drawable words a player may be asked to draw, with the storage's numbers for them. */
class SubjectList
{
public:
    struct Entry
    {
        std::int64_t id = 0;
        std::string word;
        std::vector<std::string> accepted;   // the word and its other accepted words, as the guess judge compares them
        std::vector<std::u32string> slipTargets;            // what a close guess is one slip from
        std::shared_ptr<const GuessJudge::Claims> claims;   // the whole list's words, each naming its subject

        /** True when a guess, in the judge's comparable form, names this subject. */
        bool accepts (std::string_view comparableGuess) const;

        /** Right, close or wrong, for a guess in the judge's comparable form; a word of another subject is wrong. */
        GuessJudge::Verdict judge (std::string_view comparableGuess) const;
    };

    /** One line of the list: the word given to players, then other words a guess may use for it. */
    struct Line
    {
        std::string word;
        std::vector<std::string> alternatives;
    };

    /** Reads one subject per line, "word" or "word | other | other" ('#' starts a comment).
        Throws std::runtime_error for an unusable file, and for two lines with a word the judge takes for one
        ("ice cream" and "ice-cream"): no word may be right for two subjects. */
    static std::vector<Line> readFile (const std::string& path);

    /** True for a word the list can hold: not empty, no white space at either end, no comma, bar or control
        character. */
    static bool isWord (std::string_view word);

    /** Reads the list and gives its words their numbers in the storage, adding the words it does not know yet. */
    static SubjectList load (const std::string& path, GameStore& store);

    /** The list's subjects numbered 1, 2, ... in its order, as a fresh database numbers them (no storage). */
    static SubjectList numberedInOrder (const std::vector<Line>& lines);

    /** The subjects as stored, with the other accepted words the list names for them. */
    void assign (const std::vector<std::pair<std::int64_t, std::string>>& subjects, const std::vector<Line>& lines = {});

    const Entry& pickAtRandom() const;
    const Entry* find (std::int64_t id) const;
    /** The subject the list gives as that word (the first word of its line), in any case and with or without its
        accents, or nullptr. */
    const Entry* findWord (std::string_view word) const;
    /** Every subject, in the storage's order. */
    const std::vector<Entry>& all() const { return entries; }

private:
    std::vector<Entry> entries;
    std::unordered_map<std::int64_t, size_t> byId;
};

} // namespace kalmora::server
