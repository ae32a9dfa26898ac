#pragma once

#include "server/storage/SqlGameStore.h"

namespace kalmora::server
{

/** The game's store on PostgreSQL: an upload, a guess and the random pick each in one statement, so one round
    trip, where the shared forms take several. */
class PostgresGameStore : public SqlGameStore
{
public:
    PostgresGameStore (SqlShared& db, QuotaStore& quotas);

    Written addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                         const std::string& data, const Charge& charge) override;
    Written recordGuess (const Guesser& who, const Guess& guess, const Charge& charge) override;

    /** Makes the random pick's function in the connection's own temporary schema, so it is always this build's and
        no migration has to follow it: the pick's steps one after the other, each started only when the one before
        found nothing, where the single statement starts every step's plan on each pick. */
    static std::string pickFunction();

protected:
    const char* pickStatement() const override;

private:
    /** A single statement's outcome of its charge, read from `column` on; what was counted of a refused charge
        is given back. */
    Written charged (const SqlConnection::Rows& outcome, size_t column, const Charge& charge, std::int64_t at);
};

} // namespace kalmora::server
