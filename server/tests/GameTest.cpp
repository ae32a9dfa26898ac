/*
 * Speaks the desktop client's protocol to a TestServer: subjects, uploads, something to guess,
 * guesses and statistics. Answers are plain text that starts with "succes" when all went well, and
 * the tests compare them whole or pick out a line. A creation belongs to a subject number, so
 * tests that judge words start the server on a short SubjectsFile of their own, where the numbers
 * are known. Row counts in the database back up the answers, and some tests stop the server,
 * rewrite the subjects file and start it again on the same data.
 */
#include "SubjectsFile.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    /** Tri data of about the size a real creation has (some 90 triangles, above 8 KiB). */
    std::string typicalTri()
    {
        // Each triangle adds 142 characters, so 92 of them make about 13,000, well above the 8,192
        // that the round-trip test asks for.
        std::string data = "[1";
        for (int i = 0; i < 92; ++i)
            data += ", [0.012500000186264514923, 0.016666667535901069641, 0.98750001192092895508, "
                    "0.016666667535901069641, 0.5, 0.98333334922790527344, 12, 34, 56]";
        return data + "]";
    }
}

//==============================================================================
TEST (Game, SubjectAnswerCarriesNumberAndWord)
{
    TestServer server;
    // The subject can differ from one request to the next, so the format is checked on 20 answers.
    for (int i = 0; i < 20; ++i)
    {
        const auto a = server.client().post ("GetSubject.php");
        ASSERT_EQ (a.body.rfind ("succes,", 0), 0u) << a.body;
        // The search starts just past the first comma. In "succes,2,box" it finds the comma at 8,
        // so the number is the one character at 7 and the word starts at 9.
        const auto second = a.body.find (',', 7);
        ASSERT_NE (second, std::string::npos);
        const auto number = std::stoll (a.body.substr (7, second - 7));
        EXPECT_GE (number, 1);
        EXPECT_FALSE (a.body.substr (second + 1).empty());
        // A comma inside the word would make an answer that is split at commas ambiguous.
        EXPECT_EQ (a.body.find (',', second + 1), std::string::npos);
    }
    EXPECT_GE (server.count ("subjects"), 200);
}

TEST (Game, UploadedCreationComesBackToGuessUnchanged)
{
    TestServer server;
    const auto c = server.client();
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body, "Nothing to guess yet");
    createAccount (c, "frank");
    const auto data = typicalTri();
    // Guards the test's own premise: with smaller data it would not show that a large creation
    // comes through whole.
    ASSERT_GT (data.size(), 8192u);
    const auto up = upload (c, "frank", data, "3");
    ASSERT_EQ (line (up.body, 0), "succes");
    const auto id = line (up.body, 1);
    // Only one creation is stored, so the choice is certain and the whole answer can be compared.
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body, "succes\n" + id + "\nfrank\n" + data);
}

TEST (Game, HostileUploadsAreRefusedAndNotStored)
{
    TestServer server;
    const auto c = server.client();
    createAccount (c, "mallory");

    // An array opened 100,000 times and never closed, which would exhaust the stack of a parser
    // that recurses without a limit.
    std::string deep = "[1, ";
    deep += std::string (100000, '[');
    // Well-formed triangles until the text passes 1 MiB, so that nothing but its size is wrong.
    std::string huge = "[1";
    while (huge.size() <= (1u << 20))
        huge += ", [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]";
    huge += "]";

    // The subject number comes first, then the data. Ten rows pair a good subject with bad data,
    // and the last four pair good data with a subject that is zero, unknown, negative or no
    // number. Line breaks are refused because the data is later sent as the last line of an answer
    // made of lines.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "1", "hello" },
        { "1", "" },
        { "1", "{}" },
        { "1", "[]" },
        { "1", "[2, [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]]" },
        { "1", deep },
        { "1", huge },
        { "1", "[1,\n[0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]]" },
        { "1", "[1]\r" },
        { "1", "[1]" },
        { "0", sampleTri() },
        { "999999", sampleTri() },
        { "-1", sampleTri() },
        { "x", sampleTri() },
    };
    for (const auto& [subject, data] : cases)
    {
        const auto a = upload (c, "mallory", data, subject);
        // A refusal is still HTTP 200, so only the body tells it from a success.
        EXPECT_EQ (a.status, 200);
        EXPECT_NE (a.body.rfind ("succes", 0), 0u) << data.substr (0, 40) << " / " << subject << ": " << a.body;
    }
    EXPECT_EQ (upload (c, "mallory", huge, "1").body, "Creation too large");
    // One look after all the cases is enough, as any creation stored on the way would leave the
    // count above zero.
    EXPECT_EQ (server.count ("creations"), 0);
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body, "Nothing to guess yet");

    // The same account still uploads good data.
    EXPECT_EQ (line (upload (c, "mallory", sampleTri(), "1").body, 0), "succes");
    EXPECT_EQ (server.count ("creations"), 1);
}

