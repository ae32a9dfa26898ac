#include "server/ServerApp.h"

#include <csignal>
#include <pthread.h>

ServerApp::ServerApp (Settings s)
    : settings (std::move (s)),
      accessLog (settings.accessLog),
      storage (Storage::open (settings.databaseUrl(), settings.effectivePoolSize())),
      game (std::make_unique<GameService> (settings, *storage))
{
    HttpServer::Limits limits;
    limits.maxHeaderBytes = settings.maxHeaderBytes;
    limits.maxBodyBytes = settings.maxBodyBytes;
    limits.timeout = std::chrono::seconds (settings.requestTimeoutSeconds);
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
}

std::uint16_t ServerApp::port() const
{
    return http->port();
}

void ServerApp::stop()
{
    if (stopped)
        return;
    stopped = true;
    http->stopAccepting();
    // Hashes under way finish and post their answers while the network threads still run.
    game->stop();
    http->shutdown();
    http.reset();
    game.reset();
    storage.reset();
}

void ServerApp::blockStopSignals()
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGINT);
    pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

int ServerApp::waitForStopSignal()
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGINT);
    int signal = 0;
    sigwait (&set, &signal);
    return signal;
}
