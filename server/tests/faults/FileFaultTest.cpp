#include "FaultSupport.h"
#include "../TestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    unsigned modeOf (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 ? (unsigned) (st.st_mode & 0777) : 0u;
    }

    std::string writeConfig (const std::string& path, const std::string& text, mode_t mode)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ (::write (fd, text.data(), text.size()), (ssize_t) text.size());
        ::close (fd);
        ::chmod (path.c_str(), mode);
        return path;
    }

    const std::string passwordUrl = "postgresql://kalmora:Secret-Marker-42@127.0.0.1:1/kalmora";
}

//==============================================================================
TEST (Files, DatabaseAndAccessLogArePrivateEvenInAnOpenFolder)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    ::chmod (database.folder().c_str(), 0755);
    const auto previous = ::umask (022);
    const auto file = database.folder() + "/open/game.db";
    const auto log = database.folder() + "/access.log";
    ServerProcess server ({ "--listen", "127.0.0.1:0", "--database", "sqlite:" + file, "--access-log", log,
                            "--subjects", KALMORA_SUBJECTS_FILE });
    ::umask (previous);
    ASSERT_GT (server.port, 0) << server.output();
    createAccount (server.client(), "private");

    for (const auto& path : { file, file + "-wal", file + "-shm", log })
        EXPECT_EQ (modeOf (path), 0600u) << path;
    EXPECT_EQ (modeOf (database.folder() + "/open"), 0700u);
    EXPECT_EQ (server.terminate(), 0) << server.output();
}

TEST (Files, APasswordOthersCouldReadIsRefusedAndNeverPrinted)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    const auto config = database.folder() + "/server.conf";

    // Readable by everyone: refused before anything starts.
    writeConfig (config, "database = " + passwordUrl + "\n", 0644);
    ServerProcess open ({ "--config", config });
    EXPECT_EQ (open.wait(), 2);
    EXPECT_NE (open.output().find ("other users may read it"), std::string::npos) << open.output();
    EXPECT_EQ (open.output().find ("Secret-Marker-42"), std::string::npos);

    // Readable by the owner and a group (as the package installs it): taken; the connection then fails.
    writeConfig (config, "database = " + passwordUrl + "\ndatabaseTimeoutMilliseconds = 500\n", 0640);
    ServerProcess group ({ "--config", config });
    EXPECT_EQ (group.wait(), 1);
    EXPECT_EQ (group.output().find ("other users may read it"), std::string::npos) << group.output();
    EXPECT_EQ (group.output().find ("Secret-Marker-42"), std::string::npos);

    // On the command line it is taken, with a warning.
    ServerProcess flag ({ "--database", passwordUrl });
    EXPECT_EQ (flag.wait(), 1);
    EXPECT_NE (flag.output().find ("warning: a database password on the command line"), std::string::npos) << flag.output();
    EXPECT_EQ (flag.output().find ("Secret-Marker-42"), std::string::npos);
}

} // namespace kalmora::server
