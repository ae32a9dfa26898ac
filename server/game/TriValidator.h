#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** Decides whether uploaded Tri data may be stored: only what a Kalmora editor writes, which the client's
    own reader then also accepts. */
class TriValidator
{
public:
    /** The empty string when the data is acceptable, otherwise a failure sentence for the player.
        Acceptable: a JSON array on one line, the version 1, then triangles of exactly nine numbers (six
        coordinates from 0 to 1, three whole colour values from 0 to 255), at most maxTriangles of them,
        nothing after the closing bracket but white space, at most maxBytes in all. */
    static std::string check (std::string_view data, std::size_t maxBytes, unsigned maxTriangles);
};

} // namespace kalmora::server
