#include "server/game/Uploads.h"

#include "server/base/DecimalNumber.h"
#include "server/game/PlayerName.h"
#include "server/game/TriValidator.h"

#include <climits>

namespace kalmora::server
{

std::string Uploads::Outcome::text() const
{
    switch (kind)
    {
        case Kind::stored:          return {};
        case Kind::notLoggedIn:     return "Please log in first";
        case Kind::unknownSubject:  return "Unknown subject";
        case Kind::invalidTri:      return problem;
        case Kind::tooMany:         return Quotas::rule (Quotas::Kind::uploadsPerPlayer).refusal;
    }
    return {};
}

Uploads::Uploads (const Settings& s, GameStore& st, const Quotas& q, const SubjectList& l, GuessTargetCache& t, Metrics* m)
    : settings (s), store (st), quotas (q), subjects (l), targets (t), metrics (m)
{
}

Uploads::Outcome Uploads::upload (const std::string& rawName, const std::string& address, std::string_view subjectNumber,
                                  const std::string& data)
{
    using Kind = Outcome::Kind;
    // No name that long is logged in anywhere.
    const auto normalised = PlayerName::normalise (rawName);
    if (! normalised)
        return { Kind::notLoggedIn };
    const auto& name = *normalised;

    // The checks that need no database come first; the log-in is checked as the creation is stored,
    // and a refusal names a missing log-in before anything else.
    Outcome problem;
    const auto number = DecimalNumber::parse (subjectNumber, 1, LLONG_MAX);
    const auto* subject = number ? subjects.find (*number) : nullptr;
    if (subject == nullptr)
        problem = { Kind::unknownSubject };
    else if (auto why = TriValidator::check (data, settings.maxTriBytes, settings.maxTriangles); ! why.empty())
        problem = { Kind::invalidTri, 0, std::move (why) };
    if (problem.kind != Kind::stored)
        return store.loggedInUser (name, address) ? problem : Outcome { Kind::notLoggedIn };

    // The log-in, the quota and the creation are checked and written in one transaction; a missing log-in is
    // refused first, so nobody else's attempts count against a player's.
    GameStore::Charge charge;
    if (const auto q = quotas.make (Quotas::Kind::uploadsPerPlayer, quotas.playerKey (name, address)))
        charge.counted.push_back (*q);
    const auto written = store.addCreation (name, address, subject->id, data, charge);
    if (written.result == GameStore::WriteResult::refused)
    {
        if (metrics != nullptr)
            metrics->refused (Quotas::rule (Quotas::Kind::uploadsPerPlayer).reason);
        return { Kind::tooMany };
    }
    if (written.result != GameStore::WriteResult::done)
        return { Kind::notLoggedIn };
    targets.add ({ written.id, subject->id, subject->word });
    return { Kind::stored, written.id };
}

} // namespace kalmora::server
