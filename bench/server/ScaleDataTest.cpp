// The scale benchmark's made-up game loads as an export does, reads back as the same file, and holds the
// counters the server would have counted from its rows.
#include "ScaleData.h"

#include "server/admin/DataExport.h"
#include "server/admin/DataImport.h"
#include "server/admin/ImportChecks.h"
#include "server/settings/Settings.h"
#include "server/storage/SqlDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    // Handed to each SqlDatabase the test opens: the one that fills, the one that exports and the
    // one the rules are counted on.
    constexpr std::chrono::seconds timeout { 20 };

    // A scratch folder that lives as long as the object. The process id in its name keeps test
    // processes running side by side out of each other's files, and the destructor removes the
    // folder with everything in it.
    struct Folder
    {
        const std::filesystem::path path = std::filesystem::temp_directory_path()
                                           / ("kalmora-scale-data-test-" + std::to_string (::getpid()));
        Folder() { std::filesystem::create_directories (path); }
        ~Folder() { std::filesystem::remove_all (path); }
    };

    /** The file but for its first line, the header, which names the time and the program. */
    std::string afterHeader (const std::string& path)
    {
        // A file that cannot be opened, or that has no second line, gives an empty string, not an
        // error.
        std::ifstream in (path);
        std::string header;
        std::getline (in, header);
        // Stream buffer iterators take every character as it stands; formatted reading would skip
        // spaces and newlines, and differences in them would go unseen.
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    // For queries that give a single number: it is read from the first column of the first row.
    std::int64_t count (SqlConnection& c, const char* sql)
    {
        return c.run (sql).integer (0, 0);
    }
}

