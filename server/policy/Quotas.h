#pragma once

#include "server/http/Metrics.h"
#include "server/settings/Settings.h"
#include "server/storage/StorageRecords.h"

#include <optional>
#include <string>

namespace kalmora::server
{

/** Every count the server keeps of what a client does, as one table: the key it is counted under, its window, the
    setting that limits it, the reason a refusal is counted under in the metrics and the sentence a refused client
    reads. The game and the pages make their quotas here, so a key or a text is written once. */
class Quotas
{
public:
    enum class Kind
    {
        /** Failed log-ins (attempts under way included) for one name from one network, and from one network. */
        failuresPerNameAndAddress, failuresPerAddress,
        /** Failed log-ins for one name from anywhere: counted without a limit, they slow its log-ins down. */
        failuresPerName,
        logInsPerAddress, accountsPerAddress, uploadsPerPlayer, guessesPerPlayer,
        /** Wrong guesses on one creation by one player, and from one network whatever accounts it uses. */
        wrongGuessesPerCreation, wrongGuessesPerCreationAndNetwork,
        nameLookUpsPerAddress,
        /** Reports from one network, and from one account wherever it is. */
        reportsPerAddress, reportsPerPlayer
    };

    struct Rule
    {
        Kind kind;
        /** The beginning of the counts' keys; no prefix is the beginning of another. */
        const char* prefix;
        /** The window in seconds; 0 for the throttling window setting. */
        int windowSeconds;
        /** The setting that limits it (0 turns the quota off), or none for a count without a limit. */
        unsigned Settings::* limit;
        Metrics::Refusal reason;
        /** Log-in failures are counted even when their limit is off: other rules read them. */
        bool alwaysCounted;
        /** What a refused client is told. */
        const char* refusal;
    };

    explicit Quotas (const Settings& settings);

    static const Rule& rule (Kind kind);

    /** The quota of that kind on `who` (an address's network key, a player's key, ...); none when its setting turns
        it off, unless it is always counted (then with no limit). */
    std::optional<StorageRecords::Quota> make (Kind kind, const std::string& who) const;

    /** The kind of a quota by its key, as a refused write names it. */
    static Kind kindOf (const std::string& key);

    /** The network a client address is counted under (see ClientAddress::key), with the configured IPv6 prefix:
        the one notion of where a request comes from that every per-network rule uses. */
    std::string network (const std::string& address) const;

    /** Whose quotas a player's request counts against: the player, or for the shared guest the player's network too,
        as everyone may play as the guest. */
    std::string playerKey (const std::string& name, const std::string& address) const;

    /** The shared guest account; its password comes from the guestPassword setting. */
    static constexpr const char* guestName = StorageRecords::guestName;

private:
    const Settings& settings;
};

} // namespace kalmora::server
