#include "ScriptedGame.h"
#include "ServerProcess.h"
#include "TestServer.h"
#include "server/storage/Schema.h"
#include "server/admin/DataCommands.h"
#include "server/admin/DataExport.h"
#include "server/admin/DataFormat.h"
#include "server/admin/DataImport.h"
#include "server/game/PasswordHasher.h"
#include "server/game/PlayerName.h"
#include "server/http/RouteTable.h"
#include "server/storage/DataTables.h"
#include "server/storage/SqlDatabase.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace kalmora::server
{

namespace
{
    constexpr std::chrono::seconds timeout { 20 };

    /** The checks of a server with the default limits. */
    const ImportChecks checks (Settings().maxTriBytes, Settings().maxTriangles);

    std::vector<DataSummary::Table> summaryOf (const std::string& url)
    {
        SqlDatabase database (url, SqlDatabase::Use::read, timeout);
        return DataExport::summarise (database.connection());
    }

    DataExport::Result exportTo (const std::string& url, const std::string& file)
    {
        SqlDatabase database (url, SqlDatabase::Use::read, timeout);
        return DataExport::toFile (database.connection(), file);
    }

    /** As kalmora-admin imports: the header first, then the database. */
    std::vector<DataSummary::Table> importFrom (const std::string& file, const std::string& url, const ImportChecks& with = checks)
    {
        DataImport::checkFile (file, with);
        SqlDatabase database (url, SqlDatabase::Use::fill, timeout);
        return DataImport::fromFile (database.connection(), file, with);
    }

    /** What importing the file into a fresh database said; empty if it went in. The database must stay as it was. */
    std::string refusalOf (const std::string& file, const ImportChecks& with = checks)
    {
        TestDatabase target;
        SqlDatabase (target.url(), SqlDatabase::Use::fill, timeout);
        const auto before = summaryOf (target.url());
        std::string said;
        try
        {
            importFrom (file, target.url(), with);
        }
        catch (const std::exception& e)
        {
            said = e.what();
        }
        if (! said.empty())
        {
            EXPECT_EQ (summaryOf (target.url()), before) << "a refused import changed the database: " << said;
        }
        return said;
    }

    std::vector<std::string> readLines (const std::string& path)
    {
        std::ifstream in (path);
        std::vector<std::string> lines;
        for (std::string l; std::getline (in, l);)
            lines.push_back (l);
        return lines;
    }

    void writeLines (const std::string& path, const std::vector<std::string>& lines)
    {
        std::ofstream out (path, std::ios::trunc);
        for (const auto& l : lines)
            out << l << "\n";
    }

    /** An export's lines, edited as a crafted file would be: its last line made to match whatever the rows became. */
    struct Dump
    {
        std::vector<std::string> lines;

        /** The line (from 0) of the first row of the table. */
        size_t firstRow (const std::string& table) const
        {
            const auto at = std::find_if (lines.begin(), lines.end(),
                                          [&] (const std::string& l) { return l.find ("{\"table\":\"" + table + "\"") == 0; });
            EXPECT_NE (at, lines.end()) << table;
            return (size_t) (at - lines.begin()) + 1;
        }

        /** Sets a column of the table's first row (`row` rows further on); the line (from 0) it changed. */
        size_t set (const std::string& table, const std::string& column, const nlohmann::json& value, size_t row = 0)
        {
            const auto at = firstRow (table) + row;
            const auto columns = nlohmann::json::parse (lines[at - 1 - row])["columns"];
            auto values = nlohmann::json::parse (lines[at]);
            values[(size_t) (std::find (columns.begin(), columns.end(), column) - columns.begin())] = value;
            lines[at] = values.dump();
            return at;
        }

        /** Takes the table out, as a file of an older version lacks it. */
        void drop (const std::string& table)
        {
            auto at = lines.begin() + (long) firstRow (table) - 1;
            lines.erase (at, std::find_if (at + 1, lines.end(), [] (const std::string& l) { return l[0] != '['; }));
        }

        /** Writes the file with a last line that counts its rows as they are now. */
        std::string write (const std::string& path) const
        {
            DataSummary summary;
            for (size_t i = 1; i + 1 < lines.size(); ++i)
                if (lines[i][0] == '[')
                    summary.add (lines[i]);
                else
                    summary.begin (nlohmann::json::parse (lines[i])["table"]);
            auto counted = lines;
            counted.back() = DataFormat::trailer (summary.tables());
            writeLines (path, counted);
            return path;
        }
    };

    Settings revealingAtOneSolve()
    {
        auto settings = TestServer::defaults();
        settings.gallerySolvesToReveal = 1;
        return settings;
    }
}

//==============================================================================
TEST (Data, EveryTableIsKeptOrLeftBehindOnPurpose)
{
    TestDatabase database;
    SqlDatabase opened (database.url(), SqlDatabase::Use::fill, timeout);
    std::vector<std::string> listed = DataTables::notData();
    for (const auto& table : DataTables::all())
        listed.push_back (table.name);
    std::sort (listed.begin(), listed.end());
    // A new table goes into DataTables::all() (exported, imported, compared) or DataTables::notData().
    EXPECT_EQ (DataTables::present (opened.connection()), listed);
}

TEST (Data, ACopyCarriesEveryRowNumberAndPassword)
{
    TestServer source (revealingAtOneSolve());
    const ScriptedGame game (source.client(), source.database.url(), source.database.folder());
    const auto before = game.answers (source.client(), source.rootClient());

    // Exported while the server is running.
    const auto file = source.database.folder() + "/export.jsonl";
    const auto exported = exportTo (source.database.url(), file);
    struct stat st {};
    ASSERT_EQ (::stat (file.c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u) << "the file holds password hashes";
    EXPECT_EQ (exported.repairedTexts, 0);
    // The players' desktop log-ins, the suspended one's ended.
    EXPECT_EQ (source.count ("sessions"), 3);
    const std::map<std::string, std::int64_t> expectedRows { { "users", 5 }, { "subjects", source.count ("subjects") }, { "creations", 5 },
                                                             { "guesses", 8 }, { "solves", 6 }, { "moderation_log", 3 },
                                                             { "reports", 4 }, { "sessions", 3 } };
    for (const auto& t : exported.tables)
        EXPECT_EQ (t.rows, expectedRows.at (t.name)) << t.name;
    EXPECT_EQ (exported.tables.size(), expectedRows.size());

    TestDatabase copy;
    EXPECT_EQ (importFrom (file, copy.url()), exported.tables);
    EXPECT_EQ (summaryOf (copy.url()), exported.tables);
    EXPECT_EQ (copy.query ("SELECT data FROM creations WHERE id = " + game.creations[2]), sampleTri());
    EXPECT_EQ (copy.query ("SELECT answer FROM guesses WHERE verdict = 0 AND user_id = (SELECT id FROM users WHERE name = 'ada')"),
               "quote \" backslash \\ tab \t new\nline é");

    // A server on the copy answers every player and visitor as before; passwords, numbers and moderation hold.
    auto settings = revealingAtOneSolve();
    settings.database = copy.url();
    TestServer restored (settings);
    EXPECT_EQ (game.answers (restored.client(), restored.rootClient()), before);
    const auto c = restored.client();
    // Players logged in before the move play on without logging in again.
    const auto up = c.post ("UploadTri.php", { { "username", "ada" }, { "answer", "3" }, { "data", sampleTri() } });
    EXPECT_EQ (up.body, "succes\n" + std::to_string (std::stoll (game.creations.back()) + 1));
    EXPECT_EQ (guess (c, "Zoë ☂", game.creations[3], "pear").body, "succes\n0");
    for (const auto& [name, password] : game.players)
        EXPECT_EQ (c.post ("LogIn.php", { { "username", name }, { "password", password }, { "deviceid", "d" } }).body,
                   name == game.suspendedPlayer ? "This account is suspended" : "succes")
            << name;
    // Look-alike keys are the game's own, made anew from the names.
    EXPECT_EQ (copy.query ("SELECT skeleton FROM users WHERE name = 'kai_2'"), PlayerName::skeleton ("kai_2"));
    EXPECT_EQ (copy.query ("SELECT max(id) FROM moderation_log"), "3");
    // The reports' queue and what they hid are as they were: a fourth reporter of the name is one too many.
    EXPECT_EQ (copy.query ("SELECT count(*) FROM reports WHERE reviewed_at = 0"), "4");
    EXPECT_EQ (copy.query ("SELECT name_under_review FROM users WHERE name = '" + game.nameUnderReview + "'"), "1");
}

TEST (Data, TextsThatAreNotUtf8AreWrittenPortably)
{
    // Only SQLite can hold such a text (a client that sent another encoding); PostgreSQL refuses it.
    TestDatabase database (TestDatabase::Kind::sqlite);
    SqlDatabase (database.url(), SqlDatabase::Use::fill, timeout);
    database.execute ("INSERT INTO users (id, name, password_hash, created_at) VALUES (1, 'a', 'h', 0);"
                      "INSERT INTO subjects (id, word) VALUES (1, 'apple');"
                      "INSERT INTO creations (id, user_id, subject_id, data, created_at) VALUES (1, 1, 1, '[]', 0);"
                      "INSERT INTO guesses (id, user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
                      "VALUES (1, 1, 1, CAST(X'61FF6200C3A9' AS TEXT), 0, 0, 0, 0, 0)");
    SqlDatabase opened (database.url(), SqlDatabase::Use::read, timeout);
    std::vector<std::string> lines;
    const auto result = DataExport::run (opened.connection(), [&] (const std::string& l) { lines.push_back (l); });
    EXPECT_EQ (result.repairedTexts, 1);
    EXPECT_NE (std::find (lines.begin(), lines.end(), "[1,1,1,\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xC3\xA9\",0,0,0,0,0]"), lines.end());
}

TEST (Data, ARefusedImportChangesNothingAndSaysWhy)
{
    TestServer source;
    createAccount (source.client(), "only one");
    source.client().post ("UploadTri.php", { { "username", "only one" }, { "answer", "1" }, { "data", sampleTri() } });
    const auto folder = source.database.folder();
    const auto whole = folder + "/whole.jsonl";
    exportTo (source.database.url(), whole);
    const auto lines = readLines (whole);
    ASSERT_GE (lines.size(), 8u);

    const auto edited = [&] (const std::function<void (std::vector<std::string>&)>& edit) {
        auto copy = lines;
        edit (copy);
        return copy;
    };
    const auto rowOf = [&] (const std::string& table) {
        const auto at = std::find_if (lines.begin(), lines.end(), [&] (const std::string& l) { return l.find ("\"table\":\"" + table + "\"") != std::string::npos; });
        return (size_t) (at - lines.begin()) + 1;
    };
    const auto newerSchema = std::to_string (Schema::currentVersion() + 1);
    struct Case
    {
        const char* name;
        std::vector<std::string> file;
        bool cutMidLine, targetHoldsData;
        const char* says;
    };
    const std::vector<Case> cases {
        { "into a database that holds data", lines, false, true, "the database is not empty (table users holds rows)" },
        { "without its last line", edited ([] (auto& f) { f.pop_back(); }), false, false, "cut off: it ends after line" },
        { "cut in the middle of a line", lines, true, false, "cut off in the middle of line" },
        { "of a newer format", edited ([] (auto& f) { f[0].replace (f[0].find ("\"formatVersion\":1"), 17, "\"formatVersion\":2"); }), false,
          false, "newer than this kalmora-admin reads (1)" },
        { "of a newer schema", edited ([&] (auto& f) { f[0].replace (f[0].find ("\"schemaVersion\":"), 17, "\"schemaVersion\":" + newerSchema); }),
          false, false, "comes from a newer server" },
        { "with a table of a newer server", edited ([] (auto& f) { f.insert (f.end() - 1, "{\"table\":\"trophies\",\"columns\":[\"id\"]}"); }),
          false, false, "a table this kalmora-admin does not know (trophies)" },
        { "with a row missing", edited ([&] (auto& f) { f.erase (f.begin() + (long) rowOf ("creations")); }), false, false,
          "table creations holds 0 rows, its last line says 1" },
        { "with a row changed", edited ([&] (auto& f) { f[rowOf ("creations")].replace (1, 1, "7"); }), false, false,
          "the rows of table creations are not those that were written" },
        { "that is no export", { "hello" }, false, false, "not a Kalmora export" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder + "/case.jsonl";
        writeLines (file, c.file);
        if (c.cutMidLine)
            ::truncate (file.c_str(), (off_t) (lines[0].size() + lines[1].size() + lines[2].size() + 5));
        TestDatabase target;
        if (c.targetHoldsData)
            importFrom (whole, target.url());
        else
            SqlDatabase (target.url(), SqlDatabase::Use::fill, timeout);
        const auto before = summaryOf (target.url());

        std::string said;
        try
        {
            importFrom (file, target.url());
        }
        catch (const std::exception& e)
        {
            said = e.what();
        }
        EXPECT_NE (said.find (c.says), std::string::npos) << said;
        EXPECT_EQ (summaryOf (target.url()), before);
    }
}

TEST (Data, ACraftedFileIsRefusedAtItsFirstBadRow)
{
    // A small game: two players, a creation, a wrong guess, the players' log-ins.
    TestServer source;
    const auto c = source.client();
    createAccount (c, "maker");
    createAccount (c, "guesser");
    const auto creation = line (upload (c, "maker").body, 1);
    ASSERT_EQ (guess (c, "guesser", creation, "pear").body, "succes\n0");
    const auto folder = source.database.folder();
    exportTo (source.database.url(), folder + "/whole.jsonl");
    const Dump whole { readLines (folder + "/whole.jsonl") };
    ASSERT_TRUE (refusalOf (whole.write (folder + "/recounted.jsonl")).empty()) << "the file as exported, recounted, must go in";

    using Json = nlohmann::json;
    // A Tri of that many bytes, padded with spaces after its version.
    const auto tri = [] (size_t bytes) { return "[1," + std::string (bytes - sampleTri().size(), ' ') + sampleTri().substr (3); };
    // A hash as the server writes it, with another memory cost.
    const auto hashCosting = [] (const std::string& memoryKiB) {
        auto hash = PasswordHasher (64, 1).hash ("secret");
        return hash.replace (hash.find ("m=64,"), 5, "m=" + memoryKiB + ",");
    };
    EXPECT_TRUE (PasswordHasher::isStorable (hashCosting (std::to_string (Settings::maxArgon2MemoryKiB)), Settings::maxArgon2MemoryKiB,
                                             Settings::maxArgon2Passes));
    struct Case
    {
        const char* name;
        /** Edits the file; the line (from 0) it made bad. */
        std::function<size_t (Dump&)> edit;
        std::string says;
    };
    const std::vector<Case> cases {
        { "markup as a Tri", [] (Dump& d) { return d.set ("creations", "data", "<svg onload=alert(1)>"); },
          "creations.data: Creation refused: not the data of a Tri" },
        { "a Tri beyond maxTriBytes", [&] (Dump& d) { return d.set ("creations", "data", tri (Settings().maxTriBytes + 1)); },
          "creations.data: Creation too large" },
        { "a Tri of 9.6 MB", [&] (Dump& d) { return d.set ("creations", "data", tri (9'600'000)); },
          "a line longer than " + std::to_string (checks.maxLineBytes()) + " bytes" },
        { "the largest signed number as a creation's", [] (Dump& d) { return d.set ("creations", "id", INT64_MAX); },
          "creations.id is 9223372036854775807, outside 1 to 9007199254740991" },
        { "a number beyond 64 signed bits", [] (Dump& d) { return d.set ("creations", "id", 18446744073709551615ULL); },
          "creations.id is 18446744073709551615, outside 1 to" },
        { "a player's number of 0", [] (Dump& d) { return d.set ("users", "id", 0); }, "users.id is 0, outside 1 to" },
        { "an invisible character in a name, without its look-alike key",
          [] (Dump& d) {
              d.set ("users", "skeleton", nullptr);
              return d.set ("users", "name", "Kalmora\u200b");
          },
          "users.name \"Kalmora\\u200b\" is no name the game accepts" },
        { "a name not in NFC", [] (Dump& d) { return d.set ("users", "name", "Zoe\u0308", 1); }, "users.name \"Zoe\\u0308\" is no name" },
        { "the name public pages show for names under review", [] (Dump& d) { return d.set ("users", "name", "(name under review)"); },
          "is no name the game accepts" },
        { "a password hash no server makes", [] (Dump& d) { return d.set ("users", "password_hash", "plain text", 1); },
          "users.password_hash of \"maker\" is no password hash" },
        { "a password hash asking 8 GiB of a log-in", [&] (Dump& d) { return d.set ("users", "password_hash", hashCosting ("8388608")); },
          "is no password hash the server makes within its settings' costs" },
        { "hidden = 7", [] (Dump& d) { return d.set ("creations", "hidden", 7); }, "creations.hidden is 7, outside 0 to 2" },
        { "a suspension of 2", [] (Dump& d) { return d.set ("users", "suspended", 2, 1); }, "users.suspended is 2, outside 0 to 1" },
        { "statistics at the largest number", [] (Dump& d) { return d.set ("users", "tri_solved", INT64_MAX); },
          "users.tri_solved is 9223372036854775807, outside 0 to 1099511627776" },
        { "a negative count", [] (Dump& d) { return d.set ("creations", "solve_count", -1); }, "creations.solve_count is -1, outside 0" },
        { "more seconds than the solves count", [] (Dump& d) { return d.set ("users", "guess_solve_seconds", 86401, 1); },
          "users.guess_solve_seconds is 86401, more than its 0 solves can count" },
        { "a guess's time beyond what TakeAGuess.php reads", [] (Dump& d) { return d.set ("guesses", "timespent", Json (2147483648LL)); },
          "guesses.timespent is 2147483648, outside -2147483648 to 2147483647" },
        { "a verdict of 2", [] (Dump& d) { return d.set ("guesses", "verdict", 2); }, "guesses.verdict is 2, outside 0 to 1" },
        { "an answer longer than a guess", [] (Dump& d) { return d.set ("guesses", "answer", std::string (1001, 'a')); },
          "guesses.answer is longer than a guess may be" },
        { "a creation in the year 10000", [] (Dump& d) { return d.set ("creations", "created_at", 253402300800LL); },
          "creations.created_at is 253402300800, outside 0 to 253402300799" },
        { "a subject with a comma", [] (Dump& d) { return d.set ("subjects", "word", "pear, ripe"); }, "subjects.word \"pear, ripe\" is no word" },
        { "a device id longer than a log-in takes", [] (Dump& d) { return d.set ("sessions", "device_id", std::string (129, 'd')); },
          "sessions.device_id is longer than a device id may be" },
        { "a number where a text belongs", [] (Dump& d) { return d.set ("sessions", "address", 127001); },
          "a value of the wrong kind in sessions.address" },
        { "a fraction where a number belongs", [] (Dump& d) { return d.set ("guesses", "hints", 0.5); },
          "a value of the wrong kind in guesses.hints" },
        // The first of two bad rows is the one named.
        { "two bad rows",
          [] (Dump& d) {
              d.set ("creations", "hidden", 9);
              return d.set ("users", "suspended", 5, 1);
          },
          "users.suspended is 5" },
    };
    for (const auto& crafted : cases)
    {
        SCOPED_TRACE (crafted.name);
        auto dump = whole;
        const auto bad = crafted.edit (dump);
        const auto said = refusalOf (dump.write (folder + "/crafted.jsonl"));
        EXPECT_NE (said.find (crafted.says), std::string::npos) << said;
        EXPECT_NE (said.find ("at line " + std::to_string (bad + 1) + ": "), std::string::npos) << said;
        EXPECT_NE (said.find ("nothing was imported"), std::string::npos) << said;
    }
    // The highest number a file may give a creation leaves the next uploads numbers that /guess/N reaches.
    EXPECT_TRUE (RouteTable::number (std::to_string (DataTables::maxId + 1'000'000'000)).has_value());
}

TEST (Data, ALineIsReadOnlyUpToTheLongestRowTheServerWrites)
{
    TestServer source;
    createAccount (source.client(), "maker");
    const auto folder = source.database.folder();
    exportTo (source.database.url(), folder + "/whole.jsonl");
    const auto lines = readLines (folder + "/whole.jsonl");

    // A server that keeps Tris of at most 1,000 bytes: a line one byte longer than its longest row is refused
    // before it is read whole, one of that length is read (and refused for what it holds).
    const ImportChecks small (1000, 200);
    const auto cap = small.maxLineBytes();
    EXPECT_EQ (cap, 2 * 1000 + 64 * 1024u);
    for (const auto length : { cap + 1, cap + 4096, cap * 64 })
    {
        auto file = lines;
        file.insert (file.begin() + 2, "[" + std::string (length - 2, ' ') + "]");
        writeLines (folder + "/long.jsonl", file);
        const auto said = refusalOf (folder + "/long.jsonl", small);
        EXPECT_NE (said.find ("damaged at line 3: a line longer than " + std::to_string (cap) + " bytes"), std::string::npos) << said;
    }
    auto file = lines;
    file.insert (file.begin() + 2, "[" + std::string (cap - 2, ' ') + "]");
    writeLines (folder + "/long.jsonl", file);
    const auto said = refusalOf (folder + "/long.jsonl", small);
    EXPECT_NE (said.find ("damaged at line 3: a row of 0 values"), std::string::npos) << said;

    // A header longer than that is no header; a move streams lines past the same limit.
    writeLines (folder + "/long.jsonl", { "{" + std::string (cap, ' ') + "}" });
    EXPECT_NE (refusalOf (folder + "/long.jsonl", small).find ("not a Kalmora export"), std::string::npos);
    TestDatabase target;
    SqlDatabase opened (target.url(), SqlDatabase::Use::fill, timeout);
    DataImport import (opened.connection(), small);
    import.line (lines[0]);
    try
    {
        import.line (std::string (cap + 1, '['));
        ADD_FAILURE() << "a line beyond the limit went in";
    }
    catch (const std::exception& e)
    {
        EXPECT_NE (std::string (e.what()).find ("damaged at line 2: a line longer than"), std::string::npos) << e.what();
    }
}

TEST (Data, LookAlikeKeysAreMadeAnewAsTheServerMakesThem)
{
    TestServer source;
    const auto c = source.client();
    createAccount (c, "ada");
    createAccount (c, "bob");
    const auto folder = source.database.folder();
    exportTo (source.database.url(), folder + "/whole.jsonl");

    // Keys the file made up or left out count for nothing; a name that looks like an earlier one (a Cyrillic "а")
    // keeps none, as the server leaves it to an account older than the rule.
    Dump dump { readLines (folder + "/whole.jsonl") };
    const std::string lookAlike = "ad\u0430";
    dump.set ("users", "skeleton", "anything");
    dump.set ("users", "skeleton", nullptr, 1);
    dump.set ("users", "name", lookAlike, 2);
    TestDatabase copy;
    importFrom (dump.write (folder + "/keys.jsonl"), copy.url());
    EXPECT_EQ (copy.query ("SELECT count(*) FROM users WHERE skeleton = 'anything'"), "0");
    for (const std::string name : { "Anonymous", "ada" })
        EXPECT_EQ (copy.query ("SELECT skeleton FROM users WHERE name = '" + name + "'"), PlayerName::skeleton (name)) << name;
    EXPECT_EQ (copy.query ("SELECT count(*) FROM users WHERE name = '" + lookAlike + "' AND skeleton IS NULL"), "1");

    // A server on the copy refuses a new name that looks like an imported one.
    auto settings = TestServer::defaults();
    settings.database = copy.url();
    TestServer restored (settings);
    EXPECT_EQ (restored.client().post ("CreateUser.php", { { "username", "\u0430da" }, { "password", "secret" } }).body,
               "Username already taken");
}

TEST (Data, AFileWithoutLogInsStillGoesIn)
{
    // As an older kalmora-admin wrote it: no sessions table. Its players log in again.
    TestServer source;
    const auto c = source.client();
    createAccount (c, "early");
    const auto folder = source.database.folder();
    exportTo (source.database.url(), folder + "/whole.jsonl");
    Dump dump { readLines (folder + "/whole.jsonl") };
    dump.drop ("sessions");
    TestDatabase copy;
    const auto tables = importFrom (dump.write (folder + "/older.jsonl"), copy.url());
    EXPECT_EQ (std::count_if (tables.begin(), tables.end(), [] (const DataSummary::Table& t) { return t.name == "sessions"; }), 0);
    EXPECT_EQ (copy.count ("users"), 2);
    EXPECT_EQ (copy.count ("sessions"), 0);

    auto settings = TestServer::defaults();
    settings.database = copy.url();
    TestServer restored (settings);
    EXPECT_EQ (upload (restored.client(), "early").body, "Please log in first");
    EXPECT_EQ (logIn (restored.client(), "early", "secret").body, "succes");
    EXPECT_EQ (line (upload (restored.client(), "early").body, 0), "succes");
}

TEST (Data, TheCommandsSayWhatTheyDid)
{
    TestServer server;
    createAccount (server.client(), "saved", "saved's own");
    Settings configured;
    configured.database = server.database.url();
    const auto folder = server.database.folder();
    std::ostringstream out, err;

    const auto backedUp = DataCommands::backup (configured, folder + "/copy.db", out, err);
    if (server.database.kind() == TestDatabase::Kind::postgres)
    {
        EXPECT_EQ (backedUp, 1);
        EXPECT_NE (err.str().find ("pg_dump --format=custom --file=" + folder + "/copy.db"), std::string::npos) << err.str();
        const auto url = server.database.url();
        EXPECT_EQ (err.str().find (url.substr (url.find (':', 13), url.find ('@') - url.find (':', 13))), std::string::npos)
            << "the password was printed";
    }
    else
    {
        EXPECT_EQ (backedUp, 0) << err.str();
        EXPECT_NE (out.str().find ("integrity_check ok"), std::string::npos) << out.str();
        // Restoring is starting the server on the copy.
        auto settings = TestServer::defaults();
        settings.database = "sqlite:" + folder + "/copy.db";
        TestServer restored (settings);
        EXPECT_EQ (restored.client().post ("LogIn.php", { { "username", "saved" }, { "password", "saved's own" }, { "deviceid", "d" } }).body,
                   "succes");
    }

    EXPECT_EQ (DataCommands::exportTo (configured, folder + "/all.jsonl", out, err), 0) << err.str();
    EXPECT_NE (out.str().find ("exported to " + folder + "/all.jsonl:\n  users "), std::string::npos) << out.str();
    EXPECT_EQ (DataCommands::exportTo (configured, folder + "/all.jsonl", out, err), 1);
    EXPECT_NE (err.str().find ("exists already"), std::string::npos) << err.str();
    EXPECT_EQ (DataCommands::importFrom (configured, folder + "/all.jsonl", out, err), 1);
    EXPECT_NE (err.str().find ("import refused: the database is not empty"), std::string::npos) << err.str();
}

TEST (Data, AddressesArePrintedWithoutTheirPassword)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "postgresql://kalmora:secret@127.0.0.1:5432/kalmora", "postgresql://kalmora@127.0.0.1:5432/kalmora" },
        { "postgresql://kalmora@db.example/kalmora?password=secret&sslmode=require", "postgresql://kalmora@db.example/kalmora" },
        { "postgresql://kalmora@/kalmora?host=/run/postgresql&port=5433", "postgresql://kalmora@/kalmora?host=/run/postgresql&port=5433" },
        { "postgresql://db.example:5432/kalmora", "postgresql://db.example:5432/kalmora" },
        { "sqlite:/var/lib/kalmora-server/kalmora.db", "sqlite:/var/lib/kalmora-server/kalmora.db" },
    };
    for (const auto& [url, printed] : cases)
    {
        EXPECT_EQ (SqlDatabase::printable (url), printed);
        EXPECT_FALSE (Settings::hasPassword (SqlDatabase::printable (url))) << url;
    }
    const auto withPassword = SqlDatabase::withPassword ("postgresql://kalmora@127.0.0.1/kalmora", "p@ss w:rd&x");
    EXPECT_EQ (withPassword, "postgresql://kalmora@127.0.0.1/kalmora?password=p%40ss%20w%3Ard%26x");
    EXPECT_TRUE (Settings::hasPassword (withPassword));
    EXPECT_EQ (SqlDatabase::printable (withPassword), "postgresql://kalmora@127.0.0.1/kalmora");
}

} // namespace kalmora::server
