#include "server/game/PlayerName.h"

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

    icu::UnicodeString nfc (const icu::UnicodeString& text)
    {
        UErrorCode status = U_ZERO_ERROR;
        const auto* normaliser = icu::Normalizer2::getNFCInstance (status);
        if (U_FAILURE (status))
            return text;
        auto result = normaliser->normalize (text, status);
        return U_FAILURE (status) ? text : result;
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
    UErrorCode status = U_ZERO_ERROR;
    const auto text = fromUtf8 (utf8);
    icu::UnicodeString result;
    uspoof_getSkeletonUnicodeString (checker(), 0, text, result, &status);
    return U_FAILURE (status) ? std::string (utf8) : toUtf8 (result);
}

PlayerName::Checked PlayerName::checkNew (std::string_view utf8)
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
