#include "server/pages/ReportPages.h"

#include "server/pages/HtmlPage.h"
#include "server/pages/ReportLink.h"
#include "server/game/PlayerName.h"
#include "server/http/FormData.h"
#include "server/pages/Digest.h"

#include <algorithm>
#include <iostream>

namespace kalmora::server
{

namespace
{
    const auto escape = HtmlPage::escape;
    using Target = StorageRecords::Report::Target;

    /** The form that posts a reason to a report page. */
    std::string formFor (const std::string& action, const std::string& tokenField)
    {
        std::string html = "<form method=\"post\" action=\"" + escape (action) + "\" class=\"report\">" + tokenField
                         + "<label for=\"reason\">What is wrong with it?</label><select id=\"reason\" name=\"reason\" required>"
                           "<option value=\"\">Choose a reason</option>";
        for (const auto& [value, label] : ReportPages::reasons())
            html += "<option value=\"" + value + "\">" + label + "</option>";
        return html + "</select><button type=\"submit\">Report</button></form>";
    }
}

//==============================================================================
ReportPages::ReportPages (const Settings& s, const Quotas& q, NameLookUps& n, GameStore& g, GalleryStore& gs, QuotaStore& c,
                          ReportStore& r, const SiteSecret& k, Clock& cl, Metrics* m)
    : settings (s), quotas (q), nameLookUps (n), game (g), gallery (gs), counts (c), reports (r), secret (k), clock (cl), metrics (m)
{
    // Reports of a version that hashed reporters without a key get a keyed hash of that hash, as reporters are
    // hashed now, so a dump of them tells nothing either.
    if (const auto keyed = reports.keyOldReporters ([this] (const std::string& old) { return keyedReporter (old); }); keyed > 0)
        std::cerr << "kalmora-server: the reporters of " << keyed << " reports are now hashed with the secret key\n";
}

const std::vector<std::pair<std::string, std::string>>& ReportPages::reasons()
{
    static const std::vector<std::pair<std::string, std::string>> list {
        { "offensive", "Offensive" }, { "spam", "Spam or junk" }, { "answer", "Gives the answer away" }, { "other", "Other" }
    };
    return list;
}

std::string ReportPages::creationForm (std::int64_t id, const std::string& tokenField)
{
    return formFor (ReportLink::toCreation (id), tokenField);
}

ReportPages::Page ReportPages::nothingHere()
{
    return { 404, "Not here", "<h1>There is nothing to report here</h1><p><a href=\"/\">Back to the gallery</a></p>" };
}

std::optional<ReportPages::Found> ReportPages::find (std::string_view path, const std::string& address)
{
    const auto target = ReportLink::parse (path);
    if (! target)
        return std::nullopt;
    Found found;
    if (! target->player)
    {
        if (! gallery.guessableCreation (target->creation))
            return std::nullopt;
        found.id = target->creation;
        found.name = std::to_string (target->creation);
        return found;
    }
    // Whether a name exists is asked under the same quota as its page.
    const auto name = PlayerName::normalise (target->name);
    if (! name || *name == Quotas::guestName || ! nameLookUps.take (address))
        return std::nullopt;
    const auto user = game.findUser (*name);
    const auto shown = user ? gallery.publicStats (*name) : std::nullopt;
    if (! user || ! shown)
        return std::nullopt;
    found.kind = Target::player;
    found.id = user->id;
    found.name = *name;
    found.underReview = shown->nameUnderReview;
    return found;
}

ReportPages::Page ReportPages::form (const Found& found, const std::string& tokenField, const std::string& message) const
{
    const auto alert = message.empty() ? std::string() : "<p class=\"message\" role=\"alert\">" + escape (message) + "</p>";
    if (found.kind == Target::creation)
    {
        const auto number = std::to_string (found.id);
        return { message.empty() ? 200 : 400, "Report a Tri",
                 "<h1>Report this Tri</h1>" + alert + "<figure class=\"large\"><img src=\"/guess/" + number
                     + ".svg\" width=\"640\" height=\"480\" alt=\"The Tri to report\"></figure>" + creationForm (found.id, tokenField)
                     + "<p class=\"note\">A moderator looks at every report; a Tri several players report is hidden until then.</p>" };
    }
    // A name already under review is not shown again, not even here.
    if (found.underReview)
        return { 200, "Report a name", "<h1>This name is already under review</h1><p><a href=\"/\">Back to the gallery</a></p>" };
    return { message.empty() ? 200 : 400, "Report a name",
             "<h1>Report the name " + escape (found.name) + "</h1>" + alert + formFor (ReportLink::toPlayer (found.name), tokenField)
                 + "<p class=\"note\">A moderator looks at every report; a name several players report is replaced until then.</p>" };
}

ReportPages::Page ReportPages::show (std::string_view path, const std::string& address, const std::string& tokenField)
{
    const auto found = find (path, address);
    return found ? form (*found, tokenField) : nothingHere();
}

std::string ReportPages::keyedReporter (const std::string& unkeyed) const
{
    return secret.hash ("reporter", unkeyed);
}

ReportPages::Reporter ReportPages::reporter (const std::optional<StorageRecords::User>& player, const std::string& address) const
{
    // Each is a hash of a hash, keyed by the secret outside the database: a report's row tells no address or account to
    // whoever has a copy of it (the inner hash is what reports held before they were keyed).
    const auto network = keyedReporter (Digest::hex ("address:" + quotas.network (address)));
    // A player counts by account only once the account is old enough that making one per report does not pay; the
    // shared guest is everyone's. Anyone else counts by network, as a visitor does.
    const bool established = player && player->name != Quotas::guestName
                             && clock.unixSeconds() - player->createdAt >= 3600LL * settings.minReporterAgeHours;
    return { established ? keyedReporter (Digest::hex ("player:" + std::to_string (player->id))) : network, network };
}

ReportPages::Page ReportPages::report (std::string_view path, const FormData& formData,
                                       const std::optional<StorageRecords::User>& player, const std::string& address,
                                       const std::string& tokenField)
{
    const auto found = find (path, address);
    if (! found)
        return nothingHere();
    const auto* reason = formData.get ("reason");
    const auto known = reason != nullptr && std::any_of (reasons().begin(), reasons().end(), [&] (const auto& r) { return r.first == *reason; });
    if (! known)
        return form (*found, tokenField, "Please choose a reason");

    // Counted per network, and per account for a player wherever they are.
    std::vector<StorageRecords::Quota> quota;
    if (const auto q = quotas.make (Quotas::Kind::reportsPerAddress, quotas.network (address)))
        quota.push_back (*q);
    if (player && player->name != Quotas::guestName)
        if (const auto q = quotas.make (Quotas::Kind::reportsPerPlayer, std::to_string (player->id)))
            quota.push_back (*q);
    const auto taken = counts.take (quota);
    if (taken.refused >= 0)
    {
        const auto& rule = Quotas::rule (taken.refused == 0 ? Quotas::Kind::reportsPerAddress : Quotas::Kind::reportsPerPlayer);
        if (metrics != nullptr)
            metrics->refused (rule.reason);
        return { 429, "Too many reports", std::string ("<h1>") + rule.refusal + "</h1><p><a href=\"/\">Back to the gallery</a></p>" };
    }
    const auto who = reporter (player, address);
    const auto result = reports.report ({ found->kind, found->id, who.reporter, who.network, *reason }, (int) settings.reportsToHide);
    if (result == StorageRecords::ReportResult::unknownTarget)
    {
        counts.giveBack (quota, taken.at);
        return nothingHere();
    }
    // A report made before is not counted again, and the answer does not tell.
    return { 200, "Thank you", "<h1>Thank you</h1><p class=\"note\" role=\"status\">A moderator will look at your report.</p>"
                               "<p><a href=\"/play\">Guess a Tri</a> &middot; <a href=\"/\">Gallery</a></p>" };
}

} // namespace kalmora::server
