#include "server/settings/AddressRange.h"

#include <cstring>

namespace kalmora::server
{

boost::asio::ip::address AddressRange::unmapped (const boost::asio::ip::address& address)
{
    // The test comes first because the conversion throws for an IPv6 address that is not mapped.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4 (boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

std::optional<AddressRange> AddressRange::parse (const std::string& text)
{
    const auto slash = text.find ('/');
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address (text.substr (0, slash), ec);
    if (ec)
        return std::nullopt;
    address = unmapped (address);
    const unsigned bits = address.is_v4() ? 32 : 128;
    unsigned length = bits;
    if (slash != std::string::npos)
    {
        const auto digits = text.substr (slash + 1);
        // At most three digits reach stoul(), so it can neither throw nor overflow.
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of ("0123456789") != std::string::npos)
            return std::nullopt;
        length = (unsigned) std::stoul (digits);
        if (length > bits)
            return std::nullopt;
    }
    AddressRange range;
    range.network = address;
    range.prefixLength = length;
    return range;
}

std::optional<std::vector<AddressRange>> AddressRange::parseList (const std::string& text)
{
    std::vector<AddressRange> ranges;
    std::string entry;
    for (size_t i = 0; i <= text.size(); ++i)
    {
        // A comma is imagined after the end so that the last entry is parsed as well. Empty
        // entries are skipped, so ", " separates like "," and an empty text gives an empty list.
        const char c = i < text.size() ? text[i] : ',';
        if (c == ',' || c == ' ' || c == '\t')
        {
            if (entry.empty())
                continue;
            auto range = parse (entry);
            // One bad entry refuses the whole list.
            if (! range)
                return std::nullopt;
            ranges.push_back (*range);
            entry.clear();
        }
        else
        {
            entry += c;
        }
    }
    return ranges;
}

bool AddressRange::contains (const boost::asio::ip::address& candidate) const
{
    const auto address = unmapped (candidate);
    if (address.is_v4() != network.is_v4())
        return false;
    unsigned char a[16] = {}, b[16] = {};
    size_t size = 4;
    if (address.is_v4())
    {
        const auto x = address.to_v4().to_bytes(), y = network.to_v4().to_bytes();
        std::memcpy (a, x.data(), 4);
        std::memcpy (b, y.data(), 4);
    }
    else
    {
        const auto x = address.to_v6().to_bytes(), y = network.to_v6().to_bytes();
        std::memcpy (a, x.data(), 16);
        std::memcpy (b, y.data(), 16);
        size = 16;
    }
    // Whole bytes are compared first, then the remaining bits. A length of 0 compares nothing and
    // matches every address of the same family.
    const auto whole = prefixLength / 8, rest = prefixLength % 8;
    if (std::memcmp (a, b, whole) != 0)
        return false;
    if (rest == 0 || whole >= size)
        return true;
    const auto mask = (unsigned char) (0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

bool AddressRange::anyContains (const std::vector<AddressRange>& ranges, const boost::asio::ip::address& address)
{
    for (const auto& r : ranges)
        if (r.contains (address))
            return true;
    return false;
}

} // namespace kalmora::server
