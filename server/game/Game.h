#pragma once

#include "server/game/Accounts.h"
#include "server/game/GuessTargetCache.h"
#include "server/game/Guessing.h"
#include "server/game/Statistics.h"
#include "server/game/SubjectList.h"
#include "server/game/Uploads.h"
#include "server/policy/NameLookUps.h"
#include "server/policy/Quotas.h"

namespace kalmora::server
{

/** The game's services, made ready together: the subjects, the guest account, the starter pack of a new
    database; the clients' adapters call them and turn what they answer into texts and pages. */
class Game
{
public:
    /** Loads the subjects, makes sure the guest account exists with the configured password, gives accounts from
        before look-alike checks their skeletons, and gives a database without creations the starter pack. Requests
        that fail go to `failures`. */
    Game (const Settings& settings, GameStore& store, QuotaStore& counts, RequestFailures& failures, Metrics* metrics = nullptr);

    /** Removes expired log-ins and counts no limit needs any more. */
    void removeExpired();
    /** Writes the picks' hand-outs this process noted, for solves that come through other processes. */
    void writeHandOuts();

    /** Waits for hashes under way and refuses new ones. */
    void stop();

    const Settings& settings;
    const Quotas quotas;
    NameLookUps nameLookUps;
    SubjectList subjects;

private:
    GameStore& store;
    GuessTargetCache targets { 1u << 16 };

public:
    Accounts accounts;
    Uploads uploads;
    Guessing guessing;
    Statistics statistics;
};

} // namespace kalmora::server
