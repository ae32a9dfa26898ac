#include "server/game/SubjectList.h"

#include "server/game/GuessJudge.h"

#include <fstream>
#include <set>
#include <sodium.h>
#include <stdexcept>

namespace kalmora::server
{

//==============================================================================
std::vector<std::string> SubjectList::readFile (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        throw std::runtime_error ("cannot read the subject list " + path);

    std::vector<std::string> words;
    std::set<std::string> seen;
    std::string line;
    int lineNumber = 0;
    while (std::getline (in, line))
    {
        ++lineNumber;
        const auto first = line.find_first_not_of (" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto last = line.find_last_not_of (" \t\r");
        auto word = line.substr (first, last - first + 1);
        // The answer carries the word as a comma-separated field on one line.
        for (unsigned char c : word)
            if (c == ',' || c < 0x20 || c == 0x7f)
                throw std::runtime_error (path + ":" + std::to_string (lineNumber)
                                          + ": a subject may not hold commas or control characters");
        if (seen.insert (word).second)
            words.push_back (std::move (word));
    }
    if (words.empty())
        throw std::runtime_error ("the subject list " + path + " is empty");
    return words;
}

void SubjectList::assign (const std::vector<std::pair<std::int64_t, std::string>>& subjects)
{
    entries.clear();
    byId.clear();
    for (const auto& [id, word] : subjects)
    {
        byId[id] = entries.size();
        entries.push_back ({ id, word, GuessJudge::normalise (word) });
    }
}

const SubjectList::Entry& SubjectList::pickAtRandom() const
{
    return entries[randombytes_uniform ((std::uint32_t) entries.size())];
}

const SubjectList::Entry* SubjectList::find (std::int64_t id) const
{
    const auto it = byId.find (id);
    return it == byId.end() ? nullptr : &entries[it->second];
}

} // namespace kalmora::server
