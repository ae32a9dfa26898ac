#pragma once

#include "server/game/SubjectList.h"
#include "server/storage/GameStore.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace kalmora::server
{

/** The Tris that come with the server, so that a new game has something to guess: a folder whose manifest.tsv
    names, one a line and separated by tabs, a subject word, its Tri file in the folder and the picture it was made
    from ('#' starts a comment). */
class StarterPack
{
public:
    struct Entry
    {
        std::string word, file;
    };

    /** The manifest's entries. Throws std::runtime_error for a missing or malformed manifest. */
    static std::vector<Entry> readManifest (const std::string& folder);

    /** On a database without creations, adds the pack's Tris as the house account's creations, once however many
        processes start at once. A Tri the upload rules refuse, or whose word is not in the subject list, is left out
        and named on `log`. Returns how many were added: 0 when the database already had creations. */
    static std::size_t addTo (GameStore& store, const std::string& folder, const SubjectList& subjects, std::size_t maxTriBytes,
                              unsigned maxTriangles, std::ostream& log);
};

} // namespace kalmora::server
