#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kalmora::server
{

/** A consistent copy of a live SQLite database, made with SQLite's online backup in steps while the server
    goes on serving: the copy is of one snapshot (a WAL reader never holds up the server's writers), checked
    with integrity_check, readable by its owner only, and named only once complete. */
class DatabaseBackup
{
public:
    struct Options
    {
        /** Pages copied per step, and the pause between steps that leaves the disk to the server. */
        int pagesPerStep = 1024;
        std::chrono::milliseconds pause { 2 };
        /** Called after each step with the pages copied so far and in all. */
        std::function<void (std::int64_t copied, std::int64_t total)> progress;
    };

    struct Result
    {
        std::int64_t pages = 0, bytes = 0, steps = 0;
    };

    /** Copies the SQLite file at `source` into the new file `target`; throws with the reason (the source
        is only read, and nothing is left at `target` then). */
    static Result run (const std::string& source, const std::string& target, const Options& options);
    static Result run (const std::string& source, const std::string& target) { return run (source, target, Options()); }
};

} // namespace kalmora::server
