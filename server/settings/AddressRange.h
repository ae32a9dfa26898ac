#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kalmora::server
{

/** An address or a CIDR range of addresses ("10.0.0.0/8", "::1", "fd00::/8"). */
class AddressRange
{
public:
    /** Parses one range; nothing for text that is not one. */
    static std::optional<AddressRange> parse (const std::string& text);

    /** Parses a list separated by commas or white space; nothing if any entry is not a range. */
    static std::optional<std::vector<AddressRange>> parseList (const std::string& text);

    /** An IPv4 address that arrived as IPv6 ("::ffff:1.2.3.4") as the IPv4 address it is. */
    static boost::asio::ip::address unmapped (const boost::asio::ip::address& address);

    bool contains (const boost::asio::ip::address& address) const;

    /** True if any of the ranges holds the address. */
    static bool anyContains (const std::vector<AddressRange>& ranges, const boost::asio::ip::address& address);

private:
    boost::asio::ip::address network;
    unsigned prefixLength = 0;
};

} // namespace kalmora::server
