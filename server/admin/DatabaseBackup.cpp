/*
 * Copies an SQLite database, which may be in use, through SQLite's backup API and keeps the copy
 * once it has passed integrity_check. The source's journal mode decides the way: in WAL mode a
 * held snapshot is copied in small steps, otherwise one step takes the whole file. The work goes
 * to a temporary file, and keep() is reached last, after both connections have closed.
 */
#include "server/admin/DatabaseBackup.h"

#include "server/admin/PrivateFile.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace kalmora::server
{

namespace
{
    struct Closer
    {
        void operator() (sqlite3* db) const { sqlite3_close (db); }
    };
    using Database = std::unique_ptr<sqlite3, Closer>;

    Database openFile (const std::string& path, int flags)
    {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2 (path.c_str(), &db, flags, nullptr);
        // SQLite can hand back a handle even when opening fails, so it is owned before the check
        // and closed on the throw as well. It is null when memory ran out.
        Database owned (db);
        if (rc != SQLITE_OK)
            throw std::runtime_error ("cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg (db) : "out of memory"));
        // A call waits up to ten seconds for a lock before it reports SQLITE_BUSY.
        sqlite3_busy_timeout (db, 10000);
        return owned;
    }

    /** The first column of the first row, or "". */
    std::string ask (sqlite3* db, const char* sql)
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2 (db, sql, -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error (std::string ("SQLite: ") + sqlite3_errmsg (db));
        const std::unique_ptr<sqlite3_stmt, int (*) (sqlite3_stmt*)> stmt (raw, &sqlite3_finalize);
        const int rc = sqlite3_step (raw);
        // The text belongs to the statement, so it is copied into the returned string before stmt
        // is finalised. A row holding NULL falls through to the empty result.
        if (rc == SQLITE_ROW && sqlite3_column_text (raw, 0) != nullptr)
            return reinterpret_cast<const char*> (sqlite3_column_text (raw, 0));
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw std::runtime_error (std::string ("SQLite: ") + sqlite3_errmsg (db));
        return {};
    }

    void exec (sqlite3* db, const char* sql)
    {
        if (sqlite3_exec (db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error (std::string ("SQLite: ") + sqlite3_errmsg (db));
    }
}

//==============================================================================
DatabaseBackup::Result DatabaseBackup::run (const std::string& sourcePath, const std::string& targetPath, const Options& options)
{
    struct stat st {};
    if (::stat (sourcePath.c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
        throw std::runtime_error ("there is no SQLite database at " + sourcePath);
    PrivateFile file (targetPath);
    Result result;
    {
        const auto source = openFile (sourcePath, SQLITE_OPEN_READONLY);
        // A read transaction held from the first step to the last keeps one snapshot: the server's commits
        // meanwhile go to the WAL and neither wait for the copy nor make it start over.
        const bool snapshot = ask (source.get(), "PRAGMA journal_mode") == "wal";
        if (snapshot)
        {
            exec (source.get(), "BEGIN");
            // BEGIN alone takes no snapshot; SQLite starts reading at the first query, so this one
            // fixes the moment that is copied.
            ask (source.get(), "SELECT count(*) FROM sqlite_schema");
        }

        // Without SQLITE_OPEN_CREATE the temporary file must exist already.
        const auto target = openFile (file.temporaryPath(), SQLITE_OPEN_READWRITE);
        // Declared after both connections, so the copy is finished before they close, on a throw
        // as well.
        std::unique_ptr<sqlite3_backup, int (*) (sqlite3_backup*)> copy (
            sqlite3_backup_init (target.get(), "main", source.get(), "main"), &sqlite3_backup_finish);
        auto* backup = copy.get();
        if (backup == nullptr)
            throw std::runtime_error (std::string ("cannot start the copy: ") + sqlite3_errmsg (target.get()));
        int rc = SQLITE_OK;
        for (;;)
        {
            // Without a snapshot every commit of another connection starts the copy over: one step then.
            rc = sqlite3_backup_step (backup, snapshot ? options.pagesPerStep : -1);
            // With a snapshot of 250 pages and 100 per step, progress reports 100, 200 and 250 of
            // 250. A busy or locked step counts too and is tried again after the pause.
            ++result.steps;
            if (options.progress)
                options.progress (sqlite3_backup_pagecount (backup) - sqlite3_backup_remaining (backup), sqlite3_backup_pagecount (backup));
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                break;
            std::this_thread::sleep_for (options.pause);
        }
        result.pages = sqlite3_backup_pagecount (backup);
        // The target connection may be used again only once the copy is finished.
        copy.reset();
        if (rc != SQLITE_DONE)
            throw std::runtime_error (std::string ("the copy failed: ") + sqlite3_errstr (rc));
        if (snapshot)
            exec (source.get(), "COMMIT");

        const auto verdict = ask (target.get(), "PRAGMA integrity_check");
        if (verdict != "ok")
            throw std::runtime_error ("the copy fails integrity_check (" + verdict + "); it was not kept");
        // For example, 250 pages of 4096 bytes make 1024000.
        result.bytes = result.pages * std::stoll (ask (target.get(), "PRAGMA page_size"));
    }
    file.keep();
    return result;
}

} // namespace kalmora::server
