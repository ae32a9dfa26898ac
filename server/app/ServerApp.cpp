/*
 * Builds the server's parts, connects them and takes them down again. A request enters through an
 * HttpServer, is dispatched by the route table to the desktop protocol, the health check or the
 * pages, and those work on the game, which works on the storage. A maintenance thread beside them
 * writes hand-outs and removes expired log-ins, sharing the stopped flag with stop() under
 * maintenanceLock. Signals have to be blocked by prepareSignals() before an instance exists, and
 * waitForStopSignal() then takes them one at a time.
 */
#include "server/app/ServerApp.h"

#include <csignal>
#include <limits>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <utility>

namespace kalmora::server
{

namespace
{
    // Blocking and waiting use this same set, as sigwait() needs the signals it waits for to be
    // blocked.
    sigset_t handledSignals()
    {
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, SIGTERM);
        sigaddset (&set, SIGINT);
        sigaddset (&set, SIGHUP);
        return set;
    }
}

ServerApp::ServerApp (Settings s, Clock& clock)
    : settings (std::move (s)),
      accessLog (settings.accessLog),
      storage (Storage::open (settings.databaseUrl(), settings.storageOptions(), clock)),
      game (std::make_unique<Game> (settings, storage->game(), storage->quotas(), failures, &metrics)),
      // Visitors may wait a moment; a backlog beyond the places is turned away rather than kept in memory.
      pageQueue (std::make_unique<WorkQueue> (1, Pages::pageQueueSize.places, 10, Pages::pageQueueSize.perNetwork)),
      pictureQueue (std::make_unique<WorkQueue> (1, Pages::pictureQueueSize.places, 10, Pages::pictureQueueSize.perNetwork)),
      desktop (std::make_unique<DesktopProtocol> (settings, *game, failures, &metrics)),
      pages (std::make_unique<Pages> (settings, *game, *storage, clock, failures, &metrics))
{
    // The routes are in place before the listener whose handler looks them up, and the file limit
    // is raised first because the limits of both listeners are worked out from it.
    addRoutes();
    const auto fileLimit = raiseFileLimit();
    http = std::make_unique<HttpServer> (
        settings.listenHost, settings.listenPort, HttpServer::Limits (settings, fileLimit),
        [this] (HttpServer::Request&& request, HttpServer::Reply reply) { routes.dispatch (std::move (request), std::move (reply)); },
        accessLog, settings.effectiveThreads());
    // Requests are counted under their route's label rather than the target itself, so the number
    // of series does not grow with what clients ask for.
    http->setObserver ([this] (std::string_view target, int status, std::chrono::microseconds took) {
        metrics.request (routes.labelIndex (routes.find (RouteTable::split (target).path)), status, took);
    });

    if (! settings.metricsHost.empty())
    {
        // A scraper or two, from where the operator put them: no proxies, a few connections.
        HttpServer::Limits metricsLimits (settings, fileLimit);
        metricsLimits.maxConnections = 64;
        metricsLimits.maxConnectionsPerAddress = 16;
        metricsLimits.trustedProxies.clear();
        metricsHttp = std::make_unique<HttpServer> (
            settings.metricsHost, settings.metricsPort, metricsLimits,
            [this] (HttpServer::Request&& request, HttpServer::Reply reply) {
                if (request.method != "GET" || request.target != "/metrics")
                    return reply ({ 404, "Only GET /metrics is here" });
                reply ({ 200, metrics.render(), "text/plain; version=0.0.4; charset=utf-8" });
            },
            noLog, 1);
    }
    addGauges();
}

void ServerApp::addRoutes()
{
    routes.add (desktop->routes());
    routes.add ({ { "/healthz", RouteTable::Match::exact, "healthz", {},
                    [this] (const RouteTable::Route&, HttpServer::Request&&, HttpServer::Reply reply) { reply (health()); } } });
    routes.add (pages->routes (*pageQueue, *pictureQueue));
    // The desktop's "Unknown request" answers what nothing else does.
    routes.add (desktop->unknownRoutes());
    // Taken once all routes are added, since the observer passes metrics an index into these same
    // labels.
    metrics.addEndpoints (routes.labels());
}

