#pragma once

#include <cstdint>
#include <string>

namespace kalmora::server
{

/** A raw TCP connection to a loopback port, to send exactly what a test needs, from a chosen source address. */
class RawConnection
{
public:
    explicit RawConnection (std::uint16_t port, const std::string& sourceAddress = {}, int receiveTimeoutSeconds = 10);
    ~RawConnection();

    RawConnection (const RawConnection&) = delete;
    RawConnection& operator= (const RawConnection&) = delete;

    bool isConnected() const { return connected; }

    /** Sends all of it; false if the peer closed. */
    bool send (const std::string& text);

    /** Reads until the text holds `marker` (or the peer closes or the receive time-out passes). */
    std::string readUntil (const std::string& marker);

    /** Reads until the peer closes. */
    std::string readAll();

    /** Reads one answer, its body as long as its Content-Length says, and takes it off what was received, so the
        connection can carry the next; empty if the peer closed or the time-out passed first. */
    std::string readAnswer();

    /** True if the peer has closed by now; does not wait (reads what is pending). */
    bool peerClosed();

    /** The local port, to find the connection in /proc/net/tcp. */
    std::uint16_t localPort() const;

    std::string received;

private:
    int fd = -1;
    bool connected = false;
};

} // namespace kalmora::server
