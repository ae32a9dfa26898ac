#pragma once

//==============================================================================
/** Name and password lengths that the client checks before sending and the server enforces:
    names count characters (code points); the server counts a password's bytes, never stricter. */
struct AccountLimits
{
    static constexpr int minNameLength = 2;
    static constexpr int maxNameLength = 250;
    static constexpr int minPasswordLength = 3;
};
