#pragma once

#include "tri/core/AccountLimits.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** What a player's name may be, and when two names look the same. Names are kept in Unicode NFC. */
class PlayerName
{
public:
    enum class Problem { none, notAllowed, tooShort, tooLong };

    struct Checked
    {
        Problem problem = Problem::none;
        std::string name;       // NFC
        std::string skeleton;   // equal for names that look alike
    };

    /** The most bytes a name may take as typed, before normalising: 12 a character, as a character of an NFC
        name is at most 3 code points (a Hangul syllable) of at most 4 bytes when typed decomposed.
        Anything longer is refused before any other work. */
    static constexpr std::size_t maxTypedBytes = 12 * (std::size_t) AccountLimits::maxNameLength;

    /** A new name: NFC, 2 to 250 characters, no white space at either end nor two white-space characters in a row,
        no control, format (zero-width, bidirectional), line-separating, unassigned or default-ignorable characters
        (variation selectors, Hangul fillers) nor the braille blank; with its look-alike key. */
    static Checked checkNew (std::string_view utf8);

    /** A name as sign-ups took it before runs of white space were refused, as an import checks a stored name: the
        rules of checkNew less that one, so every existing account keeps its name. */
    static Checked checkStored (std::string_view utf8);

    /** The NFC form of a name as typed, to look it up; none when it is longer than any name can be. */
    static std::optional<std::string> normalise (std::string_view utf8);

    /** The look-alike key of a name, equal for names a reader takes for one: compatibility forms (fullwidth,
        superscript letters) and case folded (NFKC case folding), then the confusable skeleton (ICU's spoof checker:
        Cyrillic a, 0 for O, rn for m) and the folding again until neither changes anything, i and l as one letter
        (a capital I reads as either), and every run of white space as one space. */
    static std::string skeleton (std::string_view utf8);

    /** Whether a look-alike key is one of a name nobody may take: the house account's and the text public pages show
        for a name under review. */
    static bool isReserved (const std::string& key);
};

} // namespace kalmora::server
