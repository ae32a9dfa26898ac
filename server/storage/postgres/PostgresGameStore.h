#pragma once

#include "server/storage/SqlGameStore.h"

namespace kalmora::server
{

/** The game's store on PostgreSQL: an upload and a guess each in one statement, so one round trip, where the
    shared forms take several (the random pick is one statement on both backends). */
class PostgresGameStore : public SqlGameStore
{
public:
    PostgresGameStore (SqlShared& db, QuotaStore& quotas);

    Written addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                         const std::string& data, const Charge& charge) override;
    Written recordGuess (const Guesser& who, const Guess& guess, const Charge& charge) override;

private:
    /** A single statement's outcome of its charge, read from `column` on; what was counted of a refused charge
        is given back. */
    Written charged (const SqlConnection::Rows& outcome, size_t column, const Charge& charge, std::int64_t at);
};

} // namespace kalmora::server
