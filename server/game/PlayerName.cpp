#include "server/game/PlayerName.h"

#include "server/storage/StorageRecords.h"
#include "tri/core/AccountLimits.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>

namespace kalmora::server
{

namespace
{
    icu::UnicodeString fromUtf8 (std::string_view text)
    {
        return icu::UnicodeString::fromUTF8 (icu::StringPiece (text.data(), (int32_t) text.size()));
    }

    std::string toUtf8 (const icu::UnicodeString& text)
    {
        std::string out;
        text.toUTF8String (out);
        return out;
    }

    icu::UnicodeString normalised (const icu::UnicodeString& text, const icu::Normalizer2* (*instance) (UErrorCode&))
    {
        UErrorCode status = U_ZERO_ERROR;
        const auto* normaliser = instance (status);
        if (U_FAILURE (status))
            return text;
        auto result = normaliser->normalize (text, status);
        return U_FAILURE (status) ? text : result;
    }

    icu::UnicodeString nfc (const icu::UnicodeString& text)
    {
        return normalised (text, icu::Normalizer2::getNFCInstance);
    }

    icu::UnicodeString caseFolded (const icu::UnicodeString& text)
    {
        return normalised (text, icu::Normalizer2::getNFKCCasefoldInstance);
    }

    bool isRefused (UChar32 c)
    {
        // Characters that show as nothing: joiners, variation selectors, Hangul fillers and the like.
        if (u_hasBinaryProperty (c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty (c, UCHAR_VARIATION_SELECTOR))
            return true;
        switch (u_charType (c))
        {
            case U_CONTROL_CHAR:         // C0, C1
            case U_FORMAT_CHAR:          // zero-width joiners and spaces, bidirectional controls, soft hyphen
            case U_UNASSIGNED:           // no meaning yet, may look like anything later
            case U_SURROGATE:
            case U_LINE_SEPARATOR:       // names travel on one line of an answer
            case U_PARAGRAPH_SEPARATOR:
                return true;
            default:
                // What invalid text decodes to, and the braille blank, a symbol that draws nothing.
                return c == 0xfffd || c == 0x2800;
        }
    }

    struct CheckerDeleter
    {
        void operator() (USpoofChecker* c) const { uspoof_close (c); }
    };

    /** One spoof checker for the process; uspoof_getSkeleton may be called on it from several threads. */
    const USpoofChecker* checker()
    {
        static const std::unique_ptr<USpoofChecker, CheckerDeleter> instance = [] {
            UErrorCode status = U_ZERO_ERROR;
            return std::unique_ptr<USpoofChecker, CheckerDeleter> (uspoof_open (&status));
        }();
        return instance.get();
    }
}

//==============================================================================
std::optional<std::string> PlayerName::normalise (std::string_view utf8)
{
    if (utf8.size() > maxTypedBytes)
        return std::nullopt;
    return toUtf8 (nfc (fromUtf8 (utf8)));
}

std::string PlayerName::skeleton (std::string_view utf8)
{
    // Case and compatibility forms first; the skeleton writes some letters as capitals (0 as O), so fold again,
    // until neither changes anything.
    auto key = caseFolded (fromUtf8 (utf8));
    for (int round = 0; round < 4; ++round)
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString confusable;
        uspoof_getSkeletonUnicodeString (checker(), 0, key, confusable, &status);
        auto next = caseFolded (U_FAILURE (status) ? key : confusable);
        if (next == key)
            break;
        key = std::move (next);
    }
    // A capital I reads as l (the skeleton's view) and folds to i: all three are one letter here.
    key.findAndReplace (icu::UnicodeString (u"i"), icu::UnicodeString (u"l"));
    icu::UnicodeString spaced;
    bool afterSpace = true;
    for (int32_t i = 0; i < key.length(); i += U16_LENGTH (key.char32At (i)))
    {
        const auto c = key.char32At (i);
        const bool space = u_isUWhiteSpace (c);
        if (! space)
            spaced.append (c);
        else if (! afterSpace)
            spaced.append ((UChar) ' ');
        afterSpace = space;
    }
    if (spaced.endsWith (icu::UnicodeString (u" ")))
        spaced.truncate (spaced.length() - 1);
    return toUtf8 (spaced);
}

bool PlayerName::isReserved (const std::string& key)
{
    static const std::string house = skeleton (StorageRecords::houseName), underReview = skeleton (StorageRecords::nameUnderReview);
    return key == house || key == underReview;
}

PlayerName::Checked PlayerName::checkNew (std::string_view utf8)
{
    auto checked = checkStored (utf8);
    if (checked.problem != Problem::none)
        return checked;
    // Two spaces show as one in a page: "John  Smith" would pass for "John Smith".
    const auto text = fromUtf8 (checked.name);
    bool afterSpace = false;
    for (int32_t i = 0; i < text.length(); i += U16_LENGTH (text.char32At (i)))
    {
        const bool space = u_isUWhiteSpace (text.char32At (i));
        if (space && afterSpace)
            return { Problem::notAllowed, {}, {} };
        afterSpace = space;
    }
    return checked;
}

PlayerName::Checked PlayerName::checkStored (std::string_view utf8)
{
    Checked checked;
    // Normalising costs more than linear time on some input: a name far too long is refused untouched.
    if (utf8.size() > maxTypedBytes)
    {
        checked.problem = Problem::tooLong;
        return checked;
    }
    const auto text = nfc (fromUtf8 (utf8));
    int32_t length = 0;
    for (int32_t i = 0; i < text.length(); i += U16_LENGTH (text.char32At (i)))
    {
        if (isRefused (text.char32At (i)))
        {
            checked.problem = Problem::notAllowed;
            return checked;
        }
        ++length;
    }
    if (text.length() > 0 && (u_isUWhiteSpace (text.char32At (0)) || u_isUWhiteSpace (text.char32At (text.length() - 1))))
        checked.problem = Problem::notAllowed;
    else if (length < AccountLimits::minNameLength)
        checked.problem = Problem::tooShort;
    else if (length > AccountLimits::maxNameLength)
        checked.problem = Problem::tooLong;
    if (checked.problem != Problem::none)
        return checked;
    checked.name = toUtf8 (text);
    checked.skeleton = skeleton (checked.name);
    return checked;
}

} // namespace kalmora::server
