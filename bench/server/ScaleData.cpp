/*
 * Makes up a year of game data and writes it in the server's export format. The constructor builds
 * players, creations and guesses in memory from one seeded generator, and each step reads what the
 * one before left behind. sources() then describes each table as a row count and a function per
 * column, and write() walks the export's tables and asks those functions for one row at a time.
 * Rows are held as indexes from 0, while ids in the file start at 1, so most conversions happen in
 * sources().
 */
#include "ScaleData.h"

#include "server/admin/DataFormat.h"
#include "server/admin/DataSummary.h"
#include "server/game/CreationFile.h"
#include "server/game/PlayerName.h"
#include "server/game/StarterPack.h"
#include "server/game/SubjectList.h"
#include "server/settings/Settings.h"
#include "server/storage/DataTables.h"
#include "server/storage/Schema.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <unordered_set>

namespace kalmora::server
{

namespace
{
    // A fixed year, so the same sizes give the same file: players join in its first half, creations and guesses
    // fill its second half in the order of their numbers.
    constexpr std::int64_t yearEnd = 1'796'083'200;   // 2026-12-01
    // Half of 31,536,000 seconds is 15,768,000 with no remainder, so the two halves meet exactly
    // and the year starts at 1,764,547,200.
    constexpr std::int64_t halfYear = 365 * 86'400 / 2;
    constexpr std::int64_t yearStart = yearEnd - 2 * halfYear;

    // No generated player logs in (the load mix makes its own), so any well-formed hash does.
    const char* const passwordHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";

    double uniform (std::mt19937_64& random)
    {
        return std::uniform_real_distribution<double> (0.0, 1.0) (random);
    }

