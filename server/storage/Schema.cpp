#include "server/storage/Schema.h"

#include "server/storage/SqlFragments.h"

#include <stdexcept>
#include <vector>

namespace kalmora::server
{

namespace
{
    // Each entry moves the schema one version up; never edit a released entry, append a new one.
    const std::vector<const char*> migrations {
        R"SQL(
        CREATE TABLE users (
            id {id},
            name TEXT NOT NULL UNIQUE,
            password_hash TEXT NOT NULL,
            created_at {int} NOT NULL,
            tri_created {int} NOT NULL DEFAULT 0,
            tri_solved {int} NOT NULL DEFAULT 0,
            tri_solve_seconds {int} NOT NULL DEFAULT 0,
            guesses_solved {int} NOT NULL DEFAULT 0,
            guess_solve_seconds {int} NOT NULL DEFAULT 0);
        CREATE TABLE sessions (
            user_id {int} NOT NULL REFERENCES users(id),
            address TEXT NOT NULL,
            device_id TEXT NOT NULL,
            created_at {int} NOT NULL,
            PRIMARY KEY (user_id, address, device_id)){norowid};
        CREATE TABLE subjects (
            id {id},
            word TEXT NOT NULL UNIQUE);
        CREATE TABLE creations (
            id {id},
            user_id {int} NOT NULL REFERENCES users(id),
            subject_id {int} NOT NULL REFERENCES subjects(id),
            data TEXT NOT NULL,
            created_at {int} NOT NULL);
        CREATE TABLE guesses (
            id {id},
            user_id {int} NOT NULL REFERENCES users(id),
            creation_id {int} NOT NULL REFERENCES creations(id),
            answer TEXT NOT NULL,
            verdict INTEGER NOT NULL,
            timespent {int} NOT NULL,
            hints {int} NOT NULL,
            tries {int} NOT NULL,
            created_at {int} NOT NULL);
        CREATE TABLE solves (
            user_id {int} NOT NULL REFERENCES users(id),
            creation_id {int} NOT NULL REFERENCES creations(id),
            PRIMARY KEY (user_id, creation_id)){norowid};
        CREATE TABLE login_failures (
            key TEXT NOT NULL,
            at {int} NOT NULL);
        CREATE INDEX login_failures_key ON login_failures (key, at);
        )SQL",
        // Look-alike names, log-ins that expire, and counts in fixed windows for throttling and quotas.
        R"SQL(
        ALTER TABLE users ADD COLUMN skeleton TEXT;
        CREATE UNIQUE INDEX users_skeleton ON users (skeleton);
        ALTER TABLE sessions ADD COLUMN last_used {int} NOT NULL DEFAULT 0;
        UPDATE sessions SET last_used = created_at;
        CREATE INDEX sessions_last_used ON sessions (last_used);
        DROP TABLE login_failures;
        CREATE TABLE counters (
            key TEXT NOT NULL,
            window_start {int} NOT NULL,
            count {int} NOT NULL,
            PRIMARY KEY (key, window_start)){norowid};
        CREATE INDEX counters_window_start ON counters (window_start);
        )SQL",
        // Moderation (suspended players, hidden creations, a log of who changed what), and each creation's
        // solves counted in its row for the gallery.
        R"SQL(
        ALTER TABLE users ADD COLUMN suspended INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE creations ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE creations ADD COLUMN creator_suspended INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE creations ADD COLUMN solve_count {int} NOT NULL DEFAULT 0;
        ALTER TABLE creations ADD COLUMN solve_seconds {int} NOT NULL DEFAULT 0;
        UPDATE creations SET solve_count = (SELECT count(*) FROM solves WHERE solves.creation_id = creations.id);
        UPDATE creations SET solve_seconds = (
            SELECT coalesce(sum(CASE WHEN g.timespent < 0 THEN 0 WHEN g.timespent > 86400 THEN 86400 ELSE g.timespent END), 0)
            FROM guesses g JOIN solves s ON s.user_id = g.user_id AND s.creation_id = g.creation_id
            WHERE g.creation_id = creations.id AND g.id = (SELECT min(f.id) FROM guesses f
                WHERE f.user_id = g.user_id AND f.creation_id = g.creation_id AND f.verdict = 1));
        CREATE INDEX creations_user ON creations (user_id, id);
        CREATE INDEX creations_in_game ON creations (id) WHERE hidden = 0 AND creator_suspended = 0;
        CREATE TABLE moderation_log (
            id {id},
            at {int} NOT NULL,
            operator TEXT NOT NULL,
            action TEXT NOT NULL,
            target TEXT NOT NULL);
        )SQL",
        // Web log-ins: a browser's session cookie, kept only as a hash of its token; when each creation's page
        // was first served to it (a web guess's time) and the wrong guesses on it since.
        R"SQL(
        CREATE TABLE web_sessions (
            token_hash TEXT PRIMARY KEY,
            user_id {int} NOT NULL REFERENCES users(id),
            created_at {int} NOT NULL,
            last_used {int} NOT NULL){norowid};
        CREATE INDEX web_sessions_user ON web_sessions (user_id);
        CREATE INDEX web_sessions_last_used ON web_sessions (last_used);
        CREATE TABLE web_guess_pages (
            token_hash TEXT NOT NULL REFERENCES web_sessions(token_hash) ON DELETE CASCADE,
            creation_id {int} NOT NULL REFERENCES creations(id),
            served_at {int} NOT NULL,
            wrong {int} NOT NULL DEFAULT 0,
            PRIMARY KEY (token_hash, creation_id)){norowid};
        )SQL",
        // Players' reports of creations and names, each reporter once per target, open until an operator reviews
        // them (reviewed_at 0 while open). Enough of them set a creation's hidden to 2 (players' reports, where 1 is
        // a moderator's) or put a name under review. The log-ins of an address are looked up for the random pick.
        R"SQL(
        CREATE TABLE reports (
            id {id},
            target_kind TEXT NOT NULL,
            target_id {int} NOT NULL,
            reporter TEXT NOT NULL,
            reason TEXT NOT NULL,
            at {int} NOT NULL,
            reviewed_at {int} NOT NULL DEFAULT 0,
            UNIQUE (target_kind, target_id, reporter));
        CREATE INDEX reports_open ON reports (reviewed_at, target_kind, target_id);
        ALTER TABLE users ADD COLUMN name_under_review INTEGER NOT NULL DEFAULT 0;
        CREATE INDEX sessions_address ON sessions (address);
        )SQL",
        // A fair game among strangers. Leaderboards rank only solves the server timed from its own hand-out of the
        // creation, counted in the players' rows and read by an index of each board; a network keeps its newest
        // hand-outs in a few places of its own. A web guess's time travels signed in its form, so a guess page writes
        // nothing. A report counts once for each reporter and each network, both keyed hashes (old rows get theirs at
        // start). Look-alike keys fold case and compatibility forms now: every key is made again at start.
        R"SQL(
        ALTER TABLE users ADD COLUMN ranked_solves {int} NOT NULL DEFAULT 0;
        ALTER TABLE users ADD COLUMN ranked_seconds {int} NOT NULL DEFAULT 0;
        ALTER TABLE users ADD COLUMN tri_ranked_solves {int} NOT NULL DEFAULT 0;
        CREATE INDEX users_creators_board ON users (tri_ranked_solves DESC, id) WHERE tri_ranked_solves > 0;
        CREATE INDEX users_solvers_board ON users (ranked_solves DESC, id) WHERE ranked_solves > 0;
        CREATE INDEX users_fastest_board ON users ((ranked_seconds * 1.0 / ranked_solves), id) WHERE ranked_solves >= 3;
        CREATE TABLE handouts (
            network TEXT NOT NULL,
            slot INTEGER NOT NULL,
            creation_id {int} NOT NULL REFERENCES creations(id),
            handed_at {int} NOT NULL,
            PRIMARY KEY (network, slot)){norowid};
        CREATE INDEX handouts_creation ON handouts (network, creation_id);
        DROP TABLE web_guess_pages;
        ALTER TABLE reports ADD COLUMN network TEXT;
        CREATE INDEX reports_network ON reports (target_kind, target_id, network);
        UPDATE users SET skeleton = NULL;
        )SQL",
        // What keeps a request's cost flat as the game grows. The random pick steps through creators and, within
        // one, through the creations that may be guessed; it finds the creators by their number and an address's
        // latest log-ins by their last use. The gallery and the players' pages walk the creations that enough
        // players solved, newest first, without passing the others.
        R"SQL(
        CREATE INDEX creations_in_game_by_user ON creations (user_id, id) WHERE hidden = 0 AND creator_suspended = 0;
        CREATE INDEX users_creators ON users (id) WHERE tri_created > 0 AND suspended = 0;
        CREATE INDEX sessions_address_used ON sessions (address, last_used);
        CREATE INDEX creations_revealed ON creations (id)
            WHERE solve_count >= )SQL" REVEALED_INDEX_SOLVES R"SQL( AND hidden = 0 AND creator_suspended = 0;
        CREATE INDEX creations_revealed_by_user ON creations (user_id, id)
            WHERE solve_count >= )SQL" REVEALED_INDEX_SOLVES R"SQL( AND hidden = 0 AND creator_suspended = 0;
        )SQL",
    };

    void replaceAll (std::string& text, const std::string& token, const std::string& by)
    {
        for (auto at = text.find (token); at != std::string::npos; at = text.find (token, at + by.size()))
            text.replace (at, token.size(), by);
    }
}

