#pragma once

#include "server/storage/SqlStorage.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kalmora::server
{

class SqliteConnection;

/** The storage on one SQLite file: WAL, foreign keys on, a pool of connections, writes taking turns.
    A thread of its own copies the WAL back into the file, so no request waits for that or its fsync, and empties it
    once it passes its limit, so a stream of writes cannot fill the disk with it.
    The file (and so its WAL and shared-memory files) is private to the server's user. */
class SqliteStorage : public SqlStorage
{
public:
    /** Opens or creates the file (and its folder); migrates the schema. Throws on failure.
        ":memory:" keeps everything in memory on one connection (for fuzzing). */
    SqliteStorage (const std::string& path, const Options& options, Clock& clock);
    ~SqliteStorage() override;

private:
    //==============================================================================
    /** Shared by every connection; the pool's factory keeps it alive as long as any connection. */
    struct Shared
    {
        std::timed_mutex writerLock;
    };

    SqliteStorage (const std::string& path, const Options& options, Clock& clock, std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    std::unique_ptr<SqliteConnection> checkpointConnection;
    std::mutex checkpointLock;
    std::condition_variable checkpointWake;
    bool stopping = false;
    std::thread checkpointer;

    void checkpointLoop();
};

} // namespace kalmora::server
