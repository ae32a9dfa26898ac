#pragma once

#include "server/game/GuessTargetCache.h"
#include "server/game/SubjectList.h"
#include "server/http/Metrics.h"
#include "server/policy/Quotas.h"
#include "server/storage/GameStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kalmora::server
{

/** Guessing: creations picked at random for a player, and guesses judged and recorded with the same rules for the
    desktop and the browser (the quotas, the wrong-guess limit, the statistics; one's own Tri is never solved). What
    a creation is a drawing of is kept in memory, so most guesses need no query to be judged. */
class Guessing
{
public:
    using Guesser = StorageRecords::Guesser;

    /** What a guess came to; only `right` and `wrong` were judged and counted as guesses. */
    struct Outcome
    {
        enum class Kind { right, wrong, notLoggedIn, unknownCreation, ownCreation, tooMany, tooManyWrong, tooLong };

        Outcome (Kind k, bool namedIt = false) : kind (k), named (namedIt) {}

        Kind kind;
        /** For `ownCreation`: whether it named the creation's subject (recorded, counted nowhere). */
        bool named = false;
        /** For `wrong`: one slip from the word or another name of it, as a player mistyping it would be. */
        bool close = false;

        /** The sentence that tells a player of a refusal (nothing for `right` and `wrong`). */
        const char* text() const;
    };

    Guessing (GameStore& store, const Quotas& quotas, const SubjectList& subjects, GuessTargetCache& targets, Metrics* metrics);

    /** Judges and records the guess; `timeSpent`, `hints` and `tries` are kept as sent, the seconds a first solve
        adds to the statistics are taken within a day. Wrong guesses on one creation are limited per player and per
        network. A first solve is ranked on the leaderboards from `servedAt` (the web: when the server served the page
        of the creation to this log-in), else from the creation's latest hand-out to the guesser's network (the
        desktop's pick); never for the shared guest. */
    Outcome guess (const Guesser& who, std::int64_t creation, const std::string& answer, long long timeSpent,
                   long long hints, long long tries, std::int64_t servedAt = 0);

    /** A creation picked at random, passing over the players `passOver` names and what they made and solved while
        any other is left; never one of `passOver.player`'s own. Picked for the desktop (`passOver.address` given),
        it is noted as handed out to that address's network, which times its solve. */
    std::optional<StorageRecords::Creation> pick (StorageRecords::PassOver passOver);

    /** What the creation is a drawing of. */
    std::optional<StorageRecords::GuessTarget> target (std::int64_t creation);

private:
    GameStore& store;
    const Quotas& quotas;
    const SubjectList& subjects;
    GuessTargetCache& targets;
    Metrics* const metrics;
};

} // namespace kalmora::server
