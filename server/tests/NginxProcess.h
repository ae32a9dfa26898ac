#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kalmora::server
{

/** Debian's nginx started with a config of the test's own as the load balancer in front of game server
    processes, as server/README.md shows an operator: it adds X-Forwarded-For and connects to the servers
    from its own loopback address. Ports: one balancing over all servers, then one per server. */
class NginxProcess
{
public:
    /** Starts nginx in `folder`; upstream servers on these loopback ports; nginx's side of its connections
        to them is `proxyAddress` (which the servers trust). Fails the test if nginx does not come up. */
    NginxProcess (const std::string& folder, const std::vector<int>& serverPorts, const std::string& proxyAddress);
    ~NginxProcess();

    NginxProcess (const NginxProcess&) = delete;
    NginxProcess& operator= (const NginxProcess&) = delete;

    /** The port that balances over every server. */
    int balancedPort() const { return ports.front(); }
    /** The port that goes to server i only. */
    int portOfServer (size_t i) const { return ports[i + 1]; }

    std::string errorLog() const;

private:
    std::string folder;
    std::vector<int> ports;
    pid_t pid = -1;
};

/** A loopback TCP port that was free a moment ago. */
int freeLoopbackPort();

} // namespace kalmora::server
