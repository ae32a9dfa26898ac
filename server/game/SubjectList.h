#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalmora::server
{

/** The drawable words a player may be asked to draw, with the storage's numbers for them. */
class SubjectList
{
public:
    struct Entry
    {
        std::int64_t id = 0;
        std::string word;
        std::string comparable;   // the word as the guess judge compares it
    };

    /** Reads one word per line ('#' starts a comment). Throws std::runtime_error for an unusable file. */
    static std::vector<std::string> readFile (const std::string& path);

    void assign (const std::vector<std::pair<std::int64_t, std::string>>& subjects);

    const Entry& pickAtRandom() const;
    const Entry* find (std::int64_t id) const;

private:
    std::vector<Entry> entries;
    std::unordered_map<std::int64_t, size_t> byId;
};

} // namespace kalmora::server
