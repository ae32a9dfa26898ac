#include "ServerProcess.h"

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

ServerProcess::ServerProcess (const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    int fds[2];
    if (::pipe (fds) != 0)
        throw std::runtime_error ("pipe failed");

    // Everything the child needs is prepared before fork.
    std::vector<char*> argv { const_cast<char*> (KALMORA_SERVER_EXECUTABLE) };
    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    pid = ::fork();
    if (pid == 0)
    {
        ::dup2 (fds[1], 2);
        ::close (fds[0]);
        ::close (fds[1]);
        for (auto& e : environment)
            ::putenv (const_cast<char*> (e.c_str()));
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    ::close (fds[1]);
    stream = ::fdopen (fds[0], "r");

    char line[1024];
    while (std::fgets (line, sizeof (line), stream) != nullptr)
    {
        const std::string text (line);
        written += text;
        const auto at = text.find ("listening on 127.0.0.1:");
        if (at != std::string::npos)
        {
            port = std::stoi (text.substr (at + 23));
            break;
        }
    }
    // Keep reading, so a chatty server never blocks on a full pipe.
    drain = std::thread ([this] {
        char buffer[1024];
        while (std::fgets (buffer, sizeof (buffer), stream) != nullptr)
        {
            std::lock_guard<std::mutex> guard (outputLock);
            written += buffer;
        }
    });
}

ServerProcess::~ServerProcess()
{
    if (pid > 0 && ! waited)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
    if (drain.joinable())
        drain.join();
    if (stream != nullptr)
        std::fclose (stream);
}

int ServerProcess::terminate()
{
    ::kill (pid, SIGTERM);
    int status = 0;
    ::waitpid (pid, &status, 0);
    waited = true;
    if (drain.joinable())
        drain.join();
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

HttpClient ServerProcess::client (const std::string& sourceAddress) const
{
    return HttpClient ("http://127.0.0.1:" + std::to_string (port) + "/Kalmora/", sourceAddress);
}

std::string ServerProcess::output()
{
    std::lock_guard<std::mutex> guard (outputLock);
    return written;
}
