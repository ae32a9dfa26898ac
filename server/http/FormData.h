#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** The fields of a form-encoded request body ("a=1&b=x%20y"). */
class FormData
{
public:
    /** Decodes a body; spaces may come as "%20" or "+". Returns nothing for a malformed escape,
        or for a name or value that is not UTF-8 text (invalid sequences, zero bytes). */
    static std::optional<FormData> parse (std::string_view body);

    /** The field's decoded value, or nothing if the field is absent. The first of repeated fields wins. */
    const std::string* get (const std::string& name) const;

    /** One percent-encoded name or value decoded as parse() decodes them, or a path segment, where '+' stays
        itself (`plusIsSpace` false). Nothing for a malformed escape or for what is not UTF-8 text. */
    static std::optional<std::string> decode (std::string_view text, bool plusIsSpace = true);

    /** True for valid UTF-8 without zero bytes. */
    static bool isText (std::string_view text);

private:
    std::map<std::string, std::string, std::less<>> fields;
};

} // namespace kalmora::server
