/*
 * Builds the server from its settings and takes it down again in a fixed order. HTTP requests pass
 * through a lambda to the game service, which works on the storage, so each of these must outlive
 * the one before it. A maintenance thread removes expired log-ins every ten minutes. Signals have
 * to be blocked before any thread starts; one thread then waits for them.
 */
#include "server/ServerApp.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>

namespace
{
    Storage::Options storageOptions (const Settings& settings)
    {
        Storage::Options o;
        o.poolSize = settings.effectivePoolSize();
        o.timeout = std::chrono::milliseconds (settings.databaseTimeoutMilliseconds);
        // The cast comes before the multiplication: as a 32-bit int the product would overflow
        // from 24856 days on.
        o.logInLifetimeSeconds = (std::int64_t) settings.logInExpiryDays * 86400;
        return o;
    }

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
      storage (Storage::open (settings.databaseUrl(), storageOptions (settings), clock)),
      game (std::make_unique<GameService> (settings, *storage))
{
    // Comes first because both connection limits below are derived from the number of files the
    // process may open.
    const auto fileLimit = raiseFileLimit();
    HttpServer::Limits limits;
    limits.maxHeaderBytes = settings.maxHeaderBytes;
    limits.maxBodyBytes = settings.maxBodyBytes;
    limits.requestTimeout = std::chrono::seconds (settings.requestTimeoutSeconds);
    limits.idleTimeout = std::chrono::seconds (settings.idleTimeoutSeconds);
    limits.minBytesPerSecond = settings.minBytesPerSecond;
    limits.maxConnections = settings.effectiveMaxConnections (fileLimit);
    limits.maxConnectionsPerAddress = settings.effectiveMaxConnectionsPerAddress (fileLimit);
    limits.trustedProxies = settings.trustedProxies;
    http = std::make_unique<HttpServer> (
        settings.listenHost, settings.listenPort, limits,
        [this] (HttpServer::Request&& request, HttpServer::Reply reply) {
            game->handle (std::move (request), std::move (reply));
        },
        accessLog, settings.effectiveThreads());
}

ServerApp::~ServerApp()
{
    stop();
}

void ServerApp::start()
{
    http->start();
    maintenance = std::thread ([this] { maintain(); });
}

void ServerApp::maintain()
{
    std::unique_lock<std::mutex> guard (maintenanceLock);
    // Yields false after ten minutes without a stop, which runs the body, and true once stopped is
    // set, which ends the loop.
    while (! maintenanceWake.wait_for (guard, std::chrono::minutes (10), [this] { return stopped; }))
    {
        // Released during the database work so that stop() can set the flag meanwhile.
        guard.unlock();
        try
        {
            game->removeExpired();
        }
        catch (const std::exception& e)
        {
            std::cerr << "kalmora-server: removing expired log-ins: " << e.what() << "\n";
        }
        guard.lock();
    }
}

void ServerApp::removeExpired()
{
    game->removeExpired();
}

std::uint16_t ServerApp::port() const
{
    return http->port();
}

void ServerApp::stop()
{
    {
        std::lock_guard<std::mutex> guard (maintenanceLock);
        // A second call, such as the destructor's after an explicit stop, ends here.
        if (stopped)
            return;
        stopped = true;
    }
    maintenanceWake.notify_all();
    if (maintenance.joinable())
        maintenance.join();
    // Answers under way (hashes included) go out while the network threads still run.
    if (! http->drain (std::chrono::seconds (settings.shutdownGraceSeconds)))
        std::cerr << "kalmora-server: some connections were still busy after " << settings.shutdownGraceSeconds
                  << " s; closing them\n";
    // Hashes still queued are refused; none runs once the network threads are gone.
    game->stop();
    http->shutdown();
    // Users go before what they use: the HTTP handler calls game, and game holds a reference to
    // the storage.
    http.reset();
    game.reset();
    storage.reset();
}

void ServerApp::prepareSignals()
{
    const auto set = handledSignals();
    // Threads inherit the mask of the thread that starts them, so a thread started earlier could
    // still be ended by one of these signals.
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
    // Writing to a closed connection or past the file size limit then fails with an error instead
    // of ending the process.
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
        if (signal != SIGHUP)
            return signal;
        // logrotate has moved the file: write to a new one under the configured name.
        accessLog.reopen();
    }
}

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
    // The limit was read again after the attempt to raise it, so a refused raise yields the old
    // value. Unlimited becomes 1048576, a finite number to calculate with.
    return limit.rlim_cur == RLIM_INFINITY ? (1ul << 20) : (unsigned long) limit.rlim_cur;
}