TEST (Game, GuessesIgnoreCaseSpaceAndAccentsAndAreAllRecorded)
{
    const SubjectsFile subjects ({ "Caf\xC3\xA9", "apple" });
    TestServer server (subjects.settings());
    const auto c = server.client();
    createAccount (c, "maker");
    const auto tri = line (upload (c, "maker", sampleTri(), "1").body, 1);
    createAccount (c, "guesser");

    struct Case
    {
        const char* answer;
        const char* verdict;
    };
    // The accented capitals are written as two literals because a hex escape takes in every hex
    // digit that follows, and F is one: "\x80F" would be read as a single character.
    const Case cases[] = { { "tea", "0" }, { "", "0" }, { "Answer", "0" }, { "  CAFE ", "1" },
                           { "caf\xC3\xA9", "1" }, { "C\xC3\x80" "F\xC3\x89", "1" }, { "apple", "0" } };
    int tries = 0;
    for (const auto& k : cases)
        EXPECT_EQ (guess (c, "guesser", tri, k.answer, 4, tries++).body, std::string ("succes\n") + k.verdict)
            << k.answer;
    // Seven cases give seven rows: wrong, empty and repeated right answers are all stored. The
    // guess at an unknown creation below adds none.
    EXPECT_EQ (server.count ("guesses"), 7);
    EXPECT_EQ (guess (c, "guesser", "424242", "cafe", 1).body, "Unknown creation");
    EXPECT_EQ (server.count ("guesses"), 7);
}

TEST (Game, NaturalFormsAreRightAndACloseGuessIsAnsweredAndRecordedAsWrong)
{
    // Each entry is one subject, with further accepted words after the bar, so lightbulb and bulb
    // share number 2 and sword is number 3.
    const SubjectsFile subjects ({ "duck", "lightbulb | bulb", "sword" });
    TestServer server (subjects.settings());
    const auto c = server.client();
    createAccount (c, "maker");
    const auto duck = line (upload (c, "maker", sampleTri(), "1").body, 1);
    const auto lightbulb = line (upload (c, "maker", sampleTri(), "2").body, 1);
    const auto sword = line (upload (c, "maker", sampleTri(), "3").body, 1);
    createAccount (c, "guesser");

    struct Case
    {
        const std::string& tri;
        const char* answer;
        const char* verdict;
    };
    // The desktop protocol knows right and wrong only: a slip ("sowrd") is answered and stored as wrong.
    const Case cases[] = { { duck, "The Ducks!", "1" }, { lightbulb, "light-bulb", "1" }, { lightbulb, "a Bulb", "1" },
                           { sword, "sowrd", "0" }, { sword, "duck", "0" }, { duck, "sword", "0" } };
    int tries = 0;
    for (const auto& k : cases)
        EXPECT_EQ (guess (c, "guesser", k.tri, k.answer, 4, tries++).body, std::string ("succes\n") + k.verdict)
            << k.answer;
    // The answer is stored as the player typed it, slip included, which is why it can be looked up
    // by that spelling.
    EXPECT_EQ (server.database.query ("SELECT verdict FROM guesses WHERE answer = 'sowrd'"), "0");
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM guesses WHERE verdict = 1"), "3");
}

TEST (Game, OtherWordsOfTheSubjectListAreRightAndKeepTheNumbers)
{
    const SubjectsFile subjects ({ "mouse", "box" });
    TestServer server (subjects.settings());
    const auto c = server.client();
    createAccount (c, "maker");
    const auto mouse = line (upload (c, "maker", sampleTri(), "1").body, 1);
    const auto box = line (upload (c, "maker", sampleTri(), "2").body, 1);
    server.stop();

    // The first word stays the one players are given; the others are accepted too.
    {
        std::ofstream out (server.settings.subjectsFile);
        out << "mouse | mice |  computer mouse \nbox\n";
    }
    // The server finds the new list at its start. The block above closes the stream first, so the
    // whole text is in the file by then.
    server.start();
    const auto again = server.client();
    // There is one row for each line of the file and not for each word, or the extra words would
    // become subjects and shift the numbers.
    EXPECT_EQ (server.count ("subjects"), 2);
    createAccount (again, "guesser");
    struct Case
    {
        const std::string& tri;
        const char* answer;
        const char* verdict;
    };
    // The creations were uploaded under the shorter list and are judged by the new one. "mouses"
    // is right although no line lists it, while the raw line "mouse | mice" is no answer.
    const Case cases[] = { { mouse, "Mice", "1" }, { mouse, "computer mouse", "1" }, { mouse, "mouses", "1" },
                           { mouse, "mouse | mice", "0" }, { mouse, "box", "0" }, { box, "boxes", "1" },
                           { box, "mice", "0" } };
    for (const auto& k : cases)
        EXPECT_EQ (guess (again, "guesser", k.tri, k.answer, 2).body, std::string ("succes\n") + k.verdict) << k.answer;
    for (int i = 0; i < 20; ++i)
    {
        const auto subject = again.post ("GetSubject.php").body;
        EXPECT_TRUE (subject == "succes,1,mouse" || subject == "succes,2,box") << subject;
    }
}