// Each gauge is registered as a function, so its value is read when it is called and not here. The
// functions reach into storage, game and http, which is why stop() drops the metrics listener
// before those.
void ServerApp::addGauges()
{
    const auto pool = [this] { return storage->health().poolUsage(); };
    metrics.addGauge ({ "kalmora_database_connections", "Database connections the pool may hold.", "gauge",
                        [pool] { return (double) pool().size; } });
    metrics.addGauge ({ "kalmora_database_connections_in_use", "Database connections lent to requests now.", "gauge",
                        [pool] { return (double) pool().inUse; } });
    metrics.addGauge ({ "kalmora_database_connections_open", "Database connections open now.", "gauge",
                        [pool] { return (double) pool().connected; } });
    metrics.addGauge ({ "kalmora_database_connection_waits_total", "Requests that waited for a free database connection.",
                        "counter", [pool] { return (double) pool().waits; } });
    metrics.addGauge ({ "kalmora_database_connect_failures_total", "Attempts to connect to the database that failed.",
                        "counter", [pool] { return (double) pool().connectFailures; } });
    metrics.addGauge ({ "kalmora_open_reports", "Reports of creations and names waiting for an operator's review.", "gauge",
                        [this] {
                            // This count can throw. NaN then marks it as unknown, where 0 would
                            // claim that no report is open, and the other metrics can still be
                            // rendered.
                            try
                            {
                                return (double) storage->health().openReportCount();
                            }
                            catch (const std::exception&)
                            {
                                return std::numeric_limits<double>::quiet_NaN();
                            }
                        } });
    metrics.addGauge ({ "kalmora_password_hash_queue_length", "Log-ins and account creations waiting for or in hashing.",
                        "gauge", [this] { return (double) game->accounts.hashesQueued(); } });
    const auto net = [this] { return http->usage(); };
    metrics.addGauge ({ "kalmora_open_connections", "Open client connections.", "gauge",
                        [net] { return (double) net().openConnections; } });
    metrics.addGauge ({ "kalmora_connections_refused_per_address_total",
                        "Connections closed at once because their address held its limit.", "counter",
                        [net] { return (double) net().refusedOverAddressLimit; } });
    metrics.addGauge ({ "kalmora_connections_closed_to_make_room_total",
                        "Idle connections closed to make room at the connection cap.", "counter",
                        [net] { return (double) net().closedToMakeRoom; } });
    metrics.addGauge ({ "kalmora_connections_refused_at_cap_total",
                        "Connections closed at once at the cap, with none idle to close instead.", "counter",
                        [net] { return (double) net().refusedAtCap; } });
    metrics.addGauge ({ "kalmora_accept_failures_total", "Times accepting a connection failed (out of descriptors).",
                        "counter", [net] { return (double) net().acceptFailures; } });
}

HttpServer::Answer ServerApp::health()
{
    try
    {
        storage->health().ping (std::chrono::seconds (1));
        return { 200, "ok" };
    }
    catch (const std::exception&)
    {
        return { 503, "database unavailable" };
    }
}

std::uint16_t ServerApp::metricsPort() const
{
    return metricsHttp != nullptr ? metricsHttp->port() : 0;
}

// Does nothing more if stop() was called already, and cleans up when an exception skipped that
// call.
ServerApp::~ServerApp()
{
    stop();
}

void ServerApp::start()
{
    http->start();
    if (metricsHttp != nullptr)
        metricsHttp->start();
    maintenance = std::thread ([this] { maintain(); });
}

void ServerApp::maintain()
{
    // Hand-outs wait a quarter of a second at most, well under the time anyone takes to read a Tri and type a word.
    constexpr auto handOutsEvery = std::chrono::milliseconds (250);
    constexpr auto expiredEvery = std::chrono::minutes (10);
    auto nextExpired = std::chrono::steady_clock::now() + expiredEvery;
    std::unique_lock<std::mutex> guard (maintenanceLock);
    // wait_for() returns what the predicate says: false after a quarter of a second without a
    // stop, which runs a round, and true once stopped is set, which ends the thread.
    while (! maintenanceWake.wait_for (guard, handOutsEvery, [this] { return stopped; }))
    {
        // The database work runs without the lock, so stop() can set its flag meanwhile. No
        // wake-up is lost by that, as the predicate is checked before the next sleep.
        guard.unlock();
        writeHandOuts();
        if (std::chrono::steady_clock::now() >= nextExpired)
        {
            // Moved on before the attempt, so a failing removal is tried again after ten minutes
            // and not in the next round.
            nextExpired = std::chrono::steady_clock::now() + expiredEvery;
            try
            {
                game->removeExpired();
            }
            catch (const std::exception& e)
            {
                std::cerr << "kalmora-server: removing expired log-ins: " << e.what() << "\n";
            }
        }
        guard.lock();
    }
}

