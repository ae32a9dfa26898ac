#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kalmora::server
{

/** Judges a typed guess against a subject's words, forgiving what people naturally type: case, accents,
    a leading article, punctuation, spaces and hyphens, and the singular or the plural. */
class GuessJudge
{
public:
    enum class Verdict
    {
        wrong,
        close,   // wrong, but one slip away from a word of five letters or more
        right
    };

    /** Every subject's words and their regular plurals, in comparable form, each naming the one subject it is
        right for. */
    using Claims = std::unordered_map<std::string, std::int64_t>;

    /** The comparable form of a text (UTF-8 in and out): accents removed, case folded, a leading article
        (a, an, the) dropped, and punctuation and white space taken out, so "The Light-Bulb!" and "lightbulb"
        compare equal. */
    static std::string normalise (std::string_view text);

    /** True when the guess names the word, both already in their comparable form; an empty guess never
        does. Regular English plurals count in either direction (cat/cats, box/boxes, cherry/cherries,
        knife/knives); irregular ones are named in the subject list. */
    static bool matches (std::string_view comparableGuess, std::string_view comparableWord);

    /** The regular English plurals of a word in comparable form (the -s form always, and -es, -ies or -ves
        where English takes them). */
    static std::vector<std::string> regularPlurals (std::string_view comparableWord);

    /** True when one edit turns a into b: a letter added, dropped or changed, or two neighbours swapped
        (letters are code points). */
    static bool oneEditApart (std::string_view a, std::string_view b);

    /** What a slip is measured from: the words (comparable forms) of closeFromLetters letters or more and
        their regular plurals, as letters. Worked out once per subject, when the list is read. */
    static std::vector<std::u32string> slipTargets (const std::vector<std::string>& words);

    /** The verdict on a guess for one subject, given the subject's words (comparable forms), their slip
        targets and what every subject claims. A guess that another subject claims is wrong, never close. */
    static Verdict judge (std::string_view comparableGuess, std::int64_t subject, const std::vector<std::string>& words,
                          const std::vector<std::u32string>& slipTargets, const Claims& claims);

    /** Words shorter than this (in letters, comparable form) are never close: a slip there is another word. */
    static constexpr std::size_t closeFromLetters = 5;
};

} // namespace kalmora::server
