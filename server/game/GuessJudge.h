#pragma once

#include <string>
#include <string_view>

namespace kalmora::server
{

/** Judges a typed guess against a subject word, ignoring case, surrounding white space, accents and
    whether the word is written in the singular or the plural. */
class GuessJudge
{
public:
    /** The comparable form of a text: trimmed, accents removed, case folded (UTF-8 in and out). */
    static std::string normalise (std::string_view text);

    /** True when the guess names the word, both already in their comparable form; an empty guess never
        does. Regular English plurals count in either direction (cat/cats, box/boxes, cherry/cherries,
        knife/knives); irregular ones are named in the subject list. */
    static bool matches (std::string_view comparableGuess, std::string_view comparableWord);
};

} // namespace kalmora::server
