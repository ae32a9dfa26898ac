#pragma once

#include "server/http/HttpServer.h"
#include "server/pages/PictureCache.h"
#include "server/policy/NameLookUps.h"
#include "server/settings/Settings.h"
#include "server/storage/GalleryStore.h"

#include <string>
#include <string_view>

namespace kalmora::server
{

/** The public web pages on the game listener: the gallery of creations that enough players solved, one
    creation's page (shareable, with OpenGraph and Twitter-card tags) and its pictures, the leaderboards and
    a player's page. Server-rendered HTML with one stylesheet and no script; every name and subject escaped;
    a creation not yet revealed, hidden or missing is a 404 that tells nothing about it. */
class Gallery
{
public:
    Gallery (const Settings& settings, GalleryStore& storage, NameLookUps& nameLookUps);

    using Answer = HttpServer::Answer;

    /** `/` and `/?page=N`, by the request's query. */
    Answer galleryPage (std::string_view query);
    Answer styleSheet();
    Answer playersPage();
    /** `/player/NAME`, by the rest of the path, asked from that address. */
    Answer playerPage (std::string_view name, const std::string& address);
    /** `/creation/N`, by the rest of the path. */
    Answer creationPage (std::string_view rest);
    /** `/creation/N.svg` or `.png`: the picture of a revealed creation, by the rest of the path. */
    Answer creationPicture (std::string_view rest, const std::string& ifNoneMatch);
    /** `/guess/N.svg` or `.png`: the picture of any creation that may be guessed, by the rest of the path. */
    Answer guessPicture (std::string_view rest, const std::string& ifNoneMatch);

    /** Creations shown on one page of the gallery. */
    static constexpr int pageSize = 24;

private:
    //==============================================================================
    const Settings& settings;
    GalleryStore& storage;
    PictureCache pictures;
    NameLookUps& nameLookUps;

    Answer galleryPage (int page);
    Answer creationPage (std::int64_t id);
    /** A creation's picture, its number and kind from the rest of a path; `toGuess` for any creation that may be
        guessed, else only for a revealed one. */
    Answer picture (std::string_view rest, const std::string& ifNoneMatch, bool toGuess);
    Answer playerPage (const std::string& name);
    Answer notFound();
};

} // namespace kalmora::server
