/*
 * Forks and executes the server with its standard error on a pipe, and reads that pipe until the
 * port is announced. A thread then takes over the reading and adds to written, which it shares
 * with output() under outputLock. The process is reaped once, by wait() or by the destructor, and
 * its pid is not signalled after wait() has returned.
 */
#include "ServerProcess.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalmora::server
{

std::string writePrivateConfig (const std::string& folder, const std::string& text)
{
    const auto path = folder + "/server.conf";
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write (fd, text.data(), text.size()) != (ssize_t) text.size())
        throw std::runtime_error ("cannot write " + path);
    ::close (fd);
    return path;
}

// Blocks until the port line arrives or the pipe closes. If the child ends before it listens, port
// stays 0 and wait() gives its exit status.
ServerProcess::ServerProcess (const std::vector<std::string>& args, const std::vector<std::string>& environment,
                              unsigned long fileLimit)
{
    // Closed on exec, so a server started by another thread at the same moment does not keep this one's pipe open.
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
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
        if (fileLimit != 0)
        {
            const rlimit limit { fileLimit, fileLimit };
            ::setrlimit (RLIMIT_NOFILE, &limit);
        }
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
        // The lock is taken after the blocking read, so output() does not wait for a silent
        // server.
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
    // The thread ends at end of file, which the kill brings about, and must be done with stream
    // before it is closed.
    if (drain.joinable())
        drain.join();
    if (stream != nullptr)
        std::fclose (stream);
}

int ServerProcess::terminate()
{
    signal (SIGTERM);
    return wait();
}

void ServerProcess::signal (int number)
{
    if (! waited)
        ::kill (pid, number);
}

void ServerProcess::crash()
{
    signal (SIGKILL);
    wait();
}

int ServerProcess::wait()
{
    // waitpid can collect a process only once, so later calls answer from the stored status.
    if (! waited)
    {
        ::waitpid (pid, &status, 0);
        waited = true;
    }
    // Once joined, the thread has read to the end, so output() after wait() is complete.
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

} // namespace kalmora::server
