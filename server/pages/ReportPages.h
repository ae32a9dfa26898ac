#pragma once

#include "server/base/Clock.h"
#include "server/pages/SiteSecret.h"
#include "server/policy/NameLookUps.h"
#include "server/http/Metrics.h"
#include "server/settings/Settings.h"
#include "server/storage/Storage.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalmora::server
{

class FormData;

/** Where visitors report a creation or a player's name: a form with a reason from a list, and its POST. Each reporter
    counts once per target, and so does each network whatever accounts it uses (a logged-in player whose account is old
    enough counts by account too; anyone else, the shared guest too, by network), within a quota per network and per
    account; enough reporters take the target out of public view until an operator reviews it. Who reported is kept as
    keyed hashes. The pages' frame, the form token and the same-site check are the web pages'. */
class ReportPages
{
public:
    /** Gives the reports of older versions keyed hashes (see ReportStore::keyOldReporters). */
    ReportPages (const Settings& settings, const Quotas& quotas, NameLookUps& nameLookUps, GameStore& game, GalleryStore& gallery,
                 QuotaStore& counts, ReportStore& reports, const SiteSecret& secret, Clock& clock, Metrics* metrics);

    /** What a page shows, for the web pages to frame. */
    struct Page
    {
        int status = 200;
        std::string title, body;
    };

    /** The reasons a report may give: the value a form sends and its label. */
    static const std::vector<std::pair<std::string, std::string>>& reasons();

    /** The form reporting creation `id`, for a page that carries the visit's form token field. */
    static std::string creationForm (std::int64_t id, const std::string& tokenField);

    /** The form for what the path names. */
    Page show (std::string_view path, const std::string& address, const std::string& tokenField);

    /** A report sent with its form token from this site: counted once per reporter and target. */
    Page report (std::string_view path, const FormData& form, const std::optional<StorageRecords::User>& player,
                 const std::string& address, const std::string& tokenField);

private:
    //==============================================================================
    /** What a report page's path names, found in the storage. */
    struct Found
    {
        StorageRecords::Report::Target kind = StorageRecords::Report::Target::creation;
        std::int64_t id = 0;
        /** The player's name as asked for, or the creation's number. */
        std::string name;
        bool underReview = false;
    };

    const Settings& settings;
    const Quotas& quotas;
    NameLookUps& nameLookUps;
    GameStore& game;
    GalleryStore& gallery;
    QuotaStore& counts;
    ReportStore& reports;
    const SiteSecret& secret;
    Clock& clock;
    Metrics* const metrics;

    /** Whom a report counts for and the network it came from, as the table keeps them. */
    struct Reporter
    {
        std::string reporter, network;
    };

    /** Nothing for an unknown target, a hidden creation, a suspended player or the shared guest. */
    std::optional<Found> find (std::string_view path, const std::string& address);
    Page form (const Found& found, const std::string& tokenField, const std::string& message = {}) const;
    static Page nothingHere();
    Reporter reporter (const std::optional<StorageRecords::User>& player, const std::string& address) const;
    /** The stored form of an unkeyed hash of a reporter. */
    std::string keyedReporter (const std::string& unkeyed) const;
};

} // namespace kalmora::server
