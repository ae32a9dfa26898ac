/*
 * Wraps libsodium's hash, random generator and comparison so that callers deal only in strings;
 * digests and random values leave here as lowercase hex.
 */
#include "server/pages/Digest.h"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace kalmora::server
{

std::string Digest::hex (std::string_view text, std::string_view key)
{
    if (key.size() > crypto_generichash_KEYBYTES_MAX)
        throw std::logic_error ("a hash key longer than BLAKE2b takes");
    std::array<unsigned char, crypto_generichash_BYTES> out {};
    // A null key of length 0 selects the unkeyed hash.
    crypto_generichash (out.data(), out.size(), reinterpret_cast<const unsigned char*> (text.data()), text.size(),
                        key.empty() ? nullptr : reinterpret_cast<const unsigned char*> (key.data()), key.size());
    // Two digits a byte, plus one for the terminating zero that sodium_bin2hex writes and
    // pop_back() then removes.
    std::string result (out.size() * 2 + 1, '\0');
    sodium_bin2hex (result.data(), result.size(), out.data(), out.size());
    result.pop_back();
    return result;
}

std::string Digest::random (std::size_t bytes)
{
    // Returns 1 when already initialised, so calling it each time is fine; only a negative result
    // is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");
    std::vector<unsigned char> drawn (bytes);
    randombytes_buf (drawn.data(), drawn.size());
    std::string result (bytes * 2 + 1, '\0');
    sodium_bin2hex (result.data(), result.size(), drawn.data(), drawn.size());
    sodium_memzero (drawn.data(), drawn.size());
    result.pop_back();
    return result;
}

bool Digest::same (std::string_view a, std::string_view b)
{
    // Texts of different lengths return at once; only the contents are compared in constant time.
    return a.size() == b.size() && sodium_memcmp (a.data(), b.data(), a.size()) == 0;
}

} // namespace kalmora::server
