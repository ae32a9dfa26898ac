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
};

} // namespace kalmora::server
