#pragma once

#include "server/storage/SqlStorage.h"

namespace kalmora::server
{

/** The storage on a PostgreSQL database shared by any number of server processes: a pool of connections
    with deadlines, reconnected after an outage; every statement prepared and parameterised. */
class PostgresStorage : public SqlStorage
{
public:
    /** Connects (url as libpq takes it) and migrates the schema. Throws on failure. */
    PostgresStorage (const std::string& url, const Options& options, Clock& clock);

    // One statement each, so one round trip, where the shared forms take several.
    Written addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                         const std::string& data, const Charge& charge) override;
    Written recordGuess (const std::string& name, const std::string& address, const Guess& guess,
                         const Charge& charge) override;

protected:
    SqlConnection::Rows pickFrom (SqlConnection& c, const PassOver& passOver, std::int64_t since) override;

private:
    /** A single statement's outcome of its charge, read from `column` on; what was counted of a refused charge
        is given back. */
    Written charged (const SqlConnection::Rows& outcome, size_t column, const Charge& charge, std::int64_t at);
};

} // namespace kalmora::server
