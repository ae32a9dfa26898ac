#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** Argon2id password hashes through libsodium; slow on purpose, so callers run it off the network threads. */
class PasswordHasher
{
public:
    PasswordHasher (std::size_t memoryKiB, unsigned passes);

    /** An encoded hash carrying its own salt and costs. Throws std::runtime_error when memory runs out. */
    std::string hash (const std::string& password) const;

    /** Compares in libsodium; a malformed stored hash never verifies. */
    bool verify (const std::string& storedHash, const std::string& password) const;

    /** True when the stored hash was made with other costs than the current ones. */
    bool needsRehash (const std::string& storedHash) const;

    /** True for a stored hash that verify() reads and whose costs stay within the given ones (a hash from
        elsewhere must not make a log-in take more memory or time than the settings could). */
    static bool isStorable (std::string_view stored, std::size_t maxMemoryKiB, unsigned maxPasses);

    /** True when the costs reach the usual minimum for password storage (19 MiB, 2 passes). */
    bool isProductionStrength() const;

private:
    unsigned long long opsLimit;
    std::size_t memLimit;
};

} // namespace kalmora::server
