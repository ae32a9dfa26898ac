#pragma once

#include "HttpClient.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/** The real kalmora-server executable, started with arguments and extra environment; its port is read
    from the line it prints once it listens. Killed if the test does not stop it. */
class ServerProcess
{
public:
    ServerProcess (const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    ~ServerProcess();

    /** Sends SIGTERM and returns the exit status (-1 if it did not exit normally). */
    int terminate();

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
};
