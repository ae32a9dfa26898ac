#include "server/http/ClientAddress.h"

namespace kalmora::server
{

boost::asio::ip::address ClientAddress::resolve (const boost::asio::ip::address& peerAddress, std::string_view forwardedFor,
                                                 const std::vector<AddressRange>& trustedProxies)
{
    const auto peer = AddressRange::unmapped (peerAddress);
    if (forwardedFor.empty() || ! AddressRange::anyContains (trustedProxies, peer))
        return peer;

    // Each proxy appends the address it got the request from; only entries added by our own proxies can be
    // believed, so walk from the right past them to the first one they vouch for.
    auto rest = forwardedFor;
    for (;;)
    {
        const auto comma = rest.rfind (',');
        auto entry = comma == std::string_view::npos ? rest : rest.substr (comma + 1);
        while (! entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix (1);
        while (! entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix (1);
        boost::system::error_code ec;
        const auto address = AddressRange::unmapped (boost::asio::ip::make_address (std::string (entry), ec));
        if (ec)
            return peer;
        if (! AddressRange::anyContains (trustedProxies, address) || comma == std::string_view::npos)
            return address;
        rest = rest.substr (0, comma);
    }
}

std::string ClientAddress::key (const std::string& text)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address (text, ec);
    if (ec || address.is_v4())
        return text;
    auto bytes = address.to_v6().to_bytes();
    for (size_t i = 8; i < 16; ++i)
        bytes[i] = 0;
    return boost::asio::ip::address_v6 (bytes).to_string() + "/64";
}

} // namespace kalmora::server
