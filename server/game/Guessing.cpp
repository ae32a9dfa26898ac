#include "server/game/Guessing.h"

#include "server/game/GuessJudge.h"
#include "server/game/PlayerName.h"

#include <algorithm>

namespace kalmora::server
{

const char* Guessing::Outcome::text() const
{
    switch (kind)
    {
        case Kind::right:
        case Kind::wrong:            return "";
        case Kind::notLoggedIn:      return "Please log in first";
        case Kind::unknownCreation:  return "Unknown creation";
        case Kind::ownCreation:      return "You cannot guess your own Tri";
        case Kind::tooMany:          return Quotas::rule (Quotas::Kind::guessesPerPlayer).refusal;
        case Kind::tooManyWrong:     return Quotas::rule (Quotas::Kind::wrongGuessesPerCreation).refusal;
        case Kind::tooLong:          return "Guess too long";
    }
    return "";
}

Guessing::Guessing (GameStore& st, const Quotas& q, const SubjectList& l, GuessTargetCache& t, Metrics* m)
    : store (st), quotas (q), subjects (l), targets (t), metrics (m)
{
}

std::optional<StorageRecords::GuessTarget> Guessing::target (std::int64_t creation)
{
    if (auto known = targets.find (creation))
        return known;
    auto found = store.findGuessTarget (creation);
    if (found)
        targets.add (*found);
    return found;
}

Guessing::Outcome Guessing::guess (const Guesser& asked, std::int64_t creation, const std::string& answer, long long timeSpent,
                                   long long hints, long long tries, std::int64_t servedAt)
{
    using Kind = Outcome::Kind;
    if (answer.size() > GameStore::Guess::maxAnswerBytes)
        return { Kind::tooLong };
    // No name that long is logged in anywhere.
    auto who = asked;
    if (const auto name = PlayerName::normalise (asked.name))
        who.name = *name;
    else
        return { Kind::notLoggedIn };

    // As with uploads, the log-in is checked as the guess is stored; it still comes first among refusals.
    const auto found = target (creation);
    if (! found)
    {
        const bool loggedIn = who.webSession.empty() ? store.loggedInUser (who.name, who.address).has_value()
                                                     : store.webSession (who.webSession).has_value();
        return { loggedIn ? Kind::unknownCreation : Kind::notLoggedIn };
    }

    // A subject dropped from the list since is still judged against its stored word.
    const auto* subject = subjects.find (found->subjectId);
    const auto comparableGuess = GuessJudge::normalise (answer);
    const auto verdict = subject != nullptr ? subject->judge (comparableGuess)
                       : GuessJudge::matches (comparableGuess, GuessJudge::normalise (found->subjectWord)) ? GuessJudge::Verdict::right
                                                                                                          : GuessJudge::Verdict::wrong;
    const bool right = verdict == GuessJudge::Verdict::right;

    // Wrong guesses on one creation are limited, so nobody solves by trying every word; once the limit is
    // reached every guess on it is refused, or the refusal itself would tell right from wrong. Per player and per
    // network, so new accounts from one place try no more words. The log-in, the quotas and the guess are checked
    // and written in one transaction, refusals in that order.
    GameStore::Charge charge;
    const auto network = quotas.network (who.address);
    const auto player = quotas.playerKey (who.name, who.address);
    const auto on = "\n" + std::to_string (creation);
    for (const auto& [kind, key] : { std::pair { Quotas::Kind::wrongGuessesPerCreation, player + on },
                                     std::pair { Quotas::Kind::wrongGuessesPerCreationAndNetwork, network + on } })
        if (const auto wrongs = quotas.make (kind, key))
            (right ? charge.checked : charge.counted).push_back (*wrongs);
    if (const auto all = quotas.make (Quotas::Kind::guessesPerPlayer, player))
        charge.counted.push_back (*all);

    GameStore::Guess made { creation, answer, right, timeSpent, std::clamp (timeSpent, 0LL, (long long) GameStore::Guess::maxCountedSeconds), hints, tries, 0, {} };
    // Ranked only from a time the server knows; the guest is everyone, so never ranked.
    if (right && who.name != Quotas::guestName)
    {
        if (servedAt > 0)
            made.handedAt = servedAt;
        else if (who.webSession.empty())
            made.handedTo = network;
    }
    const auto written = store.recordGuess (who, made, charge);
    switch (written.result)
    {
        case GameStore::WriteResult::done:
            if (written.ownCreation)
                return { Kind::ownCreation, right };
            if (right)
                return { Kind::right };
            {
                Outcome wrong { Kind::wrong };
                wrong.close = verdict == GuessJudge::Verdict::close;
                return wrong;
            }
        case GameStore::WriteResult::notLoggedIn:
            return { Kind::notLoggedIn };
        case GameStore::WriteResult::unknownCreation:
            // A creation hidden by a moderator (or by a suspended player) is no longer there to guess.
            return { Kind::unknownCreation };
        case GameStore::WriteResult::refused:
            break;
    }
    const auto refused = Quotas::kindOf (written.refusedKey);
    if (metrics != nullptr)
        metrics->refused (Quotas::rule (refused).reason);
    return { refused == Quotas::Kind::guessesPerPlayer ? Kind::tooMany : Kind::tooManyWrong };
}

std::optional<StorageRecords::Creation> Guessing::pick (StorageRecords::PassOver passOver)
{
    // The storage never hands out the player's own, and passes over what the players it names made and solved
    // while anything else is left. Its solve is ranked by the time from this hand-out, kept per network.
    if (! passOver.address.empty())
        passOver.handOutTo = quotas.network (passOver.address);
    auto creation = store.randomCreation (passOver);
    // The guess on it usually follows soon.
    if (creation)
        if (const auto* subject = subjects.find (creation->subjectId))
            targets.add ({ creation->id, subject->id, subject->word });
    return creation;
}

} // namespace kalmora::server
