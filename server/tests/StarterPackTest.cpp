/*
 * Starts servers and storages with a starter pack and checks through the database and the
 * endpoints what became of it. The pack belongs to a house account, Kalmora, and goes only into a
 * database without creations, once, even when several storages try together. Other tests cover
 * which manifest rows are taken, and that the house account can be neither used nor ranked.
 * Stopping and starting a TestServer keeps its database, which the tests of later starts rely on.
 */
#include "TestServer.h"
#include "server/game/PlayerName.h"
#include "server/game/StarterPack.h"
#include "server/storage/Storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kalmora::server
{

namespace
{
    bool holds (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

    Settings withPack (const std::string& folder)
    {
        auto s = TestServer::defaults();
        s.starterPack = folder;
        return s;
    }

    // Binary mode keeps the bytes as given, line ends included. The temporary stream closes at the
    // end of the statement, so the file is complete when this returns.
    void writeFile (const std::string& path, const std::string& text)
    {
        std::ofstream (path, std::ios::binary) << text;
    }
}

//==============================================================================
TEST (StarterPack, ANewDatabaseStartsWithItOnce)
{
    const auto pack = StarterPack::readManifest (KALMORA_STARTER_PACK);
    ASSERT_GE (pack.size(), 40u);
    // Kept as text because query() results are compared as text.
    const auto size = std::to_string (pack.size());

    TestServer server (withPack (KALMORA_STARTER_PACK));
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM creations c JOIN users u ON u.id = c.user_id "
                                      "WHERE u.name = 'Kalmora'"), size);
    // Counted over all creations, not just the house's: as many subjects as pack entries means
    // that no word is used twice.
    EXPECT_EQ (server.database.query ("SELECT count(DISTINCT subject_id) FROM creations"), size);
    EXPECT_EQ (server.database.query ("SELECT tri_created FROM users WHERE name = 'Kalmora'"), size);
    const auto served = server.client().post ("GetSomethingToGuess.php").body;
    EXPECT_EQ (line (served, 0), "succes");
    EXPECT_EQ (line (served, 2), "Kalmora");
    // Numbered in an order of its own, not the published manifest's: /guess/1 tells no word.
    std::vector<std::string> manifestOrder, numbered;
    for (const auto& entry : pack)
        manifestOrder.push_back (entry.word);
    // Reads the words one by one in order of id; OFFSET is i - 1 because i starts at 1.
    for (std::size_t i = 1; i <= pack.size(); ++i)
        numbered.push_back (server.database.query ("SELECT s.word FROM creations c JOIN subjects s ON s.id = c.subject_id "
                                                   "ORDER BY c.id LIMIT 1 OFFSET " + std::to_string (i - 1)));
    EXPECT_NE (numbered, manifestOrder);
    // The order must differ, but the words must be the same ones, none lost or doubled.
    EXPECT_TRUE (std::is_permutation (numbered.begin(), numbered.end(), manifestOrder.begin(), manifestOrder.end()));

    // The second start finds the creations of the first, so neither they nor the house account may
    // be added again.
    server.stop();
    server.start();
    EXPECT_EQ (std::to_string (server.count ("creations")), size);
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM users WHERE name = 'Kalmora'"), "1");
}

