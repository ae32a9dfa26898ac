#include "server/storage/Storage.h"

#include "server/storage/postgres/PostgresStorage.h"
#include "server/storage/sqlite/SqliteStorage.h"

#include <stdexcept>

namespace kalmora::server
{

std::unique_ptr<Storage> Storage::open (const std::string& url, const Options& options, Clock& clock)
{
    if (url.rfind ("sqlite:", 0) == 0)
        return std::make_unique<SqliteStorage> (url.substr (7), options, clock);
    if (url.rfind ("postgresql://", 0) == 0 || url.rfind ("postgres://", 0) == 0)
        return std::make_unique<PostgresStorage> (url, options, clock);
    throw std::runtime_error ("unsupported database address (use sqlite:PATH or postgresql://...)");
}

} // namespace kalmora::server
