/*
 * Takes the server from its command line to its exit code. Help and version are answered before
 * the settings are parsed and give 0, a command line that does not parse gives 2, and an exception
 * while building, starting or running the server gives 1. A stop by signal ends in 0.
 */
#include "server/app/ServerApp.h"

#include "ProgramVersion.h"

#include <iostream>

using kalmora::server::ServerApp;
using kalmora::server::Settings;

int main (int argc, char** argv)
{
    Settings settings;
    std::vector<std::string> args (argv + 1, argv + argc);
    if (! args.empty() && (args[0] == "--help" || args[0] == "-h"))
    {
        std::cout << Settings::usage() << "       kalmora-server --version | --help\n\n" << Settings::settingsHelp();
        return 0;
    }
    if (! args.empty() && args[0] == "--version")
    {
        std::cout << "kalmora-server " << kalmora::programVersion << "\n";
        return 0;
    }
    if (const auto error = settings.parseCommandLine (args); ! error.empty())
    {
        std::cerr << "kalmora-server: " << error << "\n" << Settings::usage();
        return 2;
    }

    for (const auto& warning : settings.warnings)
        std::cerr << "kalmora-server: warning: " << warning << "\n";

    try
    {
        // Must come before the server starts any thread: threads inherit the signal mask, and one
        // that left SIGTERM unblocked could take it and end the process before waitForStopSignal()
        // sees it.
        ServerApp::prepareSignals();
        ServerApp app (settings);
        app.start();
        // A PostgreSQL address may carry a password: name only the kind of database.
        const auto url = settings.databaseUrl();
        std::cerr << "kalmora-server: listening on " << settings.listenHost << ":" << app.port() << ", database "
                  << (url.rfind ("sqlite:", 0) == 0 ? url : std::string ("postgresql")) << std::endl;
        // Port 0 stands for having no metrics listener.
        if (app.metricsPort() != 0)
            std::cerr << "kalmora-server: metrics on " << settings.metricsHost << ":" << app.metricsPort() << std::endl;
        const int signal = app.waitForStopSignal();
        std::cerr << "kalmora-server: stopping on signal " << signal << std::endl;
        app.stop();
    }
    catch (const std::exception& e)
    {
        std::cerr << "kalmora-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