void ServerApp::removeExpired()
{
    game->removeExpired();
}

void ServerApp::writeHandOuts()
{
    try
    {
        game->writeHandOuts();
        handOutsFailing = false;
    }
    catch (const std::exception& e)
    {
        // exchange() gives the previous value, so only the first failure in a row is logged and a
        // success arms the message again. At about four rounds a second, a minute's outage would
        // otherwise write some 240 lines.
        if (! handOutsFailing.exchange (true))
            std::cerr << "kalmora-server: writing hand-outs (their solves go unranked): " << e.what() << "\n";
    }
}

std::uint16_t ServerApp::port() const
{
    return http->port();
}

void ServerApp::stop()
{
    {
        // Set under the lock so that it cannot slip in between the maintenance thread's check and
        // its sleep. The first caller does the work; a later call returns at once.
        std::lock_guard<std::mutex> guard (maintenanceLock);
        if (stopped)
            return;
        stopped = true;
    }
    maintenanceWake.notify_all();
    // The thread uses game, so it has to end before anything is taken down. It is not joinable if
    // start() never got that far.
    if (maintenance.joinable())
        maintenance.join();
    // Answers under way (hashes included) go out while the network threads still run.
    if (! http->drain (std::chrono::seconds (settings.shutdownGraceSeconds)))
        std::cerr << "kalmora-server: some connections were still busy after " << settings.shutdownGraceSeconds
                  << " s; closing them\n";
    // Pages and hashes still queued are refused; none runs once the network threads are gone. The pages go
    // first, as a web log-in hands its hash on to the game.
    pictureQueue->stop();
    pageQueue->stop();
    game->stop();
    // Writes what gathered since the maintenance thread's last round, while storage is still
    // there.
    writeHandOuts();
    http->shutdown();
    if (metricsHttp != nullptr)
        metricsHttp->shutdown();
    // Users go before what they use: the listeners call into the routes, pages and desktop hold
    // the game, and the game holds parts of the storage.
    metricsHttp.reset();
    http.reset();
    pages.reset();
    desktop.reset();
    pictureQueue.reset();
    pageQueue.reset();
    game.reset();
    storage.reset();
}

// Threads created later inherit the blocked set, which leaves these signals pending for sigwait().
// With SIGPIPE and SIGXFSZ ignored, writing to a closed connection or beyond the file size limit
// fails with an error instead of ending the process.
void ServerApp::prepareSignals()
{
    const auto set = handledSignals();
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
}

int ServerApp::waitForStopSignal()
{
    const auto set = handledSignals();
    for (;;)
    {
        int signal = 0;
        if (sigwait (&set, &signal) != 0)
            continue;
        // SIGHUP only reopens the access log and goes on waiting; SIGTERM and SIGINT end the wait.
        if (signal != SIGHUP)
            return signal;
        // logrotate has moved the file: write to a new one under the configured name.
        accessLog.reopen();
    }
}

// Raises the soft limit to the hard one, which needs no privilege, and returns what is in force.
// With 1024 soft and 4096 hard the result is 4096; the limit is read back afterwards, so a refused
// change still reports 1024.
unsigned long ServerApp::raiseFileLimit()
{
    rlimit limit {};
    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit (RLIMIT_NOFILE, &limit);
        ::getrlimit (RLIMIT_NOFILE, &limit);
    }
    // An unlimited setting becomes 1048576, which gives the listeners' limits a finite number to
    // work with.
    return limit.rlim_cur == RLIM_INFINITY ? (1ul << 20) : (unsigned long) limit.rlim_cur;
}

} // namespace kalmora::server