TEST (StarterPack, StoragesAddingItAtTheSameMomentAddItOnce)
{
    TestDatabase database;
    // As processes starting at once have: each its own storage and connections on the one database.
    Storage::Options options;
    options.poolSize = 1;
    std::vector<std::unique_ptr<Storage>> storages;
    for (int i = 0; i < 4; ++i)
        storages.push_back (Storage::open (database.url(), options, Clock::system()));
    // Creations refer to a subject by id, so one is made first, through a single storage, before
    // the threads race.
    const auto subject = storages[0]->game().syncSubjects ({ "apple" })[0].id;
    const std::vector<GameStore::NewCreation> pack (50, { subject, sampleTri() });

    std::atomic<int> waiting { (int) storages.size() };
    std::vector<GameStore::PackResult> results (storages.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < storages.size(); ++i)
        threads.emplace_back ([&, i] {
            // A starting line: the count goes from 4 to 0 as the threads arrive, and each spins
            // until the last one is there, so the calls overlap as much as possible.
            for (--waiting; waiting > 0;)
                std::this_thread::yield();
            // Each thread writes only its own element, so results needs no lock; it is read after
            // the joins.
            results[i] = storages[i]->game().addStarterPack (PlayerName::skeleton (GameStore::houseName), pack);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (std::count (results.begin(), results.end(), GameStore::PackResult::added), 1);
    EXPECT_EQ (std::count (results.begin(), results.end(), GameStore::PackResult::notEmpty), 3);
    // 50 and not 200: the three storages that came second left no creations behind, and the house
    // account's own counter agrees.
    EXPECT_EQ (database.count ("creations"), 50);
    EXPECT_EQ (database.query ("SELECT count(*) FROM users"), "1");
    EXPECT_EQ (database.query ("SELECT tri_created FROM users WHERE name = 'Kalmora'"), "50");
}

TEST (StarterPack, TakesOnlyTrisTheUploadTakesUnderWordsOfTheList)
{
    TestServer played;
    const auto folder = played.database.folder() + "/pack";
    std::filesystem::create_directory (folder);
    const std::string other = "[1, [0, 0, 1, 0, 0, 1, 200, 100, 50]]";
    // Only apple and cherry may be taken. The banana row's Tri has a coordinate of 2, xylograph
    // fails by its word since apple uses the same file, and grape names a file that is never
    // written.
    writeFile (folder + "/manifest.tsv", "# word, Tri, source\n"
                                         "apple\tgood.qdl\tfruit/apple.svg\n"
                                         "banana\toutside.qdl\tfruit/banana.svg\n"
                                         "xylograph\tgood.qdl\tanimals/xylograph.svg\n"
                                         "cherry\tedited.qdl\tfruit/cherry.svg\n"
                                         "grape\tmissing.qdl\tfruit/grape.svg\n");
    writeFile (folder + "/good.qdl", sampleTri());
    writeFile (folder + "/outside.qdl", "[1, [2, 0, 1, 0, 0, 1, 1, 2, 3]]");
    // As a text editor leaves a file: with a line end.
    writeFile (folder + "/edited.qdl", other + "\n");

    TestServer fresh (withPack (folder));
    EXPECT_EQ (fresh.count ("creations"), 2);
    // The data is compared exactly, so cherry's must have been stored without the line end its
    // file has.
    EXPECT_EQ (fresh.database.query ("SELECT count(*) FROM creations c JOIN subjects s ON s.id = c.subject_id WHERE "
                                     "(s.word = 'apple' AND c.data = '" + sampleTri() + "') OR (s.word = 'cherry' AND c.data = '"
                                     + other + "')"),
               "2");

    // A database that has creations gets none.
    createAccount (played.client(), "early");
    ASSERT_EQ (line (upload (played.client(), "early").body, 0), "succes");
    played.stop();
    // The setting is changed while the server is stopped, so the next start is the first to see a
    // pack, with one player's creation already there.
    played.settings.starterPack = folder;
    played.start();
    EXPECT_EQ (played.count ("creations"), 1);
    // Not even the house account is made when the pack is not added.
    EXPECT_EQ (played.database.query ("SELECT count(*) FROM users WHERE name = 'Kalmora'"), "0");
}

TEST (StarterPack, NobodySignsUpLogsInOrGuessesAsTheHouseAndItIsNeverRanked)
{
    TestServer server (withPack (KALMORA_STARTER_PACK));
    const auto c = server.client();
    // The second name has a capital i in place of the l. It looks the same, so it must count as
    // taken too.
    for (const std::string name : { "Kalmora", "KaImora" /* capital i */ })
        EXPECT_EQ (c.post ("CreateUser.php", { { "username", name }, { "password", "secret" } }).body, "Username already taken")
            << name;
    const std::vector<std::string> passwords { "secret", server.settings.guestPassword, GameStore::houseNoPassword };
    for (const auto& password : passwords)
        EXPECT_EQ (logIn (c, "Kalmora", password).body, "Wrong username or password") << password;
    EXPECT_EQ (guess (c, "Kalmora", "1", "apple").body, "Please log in first");

    // A player's creation and one of the house's, each handed out to another player and solved: only the player's
    // creation ranks anyone. The starter Tris' words are published, so their solves count in the players' own
    // figures only.
    createAccount (c, "painter");
    const auto painted = line (upload (c, "painter").body, 1);
    const auto elsewhere = server.client ("127.0.0.2");
    createAccount (elsewhere, "solver");
    // The creation is handed out before the guess, and the test clock moves 12 seconds in between;
    // that is the "12 s" expected on the players page.
    handOut (elsewhere, painted);
    server.clock.advance (std::chrono::seconds (12));
    EXPECT_EQ (guess (elsewhere, "solver", painted, "apple").body, "succes\n1");
    // The pack was added when the server started, before painter uploaded, so the lowest id is one
    // of the house's.
    const auto starter = server.database.query ("SELECT min(id) FROM creations");
    // The numbering does not follow the manifest, so the word has to be looked up.
    const auto word = server.database.query ("SELECT s.word FROM creations c JOIN subjects s ON s.id = c.subject_id "
                                             "WHERE c.id = " + starter);
    handOut (elsewhere, starter);
    server.clock.advance (std::chrono::seconds (12));
    EXPECT_EQ (guess (elsewhere, "solver", starter, word).body, "succes\n1");
    // The solve counts in the house's total but not among its ranked solves.
    EXPECT_EQ (server.database.query ("SELECT tri_solved FROM users WHERE name = 'Kalmora'"), "1");
    EXPECT_EQ (server.database.query ("SELECT tri_ranked_solves FROM users WHERE name = 'Kalmora'"), "0");
    // Solver's own figure counts both solves, painter's and the house's, while the page below
    // ranks solver with 1.
    EXPECT_EQ (line (elsewhere.post ("GetGuessStats.php", { { "username", "solver" } }).body, 1), "Solved: 2");

    const auto page = server.rootClient().postRaw ("players", "", "GET");
    ASSERT_EQ (page.status, 200);
    EXPECT_TRUE (holds (page.body, "<a href=\"/player/painter\">painter</a></td><td class=\"n\">1</td></tr>")) << page.body;
    EXPECT_TRUE (holds (page.body, "<a href=\"/player/solver\">solver</a></td><td class=\"n\">1</td><td class=\"n\">12 s</td>"))
        << page.body;
    EXPECT_FALSE (holds (page.body, "/player/Kalmora")) << page.body;
}

} // namespace kalmora::server
