#pragma once

#include <string>
#include <string_view>

namespace kalmora::server
{

/** The server's secret key, kept in a file outside the database, so that a dump, a backup or an export of the database
    cannot undo what it hashes (reporters, their networks) nor forge what it signs (the guess forms' fields). Every
    process of one game reads the same file; the first start makes it. */
class SiteSecret
{
public:
    /** Reads the key from `path`, first making the file with a new random key (mode 0600, folders 0700 where missing)
        if there is none; processes that start together end up with one key. Throws with a readable message when the
        file cannot be made or read, holds no key, or other users may read it. */
    static SiteSecret load (const std::string& path);

    /** The keyed BLAKE2b of `text` in hex, under a key derived from the secret for `purpose`, so that no use can stand
        in for another. */
    std::string hash (std::string_view purpose, std::string_view text) const;

private:
    explicit SiteSecret (std::string keyHex);

    /** 256 random bits in hex. */
    std::string key;
};

} // namespace kalmora::server
