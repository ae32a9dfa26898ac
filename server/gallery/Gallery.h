#pragma once

#include "server/game/NameLookUps.h"
#include "server/game/RequestFailures.h"
#include "server/http/HttpServer.h"
#include "server/http/Routes.h"
#include "server/http/WorkQueue.h"
#include "server/gallery/PictureCache.h"
#include "server/settings/Settings.h"
#include "server/storage/GalleryStore.h"

#include <string>

namespace kalmora::server
{

/** The public web pages on the game listener: the gallery of creations that enough players solved, one
    creation's page (shareable, with OpenGraph and Twitter-card tags) and its pictures, the leaderboards and
    a player's page. Server-rendered HTML with one stylesheet and no script; every name and subject escaped;
    a creation not yet revealed, hidden or missing is a 404 that tells nothing about it. */
class Gallery
{
public:
    /** Pages are answered on `queue`, the web pages' low-priority queue; requests that fail go to `failures`. */
    Gallery (const Settings& settings, GalleryStore& storage, QuotaStore& quotas, WorkQueue& queue, RequestFailures& failures,
             Metrics* metrics = nullptr);

    /** Answers on the pages' queue, at a lower priority, so visitors browsing the pages take what the game's
        requests leave over. */
    void handle (const Routes::Route& route, HttpServer::Request&& request, HttpServer::Reply reply);

    /** The answer to a request on one of the gallery's routes, on the calling thread. */
    HttpServer::Answer answer (const Routes::Route& route, const HttpServer::Request& request);

    /** Creations shown on one page of the gallery. */
    static constexpr int pageSize = 24;

private:
    //==============================================================================
    const Settings& settings;
    GalleryStore& storage;
    PictureCache pictures;
    NameLookUps nameLookUps;
    WorkQueue& queue;
    RequestFailures& failures;

    HttpServer::Answer galleryPage (int page);
    HttpServer::Answer creationPage (std::int64_t id);
    /** A creation's picture; `toGuess` for any creation that may be guessed (the pictures of /guess/N), else only
        for a revealed one. */
    HttpServer::Answer picture (std::int64_t id, bool png, const std::string& ifNoneMatch, bool toGuess);
    HttpServer::Answer playersPage();
    HttpServer::Answer playerPage (const std::string& name);
    HttpServer::Answer notFound();
};

} // namespace kalmora::server
