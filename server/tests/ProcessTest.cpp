/*
 * Runs the server as a process of its own and checks what it leaves behind: exit status, database,
 * access log. A test makes a temporary folder, usually writes a config into it, starts a
 * ServerProcess on port 0 and asserts the port it got before sending requests. The SQLite file is
 * then read directly, past the server, mostly after terminate(), when the counts show what was
 * really committed.
 */
#include "ServerProcess.h"
#include "TestServer.h"
#include "server/game/StarterPack.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    std::string tempFolder()
    {
        // mkdtemp writes the unique suffix over the six X's in place, so the pattern must be a
        // writable string and ends up as the folder's real name. The caller removes the folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "kalmora-process-test-XXXXXX").string();
        ::mkdtemp (pattern.data());
        return pattern;
    }

    // Settings for tests that don't want the starter pack: a small Argon2 cost so that log-ins
    // hash quickly, and a log file the test can read. The stream closes on return, so the file is
    // complete before the server opens it.
    std::string cheapConfig (const std::string& folder)
    {
        const auto path = folder + "/server.conf";
        std::ofstream out (path);
        out << "argon2MemoryKiB = 64\nargon2Passes = 1\naccessLog = " << folder << "/access.log\nstarterPack =\n";
        return path;
    }

    /** The first column of the first row, as text. */
    std::string ask (const std::string& path, const std::string& sql)
    {
        sqlite3* db = nullptr;
        // Read-only, so a wrong path fails instead of creating an empty database. A failed open or
        // prepare, no row and a NULL column all come back as the empty string.
        sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        std::string answer;
        if (sqlite3_prepare_v2 (db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW
            && sqlite3_column_text (stmt, 0) != nullptr)
            answer = reinterpret_cast<const char*> (sqlite3_column_text (stmt, 0));
        sqlite3_finalize (stmt);
        sqlite3_close (db);
        return answer;
    }

    std::int64_t countRows (const std::string& path, const char* table)
    {
        const auto n = ask (path, std::string ("SELECT count(*) FROM ") + table);
        // count(*) yields a row even for an empty table, so an empty answer means that the query
        // failed: -1 then, where an empty table gives 0.
        return n.empty() ? -1 : std::stoll (n);
    }
}

//==============================================================================
TEST (Process, SigtermStopsCleanlyAndKeepsCommittedWrites)
{
    const auto folder = tempFolder();
    const auto db = folder + "/game.db";
    ServerProcess server ({ "--listen", "127.0.0.1:0", "--database", "sqlite:" + db, "--config", cheapConfig (folder) }, {});
    ASSERT_GT (server.port, 0) << server.output();

    const auto c = server.client();
    createAccount (c, "zoe", "zoe's password");
    // The reply goes on after its first word, so just the six letters of "succes" are compared.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (c.post ("UploadTri.php", { { "username", "zoe" }, { "answer", "1" }, { "data", sampleTri() } }).body.substr (0, 6),
                   "succes");

    EXPECT_EQ (server.terminate(), 0) << server.output();
    EXPECT_EQ (countRows (db, "creations"), 3);
    // Zoe and the one user a new database already holds, which the next test counts alone.
    EXPECT_EQ (countRows (db, "users"), 2);
    // SQLite folds the write-ahead log into the database when its last connection closes properly.
    // A log that still holds bytes would mean the server ended without closing.
    EXPECT_FALSE (std::filesystem::exists (db + "-wal") && std::filesystem::file_size (db + "-wal") > 0);

    // The access log names each request and never the password or the Tri data.
    std::ifstream in (folder + "/access.log");
    const std::string log ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    EXPECT_NE (log.find ("\"POST /Kalmora/CreateUser.php\" 200"), std::string::npos) << log;
    EXPECT_NE (log.find ("\"POST /Kalmora/UploadTri.php\" 200"), std::string::npos);
    EXPECT_EQ (log.find ("zoe's password"), std::string::npos);
    EXPECT_EQ (log.find ("0.0125"), std::string::npos);
    std::filesystem::remove_all (folder);
}

TEST (Process, WithoutADatabaseItCreatesItsDataFolder)
{
    const auto folder = tempFolder();
    // With no --database argument the path comes from XDG_DATA_HOME, set here so that the server
    // writes below the temporary folder and not in the home of whoever runs the tests.
    ServerProcess server ({ "--listen", "127.0.0.1:0", "--config", cheapConfig (folder) },
                         { "XDG_DATA_HOME=" + folder + "/xdg" });
    ASSERT_GT (server.port, 0) << server.output();
    EXPECT_EQ (server.client().post ("GetSubject.php").body.rfind ("succes,", 0), 0u);
    EXPECT_EQ (server.terminate(), 0) << server.output();
    EXPECT_EQ (countRows (folder + "/xdg/kalmora-server/kalmora.db", "users"), 1);
    std::filesystem::remove_all (folder);
}

