/*
 * Turns a text file of subjects into numbered entries that guesses are judged against. readFile
 * parses and checks the lines, load or numberedInOrder gives each first word a number, and assign
 * joins the two into entries, an index by number and one map of claims that the entries share.
 * Lines are joined to numbers by exact spelling, while clashes and look-ups by word go by
 * GuessJudge's normalised form. Results of find and findWord point into the entries, so the next
 * assign invalidates them.
 */
#include "server/game/SubjectList.h"

#include "server/game/GuessJudge.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sodium.h>
#include <stdexcept>

namespace kalmora::server
{

//==============================================================================
namespace
{
    std::string trimmed (const std::string& text)
    {
        const auto first = text.find_first_not_of (" \t\r");
        if (first == std::string::npos)
            return {};
        const auto last = text.find_last_not_of (" \t\r");
        return text.substr (first, last - first + 1);
    }

    // The pointers lead into `line`, which must outlive them unchanged. The main word comes first,
    // and findWord relies on that order when it reads accepted.front().
    std::vector<const std::string*> wordsOf (const SubjectList::Line& line)
    {
        std::vector<const std::string*> words { &line.word };
        for (const auto& other : line.alternatives)
            words.push_back (&other);
        return words;
    }
}

//==============================================================================
std::vector<SubjectList::Line> SubjectList::readFile (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        throw std::runtime_error ("cannot read the subject list " + path);

    std::vector<Line> lines;
    std::set<std::string> seen;
    std::string text;
    int lineNumber = 0;
    while (std::getline (in, text))
    {
        ++lineNumber;
        text = trimmed (text);
        if (text.empty() || text[0] == '#')
            continue;

        Line line;
        // The <= gives a bar at the end its empty last field: in "cup |" begin becomes 5, the
        // size, and the empty word is refused. After an ordinary last word begin is size + 1 and
        // the loop ends.
        for (size_t begin = 0; begin <= text.size();)
        {
            auto end = text.find ('|', begin);
            if (end == std::string::npos)
                end = text.size();
            auto word = trimmed (text.substr (begin, end - begin));
            if (word.empty())
                throw std::runtime_error (path + ":" + std::to_string (lineNumber) + ": an empty word");
            if (! isWord (word))
                throw std::runtime_error (path + ":" + std::to_string (lineNumber)
                                          + ": a subject may not hold commas or control characters");
            if (line.word.empty())
                line.word = std::move (word);
            else
                line.alternatives.push_back (std::move (word));
            begin = end + 1;
        }
        // A first word repeated in the same spelling drops the later line whole, its alternatives
        // included.
        if (seen.insert (line.word).second)
            lines.push_back (std::move (line));
    }
    if (lines.empty())
        throw std::runtime_error ("the subject list " + path + " is empty");

    // No word may be right for two subjects.
    std::unordered_map<std::string, const std::string*> subjectOf;
    for (const auto& line : lines)
        for (const auto* word : wordsOf (line))
        {
            // `lines` no longer changes, so pointers to its words stay valid. Two forms of one
            // subject may normalise alike; only a form already held by a different subject throws.
            const auto [it, added] = subjectOf.emplace (GuessJudge::normalise (*word), &line.word);
            if (! added && *it->second != line.word)
                throw std::runtime_error (path + ": \"" + *word + "\" of " + line.word
                                          + " is judged the same as a word of " + *it->second);
        }
    return lines;
}

bool SubjectList::isWord (std::string_view word)
{
    // The answer carries the word as a comma-separated field on one line; the list separates words with bars.
    if (word.empty() || word != trimmed (std::string (word)))
        return false;
    // Read as unsigned, the bytes of UTF-8 letters are 0x80 or more and pass; as signed chars they
    // would be negative and fail the test against 0x20.
    for (unsigned char c : word)
        if (c == ',' || c == '|' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

SubjectList SubjectList::load (const std::string& path, GameStore& store)
{
    const auto lines = readFile (path);
    std::vector<std::string> words;
    for (const auto& line : lines)
        words.push_back (line.word);
    std::vector<std::pair<std::int64_t, std::string>> known;
    // The numbers come from the storage's answer, which may also hold subjects the list has
    // dropped, so assign matches by word and not by position.
    for (auto& subject : store.syncSubjects (words))
        known.emplace_back (subject.id, std::move (subject.word));
    SubjectList list;
    list.assign (known, lines);
    return list;
}

SubjectList SubjectList::numberedInOrder (const std::vector<Line>& lines)
{
    std::vector<std::pair<std::int64_t, std::string>> numbered;
    for (const auto& line : lines)
        numbered.emplace_back ((std::int64_t) numbered.size() + 1, line.word);
    SubjectList list;
    list.assign (numbered, lines);
    return list;
}

void SubjectList::assign (const std::vector<std::pair<std::int64_t, std::string>>& subjects, const std::vector<Line>& lines)
{
    std::unordered_map<std::string, const Line*> lineOf;
    for (const auto& line : lines)
        lineOf.emplace (line.word, &line);

    entries.clear();
    byId.clear();
    std::vector<bool> listed;
    for (const auto& [id, word] : subjects)
    {
        Entry entry { id, word, {}, {}, {} };
        const auto it = lineOf.find (word);
        listed.push_back (it != lineOf.end());
        // A subject without a line, which is every subject when no lines are given, accepts just
        // its own word.
        for (const auto* form : listed.back() ? wordsOf (*it->second) : std::vector<const std::string*> { &word })
            entry.accepted.push_back (GuessJudge::normalise (*form));
        entry.slipTargets = GuessJudge::slipTargets (entry.accepted);
        // Taken before push_back, the size is the position this entry is about to get.
        byId[id] = entries.size();
        entries.push_back (std::move (entry));
    }

    // Each word names one subject: the list's words first, then those of subjects stored before and dropped
    // from the list since; then the regular plurals, where no word of the list is spelt so (glass, glasses).
    auto claims = std::make_shared<GuessJudge::Claims>();
    // emplace keeps the first claim, so the order of the passes decides who wins. With glass and
    // glasses both listed, glasses already belongs to its own subject when the plural of glass is
    // tried, and that attempt changes nothing.
    for (const bool fromList : { true, false })
        for (size_t i = 0; i < entries.size(); ++i)
            if (listed[i] == fromList)
                for (const auto& form : entries[i].accepted)
                    claims->emplace (form, entries[i].id);
    for (const auto& entry : entries)
        for (const auto& form : entry.accepted)
            for (auto& plural : GuessJudge::regularPlurals (form))
                claims->emplace (std::move (plural), entry.id);
    for (auto& entry : entries)
        entry.claims = claims;
}

// The list must not be empty: the random index runs from 0 to size - 1, without modulo bias.
const SubjectList::Entry& SubjectList::pickAtRandom() const
{
    return entries[randombytes_uniform ((std::uint32_t) entries.size())];
}

const SubjectList::Entry* SubjectList::find (std::int64_t id) const
{
    const auto it = byId.find (id);
    return it == byId.end() ? nullptr : &entries[it->second];
}

// Compares the main word of each entry only; an alternative with a different normalised form finds
// nothing.
const SubjectList::Entry* SubjectList::findWord (std::string_view word) const
{
    // Compared as guesses are judged: "Headphones" is the subject "headphones".
    const auto wanted = GuessJudge::normalise (word);
    const auto it = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.accepted.front() == wanted; });
    return it == entries.end() ? nullptr : &*it;
}

bool SubjectList::Entry::accepts (std::string_view comparableGuess) const
{
    return judge (comparableGuess) == GuessJudge::Verdict::right;
}

GuessJudge::Verdict SubjectList::Entry::judge (std::string_view comparableGuess) const
{
    // An entry that assign has not filled has no claims and is judged against this empty map.
    static const GuessJudge::Claims none;
    return GuessJudge::judge (comparableGuess, id, accepted, slipTargets, claims != nullptr ? *claims : none);
}

} // namespace kalmora::server
