#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** BLAKE2b (libsodium's generic hash) in hex, keyed or not: the one hash the web pages keep and compare; and the
    random bytes their tokens and keys are made of. */
class Digest
{
public:
    /** The hash of `text` under `key` (none when empty; at most 64 bytes), 64 hex digits. */
    static std::string hex (std::string_view text, std::string_view key = {});

    /** `bytes` random bytes (libsodium) in hex: tokens and keys. */
    static std::string random (std::size_t bytes);

    /** True if the two texts are equal, compared in a time that does not tell where they differ. */
    static bool same (std::string_view a, std::string_view b);
};

} // namespace kalmora::server
