#pragma once

#include "server/storage/SqlConnection.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kalmora::server
{

/** Every statement the server's connections run while it exists, on threads other than the one that made it (so the
    test's own, and kalmora-admin's commands run in the test, are left out): for the tests of plans and round trips. */
class StatementLog
{
public:
    struct Statement
    {
        SqlConnection::Dialect dialect = SqlConnection::Dialect::sqlite;
        std::string sql;
        /** As the statement was run; nothing for a null. */
        std::vector<std::optional<std::string>> params;
        std::vector<bool> textParams;
    };

    StatementLog();
    ~StatementLog();

    StatementLog (const StatementLog&) = delete;
    StatementLog& operator= (const StatementLog&) = delete;

    /** Stops watching; what was seen stays. */
    void stop();

    /** Each text once, with the parameters of its first run, in the order first seen. */
    std::vector<Statement> distinct() const;
    /** A statement as run, by the thread that ran it. */
    struct Run
    {
        std::thread::id thread;
        std::string sql;
        /** Sent in the same round trip as the statement before it. */
        bool sameTrip = false;
    };

    /** Everything run so far, in order. */
    std::vector<Run> runs() const;

private:
    const std::thread::id owner = std::this_thread::get_id();
    SqlConnection::Watcher watcher;
    bool watching = true;
    mutable std::mutex lock;
    std::vector<Statement> seen;
    std::vector<Run> all;
};

} // namespace kalmora::server
