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

bool GuessJudge::matches (std::string_view comparableGuess, std::string_view comparableWord)
{
    return ! comparableGuess.empty() && comparableGuess == comparableWord;
}

} // namespace kalmora::server
