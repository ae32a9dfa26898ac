#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

/** The fields of a form-encoded request body ("a=1&b=x%20y"). */
class FormData
{
public:
    /** Decodes a body; spaces may come as "%20" or "+". Returns nothing for a malformed escape. */
    static std::optional<FormData> parse (std::string_view body);

    /** The field's decoded value, or nothing if the field is absent. The first of repeated fields wins. */
    const std::string* get (const std::string& name) const;

private:
    std::map<std::string, std::string, std::less<>> fields;
};
