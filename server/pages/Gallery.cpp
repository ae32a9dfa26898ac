/*
 * Builds the gallery's HTML pages and serves the pictures of Tris, both those shown in the gallery
 * and those handed out to guess. The public methods turn raw pieces of a request into a number or
 * a normalised name and pass it to overloads that read the store and write the HTML. Malformed
 * numbers, unknown players and creations not yet revealed all end in the same notFound() answer.
 * Both kinds of picture go through picture(), which asks the store for permission on each request
 * but keeps finished drawings in a shared cache.
 */
#include "server/pages/Gallery.h"

#include "server/pages/HtmlPage.h"
#include "server/pages/ReportLink.h"
#include "server/http/FormData.h"
#include "server/http/RouteTable.h"

#include "render/TriRenderer.h"
#include "server/game/PlayerName.h"

namespace kalmora::server
{

namespace
{
    // The mean, rounded to the nearest second by adding half the count before dividing: 7 seconds
    // over 2 solves gives (7 + 1) / 2, so "4 s". Without any solves there is no mean, and the
    // early return also avoids dividing by zero.
    std::string seconds (std::int64_t total, std::int64_t count)
    {
        if (count <= 0)
            return "n/a";
        return std::to_string ((total + count / 2) / count) + " s";
    }

    HttpServer::Answer page (int status, const std::string& title, const std::string& body, const std::string& head = {})
    {
        return HtmlPage::answer (status, title, body, head);
    }

    const auto escape = HtmlPage::escape;

    std::string playerLink (const std::string& name)
    {
        // A name under review gets no link: its address would carry the name.
        if (name == GalleryStore::nameUnderReview)
            return escape (name);
        // The name is encoded twice over for two places: as a path segment inside the address, and
        // as HTML in the visible text. Neither encoding can stand in for the other.
        return "<a href=\"/player/" + HtmlPage::pathSegment (name) + "\">" + escape (name) + "</a>";
    }

