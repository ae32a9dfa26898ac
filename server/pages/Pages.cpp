/*
 * Ties the page paths to the objects that render them and takes every request along one course. A
 * row's handler calls answer, which posts a job on the row's queue; on its turn the job calls
 * answerNow, which checks the method and any posted form before it calls the row's own get or
 * post. A job that gets no turn to run is answered by busy and an exception by failed, both in the
 * style of the page's Kind. Jobs refer to this object and to their row, so both must outlive the
 * queued work.
 */
#include "server/pages/Pages.h"

#include "server/http/FormData.h"
#include "server/pages/HtmlPage.h"
#include "server/pages/PagePaths.h"

namespace kalmora::server
{

// Members are built in the order the class declares them, whatever the order here. secret must
// come before stamps, which signs with it, and visits and stamps before play, which receives both.
Pages::Pages (const Settings& settings, Game& game, Storage& storage, Clock& clock, RequestFailures& f, Metrics* metrics)
    : failures (f),
      quotas (game.quotas),
      secret (SiteSecret::load (settings.effectiveSecretFile())),
      visits (settings, storage.game()),
      gallery (settings, storage.gallery(), game.nameLookUps),
      play (settings, game, storage.game(), storage.gallery(), visits, clock, stamps),
      reports (settings, game.quotas, game.nameLookUps, storage.game(), storage.gallery(), storage.quotas(), storage.reports(),
               secret, clock, metrics)
{
}

std::string_view Pages::rest (const Route& route, const Request& request)
{
    const auto path = RouteTable::split (request.target).path;
    // With the row path "/creation/", the target "/creation/12" leaves "12". The min keeps substr
    // from throwing on a path shorter than the row's and gives an empty rest instead. The result
    // is a view, to be used only while the request lives.
    return path.substr (std::min (route.path.size(), path.size()));
}

std::vector<RouteTable::Route> Pages::routes (WorkQueue& queue, WorkQueue& pictures)
{
    using Match = RouteTable::Match;
    // The report pages hand back a status, title and body, and the frame for the visit is put
    // round them here. The handlers below copy this lambda, since they outlive this call.
    const auto framed = [this] (const ReportPages::Page& shown, const Visits::Visit& v) {
        return visits.page (shown.status, shown.title, shown.body, v);
    };
    // Log-in and sign-up share their handlers and differ only in this flag, which is captured by
    // value because the handlers run long after this function has returned.
    const auto logIn = [this] (bool signUp) {
        return std::pair<Get, Post> {
            [this, signUp] (const Route&, const Request& r) {
                return play.logInPage (visits.visit (r), RouteTable::split (r.target).query, signUp);
            },
            [this, signUp] (const Route&, const Request& r, const FormData& form, Reply reply) {
                play.logIn (visits.visit (r), form, r.address, signUp, std::move (reply));
            } };
    };
    const auto [logInGet, logInPost] = logIn (false);
    const auto [signUpGet, signUpPost] = logIn (true);
    return {
        row (PagePaths::gallery, Match::exact, "pages", Kind::gallery, queue,
             [this] (const Route&, const Request& r) { return gallery.galleryPage (RouteTable::split (r.target).query); }),
        row (PagePaths::styleSheet, Match::exact, "pages", Kind::gallery, queue,
             [this] (const Route&, const Request&) { return gallery.styleSheet(); }),
        row (PagePaths::players, Match::exact, "pages", Kind::gallery, queue,
             [this] (const Route&, const Request&) { return gallery.playersPage(); }),
        row (PagePaths::player, Match::prefix, "pages", Kind::gallery, queue,
             [this] (const Route& route, const Request& r) { return gallery.playerPage (rest (route, r), r.address); }),
        // The pictures of /creation/N and /guess/N, before the pages themselves match.
        row (PagePaths::creation, Match::picture, "pages", Kind::gallery, pictures,
             [this] (const Route& route, const Request& r) { return gallery.creationPicture (rest (route, r), r.ifNoneMatch); }),
        row (PagePaths::creation, Match::prefix, "pages", Kind::gallery, queue,
             [this] (const Route& route, const Request& r) { return gallery.creationPage (rest (route, r)); }),
        row (PagePaths::guess, Match::picture, "web", Kind::gallery, pictures,
             [this] (const Route& route, const Request& r) { return gallery.guessPicture (rest (route, r), r.ifNoneMatch); }),
        row (PagePaths::logIn, Match::exact, "web", Kind::play, queue, logInGet, logInPost),
        row (PagePaths::signUp, Match::exact, "web", Kind::play, queue, signUpGet, signUpPost),
        row (PagePaths::logOut, Match::exact, "web", Kind::play, queue, {},
             [this] (const Route&, const Request& r, const FormData&, Reply reply) { reply (play.logOut (visits.visit (r))); }),
        row (PagePaths::own, Match::exact, "web", Kind::play, queue,
             [this] (const Route&, const Request& r) { return play.ownPage (visits.visit (r)); }),
        row (PagePaths::play, Match::exact, "web", Kind::play, queue,
             [this] (const Route&, const Request& r) { return play.play (visits.visit (r)); }),
        row (PagePaths::guess, Match::prefix, "web", Kind::play, queue,
             [this] (const Route& route, const Request& r) { return play.guessPage (visits.visit (r), rest (route, r)); },
             [this] (const Route& route, const Request& r, const FormData& form, Reply reply) {
                 reply (play.guessed (visits.visit (r), rest (route, r), form, r.address));
             }),
        // A visitor without a log-in may report too: the form token binds the report to the browser's own cookie.
        row (PagePaths::report, Match::prefix, "web", Kind::play, queue,
             [this, framed] (const Route&, const Request& r) {
                 // One visit gives both the token in the form and the frame around it, so the two
                 // belong to the same browser session.
                 const auto v = visits.visit (r);
                 return framed (reports.show (RouteTable::split (r.target).path, r.address, v.tokenField()), v);
             },
             [this, framed] (const Route&, const Request& r, const FormData& form, Reply reply) {
                 const auto v = visits.visit (r);
                 reply (framed (reports.report (RouteTable::split (r.target).path, form, v.player, r.address, v.tokenField()), v));
             }),
    };
}

RouteTable::Route Pages::row (std::string_view path, RouteTable::Match match, const char* label, Kind kind, WorkQueue& queue,
                              Get get, Post post)
{
    // A braced list is evaluated from left to right, so post is tested before the lambda's capture
    // moves it away. After the move the test would tell nothing reliable about whether the row
    // takes forms.
    return { std::string (path), match, label, { &queue, post != nullptr },
             [this, kind, get = std::move (get), post = std::move (post)] (const Route& route, Request&& request, Reply reply) {
                 answer (route, kind, get, post, std::move (request), std::move (reply));
             } };
}

void Pages::answer (const Route& route, Kind kind, const Get& get, const Post& post, Request&& request, Reply reply)
{
    // Taken before the request moves into the job.
    const auto network = quotas.network (request.address);
    // The request and reply are moved into the job, but route, get and post stay references into
    // the row's handler. The route table must therefore stay in place until its queued jobs are
    // done.
    route.needs.queue->post ([this, &route, kind, &get, &post, request = std::move (request), reply = std::move (reply)] (
                                 WorkQueue::Turn turn, const WorkQueue::Release& release) {
        // The place is free before the answer leaves, so whoever reads the answer sees the queue without it.
        auto answered = [release, reply] (Answer a) {
            release();
            reply (std::move (a));
        };
        // A job that is given any other turn does no page work, but it still goes through
        // answered, so its place is released too.
        if (turn != WorkQueue::Turn::run)
            return answered (busy (kind));
        try
        {
            // answered is passed by value and owns its copies of release and reply. A post that
            // keeps it and replies after this call has returned still frees the place first, and
            // the place counts as taken until then.
            answerNow (route, kind, get, post, request, answered);
        }
        catch (const std::exception& e)
        {
            answered (failed (kind, e));
        }
    }, network);
}

void Pages::answerNow (const Route& route, Kind kind, const Get& get, const Post& post, const Request& request, Reply reply)
{
    // Gallery pages take no forms, so other methods are turned away before the body is parsed.
    if (kind == Kind::gallery && request.method != "GET")
        return reply ({ 405, "Please use GET" });
    if (request.method == "GET")
    {
        // Log-out is such a row: it is given an empty get, so opening its address as a page does
        // not log anyone out.
        if (! get)
            return reply ({ 405, "Please use POST", "text/plain; charset=utf-8", { { "Allow", "POST" } } });
        return reply (get (route, request));
    }
    if (request.method != "POST")
        return reply ({ 405, "Please use GET or POST" });
    const auto form = FormData::parse (request.body);
    // A body that cannot be parsed arrives here as a null pointer. The dereference of form below
    // relies on this call refusing that case. As the check comes before the test for post, a bad
    // form sent to a page without forms gets this refusal and not the 405.
    if (const auto refused = visits.refusedForm (request, form ? &*form : nullptr))
        return reply (*refused);
    if (! post)
        return reply ({ 405, "Please use GET" });
    // The reply is handed over, not called here, so a handler such as the log-in may answer later.
    post (route, request, *form, std::move (reply));
}

HttpServer::Answer Pages::busy (Kind kind)
{
    // Made once: a flood's refusals cost no more than copying them.
    static const auto refusal = [] (HttpServer::Answer a) {
        a.headers.emplace_back ("Retry-After", std::to_string (retryAfterSeconds));
        return a;
    };
    // Both answers are built on the first call, whichever kind it asks for, and the language lets
    // only one thread initialise them. They are const afterwards, and callers get copies.
    static const auto gallery = refusal ({ 503, "The gallery is busy, please try again in a moment" });
    static const auto play = refusal (HtmlPage::answer (503, "Please try again - Kalmora",
                                                        "<h1>The server is busy, please try again in a moment</h1>"));
    return kind == Kind::gallery ? gallery : play;
}

HttpServer::Answer Pages::failed (Kind kind, const std::exception& e)
{
    // Recording the failure also yields the status, so both kinds of page report it alike. The
    // visitor sees a fixed sentence; the exception's own text is not put in the answer.
    const auto status = failures.record (e);
    if (kind == Kind::gallery)
        return { status, "The gallery cannot be shown just now, please try again" };
    return HtmlPage::answer (status, "Please try again - Kalmora", "<h1>" + std::string (RequestFailures::sentence) + "</h1>");
}

} // namespace kalmora::server