// The data goes from generator to file, from file to database and from there to a second file; the
// rules are then counted on that same database. Each stage has its own block, so its stream or
// connection is gone before the next stage opens what it left.
TEST (ScaleData, ImportsAsAnExportWithTheCountersItsRowsGive)
{
    // Declared before everything that opens a file in it, so it is destroyed last, after the
    // database connection at the end of the test.
    Folder folder;
    const auto file = (folder.path / "game.jsonl").string();
    const auto url = "sqlite:" + (folder.path / "game.db").string();
    // The rule on the first creations has this number written out in its SQL (`id <= 100`), so the
    // two must change together.
    constexpr std::int64_t inGame = 100;
    const ScaleData::Sizes sizes { 100, 1'000, 10'000 };
    {
        std::ostringstream log;
        const auto data = ScaleData::fromFiles (sizes, KALMORA_SUBJECTS_FILE, KALMORA_STARTER_PACK, inGame, log);
        // Starter Tris that the upload check refuses are named on the log, so an empty log means
        // none was left out.
        EXPECT_EQ (log.str(), "");
        // The stream closes with this block, which writes out its last buffered lines before the
        // import reads the file.
        std::ofstream out (file);
        data.write ([&] (const std::string& line) { out << line << "\n"; });
    }

    // The import checks every table's rows against the last line; an export of what it loaded is the same file
    // but for the header's time and program.
    {
        SqlDatabase target (url, SqlDatabase::Use::fill, timeout);
        DataImport::fromFile (target.connection(), file, ImportChecks (Settings().maxTriBytes, Settings().maxTriangles));
    }
    const auto again = (folder.path / "again.jsonl").string();
    {
        SqlDatabase source (url, SqlDatabase::Use::read, timeout);
        DataExport::toFile (source.connection(), again);
    }
    const auto written = afterHeader (file);
    // Keeps the comparison below from passing on two empty strings, which is what unreadable files
    // would give.
    EXPECT_GT (written.size(), 1'000'000u);
    EXPECT_TRUE (written == afterHeader (again));   // megabytes: not printed when they differ

    SqlDatabase database (url, SqlDatabase::Use::read, timeout);
    auto& c = database.connection();
    EXPECT_EQ (count (c, "SELECT count(*) FROM users"), sizes.players);
    EXPECT_EQ (count (c, "SELECT count(*) FROM creations"), sizes.creations);
    EXPECT_EQ (count (c, "SELECT count(*) FROM guesses"), sizes.guesses);

    // Each query counts the rows that break a rule; none may.
    const struct
    {
        // Printed when the count is not 0, to tell which rule broke.
        const char* rule;
        // Sums are wrapped in `coalesce` because a sum over no rows is NULL, and a comparison with
        // NULL is never true: a wrong counter of a player without right guesses would go
        // uncounted. The last entry gives a difference of totals: 2 suspended players and 30
        // hidden creations need 32 log rows to give 0.
        const char* sql;
    } rules[] = {
        { "tri_created counts the player's creations",
          "SELECT count(*) FROM users u WHERE tri_created <> (SELECT count(*) FROM creations c WHERE c.user_id = u.id)" },
        { "tri_solved counts solves of the player's creations",
          "SELECT count(*) FROM users u WHERE tri_solved <> (SELECT count(*) FROM solves s JOIN creations c ON c.id = s.creation_id "
          "WHERE c.user_id = u.id)" },
        { "tri_solve_seconds sums their right guesses' times",
          "SELECT count(*) FROM users u WHERE tri_solve_seconds <> (SELECT coalesce(sum(g.timespent), 0) FROM guesses g "
          "JOIN creations c ON c.id = g.creation_id WHERE c.user_id = u.id AND g.verdict = 1)" },
        { "guesses_solved counts the player's solves",
          "SELECT count(*) FROM users u WHERE guesses_solved <> (SELECT count(*) FROM solves s WHERE s.user_id = u.id)" },
        { "guess_solve_seconds sums the player's right guesses' times",
          "SELECT count(*) FROM users u WHERE guess_solve_seconds <> (SELECT coalesce(sum(g.timespent), 0) FROM guesses g "
          "WHERE g.user_id = u.id AND g.verdict = 1)" },
        { "solve_count counts the creation's solves",
          "SELECT count(*) FROM creations c WHERE solve_count <> (SELECT count(*) FROM solves s WHERE s.creation_id = c.id)" },
        { "solve_seconds sums its right guesses' times",
          "SELECT count(*) FROM creations c WHERE solve_seconds <> (SELECT coalesce(sum(g.timespent), 0) FROM guesses g "
          "WHERE g.creation_id = c.id AND g.verdict = 1)" },
        { "a right guess is the first of its player on that creation, and a solve",
          "SELECT count(*) FROM guesses g WHERE g.verdict = 1 AND (NOT EXISTS (SELECT 1 FROM solves s WHERE s.user_id = g.user_id "
          "AND s.creation_id = g.creation_id) OR EXISTS (SELECT 1 FROM guesses f WHERE f.user_id = g.user_id "
          "AND f.creation_id = g.creation_id AND f.verdict = 1 AND f.id < g.id))" },
        { "a solve has its right guess",
          "SELECT count(*) FROM solves s WHERE NOT EXISTS (SELECT 1 FROM guesses g WHERE g.user_id = s.user_id "
          "AND g.creation_id = s.creation_id AND g.verdict = 1)" },
        { "a guess is judged by the creation's word",
          "SELECT count(*) FROM guesses g JOIN creations c ON c.id = g.creation_id JOIN subjects w ON w.id = c.subject_id "
          "WHERE (g.answer = w.word) <> (g.verdict = 1)" },
        { "nobody guesses their own creation",
          "SELECT count(*) FROM guesses g JOIN creations c ON c.id = g.creation_id WHERE g.user_id = c.user_id" },
        { "guesses come after their creation",
          "SELECT count(*) FROM guesses g JOIN creations c ON c.id = g.creation_id WHERE g.created_at < c.created_at" },
        { "a suspended player's creations are out of the game",
          "SELECT count(*) FROM creations c JOIN users u ON u.id = c.user_id WHERE c.creator_suspended <> u.suspended" },
        { "the first creations stay in the game",
          "SELECT count(*) FROM creations WHERE id <= 100 AND (hidden <> 0 OR creator_suspended <> 0)" },
        { "each suspension and hidden creation is in the moderation log",
          "SELECT (SELECT count(*) FROM users WHERE suspended = 1) + (SELECT count(*) FROM creations WHERE hidden = 1) "
          "- (SELECT count(*) FROM moderation_log)" },
    };
    // EXPECT_EQ carries on after a failure, so one run names all the broken rules.
    for (const auto& r : rules)
        EXPECT_EQ (count (c, r.sql), 0) << r.rule;

    // The shape the benchmark needs: guesses mostly wrong, some creations hidden, a few players suspended, some
    // players far more prolific than most.
    const auto right = count (c, "SELECT count(*) FROM guesses WHERE verdict = 1");
    // With 10'000 guesses, more than 1'000 and fewer than 5'000 must be right.
    EXPECT_GT (right, sizes.guesses / 10);
    EXPECT_LT (right, sizes.guesses / 2);
    // Without hidden creations and suspended players, the rules about them would hold with nothing
    // to check.
    EXPECT_GT (count (c, "SELECT count(*) FROM creations WHERE hidden = 1"), 0);
    EXPECT_GT (count (c, "SELECT count(*) FROM users WHERE suspended = 1"), 0);
    // 1'000 creations by 100 players are 10 each on average, so the most prolific player needs
    // more than 10 * 1'000 / 100 = 100.
    EXPECT_GT (count (c, "SELECT max(tri_created) FROM users"), 10 * sizes.creations / sizes.players);
}

} // namespace kalmora::server
