#pragma once

#include "server/AccessLog.h"
#include "server/GameService.h"
#include "server/HttpServer.h"
#include "server/Settings.h"
#include "server/Storage.h"

#include <memory>
#include <thread>
#include <vector>

/** The whole server: storage, game, HTTP and its threads, started and stopped as one. */
class ServerApp
{
public:
    /** Opens the storage and binds the address; throws std::exception with a readable message. */
    explicit ServerApp (Settings settings);
    ~ServerApp();

    void start();
    std::uint16_t port() const;

    /** Stops accepting, lets hashes and requests under way finish, and closes the storage. */
    void stop();

    /** Blocks SIGTERM and SIGINT in the calling thread (threads started later inherit this); call before start. */
    static void blockStopSignals();
    /** Waits for SIGTERM or SIGINT (blocked beforehand). */
    static int waitForStopSignal();

private:
    Settings settings;
    AccessLog accessLog;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<GameService> game;
    std::unique_ptr<HttpServer> http;
    bool stopped = false;
};
