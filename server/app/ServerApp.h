#pragma once

#include "server/base/Clock.h"
#include "server/base/WorkQueue.h"
#include "server/desktop/DesktopProtocol.h"
#include "server/game/Game.h"
#include "server/http/AccessLog.h"
#include "server/http/HttpServer.h"
#include "server/http/Metrics.h"
#include "server/http/RouteTable.h"
#include "server/pages/Pages.h"
#include "server/policy/RequestFailures.h"
#include "server/settings/Settings.h"
#include "server/storage/Storage.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kalmora::server
{

/** The whole server: storage, game, HTTP and its threads, started and stopped as one. */
class ServerApp
{
public:
    /** Opens the storage and binds the address; throws std::exception with a readable message. */
    explicit ServerApp (Settings settings, Clock& clock = Clock::system());
    ~ServerApp();

    void start();
    std::uint16_t port() const;
    /** The port of the metrics listener, 0 if there is none. */
    std::uint16_t metricsPort() const;

    /** Stops accepting, lets answers under way go out (for at most shutdownGraceSeconds), lets hashes under way
        finish, then stops the network threads and closes the storage. */
    void stop();

    /** Blocks the signals the server handles in the calling thread (threads started later inherit this) and
        ignores SIGPIPE and SIGXFSZ, so a closed pipe or a file-size limit is an error, not the end; call first. */
    static void prepareSignals();
    /** Waits for SIGTERM or SIGINT, reopening the access log on each SIGHUP meanwhile; returns the signal. */
    int waitForStopSignal();

    /** Raises the process's file descriptor limit from its soft to its hard value; returns the limit now. */
    static unsigned long raiseFileLimit();

    /** What a thread of the server does every ten minutes: removes expired log-ins and old counts. */
    void removeExpired();
    /** What it does several times a second: writes the picks' hand-outs, so a solve through another process is
        ranked. */
    void writeHandOuts();

    /** Every path it answers. */
    const RouteTable& routeTable() const { return routes; }

private:
    Settings settings;
    AccessLog accessLog, noLog { "off" };
    Metrics metrics;
    RequestFailures failures { &metrics };
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Game> game;
    /** The web pages' queue (the gallery's and the browser game's) and their pictures': a thread each at a lower
        priority, each network with a share of the places. */
    std::unique_ptr<WorkQueue> pageQueue, pictureQueue;
    std::unique_ptr<DesktopProtocol> desktop;
    std::unique_ptr<Pages> pages;
    RouteTable routes;
    std::unique_ptr<HttpServer> http, metricsHttp;
    std::mutex maintenanceLock;
    std::condition_variable maintenanceWake;
    bool stopped = false;
    std::thread maintenance;
    /** Whether the last writing of hand-outs failed, so a full disk is reported once, not every time. */
    std::atomic<bool> handOutsFailing { false };

    void maintain();
    /** GET /healthz: whether the database answers within a second. */
    HttpServer::Answer health();
    /** The route table: the desktop's endpoints, the health check, the pages, then everything else. */
    void addRoutes();
    void addGauges();
};

} // namespace kalmora::server