    // Gives 0 to n - 1, both included, so n must be at least 1.
    std::int64_t below (std::mt19937_64& random, std::int64_t n)
    {
        return std::uniform_int_distribution<std::int64_t> (0, n - 1) (random);
    }
}

//==============================================================================
ScaleData::ScaleData (const Sizes& s, std::vector<std::string> w, std::vector<std::string> t, std::int64_t inGame)
    : sizes (s), words (std::move (w)), tris (std::move (t))
{
    // Nobody guesses their own creation, so with a single player the loop in makeGuesses() could
    // never produce a row.
    if (sizes.players < 2 || sizes.creations < 1 || sizes.guesses < 0)
        throw std::invalid_argument ("at least 2 players and 1 creation");
    // A wrong answer needs a second subject to fall on, and creations take their drawings from the
    // Tri list by remainder, which must not divide by zero.
    if (words.size() < 2 || tris.empty())
        throw std::invalid_argument ("at least 2 subjects and one Tri");
    // All three steps draw from this one generator, so an added, removed or moved draw changes
    // everything generated after it. Players come first because creations look at who is
    // suspended, and guesses need the creators.
    std::mt19937_64 random (20261201);
    makePlayers (random);
    makeCreations (random, inGame);
    makeGuesses (random);
    std::sort (solves.begin(), solves.end());
    // Log ids are given by position, so the entries are put in time order first. The suspensions
    // were added before the hidden creations although they happen late in the year.
    std::stable_sort (moderation.begin(), moderation.end(), [] (const Logged& a, const Logged& b) { return a.at < b.at; });
}

ScaleData ScaleData::fromFiles (const Sizes& sizes, const std::string& subjectsFile, const std::string& starterFolder,
                                std::int64_t inGame, std::ostream& log)
{
    std::vector<std::string> words;
    for (const auto& line : SubjectList::readFile (subjectsFile))
        words.push_back (line.word);
    // The server's default limits decide which starter drawings are usable. One that cannot be
    // read is logged and left out, and the constructor throws if none remains.
    const Settings defaults;
    std::vector<std::string> tris;
    for (const auto& entry : StarterPack::readManifest (starterFolder))
    {
        const auto read = CreationFile::read (starterFolder + "/" + entry.file, defaults.maxTriBytes, defaults.maxTriangles);
        if (read.problem.empty())
            tris.push_back (read.data);
        else
            log << "left out " << entry.file << ": " << read.problem << "\n";
    }
    return ScaleData (sizes, std::move (words), std::move (tris), inGame);
}

std::int64_t ScaleData::userJoined (std::int64_t index) const
{
    // Multiplies before dividing, since the integer division would otherwise lose the fraction.
    // With 1,000 players, index 500 joins 7,884,000 seconds into the year. An index below the
    // player count stays inside the first half, so everyone has joined before the first creation.
    return yearStart + index * halfYear / sizes.players;
}

std::int64_t ScaleData::creationMade (std::int64_t index) const
{
    return yearStart + halfYear + index * halfYear / sizes.creations;
}

std::int64_t ScaleData::guessMade (std::int64_t index) const
{
    // The lower bound of 1 avoids a division by zero when no guesses are wanted.
    return yearStart + halfYear + index * halfYear / std::max<std::int64_t> (1, sizes.guesses);
}

void ScaleData::makePlayers (std::mt19937_64& random)
{
    users.resize ((size_t) sizes.players);
    for (size_t i = 0; i < users.size(); ++i)
        users[i].name = "player " + std::to_string (i + 1);
    // A few suspended, each with its line in the moderation log.
    const auto suspensions = std::max<std::int64_t> (1, sizes.players / 500);
    // One draw in 500 players, and at least one: 10,000 players give 20 draws. A player drawn
    // twice is skipped, so the number suspended can be smaller.
    for (std::int64_t n = 0; n < suspensions; ++n)
    {
        auto& user = users[(size_t) below (random, sizes.players)];
        if (user.suspended)
            continue;
        user.suspended = true;
        // The suspensions fall on the year's last day, one second apart in the order drawn.
        moderation.push_back ({ yearEnd - 86'400 + n, "suspend", user.name });
    }
}

void ScaleData::makeCreations (std::mt19937_64& random, std::int64_t inGame)
{
    // Some players are prolific: the creator's rank is the cube of a uniform number, so a hundredth of the players
    // make a fifth of the creations; the ranks go to players in a shuffled order.
    std::vector<std::int32_t> byRank ((size_t) sizes.players);
    std::iota (byRank.begin(), byRank.end(), 0);
    std::shuffle (byRank.begin(), byRank.end(), random);
    const auto subjects = (std::int64_t) words.size();
    creations.resize ((size_t) sizes.creations);
    for (std::int64_t i = 0; i < sizes.creations; ++i)
    {
        auto& creation = creations[(size_t) i];
        // The first inGame creations must stay playable: their creator is drawn again while
        // suspended, and they are never hidden.
        const bool keepInGame = i < inGame;
        do
        {
            // With 10,000 players a draw of 0.5 gives 0.125 and so rank 1,250. The minimum keeps
            // the rank inside the table should rounding reach the player count.
            const auto rank = std::min (sizes.players - 1, (std::int64_t) (std::pow (uniform (random), 3.0) * (double) sizes.players));
            creation.user = byRank[(size_t) rank];
        } while (keepInGame && users[(size_t) creation.user].suspended);
        creation.subject = 1 + below (random, subjects);
        ++users[(size_t) creation.user].triCreated;
        // About one in a hundred of the other creations is hidden, with a log line an hour after
        // it was made. The creations kept in the game skip this draw altogether.
        if (! keepInGame && below (random, 100) == 0)
        {
            creation.hidden = true;
            moderation.push_back ({ creationMade (i) + 3'600, "hide-creation", std::to_string (i + 1) });
        }
    }
}

void ScaleData::makeGuesses (std::mt19937_64& random)
{
    // A player takes a creation made by then (the recent ones more often), guesses it wrong up to three times,
    // then either gets it (45 in 100) or gives up; nobody guesses their own, or one they solved.
    const auto subjects = (std::int64_t) words.size();
    std::unordered_set<std::uint64_t> solved;
    guesses.reserve ((size_t) sizes.guesses);
    // Counts rows written, not attempts, so a rejected pair of player and creation is simply drawn
    // again.
    while ((std::int64_t) guesses.size() < sizes.guesses)
    {
        const auto at = (std::int64_t) guesses.size() + 1;
        // The number of creations on offer grows in step with the guesses: with 1,000 creations
        // and 10,000 guesses, guess 5,000 chooses among the first 500.
        const auto made = std::max<std::int64_t> (1, at * sizes.creations / sizes.guesses);
        // Squaring the draw favours small steps back from the newest creation. With 400 on offer,
        // a draw of 0.5 steps back 100, from index 399 to 299.
        const auto c = made - 1 - std::min (made - 1, (std::int64_t) (std::pow (uniform (random), 2.0) * (double) made));
        auto& creation = creations[(size_t) c];
        const auto user = (std::int32_t) below (random, sizes.players);
        // Packs the player into the upper 32 bits and the creation into the lower, so each pair
        // has its own key: player 3 and creation 5 give 12,884,901,893.
        const auto key = ((std::uint64_t) user << 32) | (std::uint64_t) c;
        if (user == creation.user || solved.count (key) != 0)
            continue;
        const auto wrong = below (random, 4);
        const bool gets = below (random, 100) < 45;
        // The turn where n equals wrong is either the right guess or the giving up. With wrong = 2
        // a solver leaves two wrong rows and a right one with tries 3, while one who gives up
        // leaves just the two. With wrong = 0, giving up leaves no row. The second condition cuts
        // a series short once enough rows exist.
        for (std::int64_t n = 0; n <= wrong && (std::int64_t) guesses.size() < sizes.guesses; ++n)
        {
            Guess g;
            g.user = user;
            g.creation = (std::int32_t) c;
            g.right = n == wrong && gets;
            if (n == wrong && ! gets)
                break;
            g.answer = (std::int32_t) (g.right ? creation.subject : 1 + below (random, subjects));
            // A wrong answer that happens to hit the subject moves on to the next id and wraps at
            // the end: of 7 subjects, 3 becomes 4 and 7 becomes 1.
            if (! g.right && g.answer == creation.subject)
                g.answer = (std::int32_t) (g.answer % subjects + 1);
            // Right guesses take 5 to 120 seconds and wrong ones 2 to 61, which fits the 16-bit
            // field.
            g.timeSpent = (std::int16_t) (g.right ? 5 + below (random, 116) : 2 + below (random, 60));
            g.hints = (std::int8_t) (below (random, 10) < 8 ? 0 : 1 + below (random, 2));
            g.tries = (std::int8_t) (n + 1);
            guesses.push_back (g);
            if (! g.right)
                continue;
            // The first right guess counts, as the server counts it: for the guesser, the creator and the creation.
            solved.insert (key);
            // These pairs already hold ids counted from 1, unlike the guesses, so sources() writes
            // them unchanged. The totals below must move together, since the users and creations
            // tables repeat what the solves say.
            solves.emplace_back (user + 1, (std::int32_t) c + 1);
            auto& guesser = users[(size_t) user];
            auto& creator = users[(size_t) creation.user];
            ++guesser.guessesSolved;
            guesser.guessSolveSeconds += g.timeSpent;
            ++creator.triSolved;
            creator.triSolveSeconds += g.timeSpent;
            ++creation.solveCount;
            creation.solveSeconds += g.timeSpent;
        }
    }
}

//==============================================================================
std::map<std::string, ScaleData::Source> ScaleData::sources() const
{
    using Json = nlohmann::json;
    // The column functions reach the data through this object, so the returned map must not
    // outlive it. Values are made when a row is asked for, which saves holding the whole export in
    // memory.
    const auto user = [this] (std::int64_t i) -> const User& { return users[(size_t) i]; };
    const auto creation = [this] (std::int64_t i) -> const Creation& { return creations[(size_t) i]; };
    const auto guess = [this] (std::int64_t i) -> const Guess& { return guesses[(size_t) i]; };
    const auto id = [] (std::int64_t i) -> Json { return i + 1; };
    std::map<std::string, Source> s;
    s["users"] = { sizes.players,
                   { { "id", id },
                     { "name", [=] (std::int64_t i) -> Json { return user (i).name; } },
                     { "skeleton", [=] (std::int64_t i) -> Json { return PlayerName::skeleton (user (i).name); } },
                     { "password_hash", [] (std::int64_t) -> Json { return passwordHash; } },
                     { "created_at", [this] (std::int64_t i) -> Json { return userJoined (i); } },
                     { "tri_created", [=] (std::int64_t i) -> Json { return user (i).triCreated; } },
                     { "tri_solved", [=] (std::int64_t i) -> Json { return user (i).triSolved; } },
                     { "tri_solve_seconds", [=] (std::int64_t i) -> Json { return user (i).triSolveSeconds; } },
                     { "guesses_solved", [=] (std::int64_t i) -> Json { return user (i).guessesSolved; } },
                     { "guess_solve_seconds", [=] (std::int64_t i) -> Json { return user (i).guessSolveSeconds; } },
                     { "suspended", [=] (std::int64_t i) -> Json { return user (i).suspended ? 1 : 0; } },
                     { "name_under_review", [] (std::int64_t) -> Json { return 0; } },
                     // Every made-up solve counts on the leaderboards too, as if each had been handed out.
                     { "ranked_solves", [=] (std::int64_t i) -> Json { return user (i).guessesSolved; } },
                     { "ranked_seconds", [=] (std::int64_t i) -> Json { return user (i).guessSolveSeconds; } },
                     { "tri_ranked_solves", [=] (std::int64_t i) -> Json { return user (i).triSolved; } } } };
    s["subjects"] = { (std::int64_t) words.size(),
                      { { "id", id }, { "word", [this] (std::int64_t i) -> Json { return words[(size_t) i]; } } } };
    // The drawings are reused in turn: with 50 of them, creation index 120 gets number 20.
    s["creations"] = { sizes.creations,
                       { { "id", id },
                         { "user_id", [=] (std::int64_t i) -> Json { return creation (i).user + 1; } },
                         { "subject_id", [=] (std::int64_t i) -> Json { return creation (i).subject; } },
                         { "data", [this] (std::int64_t i) -> Json { return tris[(size_t) i % tris.size()]; } },
                         { "created_at", [this] (std::int64_t i) -> Json { return creationMade (i); } },
                         { "hidden", [=] (std::int64_t i) -> Json { return creation (i).hidden ? 1 : 0; } },
                         { "creator_suspended",
                           [=] (std::int64_t i) -> Json { return users[(size_t) creation (i).user].suspended ? 1 : 0; } },
                         { "solve_count", [=] (std::int64_t i) -> Json { return creation (i).solveCount; } },
                         { "solve_seconds", [=] (std::int64_t i) -> Json { return creation (i).solveSeconds; } } } };
    s["guesses"] = { (std::int64_t) guesses.size(),
                     { { "id", id },
                       { "user_id", [=] (std::int64_t i) -> Json { return guess (i).user + 1; } },
                       { "creation_id", [=] (std::int64_t i) -> Json { return guess (i).creation + 1; } },
                       { "answer", [=] (std::int64_t i) -> Json { return words[(size_t) guess (i).answer - 1]; } },
                       { "verdict", [=] (std::int64_t i) -> Json { return guess (i).right ? 1 : 0; } },
                       { "timespent", [=] (std::int64_t i) -> Json { return (int) guess (i).timeSpent; } },
                       { "hints", [=] (std::int64_t i) -> Json { return (int) guess (i).hints; } },
                       { "tries", [=] (std::int64_t i) -> Json { return (int) guess (i).tries; } },
                       { "created_at", [this] (std::int64_t i) -> Json { return guessMade (i); } } } };
    s["solves"] = { (std::int64_t) solves.size(),
                    { { "user_id", [this] (std::int64_t i) -> Json { return solves[(size_t) i].first; } },
                      { "creation_id", [this] (std::int64_t i) -> Json { return solves[(size_t) i].second; } } } };
    s["moderation_log"] = { (std::int64_t) moderation.size(),
                            { { "id", id },
                              { "at", [this] (std::int64_t i) -> Json { return moderation[(size_t) i].at; } },
                              { "operator", [] (std::int64_t) -> Json { return "admin"; } },
                              { "action", [this] (std::int64_t i) -> Json { return moderation[(size_t) i].action; } },
                              { "target", [this] (std::int64_t i) -> Json { return moderation[(size_t) i].target; } } } };
    // Nobody has reported anything, and nobody is logged in (the mix logs its own players in): an empty table
    // needs no values.
    s["reports"] = { 0, {} };
    // A row count of 0 also lets write() accept the missing columns.
    s["sessions"] = { 0, {} };
    return s;
}

void ScaleData::write (const std::function<void (const std::string&)>& line) const
{
    auto all = sources();
    // Uses the end of the made-up year as the export time, not the clock, so the output does not
    // depend on when it is made.
    line (DataFormat::header (Schema::currentVersion(), yearEnd));
    DataSummary summary;
    for (const auto& table : DataTables::all())
    {
        const auto source = all.find (table.name);
        if (source == all.end())
            throw std::runtime_error (std::string ("the generator makes no rows for table ") + table.name);
        // Collects the functions in the export's column order, which is the order values take in
        // each row. The pointers lead into the map, so the table's entry is erased only after its
        // rows are written.
        std::vector<const std::function<nlohmann::json (std::int64_t)>*> values;
        for (const auto& column : table.columns)
        {
            const auto value = source->second.columns.find (column.name);
            if (value != source->second.columns.end())
                values.push_back (&value->second);
            else if (source->second.rows > 0)
                throw std::runtime_error (std::string ("the generator has no value for ") + table.name + "." + column.name);
        }
        line (DataFormat::tableLine (table));
        summary.begin (table.name);
        auto row = nlohmann::json::array();
        for (std::int64_t i = 0; i < source->second.rows; ++i)
        {
            row.clear();
            for (const auto* value : values)
                row.push_back ((*value) (i));
            const auto text = row.dump();
            // The summary gets exactly the text that is written, so the trailer describes the rows
            // as they stand in the output.
            summary.add (text);
            line (text);
        }
        all.erase (source);
    }
    // Tables were erased as they were written, so whatever remains is unknown to the export. This
    // throws before the trailer, as the earlier checks do, and a failed run therefore leaves
    // output without one.
    if (! all.empty())
        throw std::runtime_error ("the generator makes rows for a table the export no longer has: " + all.begin()->first);
    line (DataFormat::trailer (summary.tables()));
}

} // namespace kalmora::server
