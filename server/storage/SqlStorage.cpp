#include "server/storage/SqlStorage.h"

namespace kalmora::server
{

SqlStorage::SqlStorage (Clock& clock, const Options& options, Pool::Factory connect, std::unique_ptr<SqlConnection> first,
                        const MakeGameStore& makeGameStore)
    : shared (clock, options, std::move (connect), std::move (first)),
      gameStore (makeGameStore ? makeGameStore (shared, quotaStore) : std::make_unique<SqlGameStore> (shared, quotaStore))
{
}

} // namespace kalmora::server
