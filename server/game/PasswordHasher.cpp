/*
 * Makes and checks Argon2id password hashes with libsodium. The constructor settles the two costs,
 * which hash() writes into each new string and needsRehash() compares stored ones against, while
 * verify() takes its costs from the stored string itself. isStorable() bounds those costs without
 * using the instance's own.
 */
#include "server/game/PasswordHasher.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

namespace kalmora::server
{

// Costs below libsodium's minimum are raised to it, since it refuses to hash with less; memory
// comes in KiB and is kept in bytes.
PasswordHasher::PasswordHasher (std::size_t memoryKiB, unsigned passes)
    : opsLimit (passes < crypto_pwhash_argon2id_OPSLIMIT_MIN ? crypto_pwhash_argon2id_OPSLIMIT_MIN : passes),
      memLimit (memoryKiB * 1024 < crypto_pwhash_argon2id_MEMLIMIT_MIN ? crypto_pwhash_argon2id_MEMLIMIT_MIN
                                                                       : memoryKiB * 1024)
{
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium failed to initialise");
}

std::string PasswordHasher::hash (const std::string& password) const
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_argon2id_str (out, password.data(), password.size(), opsLimit, memLimit) != 0)
        throw std::runtime_error ("out of memory while hashing a password");
    return out;
}

bool PasswordHasher::verify (const std::string& storedHash, const std::string& password) const
{
    // libsodium's strings fit crypto_pwhash_STRBYTES with their ending zero, so one this long is
    // not its own.
    if (storedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_argon2id_str_verify (storedHash.c_str(), password.data(), password.size()) == 0;
}

bool PasswordHasher::needsRehash (const std::string& storedHash) const
{
    if (storedHash.size() >= crypto_pwhash_STRBYTES)
        return true;
    // The call gives 1 for other costs and -1 for a string it cannot read; both ask for a rehash.
    return crypto_pwhash_argon2id_str_needs_rehash (storedHash.c_str(), opsLimit, memLimit) != 0;
}

bool PasswordHasher::isStorable (std::string_view stored, std::size_t maxMemoryKiB, unsigned maxPasses)
{
    // "$argon2id$v=19$m=KiB,t=passes,p=1$salt$hash", as hash() writes it.
    if (stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    const std::string text (stored);
    unsigned long long memoryKiB = 0, passes = 0, lanes = 0;
    int costsEnd = 0;
    // sscanf returns 3 even if the $ after the lanes is absent; %n is reached only past it, so
    // costsEnd stays 0 then.
    if (std::sscanf (text.c_str(), "$argon2id$v=19$m=%llu,t=%llu,p=%llu$%n", &memoryKiB, &passes, &lanes, &costsEnd) != 3
        || costsEnd == 0 || text.compare (0, 17, "$argon2id$v=19$m=") != 0)
        return false;
    if (memoryKiB > maxMemoryKiB || passes > maxPasses || lanes != 1)
        return false;
    // libsodium reads the rest (salt and hash) as verify() would.
    return crypto_pwhash_argon2id_str_needs_rehash (text.c_str(), crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN)
           != -1;
}

bool PasswordHasher::isProductionStrength() const
{
    return opsLimit >= 2 && memLimit >= 19u * 1024 * 1024;
}

} // namespace kalmora::server