    // One Tri in a grid, used by the gallery and by a player's page. The word and the names are
    // escaped here, so callers pass entries as the store gave them; the number cannot contain
    // markup.
    std::string card (const GalleryStore::GalleryEntry& e)
    {
        const auto id = std::to_string (e.id);
        return "<figure><a href=\"/creation/" + id + "\"><img src=\"/creation/" + id + ".svg\" width=\"640\" height=\"480\" alt=\"A Tri of "
             + escape (e.subjectWord) + " by " + escape (e.creatorName) + "\" loading=\"lazy\"></a><figcaption><strong>"
             + escape (e.subjectWord) + "</strong> by " + playerLink (e.creatorName) + "<br>solved by " + std::to_string (e.solveCount)
             + ", on average in " + seconds (e.solveSeconds, e.solveCount) + "</figcaption></figure>";
    }
}

//==============================================================================
Gallery::Gallery (const Settings& s, GalleryStore& st, NameLookUps& n)
    : settings (s), storage (st), pictures ((std::size_t) s.galleryCacheMiB << 20), nameLookUps (n)
{
}

HttpServer::Answer Gallery::galleryPage (std::string_view query)
{
    // A query that does not begin with "page=" shows page 1, whatever else it holds.
    std::optional<std::int64_t> number = 1;
    // The assignment inside the condition leaves number empty only on the path that returns, so it
    // can be dereferenced below.
    if (query.rfind ("page=", 0) == 0 && ! (number = RouteTable::number (query.substr (5))))
        return notFound();
    // The limit keeps the cast to int exact and bounds the offset the store is asked to skip.
    return *number > 100000 ? notFound() : galleryPage ((int) *number);
}

HttpServer::Answer Gallery::styleSheet()
{
    HttpServer::Answer a { 200, HtmlPage::styleSheet, "text/css; charset=utf-8" };
    // Browsers may keep the sheet for a day (86400 seconds), so after a change new pages can still
    // meet the old styles for that long.
    a.headers = { { "X-Content-Type-Options", "nosniff" }, { "Cache-Control", "public, max-age=86400" } };
    return a;
}

HttpServer::Answer Gallery::playerPage (std::string_view rest, const std::string& address)
{
    const auto name = FormData::decode (rest, false);
    // Decoding and normalising come before the allowance is touched, so an address that holds no
    // valid name costs the visitor nothing.
    const auto normalised = name ? PlayerName::normalise (*name) : std::nullopt;
    if (! normalised)
        return notFound();
    // Taken before the store is read, so names that turn out not to exist count against the
    // address just like those that do.
    if (! nameLookUps.take (address))
        return page (429, "Too many look-ups", "<h1>" + std::string (NameLookUps::refusal()) + "</h1>");
    return playerPage (*normalised);
}

HttpServer::Answer Gallery::creationPage (std::string_view rest)
{
    const auto id = RouteTable::number (rest);
    return id ? creationPage (*id) : notFound();
}

HttpServer::Answer Gallery::creationPicture (std::string_view rest, const std::string& ifNoneMatch)
{
    return picture (rest, ifNoneMatch, false);
}

// Differs from creationPicture() only in the last argument, which chooses the store's rule for who
// may see the Tri.
HttpServer::Answer Gallery::guessPicture (std::string_view rest, const std::string& ifNoneMatch)
{
    return picture (rest, ifNoneMatch, true);
}

// The wording is the same whether the number is malformed, unknown or not yet revealed, so the
// answer does not tell a visitor that a hidden Tri exists.
HttpServer::Answer Gallery::notFound()
{
    return page (404, "Not here", "<h1>There is no Tri to show here</h1><p>It may not have been guessed by enough players yet. "
                                  "<a href=\"/\">Back to the gallery</a></p>");
}

// Expects a number of at least 1, as the query overload ensures; page 1 skips nothing and page 3
// skips two pages of entries.
HttpServer::Answer Gallery::galleryPage (int number)
{
    // One more than a page tells whether an older page exists.
    auto entries = storage.revealed ((int) settings.gallerySolvesToReveal, pageSize + 1, (number - 1) * pageSize);
    const bool older = entries.size() > (size_t) pageSize;
    // The extra entry is dropped from this page because it is the first one of the next.
    if (older)
        entries.pop_back();
    // An empty first page is still a page, with a note explaining why; an empty later page means
    // the number is past the end.
    if (entries.empty() && number > 1)
        return notFound();

    std::string body = "<h1>Solved Tris</h1>";
    if (entries.empty())
        body += "<p>No Tri has been guessed by " + std::to_string (settings.gallerySolvesToReveal) + " players yet.</p>";
    body += "<div class=\"grid\">";
    for (const auto& e : entries)
        body += card (e);
    body += "</div><p class=\"pages\"><span>";
    // From page 2 the link is plain "/", so the first page is linked by one address only.
    if (number > 1)
        body += "<a href=\"/" + (number == 2 ? std::string() : "?page=" + std::to_string (number - 1)) + "\">&larr; Newer</a>";
    body += "</span><span>";
    if (older)
        body += "<a href=\"/?page=" + std::to_string (number + 1) + "\">Older &rarr;</a>";
    body += "</span></p>";
    return page (200, number == 1 ? "Kalmora gallery" : "Kalmora gallery, page " + std::to_string (number), body);
}

HttpServer::Answer Gallery::creationPage (std::int64_t id)
{
    // The store applies the reveal rule itself, so a creation with too few solves looks the same
    // here as one that does not exist. Only the entry is used; the browser fetches the drawing in
    // a request of its own.
    const auto found = storage.revealedCreation (id, (int) settings.gallerySolvesToReveal);
    if (! found)
        return notFound();
    const auto& e = found->first;
    const auto number = std::to_string (id);
    // Title and description stay unescaped here, because they are escaped once where they enter an
    // attribute; escaping them here as well would show entities to the reader.
    const auto title = e.subjectWord + " by " + e.creatorName;
    // Link previews are fetched from other sites, so the address has to be absolute, and PNG is
    // used because many previews do not show SVG.
    const auto image = settings.publicUrl + "/creation/" + number + ".png";
    const auto description = "A Tri solved by " + std::to_string (e.solveCount) + " players, on average in "
                           + seconds (e.solveSeconds, e.solveCount) + ".";
    std::string head;
    // The first element names its type so that the list's type can be deduced; the others are then
    // converted from bare braces.
    for (const auto& [property, value] : { std::pair<std::string, std::string> { "og:title", title },
                                           { "og:type", "website" },
                                           { "og:description", description },
                                           { "og:image", image },
                                           { "og:image:width", "640" },
                                           { "og:image:height", "480" },
                                           { "og:url", settings.publicUrl + "/creation/" + number } })
        head += "<meta property=\"" + property + "\" content=\"" + escape (value) + "\">";
    // The same texts again, but these tags are identified by "name" where the Open Graph ones use
    // "property".
    for (const auto& [name, value] : { std::pair<std::string, std::string> { "twitter:card", "summary_large_image" },
                                       { "twitter:title", title },
                                       { "twitter:description", description },
                                       { "twitter:image", image } })
        head += "<meta name=\"" + name + "\" content=\"" + escape (value) + "\">";

    const auto body = "<h1>" + escape (e.subjectWord) + "</h1><figure class=\"large\"><img src=\"/creation/" + number
                    + ".svg\" width=\"640\" height=\"480\" alt=\"A Tri of " + escape (e.subjectWord) + "\"><figcaption>by "
                    + playerLink (e.creatorName) + ", solved by " + std::to_string (e.solveCount) + " players, on average in "
                    + seconds (e.solveSeconds, e.solveCount) + " &middot; <a href=\"/creation/" + number
                    + ".png\">PNG</a> &middot; <a href=\"/creation/" + number + ".svg\">SVG</a></figcaption></figure>"
                    + "<p class=\"report\"><a href=\"" + ReportLink::toCreation (id) + "\">Report this Tri</a></p>";
    return page (200, title + " - Kalmora", body, head);
}

// Serves "12.png" or "12.svg" in this order: parse the name, ask the store whether it may be
// shown, compare the browser's tag, and only then look for a drawing or make one. Permission has
// to come before the tag, or a browser holding an old copy would be told it is still good after
// the Tri was hidden.
HttpServer::Answer Gallery::picture (std::string_view rest, const std::string& ifNoneMatch, bool toGuess)
{
    // Longer than four characters means that something stands before the ending; a bare ".png" is
    // not found.
    const bool png = rest.size() > 4 && rest.substr (rest.size() - 4) == ".png";
    const bool svg = ! png && rest.size() > 4 && rest.substr (rest.size() - 4) == ".svg";
    const auto number = png || svg ? RouteTable::number (rest.substr (0, rest.size() - 4)) : std::nullopt;
    if (! number)
        return notFound();
    const auto id = *number;
    // Whether it may be shown is asked every time; only the drawing is kept.
    std::optional<std::string> data;
    if (toGuess)
    {
        // A Tri handed out to guess follows its own rule, not the number of solves the gallery
        // asks for.
        if (auto creation = storage.guessableCreation (id))
            data = std::move (creation->data);
    }
    else if (auto revealed = storage.revealedCreation (id, (int) settings.gallerySolvesToReveal))
    {
        data = std::move (revealed->second);
    }
    if (! data)
        return notFound();
    // The format is part of the key, because both drawings of one creation share the cache: number
    // 12 has "png:12" and "svg:12". Gallery and guessing use the same key, so a Tri drawn for one
    // is reused for the other.
    const auto key = std::string (png ? "png:" : "svg:") + std::to_string (id);
    // A creation's data never changes: its number names every picture of it for good.
    const auto tag = "\"" + key + "\"";
    HttpServer::Answer a;
    a.contentType = png ? "image/png" : "image/svg+xml";
    // An SVG opened by itself is a document that could run scripts, so pictures carry a content
    // policy too.
    a.headers = { { "Content-Security-Policy", HtmlPage::securityPolicy }, { "X-Content-Type-Options", "nosniff" },
                  // Short, so a creation hidden by a moderator leaves shared caches within a minute.
                  { "Cache-Control", "public, max-age=60" }, { "ETag", tag } };
    // Only a header with exactly this one tag matches; a list of tags or a weak one simply gets
    // the full picture again. The 304 goes out without a body but with the headers set above, and
    // before any drawing is done.
    if (ifNoneMatch == tag)
    {
        a.status = 304;
        return a;
    }
    auto drawn = pictures.find (key);
    if (drawn == nullptr)
    {
        const auto output = png ? TriRenderer::png (*data) : TriRenderer::svg (*data);
        // A failed drawing is not cached, so the next request tries again. The answer is a new
        // one, without the ETag and caching headers prepared above.
        if (! output.isOk())
            return { 500, "This Tri cannot be drawn" };
        drawn = std::make_shared<const std::string> (output.bytes);
        // The cache and this call share the same string, which is copied into the answer below.
        pictures.add (key, drawn);
    }
    a.text = *drawn;
    return a;
}

HttpServer::Answer Gallery::playersPage()
{
    const auto boards = storage.leaderboards (20);
    // Creators are ranked by solves alone: the time of a solve is the guesser's.
    const auto table = [] (const char* heading, const std::vector<GalleryStore::Leader>& leaders, bool timed) {
        // The heading goes into the HTML as it is, which suits the fixed texts and the number
        // passed below; text from elsewhere would have to be escaped first.
        std::string html = std::string ("<h2>") + heading + "</h2><table><tr><th class=\"n\">#</th><th>Player</th><th class=\"n\">"
                         "Solved</th>" + (timed ? "<th class=\"n\">Mean time</th>" : "") + "</tr>";
        // Places simply count the rows, so players with equal figures still get successive
        // numbers.
        int place = 0;
        for (const auto& l : leaders)
            html += "<tr><td class=\"n\">" + std::to_string (++place) + "</td><td>" + playerLink (l.name) + "</td><td class=\"n\">"
                  + std::to_string (l.count) + "</td>" + (timed ? "<td class=\"n\">" + seconds (l.seconds, l.count) + "</td>" : "")
                  + "</tr>";
        // The cell spans the whole table, which has four columns with the mean time and three
        // without.
        if (leaders.empty())
            html += std::string ("<tr><td colspan=\"") + (timed ? "4" : "3") + "\">Nobody yet</td></tr>";
        return html + "</table>";
    };
    const auto fastest = "Fastest guessers (at least " + std::to_string (GalleryStore::minSolvesForSpeed) + " solved)";
    const auto body = "<h1>Players</h1><p class=\"note\">Solves count here when the server timed them from handing the Tri "
                      "out; the starter Tris and the guest's count only in the players' own figures.</p>"
                    + table ("Creators, by how often others solved their Tris", boards.creators, false)
                    + table ("Guessers, by Tris solved", boards.solvers, true)
                    + table (fastest.c_str(), boards.fastest, true);
    return page (200, "Kalmora players", body);
}

HttpServer::Answer Gallery::playerPage (const std::string& name)
{
    // Expects the normalised name. The reveal limit is passed along with it, and at most pageSize
    // is asked for, without the extra entry the gallery uses, since this page has no link to older
    // Tris.
    const auto player = storage.publicPlayer (name, (int) settings.gallerySolvesToReveal, pageSize);
    if (! player)
        return notFound();
    const auto& [stats, entries] = *player;
    // The page may be asked for by a name under review, but does not show it.
    const auto shown = stats.nameUnderReview ? std::string (GalleryStore::nameUnderReview) : name;
    std::string body = "<h1>" + escape (shown) + "</h1><table>"
                       "<tr><td>Tris created</td><td class=\"n\">" + std::to_string (stats.triCreated) + "</td></tr>"
                       "<tr><td>Solved by others</td><td class=\"n\">" + std::to_string (stats.triSolved) + "</td></tr>"
                       "<tr><td>Their mean time</td><td class=\"n\">" + seconds (stats.triSolveSeconds, stats.triSolved) + "</td></tr>"
                       "<tr><td>Tris solved</td><td class=\"n\">" + std::to_string (stats.guessesSolved) + "</td></tr>"
                       "<tr><td>Mean time</td><td class=\"n\">" + seconds (stats.guessSolveSeconds, stats.guessesSolved) + "</td></tr>"
                       "</table><div class=\"grid\">";
    for (const auto& e : entries)
        body += card (e);
    body += "</div>";
    // The report link contains the real name, so it is left out while that name is under review,
    // when it would reveal what the heading hides.
    if (! stats.nameUnderReview)
        body += "<p class=\"report\"><a href=\"" + ReportLink::toPlayer (name) + "\">Report this name</a></p>";
    return page (200, shown + " - Kalmora", body);
}

} // namespace kalmora::server
