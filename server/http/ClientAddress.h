#pragma once

#include "server/settings/AddressRange.h"

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** Who sent a request: the peer, or, behind trusted proxies, the client they name in X-Forwarded-For. */
class ClientAddress
{
public:
    /** The client of a request from `peer` carrying this X-Forwarded-For value (empty if none): from a trusted
        proxy, the rightmost entry that is not itself a trusted proxy; otherwise, and whenever that entry is not
        an address, the peer. The header is ignored from peers that are not trusted. */
    static boost::asio::ip::address resolve (const boost::asio::ip::address& peer, std::string_view forwardedFor,
                                             const std::vector<AddressRange>& trustedProxies);

    /** The key an address is counted under for throttling and quotas: an IPv4 address itself, an IPv6
        address by its /64 (one household or host usually holds a whole /64). */
    static std::string key (const std::string& address);
};

} // namespace kalmora::server
