/*
 * Works out which address a request counts for and under which key it is counted. resolve starts
 * from the peer and, if that is a trusted proxy, reads the forwarded entries from right to left
 * through parseEntry. Peer and entries both pass through AddressRange::unmapped before they are
 * compared with the trusted ranges, so the two are matched in the same form. key works on text
 * separately and shortens IPv6 addresses to a prefix.
 */
#include "server/http/ClientAddress.h"

#include <algorithm>

namespace kalmora::server
{

std::optional<boost::asio::ip::address> ClientAddress::parseEntry (std::string_view entry)
{
    while (! entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
        entry.remove_prefix (1);
    while (! entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
        entry.remove_suffix (1);
    // Checks the shape only, one to five digits, because the port is dropped and its value never
    // used.
    auto isPort = [] (std::string_view port) {
        return ! port.empty() && port.size() <= 5 && port.find_first_not_of ("0123456789") == std::string_view::npos;
    };
    if (! entry.empty() && entry.front() == '[')
    {
        // An IPv6 address in brackets, perhaps with a port.
        const auto close = entry.find (']');
        // Text after the bracket must be a colon and a port; a bare colon leaves an empty port and
        // is refused.
        if (close == std::string_view::npos || (close + 1 < entry.size() && (entry[close + 1] != ':' || ! isPort (entry.substr (close + 2)))))
            return std::nullopt;
        entry = entry.substr (1, close - 1);
        if (entry.find (':') == std::string_view::npos)
            return std::nullopt;
    }
    else if (const auto colon = entry.find (':'); colon != std::string_view::npos && entry.rfind (':') == colon)
    {
        // One colon: an IPv4 address with a port (an IPv6 address has at least two).
        if (! isPort (entry.substr (colon + 1)))
            return std::nullopt;
        entry = entry.substr (0, colon);
        if (entry.find_first_not_of ("0123456789.") != std::string_view::npos)
            return std::nullopt;
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address (std::string (entry), ec);
    if (ec)
        return std::nullopt;
    return AddressRange::unmapped (address);
}

std::optional<boost::asio::ip::address> ClientAddress::resolve (const boost::asio::ip::address& peerAddress,
                                                                std::optional<std::string_view> forwardedFor,
                                                                const std::vector<AddressRange>& trustedProxies)
{
    const auto peer = AddressRange::unmapped (peerAddress);
    if (! forwardedFor || ! AddressRange::anyContains (trustedProxies, peer))
        return peer;

    // Each proxy appends the address it got the request from; only entries added by our own proxies can be
    // believed, so walk from the right past them to the first one they vouch for.
    auto rest = *forwardedFor;
    for (;;)
    {
        const auto comma = rest.rfind (',');
        const auto address = parseEntry (comma == std::string_view::npos ? rest : rest.substr (comma + 1));
        if (! address)
            return std::nullopt;
        // With "A, B, C" and B and C trusted, the walk passes C and B and returns A. The leftmost
        // entry is returned even when it is trusted, as nothing is left to read. Entries left of
        // the answer are not parsed, so junk there does no harm.
        if (! AddressRange::anyContains (trustedProxies, *address) || comma == std::string_view::npos)
            return address;
        rest = rest.substr (0, comma);
    }
}

std::string ClientAddress::key (const std::string& text, unsigned ipv6PrefixBits)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address (text, ec);
    if (ec || address.is_v4())
        return text;
    const auto bits = std::min (ipv6PrefixBits, 128u);
    auto bytes = address.to_v6().to_bytes();
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // Bits of this byte to keep; the comparison comes first because the unsigned subtraction
        // would wrap. For a prefix of 60, bytes 0 to 6 keep 8 (mask 0xff), byte 7 keeps 4 (0xff00
        // >> 4 ends in 0xf0) and the rest become zero.
        const auto kept = bits > i * 8 ? std::min (8u, bits - (unsigned) i * 8) : 0u;
        bytes[i] = (unsigned char) (bytes[i] & (0xff00u >> kept));
    }
    return boost::asio::ip::address_v6 (bytes).to_string() + "/" + std::to_string (bits);
}

} // namespace kalmora::server
