#include "server/storage/sqlite/SqliteStorage.h"

#include "server/storage/sqlite/SqliteConnection.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    bool inMemory (const std::string& path) { return path == ":memory:"; }

    /** Makes the folders and an empty file readable by the server's user only; SQLite gives the WAL and
        shared-memory files the mode of the database file. */
    const std::string& preparePrivateFile (const std::string& path)
    {
        if (path.empty())
            throw std::runtime_error ("empty SQLite path");
        if (inMemory (path))
            return path;
        for (size_t slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        {
            const auto folder = path.substr (0, slash);
            if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error ("cannot create folder " + folder);
        }
        const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error ("cannot open SQLite database " + path);
        ::close (fd);
        return path;
    }

    /** Every connection to ":memory:" is a database of its own: one connection then. */
    Storage::Options forPath (const std::string& path, Storage::Options options)
    {
        if (inMemory (path))
            options.poolSize = 1;
        return options;
    }
}

//==============================================================================
SqliteStorage::SqliteStorage (const std::string& path, const Options& options, Clock& c)
    : SqliteStorage (preparePrivateFile (path), forPath (path, options), c, std::make_shared<Shared>())
{
}

SqliteStorage::SqliteStorage (const std::string& path, const Options& options, Clock& c, std::shared_ptr<Shared> s)
    : SqlStorage (c, options,
                  [path, timeout = options.timeout, s] { return std::make_unique<SqliteConnection> (path, s->writerLock, timeout); },
                  std::make_unique<SqliteConnection> (path, s->writerLock, options.timeout)),
      shared (std::move (s))
{
    if (inMemory (path))
        return;
    checkpointConnection = std::make_unique<SqliteConnection> (path, shared->writerLock, options.timeout);
    checkpointer = std::thread ([this] { checkpointLoop(); });
}

SqliteStorage::~SqliteStorage()
{
    if (checkpointer.joinable())
    {
        {
            std::lock_guard<std::mutex> guard (checkpointLock);
            stopping = true;
        }
        checkpointWake.notify_one();
        checkpointer.join();
    }
    // Closing the last connection (the pool's, next) folds the WAL into the main file and removes it.
    checkpointConnection.reset();
}

void SqliteStorage::checkpointLoop()
{
    // The log's size is looked at often, as a stream of writes adds megabytes between two copies; the copying runs
    // every quarter second. A reader that kept the log from being emptied (a backup's snapshot) is given a while
    // before the writers are held back again.
    constexpr std::chrono::milliseconds look { 50 }, copy { 250 }, afterReader { 2000 };
    auto lastCopy = std::chrono::steady_clock::now(), nextEmptying = lastCopy;
    std::unique_lock<std::mutex> guard (checkpointLock);
    while (! checkpointWake.wait_for (guard, look, [this] { return stopping; }))
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextEmptying && checkpointConnection->walBytes() > SqliteConnection::walLimitBytes)
        {
            if (! checkpointConnection->emptyWal())
                nextEmptying = now + afterReader;
            lastCopy = now;
        }
        else if (now - lastCopy >= copy)
        {
            checkpointConnection->checkpoint();
            lastCopy = now;
        }
    }
}

} // namespace kalmora::server
