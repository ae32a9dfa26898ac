#include "server/TriValidator.h"

#include "tri/core/TriDataReader.h"

std::string TriValidator::check (std::string_view data, std::size_t maxBytes)
{
    if (data.size() > maxBytes)
        return "Creation too large";

    // It travels back as one line of an answer; the reader also stops at a zero byte.
    for (unsigned char c : data)
        if (c < 0x20 && c != '\t')
            return "Creation data must be one line of text";

    const auto result = TriDataReader::read (data);
    if (! result.isOk())
        return std::string ("Creation refused: ") + result.getErrorText();
    return {};
}
