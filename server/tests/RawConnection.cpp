/*
 * A blocking TCP client over plain sockets, for tests that need control of the exact bytes sent.
 * The reading methods share one buffer, `received`: they append to it, and readAnswer() alone
 * removes what it returns, so bytes that arrive early are kept for the next call.
 */
#include "RawConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kalmora::server
{

RawConnection::RawConnection (std::uint16_t port, const std::string& sourceAddress, int receiveTimeoutSeconds)
{
    // Close-on-exec keeps programs the tests start from inheriting the socket and holding the
    // connection open.
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (! sourceAddress.empty())
    {
        // The port stays 0, so the system picks one and just the address is fixed.
        sockaddr_in source {};
        source.sin_family = AF_INET;
        ::inet_pton (AF_INET, sourceAddress.c_str(), &source.sin_addr);
        ::bind (fd, reinterpret_cast<sockaddr*> (&source), sizeof (source));
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    timeval timeout { receiveTimeoutSeconds, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    // A failed connect doesn't throw; isConnected() tells.
    connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
}

RawConnection::~RawConnection()
{
    ::close (fd);
}

bool RawConnection::send (const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        // The kernel may take just part of the text, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return; a SIGPIPE would end the test process.
        const auto n = ::send (fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

std::string RawConnection::readUntil (const std::string& marker)
{
    // Text left from earlier reads counts, so this may return without reading, and the result may
    // run on past the marker.
    while (received.find (marker) == std::string::npos)
    {
        char buffer[4096];
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            break;
        received.append (buffer, (size_t) n);
    }
    return received;
}

std::string RawConnection::readAll()
{
    // A marker that isn't expected in an answer, so reading ends at the close or the time-out. The
    // NUL is built separately because a literal would end at it.
    return readUntil (std::string (1, '\0') + "never");
}

std::string RawConnection::readAnswer()
{
    const auto headerEnd = readUntil ("\r\n\r\n").find ("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return {};
    std::size_t length = 0;
    const auto field = received.substr (0, headerEnd).find ("\r\nContent-Length: ");
    // 18 is the length of the line break and field name searched for; the number starts right
    // after.
    if (field != std::string::npos)
        length = std::stoul (received.substr (field + 18));
    // With the blank line found at 100 and a length of 20, the answer ends at 100 + 4 + 20 = 124.
    const auto end = headerEnd + 4 + length;
    while (received.size() < end)
    {
        char buffer[4096];
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return {};
        received.append (buffer, (size_t) n);
    }
    auto answer = received.substr (0, end);
    received.erase (0, end);
    return answer;
}

bool RawConnection::peerClosed()
{
    char buffer[4096];
    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (n == 0)
            return true;
        // A reset counts as closed. Other errors, such as nothing to read yet, mean the connection
        // still stands.
        if (n < 0)
            return errno == ECONNRESET;
        received.append (buffer, (size_t) n);
    }
}

std::uint16_t RawConnection::localPort() const
{
    sockaddr_in local {};
    socklen_t length = sizeof (local);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &length);
    return ntohs (local.sin_port);
}

} // namespace kalmora::server
