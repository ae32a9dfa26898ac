#pragma once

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

    /** A new name: NFC, 2 to 250 characters, no white space at either end, no control, format (zero-width,
        bidirectional), line-separating or unassigned characters; with its confusable skeleton. */
    static Checked checkNew (std::string_view utf8);

    /** The NFC form of a name as typed, to look it up. */
    static std::string normalise (std::string_view utf8);

    /** The confusable skeleton of an NFC name (ICU's spoof checker). */
    static std::string skeleton (std::string_view utf8);
};

} // namespace kalmora::server
