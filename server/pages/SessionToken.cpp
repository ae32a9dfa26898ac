#include "server/pages/SessionToken.h"

#include "server/pages/Digest.h"

#include <cstddef>

namespace kalmora::server
{

namespace
{
    constexpr std::size_t tokenBytes = 32;

    /** Separates form tokens from the stored hashes; it need not be secret, the session token is. */
    const char formKey[] = "kalmora web form token";
}

//==============================================================================
std::string SessionToken::create()
{
    return Digest::random (tokenBytes);
}

bool SessionToken::isWellFormed (std::string_view token)
{
    return token.size() == tokenBytes * 2 && token.find_first_not_of ("0123456789abcdef") == std::string_view::npos;
}

std::string SessionToken::hash (std::string_view token)
{
    return Digest::hex (token);
}

std::string SessionToken::formToken (std::string_view token)
{
    return Digest::hex (token, std::string_view (formKey, sizeof (formKey) - 1));
}

bool SessionToken::isFormTokenOf (std::string_view candidate, std::string_view token)
{
    return Digest::same (candidate, formToken (token));
}

std::string SessionToken::fromCookieHeader (std::string_view header, std::string_view name)
{
    // Two cookies of the name (one planted for a parent domain or path beside the site's own) name no session:
    // which one a browser sends first is not ours to choose.
    std::string found;
    bool seen = false;
    while (! header.empty())
    {
        const auto end = header.find (';');
        auto pair = header.substr (0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr (end + 1);
        while (! pair.empty() && pair.front() == ' ')
            pair.remove_prefix (1);
        const auto equals = pair.find ('=');
        if (equals != std::string_view::npos && pair.substr (0, equals) == name)
        {
            if (seen)
                return {};
            found = pair.substr (equals + 1);
            seen = true;
        }
    }
    return found;
}

} // namespace kalmora::server
