#include "FaultSupport.h"
#include "../TestServer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    /** A small file system of its own (tmpfs in this process's private mount namespace), for the database. */
    class SmallDisk
    {
    public:
        explicit SmallDisk (const std::string& path) : folder (path)
        {
            std::filesystem::create_directories (folder);
            mounted = ::mount ("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m,mode=0777") == 0;
        }

        ~SmallDisk()
        {
            if (mounted)
                ::umount2 (folder.c_str(), MNT_DETACH);
        }

        /** Writes a file until the disk is full. */
        void fill()
        {
            const int fd = ::open ((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::string block (64 << 10, 'x');
            while (::write (fd, block.data(), block.size()) > 0)
            {
            }
            // The last partial block.
            while (::write (fd, block.data(), 512) > 0)
            {
            }
            ::close (fd);
        }

        void makeRoom() { std::filesystem::remove (folder + "/filler"); }

        const std::string folder;
        bool mounted = false;
    };

    class FullDisk : public testing::TestWithParam<TestDatabase::Kind>
    {
    };
}

//==============================================================================
TEST_P (FullDisk, WritesFailCleanlyReadsGoOnAndWritesComeBackWithSpace)
{
    // The script says why there is no namespace of our own here; nothing else in the suite needs one.
    if (const char* why = std::getenv ("KALMORA_NO_PRIVATE_MOUNTS"); why != nullptr)
        GTEST_SKIP() << "cannot mount a small disk: " << why;
    ASSERT_NE (std::getenv ("KALMORA_PRIVATE_MOUNTS"), nullptr)
        << "run through server/tests/faults/in-private-mounts.sh, which gives the test a mount namespace of its own";
    const bool postgres = GetParam() == TestDatabase::Kind::postgres;
    const auto place = std::filesystem::temp_directory_path() / ("kalmora-small-disk-" + std::to_string (::getpid()));
    SmallDisk disk (place.string());
    ASSERT_TRUE (disk.mounted) << "cannot mount a tmpfs: " << std::strerror (errno);

    std::string where = disk.folder;
    // Declared before the database, so the tablespace goes after the database in it.
    struct DropTablespace
    {
        ~DropTablespace()
        {
            if (! name.empty())
                postgresQuery (TestDatabase::postgresBase() + "/postgres", "DROP TABLESPACE IF EXISTS " + name);
        }
        std::string name;
    } tablespace;
    if (postgres)
    {
        // The cluster's own user must own the tablespace's folder.
        const char* owner = std::getenv ("KALMORA_TEST_POSTGRES_USER");
        ASSERT_NE (owner, nullptr) << "run through scripts/with-postgres.sh";
        const auto* user = ::getpwnam (owner);
        ASSERT_NE (user, nullptr) << owner;
        const auto tablespaceFolder = disk.folder + "/tablespace";
        std::filesystem::create_directory (tablespaceFolder);
        ASSERT_EQ (::chown (tablespaceFolder.c_str(), user->pw_uid, user->pw_gid), 0);
        where = tablespace.name = "small_" + std::to_string (::getpid());
        postgresQuery (TestDatabase::postgresBase() + "/postgres", "CREATE TABLESPACE " + where + " LOCATION '" + tablespaceFolder + "'");
    }
    TestDatabase database (GetParam(), where);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    const auto c = server->client();

    createAccount (c, "filler");
    const auto data = largeTri (30000);
    const auto first = upload (c, "filler", data);
    ASSERT_EQ (first.body.substr (0, 7), "succes\n");
    std::vector<std::string> acknowledged { first.body.substr (7) };

    disk.fill();
    int refused = 0, wrong = 0;
    for (int i = 0; i < 200 && refused == 0; ++i)
    {
        const auto answer = upload (c, "filler", data);
        if (answer.body.rfind ("succes\n", 0) == 0)
            acknowledged.push_back (answer.body.substr (7));
        else if (answer.body == somethingWentWrong && answer.status == 503)
            ++refused;
        else
            ++wrong;
    }
    EXPECT_EQ (refused, 1) << "no write failed on a full disk";
    EXPECT_EQ (wrong, 0);

    // Reading goes on while nothing can be written.
    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "filler" } }).body.substr (0, 17), "succesTri\nCreated");
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body.substr (0, 6), "succes");

    disk.makeRoom();
    ASSERT_TRUE (waitUntil ([&] {
        const auto answer = upload (c, "filler", sampleTri());
        if (answer.body.rfind ("succes\n", 0) != 0)
            return false;
        acknowledged.push_back (answer.body.substr (7));
        return true;
    }, std::chrono::seconds (10)));
    EXPECT_EQ (server->terminate(), 0) << server->output();

    // Nothing acknowledged is missing, nothing is damaged, and the counters agree with the rows.
    std::string ids;
    for (const auto& id : acknowledged)
        ids += (ids.empty() ? "" : ",") + id;
    EXPECT_EQ (database.query ("SELECT count(*) FROM creations WHERE id IN (" + ids + ")"), std::to_string (acknowledged.size()));
    EXPECT_EQ (database.query ("SELECT count(*) = (SELECT tri_created FROM users WHERE name = 'filler') FROM creations"),
               postgres ? "t" : "1");
    if (! postgres)
    {
        EXPECT_EQ (database.query ("PRAGMA integrity_check"), "ok");
    }
    std::cout << "[figures] full disk on " << (postgres ? "PostgreSQL" : "SQLite") << ": " << acknowledged.size()
              << " uploads acknowledged (all stored), the next refused with 503, reads answered meanwhile\n";
}

INSTANTIATE_TEST_SUITE_P (OnSqlite, FullDisk, testing::Values (TestDatabase::Kind::sqlite));
INSTANTIATE_TEST_SUITE_P (OnPostgres, FullDisk, testing::Values (TestDatabase::Kind::postgres));

} // namespace kalmora::server
