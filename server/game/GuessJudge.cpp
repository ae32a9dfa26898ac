#include "server/game/GuessJudge.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kalmora::server
{

//==============================================================================
std::string GuessJudge::normalise (std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    // Compatibility decomposition also splits ligatures and full-width forms apart.
    const auto* nfkd = icu::Normalizer2::getNFKDInstance (status);
    const auto* nfc = icu::Normalizer2::getNFCInstance (status);
    if (U_FAILURE (status))
        return std::string (text);

    // Invalid UTF-8 turns into U+FFFD, which never matches a word.
    const auto input = icu::UnicodeString::fromUTF8 (icu::StringPiece (text.data(), (int32_t) text.size()));
    auto decomposed = nfkd->normalize (input, status);
    if (U_FAILURE (status))
        return {};

    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();)
    {
        const UChar32 c = decomposed.char32At (i);
        if (u_charType (c) != U_NON_SPACING_MARK)
            stripped.append (c);
        i += U16_LENGTH (c);
    }
    stripped.foldCase();

    // Trim Unicode white space at both ends.
    int32_t begin = 0, end = stripped.length();
    while (begin < end && u_isUWhiteSpace (stripped.char32At (begin)))
        begin += U16_LENGTH (stripped.char32At (begin));
    while (end > begin && u_isUWhiteSpace (stripped.char32At (end - 1)))
        end -= U16_LENGTH (stripped.char32At (end - 1));

    auto composed = nfc->normalize (stripped.tempSubStringBetween (begin, end), status);
    if (U_FAILURE (status))
        return {};
    std::string out;
    composed.toUTF8String (out);
    return out;
}

namespace
{
    bool endsWith (std::string_view text, std::string_view end)
    {
        return text.size() >= end.size() && text.substr (text.size() - end.size()) == end;
    }

    bool isVowel (char c)
    {
        return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
    }

    /** True when plural is one of the regular English plurals of singular (both in comparable form). */
    bool isRegularPlural (std::string_view plural, std::string_view singular)
    {
        if (singular.empty() || plural.size() <= singular.size())
            return false;
        const auto ending = [&] (std::string_view stem, std::string_view suffix)
        {
            return plural.size() == stem.size() + suffix.size() && plural.substr (0, stem.size()) == stem
                   && plural.substr (stem.size()) == suffix;
        };

        if (ending (singular, "s"))
            return true;
        // Hissing sounds and a final o take -es: boxes, buses, dishes, peaches, potatoes.
        if ((endsWith (singular, "s") || endsWith (singular, "x") || endsWith (singular, "z")
             || endsWith (singular, "ch") || endsWith (singular, "sh") || endsWith (singular, "o"))
            && ending (singular, "es"))
            return true;
        // A consonant and y: cherry, cherries.
        if (singular.size() >= 2 && singular.back() == 'y' && ! isVowel (singular[singular.size() - 2])
            && ending (singular.substr (0, singular.size() - 1), "ies"))
            return true;
        // leaf, leaves; knife, knives.
        if (endsWith (singular, "f") && ending (singular.substr (0, singular.size() - 1), "ves"))
            return true;
        return endsWith (singular, "fe") && ending (singular.substr (0, singular.size() - 2), "ves");
    }
}

bool GuessJudge::matches (std::string_view comparableGuess, std::string_view comparableWord)
{
    if (comparableGuess.empty())
        return false;
    return comparableGuess == comparableWord || isRegularPlural (comparableGuess, comparableWord)
           || isRegularPlural (comparableWord, comparableGuess);
}

} // namespace kalmora::server
