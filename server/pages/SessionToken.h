#pragma once

#include <string>
#include <string_view>

namespace kalmora::server
{

/** A browser's session token: 256 random bits in hex. The database keeps only its hash; a form carries a
    token derived from it under a key of its own, so every server process can check a form without storing
    anything and a page of another site, which cannot read the cookie, cannot make one. */
class SessionToken
{
public:
    /** A new random token. */
    static std::string create();

    /** True for text shaped as create() makes it. */
    static bool isWellFormed (std::string_view token);

    /** What the database keeps of the token (BLAKE2b, in hex). */
    static std::string hash (std::string_view token);

    /** The token a form of this session carries. */
    static std::string formToken (std::string_view token);

    /** True if `candidate` is the form token of `token`, compared in constant time. */
    static bool isFormTokenOf (std::string_view candidate, std::string_view token);

    /** The value of cookie `name` in a Cookie header, or "" when there is none or more than one. */
    static std::string fromCookieHeader (std::string_view header, std::string_view name);
};

} // namespace kalmora::server
