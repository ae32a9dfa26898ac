#include "ScriptedGame.h"
#include "ServerProcess.h"
#include "TestServer.h"
#include "server/storage/Schema.h"
#include "server/admin/DataCommands.h"
#include "server/admin/DataExport.h"
#include "server/admin/DataImport.h"
#include "server/storage/DataTables.h"
#include "server/storage/SqlDatabase.h"

#include <gtest/gtest.h>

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
    std::vector<DataSummary::Table> importFrom (const std::string& file, const std::string& url)
    {
        DataImport::checkFile (file);
        SqlDatabase database (url, SqlDatabase::Use::fill, timeout);
        return DataImport::fromFile (database.connection(), file);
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
    const std::map<std::string, std::int64_t> expectedRows { { "users", 5 }, { "subjects", source.count ("subjects") }, { "creations", 5 },
                                                             { "guesses", 8 }, { "solves", 6 }, { "moderation_log", 3 },
                                                             { "reports", 4 } };
    for (const auto& t : exported.tables)
        EXPECT_EQ (t.rows, expectedRows.at (t.name)) << t.name;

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
    for (const auto& [name, password] : game.players)
        EXPECT_EQ (c.post ("LogIn.php", { { "username", name }, { "password", password }, { "deviceid", "d" } }).body,
                   name == game.suspendedPlayer ? "This account is suspended" : "succes")
            << name;
    const auto up = c.post ("UploadTri.php", { { "username", "ada" }, { "answer", "3" }, { "data", sampleTri() } });
    EXPECT_EQ (up.body, "succes\n" + std::to_string (std::stoll (game.creations.back()) + 1));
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
