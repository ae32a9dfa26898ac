#include "server/http/ClientAddress.h"

#include <gtest/gtest.h>

namespace kalmora::server
{

namespace
{
    std::string resolve (const std::string& peer, const std::string& forwardedFor, const std::string& trusted)
    {
        const auto ranges = AddressRange::parseList (trusted);
        EXPECT_TRUE (ranges.has_value()) << trusted;
        // "-" stands for no header at all.
        const auto header = forwardedFor == "-" ? std::nullopt : std::optional<std::string_view> (forwardedFor);
        const auto client = ClientAddress::resolve (boost::asio::ip::make_address (peer), header, *ranges);
        return client ? client->to_string() : "refused";
    }
}

TEST (ClientAddress, BelievesForwardedForOnlyFromTrustedProxies)
{
    struct Case
    {
        const char *peer, *forwardedFor, *trusted, *client;
    };
    const Case cases[] = {
        { "192.0.2.1", "203.0.113.5", "", "192.0.2.1" },                               // nobody trusted
        { "192.0.2.1", "203.0.113.5", "10.0.0.0/8", "192.0.2.1" },                     // peer not trusted
        { "10.1.1.1", "203.0.113.5", "10.0.0.0/8", "203.0.113.5" },
        { "10.1.1.1", "-", "10.0.0.0/8", "10.1.1.1" },                                 // no header
        { "10.1.1.1", "", "10.0.0.0/8", "refused" },                                   // an empty one
        { "10.1.1.1", "6.6.6.6, 203.0.113.5", "10.0.0.0/8", "203.0.113.5" },           // the client's own entry is passed over
        { "10.1.1.1", "6.6.6.6, 203.0.113.5, 10.2.2.2", "10.0.0.0/8", "203.0.113.5" }, // through two of our proxies
        { "10.1.1.1", "10.3.3.3, 10.2.2.2", "10.0.0.0/8", "10.3.3.3" },                // only proxies: the first
        { "10.1.1.1", "6.6.6.6, not-an-address", "10.0.0.0/8", "refused" },           // garbage: never the proxy
        { "10.1.1.1", "6.6.6.6, ", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "not-an-address, 10.2.2.2", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "not-an-address, 203.0.113.5", "10.0.0.0/8", "203.0.113.5" },   // left of the client: never read
        { "10.1.1.1", "203.0.113.5:51000", "10.0.0.0/8", "203.0.113.5" },             // with a port
        { "10.1.1.1", "[2001:db8::1]", "10.0.0.0/8", "2001:db8::1" },
        { "10.1.1.1", "[2001:db8::1]:51000", "10.0.0.0/8", "2001:db8::1" },
        { "10.1.1.1", "[::ffff:203.0.113.5]:1", "10.0.0.0/8", "203.0.113.5" },
        { "10.1.1.1", "203.0.113.5:", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "203.0.113.5:x", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "203.0.113.5:1:2", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "[2001:db8::1", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "[2001:db8::1]x", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "[203.0.113.5]", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "host.example:80", "10.0.0.0/8", "refused" },
        { "10.1.1.1", "unknown", "10.0.0.0/8", "refused" },
        { "10.1.1.1", " 203.0.113.5 ", "10.0.0.0/8", "203.0.113.5" },
        { "::ffff:10.1.1.1", "203.0.113.5", "10.0.0.0/8", "203.0.113.5" },            // IPv4 seen through IPv6
        { "::1", "2001:db8::7", "::1", "2001:db8::7" },
        { "fd00::1", "2001:db8::7, fd00::2", "fd00::/8", "2001:db8::7" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (resolve (k.peer, k.forwardedFor, k.trusted), k.client) << k.peer << " / " << k.forwardedFor;
}

TEST (ClientAddress, RangesParseAndBadOnesAreRefused)
{
    EXPECT_TRUE (AddressRange::parseList ("127.0.0.1, 10.0.0.0/8 ::1,fd00::/8").has_value());
    EXPECT_EQ (AddressRange::parseList ("")->size(), 0u);
    for (const auto* bad : { "10.0.0.0/33", "::/129", "10.0.0.0/", "example.org", "10.0.0.0/8x" })
        EXPECT_FALSE (AddressRange::parseList (bad).has_value()) << bad;
    const auto range = AddressRange::parse ("10.128.0.0/9");
    EXPECT_TRUE (range->contains (boost::asio::ip::make_address ("10.200.1.1")));
    EXPECT_FALSE (range->contains (boost::asio::ip::make_address ("10.127.1.1")));
    EXPECT_FALSE (range->contains (boost::asio::ip::make_address ("::ffff:10.127.1.1")));
}

TEST (ClientAddress, AnIPv6AddressIsCountedByItsNetworkOfTheConfiguredPrefix)
{
    struct Case
    {
        const char* address;
        unsigned prefix;
        const char* network;
    };
    const std::vector<Case> cases {
        { "203.0.113.5", 56, "203.0.113.5" },                                // IPv4: the address itself, whatever the prefix
        { "2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64, "2001:db8:1:2::/64" },
        { "2001:db8:1:2:aaaa:bbbb:cccc:dddd", 56, "2001:db8:1::/56" },
        { "2001:db8:1:1ff:aaaa::1", 56, "2001:db8:1:100::/56" },              // every /64 of one /56 is one network
        { "2001:db8:1:1ff:aaaa::1", 60, "2001:db8:1:1f0::/60" },              // a prefix within a byte
        { "2001:db8:1:1ff:aaaa::1", 48, "2001:db8:1::/48" },
        { "2001:db8::1", 128, "2001:db8::1/128" },
        { "2001:db8::1", 200, "2001:db8::1/128" },                            // no more bits than there are
    };
    for (const auto& c : cases)
        EXPECT_EQ (ClientAddress::key (c.address, c.prefix), c.network) << c.address << " /" << c.prefix;
    EXPECT_EQ (ClientAddress::key ("2001:db8:1:100::1", 56), ClientAddress::key ("2001:db8:1:1ff:ffff::9", 56));
    EXPECT_NE (ClientAddress::key ("2001:db8:1:100::1", 56), ClientAddress::key ("2001:db8:1:200::1", 56));
}

} // namespace kalmora::server