TEST (Process, ANewGameStartsWithTheInstalledStarterPackOnce)
{
    // The pack as the build installs it beside the subject list, known here by each Tri's data.
    std::map<std::string, std::string> wordOf;
    for (const auto& entry : StarterPack::readManifest (KALMORA_STARTER_PACK))
    {
        std::ifstream in (std::string (KALMORA_STARTER_PACK) + "/" + entry.file);
        // Keyed by the file's whole text, so the row count at the end relies on no two files of
        // the pack being equal.
        wordOf[std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>())] = entry.word;
    }
    ASSERT_GE (wordOf.size(), 40u);

    const auto folder = tempFolder();
    const auto db = folder + "/xdg/kalmora-server/kalmora.db";
    const auto config = folder + "/server.conf";
    // No starterPack line, unlike cheapConfig(), so the installed pack is used. The unnamed stream
    // closes at the end of this statement, before the server starts.
    std::ofstream (config) << "argon2MemoryKiB = 64\nargon2Passes = 1\naccessLog = off\n";
    const std::vector<std::string> environment { "XDG_DATA_HOME=" + folder + "/xdg" };
    ServerProcess server ({ "--listen", "127.0.0.1:0", "--config", config }, environment);
    ASSERT_GT (server.port, 0) << server.output();

    const auto c = server.client();
    std::map<std::string, std::string> served;   // number: word
    for (int i = 0; i < 400; ++i)
    {
        const auto answer = c.post ("GetSomethingToGuess.php").body;
        ASSERT_EQ (line (answer, 0), "succes") << answer;
        EXPECT_EQ (line (answer, 2), "Kalmora");
        // The three nested searches step over three line ends: status, number and maker. What
        // remains, from the fourth line on, is the Tri's data and must equal a pack file byte for
        // byte.
        const auto data = answer.substr (answer.find ('\n', answer.find ('\n', answer.find ('\n') + 1) + 1) + 1);
        ASSERT_EQ (wordOf.count (data), 1u) << "not a starter Tri: " << answer.substr (0, 100);
        served[line (answer, 1)] = wordOf[data];
    }
    EXPECT_GE (served.size(), 40u);

    // Judged as any creation: the word or its plural right, another word wrong.
    createAccount (c, "newcomer");
    const auto& [number, word] = *served.begin();
    // The wrong answer is swapped when the word is itself "banana", so it can't be right by
    // chance.
    EXPECT_EQ (guess (c, "newcomer", number, word == "banana" ? "apple" : "banana").body, "succes\n0");
    EXPECT_EQ (guess (c, "newcomer", number, word).body, "succes\n1") << word;
    const auto cherry = ask (db, "SELECT c.id FROM creations c JOIN subjects s ON s.id = c.subject_id WHERE s.word = 'cherry'");
    ASSERT_FALSE (cherry.empty());
    EXPECT_EQ (guess (c, "newcomer", cherry, "Cherries").body, "succes\n1");
    EXPECT_EQ (server.terminate(), 0) << server.output();

    // A second process on the same data folder: the counts below would double if the pack were
    // loaded at each start.
    ServerProcess again ({ "--listen", "127.0.0.1:0", "--config", config }, environment);
    ASSERT_GT (again.port, 0) << again.output();
    EXPECT_EQ (line (again.client().post ("GetSomethingToGuess.php").body, 2), "Kalmora");
    EXPECT_EQ (again.terminate(), 0) << again.output();
    EXPECT_EQ (countRows (db, "creations"), (std::int64_t) wordOf.size());
    EXPECT_EQ (ask (db, "SELECT count(*) FROM users WHERE name = 'Kalmora'"), "1");
    std::filesystem::remove_all (folder);
}

TEST (Process, BadArgumentsExitWithAMessage)
{
    ServerProcess server ({ "--listen", "nowhere" }, {});
    EXPECT_EQ (server.port, 0);
    EXPECT_NE (server.output().find ("listen needs HOST:PORT"), std::string::npos) << server.output();
    // The process has already ended by itself; terminate() still reports its exit status, 2.
    EXPECT_EQ (server.terminate(), 2);
}

} // namespace kalmora::server
