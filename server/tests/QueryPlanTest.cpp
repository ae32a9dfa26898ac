/*
 * Checks how the server uses its database, from the statements a StatementLog records while
 * requests run. The first test plays through the game and its pages, fills the tables with bulk
 * rows, then has SQLite or PostgreSQL explain the recorded statements and fails where a plan reads
 * a growing table whole. The second counts the round trips a request costs on PostgreSQL. In both,
 * the log is made before the server, and what it recorded is read back afterwards with its
 * parameters, thread and trip marks.
 */
#include "ScriptedGame.h"
#include "StatementLog.h"
#include "TestServer.h"
#include "WebBrowser.h"
#include "server/storage/SqlFragments.h"
#include "server/storage/postgres/PostgresConnection.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kalmora::server
{

namespace
{
    using Statement = StatementLog::Statement;

    /** The tables that grow with the game: no statement a request runs may read one of them whole. */
    const std::set<std::string> growing { "users", "creations", "guesses", "solves", "sessions", "web_sessions",
                                          "handouts", "reports", "counters", "moderation_log" };

    /** Statements that change the schema or the session, not the game's rows: nothing to plan. */
    bool plansNothing (const std::string& sql)
    {
        // Looks at the leading word alone: "CREATE TABLE users" is left out, while "INSERT INTO
        // creations" and "WITH ..." go on to be planned.
        static const std::regex keyword ("^\\s*(BEGIN|COMMIT|ROLLBACK|SET|PRAGMA|DEALLOCATE|CREATE|ALTER|DROP)\\b", std::regex::icase);
        return std::regex_search (sql, keyword);
    }

    /** Every endpoint of the desktop and every page, as players, visitors and the operator's scraper would. */
    void playEverything (const TestServer& server)
    {
        // The order matters: accounts and creations come from the script first, since the later
        // requests use its players and creation numbers. The checks on status and body make sure
        // that a request got as far as its statements; one refused early would leave them out of
        // the log.
        const auto game = server.client();
        const ScriptedGame scripted (game, server.database.url(), server.database.folder());
        scripted.answers (game, server.rootClient());
        const auto& [name, password] = scripted.players[0];
        const auto& creation = scripted.creations[2];
        for (const char* endpoint : { "VersionCheck.php", "GetSubject.php", "GetSomethingToGuess.php" })
            EXPECT_EQ (game.post (endpoint).status, 200) << endpoint;
        EXPECT_EQ (logIn (game, name, password).body, "succes");
        EXPECT_EQ (line (upload (game, name).body, 0), "succes");
        EXPECT_EQ (guess (game, name, scripted.creations[3], "owl").body, "succes\n0");
        EXPECT_EQ (line (game.post ("GetSomethingToGuess.php").body, 0), "succes");
        EXPECT_EQ (game.post ("LogOut.php", { { "username", name }, { "deviceid", testDevice } }).body, "succes");
        // The picks' hand-outs, written a moment later by the server's own thread.
        server.writeHandOuts();

        WebBrowser newcomer (server, "127.0.0.5");
        newcomer.get ("/signup");
        EXPECT_EQ (newcomer.post ("/signup", { { "username", "webby" }, { "password", "secret" } }).status, 303);
        // A second browser without the first one's cookies, so that the log-in form runs its own
        // statements and not just the sign-up.
        WebBrowser b (server, "127.0.0.5");
        b.get ("/login");
        EXPECT_EQ (b.post ("/login", { { "username", "webby" }, { "password", "secret" } }).status, 303);
        EXPECT_EQ (b.get ("/me").status, 200);
        // /play answers with a redirect to the creation it picked. The path is asserted because
        // the next three requests are sent to it.
        const auto played = header (b.get ("/play"), "location");
        ASSERT_EQ (played.rfind ("/guess/", 0), 0u) << played;
        EXPECT_EQ (b.get (played).status, 200);
        EXPECT_EQ (b.post (played, { { "answer", "owl" }, { "action", "guess" } }).status, 200);
        EXPECT_EQ (b.post (played, { { "action", "giveup" } }).status, 200);
        EXPECT_EQ (b.get ("/guess/" + creation).status, 200);
        EXPECT_EQ (b.post ("/guess/" + creation, { { "answer", "apple" }, { "action", "guess" } }).status, 200);
        // These are fetched for the statements they run, so their status isn't checked. The
        // std::string around the literals gives the list a single element type, which the loop
        // needs.
        for (const auto& page : { std::string ("/"), std::string ("/?page=2"), std::string ("/style.css"), std::string ("/players"), "/player/" + name, "/creation/" + creation,
                                  "/creation/" + creation + ".png", "/guess/" + creation + ".svg", std::string ("/healthz") })
            b.get (page);
        for (const auto& report : { "/report/creation/" + creation, "/report/player/" + name })
        {
            EXPECT_EQ (b.get (report).status, 200) << report;
            EXPECT_EQ (b.post (report, { { "reason", "spam" } }).status, 200) << report;
        }
        EXPECT_EQ (b.post ("/logout", {}).status, 303);
        EXPECT_EQ (server.metricsClient().postRaw ("metrics", "", "GET").status, 200);
    }

    /** Rows enough that both planners prefer an index wherever one serves. */
    void fill (const TestServer& server)
    {
        // The highest ids so far, kept as text because they are pasted into the SQL below. Bulk
        // rows refer to one another by counting on from them, which relies on the database giving
        // out consecutive ids.
        const auto u0 = server.database.query ("SELECT max(id) FROM users");
        const auto c0 = server.database.query ("SELECT max(id) FROM creations");
        // A recursive query that counts from 1 to n, in a form both databases accept, so one list
        // of inserts serves both.
        const auto rows = [] (int n) { return "WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string (n) + ") "; };
        // Spreads rows over the bulk users and creations. With u0 = 4, i % 5000 runs from 0 to
        // 4999 and the user ids from 5 to 5004, exactly the 5000 users inserted first.
        const auto user = u0 + " + 1 + i % 5000", creation = c0 + " + 1 + i % 50000";
        // Parents come before the rows that point at them: users, creations, then the rest. Values
        // are spread so that indexes have something to tell apart: one creation in a hundred is
        // hidden, and one report in ten is still open. Keys stay distinct: hand-out 17 gets
        // network 10.1.2 and slot 1, and hand-out 18 the same network and slot 2.
        for (const auto& sql : {
                 rows (5000) + "INSERT INTO users (name, password_hash, created_at, tri_created, tri_solved, guesses_solved, "
                               "guess_solve_seconds) SELECT 'bulk ' || i, 'x', 0, i % 7, i % 11, i % 13, i * 3 FROM n",
                 rows (50000) + "INSERT INTO creations (user_id, subject_id, data, created_at, hidden, solve_count) "
                                "SELECT " + user + ", 1 + i % 40, 'x', i, CASE WHEN i % 100 = 0 THEN 1 ELSE 0 END, i % 6 FROM n",
                 rows (100000) + "INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
                                 "SELECT " + user + ", " + creation + ", 'a', i % 2, 1, 0, 0, i FROM n",
                 rows (20000) + "INSERT INTO solves (user_id, creation_id) SELECT " + user + ", " + c0 + " + i FROM n",
                 rows (5000) + "INSERT INTO sessions (user_id, address, device_id, created_at, last_used) "
                               "SELECT " + u0 + " + i, '10.0.' || (i % 200) || '.' || (i / 200), 'd', 0, i FROM n",
                 rows (5000) + "INSERT INTO web_sessions (token_hash, user_id, created_at, last_used) SELECT 'h' || i, " + u0 + " + i, 0, i FROM n",
                 rows (5000) + "INSERT INTO handouts (network, slot, creation_id, handed_at) SELECT '10.1.' || (i / 8), i % 8, " + c0 + " + i, i FROM n",
                 // Most reports reviewed, as an operator keeps them.
                 rows (5000) + "INSERT INTO reports (target_kind, target_id, reporter, reason, at, reviewed_at) SELECT 'creation', " + c0
                               + " + i, 'r' || i, 'spam', i, CASE WHEN i % 10 = 0 THEN 0 ELSE i END FROM n",
                 rows (20000) + "INSERT INTO counters (key, window_start, count) SELECT 'k' || i, i, 1 FROM n" })
            server.execute (sql);
    }

    /** Where a plan reads a growing table whole: "table: the plan's line". */
    using Scans = std::vector<std::string>;

    // Explains one statement on SQLite and returns the plan lines that walk a growing table. The
    // plan speaks of aliases, subqueries and indexes, so these are first traced back to table
    // names.
    Scans sqliteScans (sqlite3* db, const Statement& s)
    {
        sqlite3_stmt* raw = nullptr;
        // A statement that can't be explained is returned as if it were a scan, so the test fails
        // instead of passing over it.
        if (sqlite3_prepare_v2 (db, ("EXPLAIN QUERY PLAN " + s.sql).c_str(), -1, &raw, nullptr) != SQLITE_OK)
            return { std::string ("cannot explain: ") + sqlite3_errmsg (db) };
        const std::unique_ptr<sqlite3_stmt, int (*) (sqlite3_stmt*)> stmt (raw, &sqlite3_finalize);
        // SQLite counts parameters from 1, so params[0] is bound at 1. The log keeps values as
        // text; textParams says which of them were text and which go back to being integers.
        for (size_t i = 0; i < s.params.size(); ++i)
            if (! s.params[i])
                sqlite3_bind_null (raw, (int) i + 1);
            else if (s.textParams[i])
                sqlite3_bind_text (raw, (int) i + 1, s.params[i]->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64 (raw, (int) i + 1, std::stoll (*s.params[i]));
        // Column 3 holds the readable step, such as "SEARCH c USING INDEX ...". The lines are
        // gathered first because they are gone through twice: for the names of subqueries, then
        // for scans.
        std::vector<std::string> lines;
        while (sqlite3_step (raw) == SQLITE_ROW)
            lines.emplace_back (reinterpret_cast<const char*> (sqlite3_column_text (raw, 3)));

        // A subquery's own rows ("SCAN w" after "CO-ROUTINE w") are no table; an alias is its table's.
        std::set<std::string> subqueries;
        static const std::regex made ("^(CO-ROUTINE|MATERIALIZE) (\\S+)");
        for (const auto& l : lines)
            if (std::smatch m; std::regex_search (l, m, made))
                subqueries.insert (m[2]);
        std::map<std::string, std::string> tables;
        // Maps aliases to tables: "FROM creations c JOIN subjects s" gives c = creations and s =
        // subjects, and both full names map to themselves. The pattern takes lower case alone, so
        // in "FROM users WHERE" the keyword isn't mistaken for an alias; statements must keep
        // their keywords in capitals.
        static const std::regex named ("\\b(?:FROM|JOIN)\\s+([a-z_]+)(?:\\s+(?:AS\\s+)?([a-z_]+))?");
        for (auto i = std::sregex_iterator (s.sql.begin(), s.sql.end(), named); i != std::sregex_iterator(); ++i)
        {
            tables[(*i)[1]] = (*i)[1];
            if ((*i)[2].matched)
                tables[(*i)[2]] = (*i)[1];
        }
        Scans found;
        // SCAN walks all rows of a table or an index, while SEARCH goes to a key and is not
        // matched. "SCAN c USING COVERING INDEX x" gives c and x; a plain "SCAN c" leaves the
        // second group unmatched.
        static const std::regex scan ("^SCAN (\\S+)(?: USING (?:COVERING )?INDEX (\\S+))?");
        for (const auto& l : lines)
        {
            std::smatch m;
            // "SCAN CONSTANT ROW" is SQLite's step for a SELECT without a table.
            if (! std::regex_search (l, m, scan) || subqueries.count (m[1]) > 0 || m[1] == "CONSTANT")
                continue;
            std::string table = tables.count (m[1]) > 0 ? tables[m[1]] : std::string (m[1]);
            if (m[2].matched)
            {
                const auto index = m[2].str();
                // The index's row in sqlite_master names its table, whatever alias the plan used,
                // and its SQL shows whether it is partial, that is, has a WHERE. An index SQLite
                // made for a constraint has no SQL; the NULL then reads as 0, not partial.
                const std::string find = "SELECT tbl_name, sql LIKE '% WHERE %' FROM sqlite_master WHERE name = '" + index + "'";
                sqlite3_stmt* q = nullptr;
                sqlite3_prepare_v2 (db, find.c_str(), -1, &q, nullptr);
                bool partial = false;
                if (sqlite3_step (q) == SQLITE_ROW)
                {
                    table = reinterpret_cast<const char*> (sqlite3_column_text (q, 0));
                    partial = sqlite3_column_int (q, 1) != 0;
                }
                sqlite3_finalize (q);
                // Walking an index that holds only the rows a statement wants, in its order, ends at the LIMIT.
                if (partial && s.sql.find (" LIMIT ") != std::string::npos)
                    continue;
            }
            // Tables outside the list, such as subjects, may be read whole.
            if (growing.count (table) > 0)
                found.push_back (table + ": " + l);
        }
        return found;
    }

    // The same for PostgreSQL: prepares the statement under a fixed name, explains its execution
    // with the recorded values and looks for sequential scans.
    Scans postgresScans (PGconn* db, const Statement& s)
    {
        const auto result = [db] (const std::string& sql) {
            return std::unique_ptr<PGresult, void (*) (PGresult*)> (PQexec (db, sql.c_str()), &PQclear);
        };
        // No parameter types are passed, so PostgreSQL infers them from where the placeholders
        // stand, and the literals below have to fit.
        const std::unique_ptr<PGresult, void (*) (PGresult*)> prepared (
            PQprepare (db, "planned", PostgresConnection::numberPlaceholders (s.sql.c_str()).c_str(), 0, nullptr), &PQclear);
        if (PQresultStatus (prepared.get()) != PGRES_COMMAND_OK)
            return { std::string ("cannot prepare: ") + PQerrorMessage (db) };
        // EXECUTE takes its values as SQL text. The parameters 7, the text bob and a null become
        // "EXPLAIN EXECUTE planned(7, 'bob', NULL)"; a statement without parameters gets no
        // parentheses.
        std::string execute = "EXPLAIN EXECUTE planned";
        for (size_t i = 0; i < s.params.size(); ++i)
        {
            std::string value = "NULL";
            if (s.params[i] && s.textParams[i])
            {
                // The result already carries its quotes and belongs to libpq, hence PQfreemem once
                // it is copied.
                char* quoted = PQescapeLiteral (db, s.params[i]->c_str(), s.params[i]->size());
                value = quoted;
                PQfreemem (quoted);
            }
            else if (s.params[i])
                value = *s.params[i];
            execute += (i == 0 ? "(" : ", ") + value;
        }
        execute += s.params.empty() ? "" : ")";
        const auto plan = result (execute);
        Scans found;
        // A failed result has no rows, so the loop below does nothing and control still reaches
        // the DEALLOCATE.
        if (PQresultStatus (plan.get()) != PGRES_TUPLES_OK)
            found.push_back (std::string ("cannot explain: ") + PQerrorMessage (db));
        // PostgreSQL prints the table's real name before its alias, as in "Seq Scan on creations
        // c", so no alias map is needed. The search isn't anchored: indented lines and "Parallel
        // Seq Scan" match too.
        static const std::regex seq ("Seq Scan on ([a-z_]+)");
        for (int row = 0; row < PQntuples (plan.get()); ++row)
        {
            const std::string l = PQgetvalue (plan.get(), row, 0);
            if (std::smatch m; std::regex_search (l, m, seq) && growing.count (m[1]) > 0)
                found.push_back (m[1].str() + ": " + l);
        }
        // Frees the name for the next statement, whose prepare would otherwise fail because
        // "planned" exists.
        result ("DEALLOCATE planned");
        return found;
    }

    /** What the plans of `statements` read whole: "statement\n  scan" for each. */
    std::vector<std::string> explainAll (const TestServer& server, const std::vector<Statement>& statements)
    {
        std::vector<std::string> problems;
        const auto check = [&] (const Statement& s, const Scans& scans) {
            for (const auto& scan : scans)
                problems.push_back (s.sql + "\n  " + scan);
        };
        if (server.database.kind() == TestDatabase::Kind::sqlite)
        {
            sqlite3* db = nullptr;
            // Drops the seven characters of "sqlite:" to get the file's path. Read-only is enough
            // even for the inserts, since explaining a statement doesn't run it.
            EXPECT_EQ (sqlite3_open_v2 (server.database.url().substr (7).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            for (const auto& s : statements)
                check (s, sqliteScans (db, s));
            sqlite3_close (db);
            return problems;
        }
        PGconn* db = PQconnectdb (server.database.url().c_str());
        EXPECT_EQ (PQstatus (db), CONNECTION_OK) << PQerrorMessage (db);
        // The generic plan, the one a prepared statement may settle on after its first runs.
        PQclear (PQexec (db, "SET plan_cache_mode = force_generic_plan"));
        for (const auto& s : statements)
        {
            // The pick function (made in each server connection) runs the steps of the single statement one by one.
            auto planned = s;
            // EXPLAIN shows a call to such a function as one step and not the plans inside it, and
            // a pg_temp function doesn't exist on this connection. The single statement is planned
            // with the call's own parameters, so both must take the same ones in the same order.
            if (s.sql.find ("pg_temp.kalmora_pick") != std::string::npos)
                planned.sql = PICK_SQL;
            check (s, postgresScans (db, planned));
        }
        PQfinish (db);
        return problems;
    }
}

//==============================================================================
TEST (QueryPlans, NoStatementARequestRunsReadsATableThatGrowsWhole)
{
    // Made before the server, so it outlives the server's threads; it leaves out what runs on this thread.
    StatementLog log;
    auto settings = TestServer::defaults();
    settings.maxAccountsPerAddressPerHour = 0;
    settings.metricsHost = "127.0.0.1";
    // Port 0 lets the system choose a free port.
    settings.metricsPort = 0;
    TestServer server (settings);
    playEverything (server);
    // Stopped before the bulk rows and the explaining, so the list holds what the played requests
    // caused.
    log.stop();

    std::vector<Statement> planned;
    for (const auto& s : log.distinct())
        if (! plansNothing (s.sql))
            planned.push_back (s);
    // Every store was reached: the game, its quotas, the pages, the web log-ins, reports.
    for (const char* table : { "creations", "guesses", "solves", "sessions", "web_sessions", "handouts", "reports", "counters" })
        EXPECT_TRUE (std::any_of (planned.begin(), planned.end(), [&] (const Statement& s) { return s.sql.find (table) != std::string::npos; }))
            << table;

    // With the few rows the game made, reading a table whole can be the cheapest plan, so the
    // tables are filled before the explaining.
    fill (server);
    // SQLite plans without statistics (a database the server made) and with them (one kalmora-admin imported);
    // PostgreSQL with them, as its autovacuum keeps them.
    const bool sqlite = server.database.kind() == TestDatabase::Kind::sqlite;
    // The stage without statistics has to come first, because ANALYZE stores them in the database
    // for all later plans. PostgreSQL skips that stage.
    for (const char* stage : { "without statistics", "with statistics" })
    {
        if (std::string (stage) == "with statistics")
            server.execute ("ANALYZE");
        else if (! sqlite)
            continue;
        // ADD_FAILURE lets the loop go on, so one run lists all the problems.
        for (const auto& problem : explainAll (server, planned))
            ADD_FAILURE() << stage << ": " << problem;
    }
}

} // namespace kalmora::server

namespace kalmora::server
{

// Sends each request twice, first to warm up and then to be measured, and compares the trips
// recorded in between with a fixed number. The comparison is exact: a change that saves a trip
// fails here too, until its number is lowered.
TEST (RoundTrips, EachRequestOfTheGameIsOneRoundTripOnPostgres)
{
    StatementLog log;
    auto settings = TestServer::defaults();
    settings.maxAccountsPerAddressPerHour = 0;
    TestServer server (settings);
    if (server.database.kind() != TestDatabase::Kind::postgres)
        GTEST_SKIP() << "round trips are PostgreSQL's; SQLite's statements are function calls";
    const auto game = server.client();
    createAccount (game, "ada");
    createAccount (game, "bob");
    // The second line of the upload's reply is the new creation's number. It is bob's, so ada and
    // webby guess at someone else's Tri.
    const auto tri = line (upload (game, "bob").body, 1);
    WebBrowser visitor (server, "127.0.0.6");
    WebBrowser player (server, "127.0.0.7");
    player.get ("/signup");
    ASSERT_EQ (player.post ("/signup", { { "username", "webby" }, { "password", "secret" } }).status, 303);
    ASSERT_EQ (player.get ("/guess/" + tri).status, 200);
    // One measured request: its name for the failure message, how to send it, and the round trips
    // it must take.
    struct Request
    {
        const char* what;
        std::function<void()> send;
        size_t trips;
    };
    // The lambdas hold the clients and the creation's number by reference, so these have to
    // outlive the list. The requests are sent in this order in both passes.
    const std::vector<Request> requests {
        { "GetSubject.php", [&] { game.post ("GetSubject.php"); }, 0 },
        { "UploadTri.php", [&] { upload (game, "ada"); }, 1 },
        { "GetSomethingToGuess.php", [&] { game.post ("GetSomethingToGuess.php"); }, 1 },
        { "TakeAGuess.php, wrong", [&] { guess (game, "ada", tri, "owl"); }, 1 },
        { "TakeAGuess.php, right", [&] { guess (game, "ada", tri, "apple"); }, 1 },
        { "GetGuessStats.php", [&] { game.post ("GetGuessStats.php", { { "username", "ada" } }); }, 1 },
        { "VersionCheck.php", [&] { game.post ("VersionCheck.php"); }, 0 },
        { "/players", [&] { EXPECT_EQ (visitor.get ("/players").status, 200); }, 1 },
        { "/player/bob", [&] { EXPECT_EQ (visitor.get ("/player/bob").status, 200); }, 1 },
        // The browser's log-in, the creation, the guess; the page again needs nothing more.
        { "/guess/N, wrong", [&] { EXPECT_EQ (player.post ("/guess/" + tri, { { "answer", "owl" }, { "action", "guess" } }).status, 200); }, 3 },
        // Rare and timed by its password hash: its quotas (begun and counted, then committed), the name's failures
        // so far, the account, and after the hash what it gives back and the log-in.
        { "LogIn.php", [&] { EXPECT_EQ (logIn (game, "ada", "secret").body, "succes"); }, 6 },
    };
    // Once each first: what a process looks up once (the guest's number) and a look-up quota's first share.
    for (const auto& r : requests)
        r.send();
    for (const auto& r : requests)
    {
        // Marks where this request's entries begin: those from this position on in the later log
        // were added meanwhile.
        const auto before = log.runs().size();
        r.send();
        const auto after = log.runs();
        // The server's own thread may write the picks' hand-outs meanwhile: its statements are not the request's.
        std::set<std::thread::id> writers;
        // Needs a pass of its own: a transaction's BEGIN comes before the INSERT that gives its
        // thread away. All that thread's statements in this stretch are then left out.
        for (auto i = before; i < after.size(); ++i)
            if (after[i].sql.rfind ("INSERT INTO handouts", 0) == 0)
                writers.insert (after[i].thread);
        size_t trips = 0;
        std::string ran;
        for (auto i = before; i < after.size(); ++i)
            if (writers.count (after[i].thread) == 0)
            {
                // A statement marked sameTrip travelled with the one before it and costs nothing
                // more. BEGIN, INSERT and COMMIT sent together, with the mark on the last two,
                // count as 1; sent one by one they count as 3. The message shows the joined ones
                // with a "+".
                trips += after[i].sameTrip ? 0 : 1;
                ran += (after[i].sameTrip ? "\n  + " : "\n  ") + after[i].sql.substr (0, 100);
            }
        EXPECT_EQ (trips, r.trips) << r.what << ran;
    }
}

} // namespace kalmora::server

