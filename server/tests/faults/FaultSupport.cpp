#include "FaultSupport.h"

#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace kalmora::server
{

const char* const somethingWentWrong = "Something went wrong on the server, please try again";

std::unique_ptr<ServerProcess> startServer (const TestDatabase& database, const std::string& extraConfig,
                                            unsigned long fileLimit)
{
    const auto config = writePrivateConfig (database.folder(),
                                            "database = " + database.url() + "\n"
                                            "argon2MemoryKiB = 64\nargon2Passes = 1\naccessLog = off\nthreads = 2\n"
                                            "subjectsFile = " KALMORA_SUBJECTS_FILE "\nstarterPack =\n"
                                            // Load from one address would meet the quotas; they are tested elsewhere.
                                            "maxAccountsPerAddressPerHour = 0\nmaxLogInsPerAddressPerMinute = 0\n"
                                            "maxUploadsPerPlayerPerHour = 0\nmaxGuessesPerPlayerPerMinute = 0\n"
                                            "maxWrongGuessesPerCreationPerHour = 0\nmaxNameLookUpsPerAddressPerMinute = 0\n"
                                            + extraConfig);
    return std::make_unique<ServerProcess> (std::vector<std::string> { "--listen", "127.0.0.1:0", "--config", config },
                                            std::vector<std::string> {}, fileLimit);
}

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

long long millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}

bool serverHasRead (std::uint16_t serverPort, std::uint16_t clientPort)
{
    std::ifstream in ("/proc/net/tcp");
    std::string line;
    std::getline (in, line);   // the heading
    char local[16], remote[16];
    std::snprintf (local, sizeof (local), ":%04X", serverPort);
    std::snprintf (remote, sizeof (remote), ":%04X", clientPort);
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string slot, localAddress, remoteAddress, state, queues;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues;
        if (localAddress.size() >= 5 && localAddress.compare (localAddress.size() - 5, 5, local) == 0
            && remoteAddress.size() >= 5 && remoteAddress.compare (remoteAddress.size() - 5, 5, remote) == 0)
            return queues.substr (queues.find (':') + 1) == "00000000";
    }
    return false;
}

std::string largeTri (std::size_t bytes)
{
    std::string data = "[1";
    // 0.123456789012345 style numbers: nine per triangle, about 170 bytes each triangle.
    for (int i = 0; data.size() + 200 < bytes && i < 190; ++i)
    {
        const auto n = std::to_string (100000000000000 + i * 7919);
        data += ", [0." + n + ", 0.2" + n + ", 0.3" + n + ", 0.4" + n + ", 0.5" + n + ", 0.6" + n + ", "
              + std::to_string (i % 256) + ", 7, 9]";
    }
    return data + "]";
}

void raiseOwnFileLimit()
{
    rlimit limit {};
    ::getrlimit (RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit (RLIMIT_NOFILE, &limit);
}

} // namespace kalmora::server
