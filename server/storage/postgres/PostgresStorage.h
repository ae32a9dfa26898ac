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
    std::optional<std::int64_t> addCreation (const std::string& name, const std::string& address,
                                             std::int64_t subjectId, const std::string& data) override;
    GuessResult recordGuess (const std::string& name, const std::string& address, const Guess& guess) override;

protected:
    SqlConnection::Rows pickFrom (SqlConnection& c, const PassOver& passOver, std::int64_t since) override;
};

} // namespace kalmora::server
