#include "NginxProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    bool accepts (int port)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((std::uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        const bool connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        ::close (fd);
        return connected;
    }
}

int freeLoopbackPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return ntohs (address.sin_port);
}

NginxProcess::NginxProcess (const std::string& f, const std::vector<int>& serverPorts, const std::string& proxyAddress)
    : folder (f)
{
    for (size_t i = 0; i <= serverPorts.size(); ++i)
        ports.push_back (freeLoopbackPort());

    // What matters is in the server blocks; the rest keeps nginx inside the test's folder.
    std::ostringstream config;
    config << "daemon off;\nmaster_process off;\npid " << folder << "/nginx.pid;\nerror_log " << folder << "/error.log warn;\n"
           << "events { worker_connections 512; }\n"
           << "http {\n  access_log off;\n";
    for (const char* temp : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
        config << "  " << temp << "_temp_path " << folder << "/" << temp << ";\n";
    config << "  upstream kalmora {\n";
    for (const auto port : serverPorts)
        config << "    server 127.0.0.1:" << port << ";\n";
    config << "    keepalive 16;\n  }\n";
    for (size_t i = 0; i < serverPorts.size(); ++i)
        config << "  upstream kalmora" << i << " { server 127.0.0.1:" << serverPorts[i] << "; keepalive 4; }\n";
    for (size_t i = 0; i < ports.size(); ++i)
    {
        config << "  server {\n    listen 127.0.0.1:" << ports[i] << ";\n    location / {\n"
               << "      proxy_pass http://kalmora" << (i == 0 ? std::string() : std::to_string (i - 1)) << ";\n"
               << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n      proxy_set_header Host $host;\n"
               << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
               << "      proxy_bind " << proxyAddress << ";\n    }\n  }\n";
    }
    config << "}\n";
    const auto path = folder + "/nginx.conf";
    std::ofstream (path) << config.str();

    // Everything the child needs is made before fork: another thread may hold the allocator's lock at that moment,
    // and a child that allocates would wait for it forever (seen under AddressSanitizer).
    const auto errors = folder + "/error.log";
    pid = ::fork();
    if (pid == 0)
    {
        ::execl ("/usr/sbin/nginx", "nginx", "-p", folder.c_str(), "-c", path.c_str(), "-e", errors.c_str(), (char*) nullptr);
        ::_exit (127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    bool up = false;
    while (! up && std::chrono::steady_clock::now() < deadline)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            break;
        }
        up = true;
        for (const auto port : ports)
            up = up && accepts (port);
        if (! up)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    if (! up)
        ADD_FAILURE() << "nginx did not come up (is Debian's nginx installed?): " << errorLog();
}

NginxProcess::~NginxProcess()
{
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }
}

std::string NginxProcess::errorLog() const
{
    std::ifstream in (folder + "/error.log");
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

} // namespace kalmora::server
