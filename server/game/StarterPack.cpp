/*
 * Fills a game that has no creations yet from a folder of Tri files. addTo() asks the store first,
 * then reads the manifest, turns each entry into a subject id and file data, shuffles what is left
 * and hands it to the store in one call. A malformed manifest throws before anything is stored,
 * while an unusable entry is only logged and skipped.
 */
#include "server/game/StarterPack.h"

#include "server/game/CreationFile.h"
#include "server/game/PlayerName.h"

#include <sodium.h>

#include <fstream>
#include <ostream>
#include <stdexcept>

namespace kalmora::server
{

std::vector<StarterPack::Entry> StarterPack::readManifest (const std::string& folder)
{
    const auto path = folder + "/manifest.tsv";
    std::ifstream in (path);
    if (! in)
        throw std::runtime_error ("cannot read the starter pack's manifest " + path);

    std::vector<Entry> entries;
    std::string text;
    for (int lineNumber = 1; std::getline (in, text); ++lineNumber)
    {
        // getline leaves the carriage return of a CRLF file, which would otherwise make a blank
        // line look filled or end up in the file name.
        if (! text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        const auto tab = text.find ('\t');
        // Without a tab the search starts at the end and finds nothing, and file stays empty, to
        // be refused below. For "cat", "cat.tri" and "cat.png" parted by tabs, tab is 3 and end
        // 11, so file takes 7 characters; without a second tab it runs to the line's end.
        const auto end = text.find ('\t', tab == std::string::npos ? text.size() : tab + 1);
        Entry entry { text.substr (0, tab), tab == std::string::npos ? std::string() : text.substr (tab + 1, end - tab - 1) };
        // The Tris lie in the pack's own folder.
        if (entry.word.empty() || entry.file.empty() || entry.file.find ('/') != std::string::npos || entry.file[0] == '.')
            throw std::runtime_error (path + ":" + std::to_string (lineNumber)
                                      + ": expected a subject word, a tab and a Tri file in this folder");
        entries.push_back (std::move (entry));
    }
    return entries;
}

std::size_t StarterPack::addTo (GameStore& store, const std::string& folder, const SubjectList& subjects,
                                std::size_t maxTriBytes, unsigned maxTriangles, std::ostream& log)
{
    // Checked here first, so a server that starts again reads no Tri files; the storage checks again under its lock.
    if (store.hasCreations())
        return 0;

    std::vector<GameStore::NewCreation> creations;
    for (const auto& entry : readManifest (folder))
    {
        const auto* subject = subjects.findWord (entry.word);
        if (subject == nullptr)
        {
            log << "kalmora-server: starter Tri " << entry.file << " left out: " << entry.word << " is not in the subject list\n";
            continue;
        }
        auto file = CreationFile::read (folder + "/" + entry.file, maxTriBytes, maxTriangles);
        if (! file.problem.empty())
        {
            log << "kalmora-server: starter Tri " << entry.file << " left out: " << file.problem << "\n";
            continue;
        }
        creations.push_back ({ subject->id, std::move (file.data) });
    }
    if (creations.empty())
        return 0;
    // In the manifest's order the numbers would tell the words (/guess/1 the first of a published list): each new game
    // numbers its pack in an order of its own.
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");
    // A Fisher-Yates shuffle from the back: with 3 entries i is 3, then 2, and each draw is from 0
    // to i - 1, so an entry may stay in place.
    for (auto i = creations.size(); i > 1; --i)
        std::swap (creations[i - 1], creations[randombytes_uniform ((std::uint32_t) i)]);

    // Creations may have appeared since hasCreations() was asked; that gives notEmpty, which
    // returns 0 without a log line.
    switch (store.addStarterPack (PlayerName::skeleton (GameStore::houseName), creations))
    {
        case GameStore::PackResult::added:
            log << "kalmora-server: a new game: added " << creations.size() << " starter Tris by " << GameStore::houseName << "\n";
            return creations.size();
        case GameStore::PackResult::houseNameTaken:
            log << "kalmora-server: the starter pack is not added: the house account's name " << GameStore::houseName
                << " belongs to a player\n";
            return 0;
        case GameStore::PackResult::notEmpty:
            break;
    }
    return 0;
}

} // namespace kalmora::server