TEST (Game, StatisticsAfterAScriptedGame)
{
    const SubjectsFile subjects ({ "apple", "banana" });
    TestServer server (subjects.settings());
    const auto c = server.client();
    createAccount (c, "alice");
    createAccount (c, "bob");
    createAccount (c, "carol");

    // Before anything happens the panels read like the client's initial ones.
    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "alice" } }).body,
               "succesTri\nCreated: 0\nSolved: 0\nAvg Time: n/a");
    EXPECT_EQ (c.post ("GetGuessStats.php", { { "username", "alice" } }).body,
               "succesGuesses\nSolved: 0\nAvg Time: n/a");

    const auto first = line (upload (c, "alice", sampleTri(), "1").body, 1);
    const auto second = line (upload (c, "alice", sampleTri(), "2").body, 1);
    ASSERT_FALSE (first.empty());
    ASSERT_FALSE (second.empty());

    // Of these six guesses three count for alice's creations: 10 s by bob, 20 s and 5 s by carol.
    // Their average of 35 / 3 = 11.67 shows as 12. Carol's own is 25 / 2 = 12.5, shown as 13, and
    // bob's stays 10 because his second solve of 50 s is left out.
    EXPECT_EQ (guess (c, "bob", first, "pear", 3).body, "succes\n0");
    EXPECT_EQ (guess (c, "bob", first, "Apple", 10, 1).body, "succes\n1");
    EXPECT_EQ (guess (c, "bob", first, "apple", 50, 0).body, "succes\n1");   // a second solve counts once
    EXPECT_EQ (guess (c, "carol", first, "apple", 20).body, "succes\n1");
    EXPECT_EQ (guess (c, "carol", second, "BANANA", 5).body, "succes\n1");
    EXPECT_EQ (guess (c, "alice", second, "banana", 1).body, "succes\n1");   // own creation: judged, not counted

    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "alice" } }).body,
               "succesTri\nCreated: 2\nSolved: 3\nAvg Time: 12");
    EXPECT_EQ (c.post ("GetGuessStats.php", { { "username", "alice" } }).body,
               "succesGuesses\nSolved: 0\nAvg Time: n/a");
    EXPECT_EQ (c.post ("GetGuessStats.php", { { "username", "bob" } }).body, "succesGuesses\nSolved: 1\nAvg Time: 10");
    EXPECT_EQ (c.post ("GetGuessStats.php", { { "username", "carol" } }).body,
               "succesGuesses\nSolved: 2\nAvg Time: 13");
    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "bob" } }).body,
               "succesTri\nCreated: 0\nSolved: 0\nAvg Time: n/a");
    // All six are stored, including the wrong one, the repeat and alice's guess at her own
    // creation; only the statistics leave those out.
    EXPECT_EQ (server.count ("guesses"), 6);
}

TEST (Game, RestartKeepsEverythingAndRefusesANewerSchema)
{
    const SubjectsFile subjects ({ "apple", "banana" });
    TestServer server (subjects.settings());
    const auto c = server.client();
    createAccount (c, "henry");
    const auto tri = line (upload (c, "henry", sampleTri(), "2").body, 1);
    server.stop();
    EXPECT_EQ (server.count ("schema_version"), 1);

    // A list that gained a word keeps the old numbers.
    {
        std::ofstream out (server.settings.subjectsFile);
        out << "cherry\napple\nbanana\n";
    }
    server.start();
    const auto again = server.client();
    EXPECT_EQ (again.post ("GetSomethingToGuess.php").body, "succes\n" + tri + "\nhenry\n" + sampleTri());
    EXPECT_EQ (again.post ("LogIn.php", { { "username", "henry" }, { "password", "secret" }, { "deviceid", "d" } }).body, "succes");
    // The creation was made under number 2. Banana now stands third in the file and apple second,
    // so a right verdict shows that a number stays with its word and not with its line.
    EXPECT_EQ (guess (again, "henry", tri, "banana", 1).body, "succes\n1");
    EXPECT_EQ (server.count ("subjects"), 3);
    server.stop();

    // A database written by a newer server is left alone.
    server.execute ("UPDATE schema_version SET version = 99");
    // The refusal has to come out of start itself as an exception.
    EXPECT_THROW (server.start(), std::runtime_error);
    server.execute ("UPDATE schema_version SET version = 1");
}

} // namespace kalmora::server
