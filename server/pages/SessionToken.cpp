#include "server/pages/SessionToken.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    constexpr std::size_t tokenBytes = 32;

    std::string hex (const unsigned char* bytes, std::size_t size)
    {
        std::string out (size * 2 + 1, '\0');
        sodium_bin2hex (out.data(), out.size(), bytes, size);
        out.pop_back();
        return out;
    }

    std::string digest (std::string_view text, const char* key, std::size_t keySize)
    {
        std::array<unsigned char, crypto_generichash_BYTES> out {};
        crypto_generichash (out.data(), out.size(), reinterpret_cast<const unsigned char*> (text.data()), text.size(),
                            reinterpret_cast<const unsigned char*> (key), keySize);
        return hex (out.data(), out.size());
    }

    /** Separates form tokens from the stored hashes; it need not be secret, the session token is. */
    const char formKey[] = "kalmora web form token";
}

//==============================================================================
std::string SessionToken::create()
{
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");
    std::array<unsigned char, tokenBytes> bytes {};
    randombytes_buf (bytes.data(), bytes.size());
    return hex (bytes.data(), bytes.size());
}

bool SessionToken::isWellFormed (std::string_view token)
{
    return token.size() == tokenBytes * 2 && token.find_first_not_of ("0123456789abcdef") == std::string_view::npos;
}

std::string SessionToken::hash (std::string_view token)
{
    return digest (token, nullptr, 0);
}

std::string SessionToken::formToken (std::string_view token)
{
    return digest (token, formKey, sizeof (formKey) - 1);
}

bool SessionToken::isFormTokenOf (std::string_view candidate, std::string_view token)
{
    const auto expected = formToken (token);
    return candidate.size() == expected.size() && sodium_memcmp (candidate.data(), expected.data(), expected.size()) == 0;
}

std::string SessionToken::fromCookieHeader (std::string_view header, std::string_view name)
{
    while (! header.empty())
    {
        const auto end = header.find (';');
        auto pair = header.substr (0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr (end + 1);
        while (! pair.empty() && pair.front() == ' ')
            pair.remove_prefix (1);
        const auto equals = pair.find ('=');
        if (equals != std::string_view::npos && pair.substr (0, equals) == name)
            return std::string (pair.substr (equals + 1));
    }
    return {};
}

} // namespace kalmora::server
