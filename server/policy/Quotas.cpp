/*
 * Turns a kind of client action and a subject into the key, window and limit for a stored count.
 * make() finds the kind's row in a fixed table, reads the limit from the settings and puts the
 * row's prefix before the subject, which network() or playerKey() can supply. kindOf() goes the
 * other way, from a key back to its kind, so both depend on the same prefixes. No counts are held
 * here, only a reference to the settings.
 */
#include "server/policy/Quotas.h"

#include "server/http/ClientAddress.h"

#include <array>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    using Kind = Quotas::Kind;
    using Refusal = Metrics::Refusal;

    const char* const tooManyAttempts = "Too many attempts, try again in a minute";

    const char* const tooManyWrong = "Too many wrong guesses on this Tri, try another one";
    const char* const tooManyReports = "Too many reports from your address, please try again later";

    // rule() indexes this table by the number of the Kind, so the rows must stand in the order of
    // the enum. A row out of place would give a kind another one's limit, window and sentence.
    const std::array<Quotas::Rule, 12> rules { {
        { Kind::failuresPerNameAndAddress, "failna:", 0, &Settings::maxFailuresPerNameAndAddress, Refusal::logInFailures,
          true, tooManyAttempts },
        { Kind::failuresPerAddress, "faila:", 0, &Settings::maxFailuresPerAddress, Refusal::logInFailures, true,
          tooManyAttempts },
        { Kind::failuresPerName, "failn:", 0, nullptr, Refusal::logInFailures, true, tooManyAttempts },
        { Kind::logInsPerAddress, "login:", 60, &Settings::maxLogInsPerAddressPerMinute, Refusal::logInsPerAddress, false,
          "Too many log-ins from your address, try again in a minute" },
        { Kind::accountsPerAddress, "account:", 3600, &Settings::maxAccountsPerAddressPerHour, Refusal::accountsPerAddress, false,
          "Too many new accounts from your address, try again later" },
        { Kind::uploadsPerPlayer, "upload:", 3600, &Settings::maxUploadsPerPlayerPerHour, Refusal::uploadsPerPlayer, false,
          "Upload limit reached, try again later" },
        { Kind::guessesPerPlayer, "guess:", 60, &Settings::maxGuessesPerPlayerPerMinute, Refusal::guessesPerPlayer, false,
          "Too many guesses, please slow down" },
        { Kind::wrongGuessesPerCreation, "wrong:", 3600, &Settings::maxWrongGuessesPerCreationPerHour,
          Refusal::wrongGuessesPerCreation, false, tooManyWrong },
        { Kind::wrongGuessesPerCreationAndNetwork, "wrongnet:", 3600, &Settings::maxWrongGuessesPerCreationPerHour,
          Refusal::wrongGuessesPerCreation, false, tooManyWrong },
        { Kind::nameLookUpsPerAddress, "lookup:", 60, &Settings::maxNameLookUpsPerAddressPerMinute,
          Refusal::nameLookUpsPerAddress, false, "Too many look-ups from your address, try again in a minute" },
        { Kind::reportsPerAddress, "report:", 3600, &Settings::maxReportsPerAddressPerHour, Refusal::reportsPerAddress, false,
          tooManyReports },
        { Kind::reportsPerPlayer, "reportp:", 3600, &Settings::maxReportsPerAddressPerHour, Refusal::reportsPerAddress, false,
          tooManyReports },
    } };
}

// Only a reference is kept, so the settings must outlive this object.
Quotas::Quotas (const Settings& s) : settings (s)
{
}

const Quotas::Rule& Quotas::rule (Kind kind)
{
    return rules[(size_t) kind];
}

std::optional<StorageRecords::Quota> Quotas::make (Kind kind, const std::string& who) const
{
    const auto& r = rule (kind);
    // A row without a setting gets 0 too; alwaysCounted then decides between no quota and one that
    // counts without a limit.
    const auto limit = r.limit != nullptr ? settings.*r.limit : 0u;
    if (limit == 0 && ! r.alwaysCounted)
        return std::nullopt;
    // For example, logInsPerAddress on network N gives the key "login:N" and a window of 60
    // seconds, while the rows with 0 take the configured window.
    const auto window = r.windowSeconds > 0 ? r.windowSeconds : (int) settings.throttleWindowSeconds;
    return StorageRecords::Quota { r.prefix + who, window, (int) limit };
}

Quotas::Kind Quotas::kindOf (const std::string& key)
{
    // rfind() from position 0 can match only at the start of the key. The closing colon keeps
    // "report:" from matching a "reportp:" key.
    for (const auto& r : rules)
        if (key.rfind (r.prefix, 0) == 0)
            return r.kind;
    // The message stops at the first colon, which leaves out the name or address after it.
    throw std::logic_error ("a count of no known kind: " + key.substr (0, key.find (':')));
}

std::string Quotas::network (const std::string& address) const
{
    return ClientAddress::key (address, settings.ipv6NetworkPrefix);
}

std::string Quotas::playerKey (const std::string& name, const std::string& address) const
{
    return name == guestName ? name + "\n" + network (address) : name;
}

} // namespace kalmora::server
