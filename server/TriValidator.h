#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/** Decides whether uploaded Tri data may be stored, with the same reader the client draws it with. */
class TriValidator
{
public:
    /** The empty string when the data is acceptable, otherwise a failure sentence for the player. */
    static std::string check (std::string_view data, std::size_t maxBytes);
};