//==============================================================================
int Schema::currentVersion()
{
    return (int) migrations.size();
}

std::string Schema::inDialect (const std::string& text, SqlConnection::Dialect dialect)
{
    const bool sqlite = dialect == SqlConnection::Dialect::sqlite;
    auto result = text;
    replaceAll (result, "{id}", sqlite ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY");
    replaceAll (result, "{int}", sqlite ? "INTEGER" : "BIGINT");
    replaceAll (result, "{norowid}", sqlite ? " WITHOUT ROWID" : "");
    // SQLite compares texts byte by byte already; PostgreSQL by the database's locale unless told.
    replaceAll (result, "{binary}", sqlite ? "" : " COLLATE \"C\"");
    return result;
}

void Schema::migrate (SqlConnection& c)
{
    SqlConnection::Transaction tx (c, SqlConnection::Access::write);
    // Any lock number will do, as long as every server process uses the same one.
    if (c.dialect() == SqlConnection::Dialect::postgres)
        c.run ("SELECT pg_advisory_xact_lock(7262517)");
    c.script ("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    std::int64_t version = 0;
    const auto found = c.run ("SELECT version FROM schema_version");
    if (found.empty())
        c.run ("INSERT INTO schema_version (version) VALUES (0)");
    else
        version = found.integer (0, 0);

    if (version > (std::int64_t) migrations.size())
        throw std::runtime_error ("the database was made by a newer server (schema version " + std::to_string (version) + ")");
    for (auto v = version; v < (std::int64_t) migrations.size(); ++v)
        c.script (inDialect (migrations[(size_t) v], c.dialect()));
    c.run ("UPDATE schema_version SET version = ?", { (std::int64_t) migrations.size() });
    tx.commit();
}

} // namespace kalmora::server
