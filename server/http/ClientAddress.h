#pragma once

#include "server/settings/AddressRange.h"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** Who sent a request: the peer, or, behind trusted proxies, the client they name in X-Forwarded-For. */
class ClientAddress
{
public:
    /** The client of a request from `peer` carrying this X-Forwarded-For value (none if no such header): from a trusted
        proxy, the rightmost entry that is not itself a trusted proxy; otherwise the peer. The header is ignored
        from peers that are not trusted. None when an entry that has to be read is not an address: the request
        is refused rather than taken for the proxy's own. */
    static std::optional<boost::asio::ip::address> resolve (const boost::asio::ip::address& peer,
                                                            std::optional<std::string_view> forwardedFor,
                                                            const std::vector<AddressRange>& trustedProxies);

    /** One X-Forwarded-For entry: an address, with a port after it or not ("203.0.113.5:51000",
        "[2001:db8::1]:443", "[2001:db8::1]", "2001:db8::1"); none for anything else. */
    static std::optional<boost::asio::ip::address> parseEntry (std::string_view entry);

    /** The network an address is counted under for throttling, quotas and reports: an IPv4 address itself, an IPv6
        address by its first `ipv6PrefixBits` bits (a household or a host is usually given a /56 or a /64, so every
        /64 of one customer counts as one). */
    static std::string key (const std::string& address, unsigned ipv6PrefixBits);
};

} // namespace kalmora::server
