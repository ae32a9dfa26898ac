#pragma once

#include "HttpClient.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kalmora::server
{

/** Writes a config file readable by its owner only (it may hold a database password); its path. */
std::string writePrivateConfig (const std::string& folder, const std::string& text);

/** The real kalmora-server executable, started with arguments and extra environment; its port is read
    from the line it prints once it listens. Killed if the test does not stop it. */
class ServerProcess
{
public:
    /** fileLimit, if not 0, becomes the child's soft and hard limit of open files. */
    ServerProcess (const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                   unsigned long fileLimit = 0);
    ~ServerProcess();

    /** Sends SIGTERM and returns the exit status (-1 if it did not exit normally). */
    int terminate();

    /** Sends the signal without waiting. */
    void signal (int number);

    /** Kills it at once (SIGKILL), as a crash would, and waits for it. */
    void crash();

    /** Waits for the process to end; its exit status, or -1 if a signal ended it. */
    int wait();

    HttpClient client (const std::string& sourceAddress = {}) const;
    /** Everything written to standard error so far. */
    std::string output();

    pid_t pid = -1;
    int port = 0;

private:
    std::FILE* stream = nullptr;
    std::mutex outputLock;
    std::string written;
    std::thread drain;
    bool waited = false;
    int status = 0;
};

} // namespace kalmora::server
