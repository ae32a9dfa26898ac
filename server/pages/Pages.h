#pragma once

#include "server/base/Clock.h"
#include "server/game/Game.h"
#include "server/http/HttpServer.h"
#include "server/http/Metrics.h"
#include "server/http/RouteTable.h"
#include "server/pages/Gallery.h"
#include "server/pages/GuessStamp.h"
#include "server/pages/PlayPages.h"
#include "server/pages/ReportPages.h"
#include "server/pages/SiteSecret.h"
#include "server/pages/Visits.h"
#include "server/policy/RequestFailures.h"
#include "server/settings/Settings.h"
#include "server/storage/Storage.h"

#include <functional>
#include <vector>

namespace kalmora::server
{

class FormData;

/** The browsers' adapter: the gallery, the leaderboards and the pictures for everyone, the pages to play, the report
    pages. Every page is answered on a queue off the network threads at a lower priority, so visitors take what the
    game's requests leave over, and the pictures, which cost the most to draw, on a queue of their own, so they never
    hold up the forms. On both, each network (Quotas::network) holds a share of the places and networks take
    turns; a page that cannot be queued, or fails, is answered at once in the one way its kind of page is. Forms are
    checked for their token and their site before anything else reads them. */
class Pages
{
public:
    Pages (const Settings& settings, Game& game, Storage& storage, Clock& clock, RequestFailures& failures,
           Metrics* metrics = nullptr);

    /** The places of a queue, and how many of them one network may hold. */
    struct QueueSize
    {
        unsigned places, perNetwork;
    };

    /** A page costs a millisecond or two: 256 may wait; 16 in turn are more than a household's browsers ask at once. */
    static constexpr QueueSize pageQueueSize { 256, 16 };
    /** An uncached picture of a large Tri takes tens of milliseconds to draw: fewer wait, and a browser's six
        connections (and a second one's) fit in a network's share. */
    static constexpr QueueSize pictureQueueSize { 64, 8 };
    /** What a refused page's Retry-After asks for, in seconds. */
    static constexpr int retryAfterSeconds = 1;

    /** The pages' rows of the route table: the pictures answered on `pictures`, every other page on `pages`. */
    std::vector<RouteTable::Route> routes (WorkQueue& pages, WorkQueue& pictures);

private:
    //==============================================================================
    using Answer = HttpServer::Answer;
    using Request = HttpServer::Request;
    using Reply = HttpServer::Reply;
    using Route = RouteTable::Route;

    /** How a kind of page looks when it is refused or fails: the gallery's (plain text), or a page to play's. */
    enum class Kind { gallery, play };

    using Get = std::function<Answer (const Route&, const Request&)>;
    using Post = std::function<void (const Route&, const Request&, const FormData&, Reply)>;

    RequestFailures& failures;
    /** Who asks, as every per-network rule counts it: the queues' shares too. */
    const Quotas& quotas;
    /** Read from its file (made at first start) before anything is answered. */
    const SiteSecret secret;
    const GuessStamp stamps { secret };
    Visits visits;
    Gallery gallery;
    PlayPages play;
    ReportPages reports;

    /** A row of the table answered by `get` and, for a page with forms, `post`. */
    Route row (std::string_view path, RouteTable::Match match, const char* label, Kind kind, WorkQueue& queue, Get get,
               Post post = {});
    /** The one way every page is answered: on its queue, its method, its form checked, a failure caught. */
    void answer (const Route& route, Kind kind, const Get& get, const Post& post, Request&& request, Reply reply);
    /** On the page's own thread. */
    void answerNow (const Route& route, Kind kind, const Get& get, const Post& post, const Request& request, Reply reply);
    static Answer busy (Kind kind);
    Answer failed (Kind kind, const std::exception& e);
    /** The rest of a path after the row's path. */
    static std::string_view rest (const Route& route, const Request& request);
};

} // namespace kalmora::server
