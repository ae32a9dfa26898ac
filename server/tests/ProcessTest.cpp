#include "ServerProcess.h"
#include "TestServer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    std::string tempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalmora-process-test-XXXXXX").string();
        ::mkdtemp (pattern.data());
        return pattern;
    }

    std::string cheapConfig (const std::string& folder)
    {
        const auto path = folder + "/server.conf";
        std::ofstream out (path);
        out << "argon2MemoryKiB = 64\nargon2Passes = 1\naccessLog = " << folder << "/access.log\nstarterPack =\n";
        return path;
    }

    std::int64_t countRows (const std::string& path, const char* table)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        std::int64_t n = -1;
        if (sqlite3_prepare_v2 (db, (std::string ("SELECT count(*) FROM ") + table).c_str(), -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step (stmt) == SQLITE_ROW)
            n = sqlite3_column_int64 (stmt, 0);
        sqlite3_finalize (stmt);
        sqlite3_close (db);
        return n;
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
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (c.post ("UploadTri.php", { { "username", "zoe" }, { "answer", "1" }, { "data", sampleTri() } }).body.substr (0, 6),
                   "succes");

    EXPECT_EQ (server.terminate(), 0) << server.output();
    EXPECT_EQ (countRows (db, "creations"), 3);
    EXPECT_EQ (countRows (db, "users"), 2);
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
    ServerProcess server ({ "--listen", "127.0.0.1:0", "--config", cheapConfig (folder) },
                         { "XDG_DATA_HOME=" + folder + "/xdg" });
    ASSERT_GT (server.port, 0) << server.output();
    EXPECT_EQ (server.client().post ("GetSubject.php").body.rfind ("succes,", 0), 0u);
    EXPECT_EQ (server.terminate(), 0) << server.output();
    EXPECT_EQ (countRows (folder + "/xdg/kalmora-server/kalmora.db", "users"), 1);
    std::filesystem::remove_all (folder);
}

TEST (Process, BadArgumentsExitWithAMessage)
{
    ServerProcess server ({ "--listen", "nowhere" }, {});
    EXPECT_EQ (server.port, 0);
    EXPECT_NE (server.output().find ("listen needs HOST:PORT"), std::string::npos) << server.output();
    EXPECT_EQ (server.terminate(), 2);
}

} // namespace kalmora::server
