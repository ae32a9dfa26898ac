/*
 * Runs a test server for each case and checks over HTTP what it refuses: log-in floods, uploads,
 * guesses and look-ups beyond a quota, malformed drawings, posts from web pages and deceptive
 * names. Clients differ by loopback source address or by a forwarded header, as most limits count
 * per address. Quota windows and log-in expiry pass by advancing the server's own clock, often
 * first to a whole hour or minute so that a burst cannot straddle two windows. Answers are
 * compared word for word, and row counts show what reached the database.
 */
#include "TestServer.h"
#include "WebBrowser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace kalmora::server
{

namespace
{
    // A default Settings supplies the password with which the tests log in as the guest, whose
    // name is "Anonymous".
    const std::string guestPassword = Settings().guestPassword;

    // Returns what follows the first line of a successful upload's answer, the creation's number:
    // "succes\n12" gives "12". The check does not stop the test, and a body shorter than seven
    // characters makes substr throw.
    std::string createdNumber (const HttpClient::Answer& a)
    {
        EXPECT_EQ (a.body.rfind ("succes\n", 0), 0u) << a.body;
        return a.body.substr (7);
    }

    /** Settings with every quota off, so a test turns on only the one it is about. */
    Settings withoutQuotas()
    {
        // Zero switches a quota off. The limits on failed log-ins are not touched here and stay as
        // the test server's defaults have them.
        auto s = TestServer::defaults();
        s.maxAccountsPerAddressPerHour = 0;
        s.maxLogInsPerAddressPerMinute = 0;
        s.maxUploadsPerPlayerPerHour = 0;
        s.maxGuessesPerPlayerPerMinute = 0;
        s.maxWrongGuessesPerCreationPerHour = 0;
        s.maxNameLookUpsPerAddressPerMinute = 0;
        return s;
    }
}

//==============================================================================
TEST (Abuse, NobodyCanLockAPlayerOrTheGuestOutFromElsewhere)
{
    // The limit of eight failures per name is lowered so that the few failures below pass it, and
    // the delay is capped at one second so that the test stays short.
    auto settings = TestServer::defaults();
    settings.maxFailuresPerName = 8;
    settings.maxLogInDelaySeconds = 1;
    TestServer server (settings);
    const auto attacker = server.client ("127.0.0.1");
    const auto player = server.client ("127.0.0.2");
    createAccount (player, "victim", "the right one");

    // Five failures from one address use up its tries for that name, so the sixth is refused
    // without a verdict on the password. The same name still logs in from the second address,
    // which shows that the refusal belongs to the pair of name and address.
    for (const std::string name : { "victim", "Anonymous" })
    {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (logIn (attacker, name, "guess " + std::to_string (i)).body, "Wrong username or password") << name;
        EXPECT_EQ (logIn (attacker, name, "guess").body, "Too many attempts, try again in a minute") << name;
        EXPECT_EQ (logIn (player, name, name == "victim" ? "the right one" : guestPassword).body, "succes") << name;
    }

    // Failures from many addresses slow the name's log-ins down but never refuse the right password.
    for (int a = 3; a < 6; ++a)
        for (int i = 0; i < 2; ++i)
            logIn (server.client ("127.0.0." + std::to_string (a)), "victim", "wrong");
    // The delay is real waiting, so it is measured with the steady clock and not with the server's
    // adjustable one. Two failures from each of three addresses stay below the five that would
    // refuse an address, yet together with the earlier five they exceed the name's eight.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (logIn (server.client ("127.0.0.20"), "victim", "the right one").body, "succes");
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (250));
}

// Sends sixty wrong passwords at once from one address. A try has to be counted before its
// password is checked: if it were counted only afterwards, many threads could pass the limit
// together and more than the permitted number would be told "Wrong username or password".
TEST (Abuse, AParallelBurstGetsNoMoreTriesThanASerialOne)
{
    TestServer server;
    createAccount (server.client(), "target", "right password");
    std::atomic<int> hashed { 0 }, refused { 0 }, other { 0 };
    std::vector<std::thread> burst;
    // Each thread copies i, which the loop goes on changing, and shares the counters by reference,
    // so all threads must be joined before the counters are read.
    for (int i = 0; i < 60; ++i)
        burst.emplace_back ([&, i] {
            const auto body = logIn (server.client(), "target", "wrong " + std::to_string (i)).body;
            if (body == "Wrong username or password")
                ++hashed;
            else if (body == "Too many attempts, try again in a minute")
                ++refused;
            else
                ++other;
        });
    for (auto& t : burst)
        t.join();
    EXPECT_EQ (hashed.load(), (int) Settings().maxFailuresPerNameAndAddress);
    EXPECT_EQ (refused.load(), 60 - (int) Settings().maxFailuresPerNameAndAddress);
    // An unexpected answer, such as a server error under load, lands here instead of vanishing
    // from the two sums.
    EXPECT_EQ (other.load(), 0);
}

TEST (Abuse, AnAddressIsTakenFromTrustedProxiesOnly)
{
    auto settings = TestServer::defaults();
    // One single address and one whole range are trusted, so both ways of writing the setting are
    // covered.
    settings.set ("trustedProxies", "127.0.0.3, 10.0.0.0/8");
    TestServer server (settings);
    const auto viaProxy = [&] (const std::string& forwardedFor) {
        return server.client ("127.0.0.3").withHeaders ({ "X-Forwarded-For: " + forwardedFor });
    };

    createAccount (viaProxy ("203.0.113.7"), "proxied");
    EXPECT_EQ (upload (viaProxy ("203.0.113.7"), "proxied").body.substr (0, 6), "succes");
    // Another client behind the same proxy is another address.
    EXPECT_EQ (upload (viaProxy ("203.0.113.8"), "proxied").body, "Please log in first");
    // What a client writes itself stands left of what the proxy adds, and is passed over...
    EXPECT_EQ (upload (viaProxy ("203.0.113.7, 203.0.113.8"), "proxied").body, "Please log in first");
    // ...unless another trusted proxy added it.
    EXPECT_EQ (upload (viaProxy ("203.0.113.7, 10.1.2.3"), "proxied").body.substr (0, 6), "succes");
    // From a peer that is not trusted the header means nothing.
    EXPECT_EQ (upload (server.client ("127.0.0.4").withHeaders ({ "X-Forwarded-For: 203.0.113.7" }), "proxied").body,
               "Please log in first");

    // Throttling counts the client behind the proxy, not the proxy.
    for (int i = 0; i < (int) settings.maxFailuresPerAddress; ++i)
        logIn (viaProxy ("198.51.100.1"), "name " + std::to_string (i), "wrong");
    // Every failure above used a name of its own, so no limit per name was reached; only the
    // address's total can refuse the guest's right password here.
    EXPECT_EQ (logIn (viaProxy ("198.51.100.1"), "Anonymous", guestPassword).body, "Too many attempts, try again in a minute");
    EXPECT_EQ (logIn (viaProxy ("198.51.100.2"), "Anonymous", guestPassword).body, "succes");

    // An IPv6 client is counted by its /56: another /64 in it is the same customer, the next /56 someone else.
    for (int i = 0; i < (int) settings.maxFailuresPerAddress; ++i)
        logIn (viaProxy ("2001:db8:0:7" + std::to_string (i % 10) + "::" + std::to_string (i + 1)), "name " + std::to_string (i), "wrong");
    // The failures came from the networks 2001:db8:0:70 to 2001:db8:0:79. A /56 leaves the last
    // eight bits of the fourth group free, so it spans 0 to ff there: ff shares the count, and 100
    // is the first network outside it.
    EXPECT_EQ (logIn (viaProxy ("2001:db8:0:ff::ffff"), "Anonymous", guestPassword).body, "Too many attempts, try again in a minute");
    EXPECT_EQ (logIn (viaProxy ("2001:db8:0:100::1"), "Anonymous", guestPassword).body, "succes");
}

// Takes four quotas past their limits within one window, checks that another address or player is
// unaffected, then moves the clock on. The limits differ from each other, and the quotas not under
// test are off, so a refusal can be traced to one of them.
TEST (Abuse, EachQuotaRefusesBeyondItsLimitAndLiftsWithItsWindow)
{
    auto settings = withoutQuotas();
    settings.maxAccountsPerAddressPerHour = 2;
    settings.maxLogInsPerAddressPerMinute = 3;
    settings.maxUploadsPerPlayerPerHour = 2;
    settings.maxGuessesPerPlayerPerMinute = 4;
    TestServer server (settings);
    // Every window starts at a whole hour here.
    server.clock.advance (std::chrono::seconds (3600 - server.clock.unixSeconds() % 3600));
    // At second 7300, for instance, the remainder is 100 and the clock moved on by 3500 to 10800,
    // a whole hour. Already on the hour, it moves a full hour.
    const auto here = server.client ("127.0.0.1");
    const auto there = server.client ("127.0.0.2");

    createAccount (here, "first");
    createAccount (here, "second");
    EXPECT_EQ (here.post ("CreateUser.php", { { "username", "third" }, { "password", "secret" } }).body,
               "Too many new accounts from your address, try again later");
    // The name refused a moment ago is still free, so the refused request created no account, and
    // the second address has a count of its own.
    createAccount (there, "third");

    // Log-ins per address and minute, the guest's included; account creation's log-ins do not count.
    EXPECT_EQ (logIn (here, "first", "secret").body, "succes");
    EXPECT_EQ (logIn (here, "Anonymous", guestPassword).body, "succes");
    EXPECT_EQ (logIn (here, "second", "secret").body, "succes");
    // The fourth log-in within the minute is refused although name and password are right; the
    // guest's log-in was one of the three before it.
    EXPECT_EQ (logIn (here, "first", "secret").body, "Too many log-ins from your address, try again in a minute");
    EXPECT_EQ (logIn (there, "third", "secret").body, "succes");

    // Uploads per player and hour; the guest's are counted per address.
    EXPECT_EQ (upload (here, "first").body.substr (0, 6), "succes");
    const auto creation = createdNumber (upload (here, "first"));
    EXPECT_EQ (upload (here, "first").body, "Upload limit reached, try again later");
    // A second player at the same address still uploads, so a named player's uploads are counted
    // by player. The guest, one account shared by everybody, is refused below at one address and
    // accepted at the other.
    EXPECT_EQ (upload (here, "second").body.substr (0, 6), "succes");
    EXPECT_EQ (logIn (there, "Anonymous", guestPassword).body, "succes");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (upload (here, "Anonymous").body.substr (0, 6), "succes");
    EXPECT_EQ (upload (here, "Anonymous").body, "Upload limit reached, try again later");
    EXPECT_EQ (upload (there, "Anonymous").body.substr (0, 6), "succes");

    // Guesses per player and minute.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (guess (here, "second", creation, "pear").body, "succes\n0");
    // The right word is sent as the fifth guess, so a success would show at once that the limit
    // had been passed.
    EXPECT_EQ (guess (here, "second", creation, "apple").body, "Too many guesses, please slow down");

    // Each lifts when its window has passed, and nothing refused was stored.
    const auto creations = server.count ("creations");
    // Both counts are starting points: after them one guess and one upload are accepted, so each
    // must end exactly one higher.
    const auto guesses = server.count ("guesses");
    server.clock.advance (std::chrono::minutes (1));
    EXPECT_EQ (guess (here, "second", creation, "apple").body, "succes\n1");
    EXPECT_EQ (logIn (here, "first", "secret").body, "succes");
    // With the minute before it this makes 61 minutes since the whole hour, which puts the hourly
    // quotas into their next window.
    server.clock.advance (std::chrono::hours (1));
    EXPECT_EQ (upload (here, "first").body.substr (0, 6), "succes");
    createAccount (here, "fourth");
    EXPECT_EQ (server.count ("creations"), creations + 1);
    EXPECT_EQ (server.count ("guesses"), guesses + 1);
}

TEST (Abuse, NameLookUpsPerAddressAreLimitedSoNamesCannotBeTriedWithoutEnd)
{
    auto settings = withoutQuotas();
    settings.maxNameLookUpsPerAddressPerMinute = 4;
    TestServer server (settings);
    server.clock.advance (std::chrono::seconds (60 - server.clock.unixSeconds() % 60));
    const auto here = server.client ("127.0.0.1");
    const auto there = server.client ("127.0.0.2");
    createAccount (there, "known");
    // Fetches the player's page, which lies outside the game's script folder, so the last eight
    // characters of the base address are cut off first. It takes the source address because the
    // page must count towards the same quota as the scripts.
    auto page = [&] (const std::string& sourceAddress) {
        return HttpClient (server.baseUrl().substr (0, server.baseUrl().size() - 8), sourceAddress).postRaw ("player/known", "", "GET");
    };

    // Statistics, log-outs and player pages all look a name up, known or not.
    EXPECT_EQ (here.post ("GetTriStats.php", { { "username", "known" } }).body.rfind ("succesTri", 0), 0u);
    EXPECT_EQ (here.post ("GetGuessStats.php", { { "username", "unknown" } }).body, "Unknown username");
    EXPECT_EQ (here.post ("LogOut.php", { { "username", "unknown" }, { "deviceid", "d" } }).body, "Unknown username");
    // This is the fourth look-up of the minute and the last one allowed. The three requests that
    // follow are refused, the page with status 429 and the scripts with a sentence.
    EXPECT_EQ (page ("127.0.0.1").status, 200);
    const char* const refused = "Too many look-ups from your address, try again in a minute";
    EXPECT_EQ (here.post ("GetTriStats.php", { { "username", "known" } }).body, refused);
    EXPECT_EQ (here.post ("LogOut.php", { { "username", "known" }, { "deviceid", "d" } }).body, refused);
    EXPECT_EQ (page ("127.0.0.1").status, 429);
    EXPECT_EQ (there.post ("GetGuessStats.php", { { "username", "known" } }).body.rfind ("succesGuesses", 0), 0u);

    server.clock.advance (std::chrono::minutes (1));
    EXPECT_EQ (here.post ("GetTriStats.php", { { "username", "known" } }).body.rfind ("succesTri", 0), 0u);
}

TEST (Abuse, WrongGuessesOnOneCreationAreLimitedSoNobodyTriesEveryWord)
{
    auto settings = withoutQuotas();
    settings.maxWrongGuessesPerCreationPerHour = 3;
    TestServer server (settings);
    server.clock.advance (std::chrono::seconds (3600 - server.clock.unixSeconds() % 3600));
    const auto c = server.client();
    createAccount (c, "maker");
    // Two creations of the same maker, so that using up the wrong guesses on the first can be
    // shown to leave the second open.
    const auto first = createdNumber (upload (c, "maker"));
    const auto second = createdNumber (upload (c, "maker"));
    createAccount (c, "prober");

    for (const auto* word : { "pear", "plum", "fig" })
        EXPECT_EQ (guess (c, "prober", first, word).body, "succes\n0");
    // Now even the right word is refused, or the refusal would tell which words are wrong.
    EXPECT_EQ (guess (c, "prober", first, "apple").body, "Too many wrong guesses on this Tri, try another one");
    EXPECT_EQ (guess (c, "prober", first, "kiwi").body, "Too many wrong guesses on this Tri, try another one");
    EXPECT_EQ (guess (c, "prober", second, "apple").body, "succes\n1");
    // Three wrong guesses on the first creation and the right one on the second were stored; the
    // two refused ones left no row.
    EXPECT_EQ (server.count ("guesses"), 4);
    server.clock.advance (std::chrono::hours (1));
    EXPECT_EQ (guess (c, "prober", first, "apple").body, "succes\n1");
}

TEST (Abuse, FreshAccountsFromOneAddressTryNoMoreWordsOnATriThanOnePlayer)
{
    // As an attacker would: accounts are free, the subject list is published; the first account guesses on the web.
    auto settings = TestServer::defaults();
    settings.maxAccountsPerAddressPerHour = 0;
    TestServer server (settings);
    server.clock.advance (std::chrono::seconds (3600 - server.clock.unixSeconds() % 3600));
    const auto maker = server.client ("127.0.0.9");
    createAccount (maker, "maker");
    // The subject is chosen by its word because the test later needs a right answer it knows. The
    // maker has an address of its own, which keeps the upload apart from the guessing.
    const auto tri = createdNumber (upload (maker, "maker", sampleTri(), server.database.query ("SELECT id FROM subjects WHERE word = 'trophy'")));

    std::vector<std::string> words;
    std::ifstream list (KALMORA_SUBJECTS_FILE);
    for (std::string text; std::getline (list, text);)
        if (! text.empty() && text[0] != '#')
            words.push_back (text.substr (0, text.find (" |")));
    // Lines that are empty or start with "#" are skipped, and a line is cut at its first " |";
    // without one, find gives npos and substr keeps the whole line. The minimum guards against a
    // missing or truncated list, with which the test would prove little.
    ASSERT_GT (words.size(), 400u);

    const auto c = server.client();
    std::map<std::string, int> answers;
    size_t next = 0;
    // Up to 25 accounts try 20 words each, 500 guesses in all, and next carries on through the
    // list from account to account. A list longer than 500 words would need more accounts. The
    // clock is not advanced inside the loop, so all guesses fall within the same hour.
    for (int account = 0; account < 25 && next < words.size(); ++account)
    {
        const auto name = "attacker " + std::to_string (account);
        WebBrowser web (server);
        if (account == 0)
        {
            web.get ("/signup");
            ASSERT_EQ (web.post ("/signup", { { "username", name }, { "password", "secret" } }).status, 303);
            web.get ("/guess/" + tri);
        }
        else
            createAccount (c, name);
        for (int i = 0; i < 20 && next < words.size(); ++i, ++next)
        {
            if (account == 0)
            {
                const auto page = web.post ("/guess/" + tri, { { "answer", words[next] }, { "action", "guess" } }).body;
                // The web page has no bare answer to compare, so its text is sorted into three
                // keys of its own. The game's accounts count their raw answers instead, which is
                // why the right word is looked for below under both "right" and "succes\n1".
                ++answers[page.find ("Right!") != std::string::npos ? "right" : page.find ("is incorrect") != std::string::npos ? "wrong" : "refused"];
            }
            else
                ++answers[guess (c, name, tri, words[next]).body];
        }
    }
    EXPECT_EQ (next, words.size()) << "the whole list was tried";
    EXPECT_EQ (answers["succes\n1"], 0);
    // The first twenty words do get a verdict, so this holds only while "trophy" is not among the
    // first twenty of the list.
    EXPECT_EQ (answers["right"], 0);
    // The web account's twenty wrong guesses used up the network's; every later guess on it was refused.
    EXPECT_EQ (answers["wrong"], 20);
    // With 450 words, 430 guesses would have to be refused with this very sentence. A refusal by
    // another quota would make the number fall short, and the message then lists every answer with
    // its count.
    EXPECT_EQ (answers["Too many wrong guesses on this Tri, try another one"], (int) words.size() - 20)
        << [&] { std::string all; for (const auto& [a, n] : answers) all += a + ": " + std::to_string (n) + "\n"; return all; }();
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM guesses WHERE creation_id = " + tri), "20");
    // A player elsewhere is not held back, and the next hour the address may try again.
    const auto elsewhere = server.client ("127.0.0.2");
    createAccount (elsewhere, "elsewhere");
    EXPECT_EQ (guess (elsewhere, "elsewhere", tri, "trophy").body, "succes\n1");
    server.clock.advance (std::chrono::hours (1));
    // This account's guesses were all refused before; in the new window it may guess again, and
    // its log-in has lasted.
    EXPECT_EQ (guess (c, "attacker 3", tri, "trophy").body, "succes\n1");
}

TEST (Abuse, AGuessRefusedByOneQuotaCountsInNone)
{
    auto settings = withoutQuotas();
    // The limits are chosen so that the guesses per minute run out at two while one wrong guess on
    // the creation is still left.
    settings.maxWrongGuessesPerCreationPerHour = 3;
    settings.maxGuessesPerPlayerPerMinute = 2;
    TestServer server (settings);
    server.clock.advance (std::chrono::seconds (3600 - server.clock.unixSeconds() % 3600));
    const auto c = server.client();
    createAccount (c, "maker");
    const auto tri = createdNumber (upload (c, "maker"));
    createAccount (c, "prober");

    EXPECT_EQ (guess (c, "prober", tri, "pear").body, "succes\n0");
    EXPECT_EQ (guess (c, "prober", tri, "plum").body, "succes\n0");
    // Refused by the guesses per minute: its wrong guess must not count towards the creation's limit either.
    EXPECT_EQ (guess (c, "prober", tri, "fig").body, "Too many guesses, please slow down");
    server.clock.advance (std::chrono::minutes (1));
    // Two wrong guesses had been counted before the refusal. Had the refused one counted as the
    // third, this one would be refused; instead it is judged and becomes the third itself.
    EXPECT_EQ (guess (c, "prober", tri, "fig").body, "succes\n0");
    // Only one guess has been made in this minute, so it is the creation's limit of three that
    // refuses the right word.
    EXPECT_EQ (guess (c, "prober", tri, "apple").body, "Too many wrong guesses on this Tri, try another one");
    EXPECT_EQ (server.count ("guesses"), 3);
}

TEST (Abuse, LogInsExpireAfterTheirDaysWithoutUse)
{
    auto settings = withoutQuotas();
    settings.logInExpiryDays = 30;
    TestServer server (settings);
    const auto c = server.client();
    createAccount (c, "sleeper");
    // Used now and then, a log-in lasts.
    server.clock.advance (std::chrono::hours (24 * 29));
    EXPECT_EQ (upload (c, "sleeper").body.substr (0, 6), "succes");
    server.clock.advance (std::chrono::hours (24 * 29));
    // This upload comes 58 days after the log-in but only 29 after the last use, so the expiry has
    // to run from the last use.
    EXPECT_EQ (upload (c, "sleeper").body.substr (0, 6), "succes");
    // Thirty days without use end it; the clean-up removes the row.
    server.clock.advance (std::chrono::hours (24 * 30));
    // Exactly thirty days already count as expired, and the log-in is refused while its row still
    // exists: the check looks at the time and does not wait for the clean-up.
    EXPECT_EQ (upload (c, "sleeper").body, "Please log in first");
    EXPECT_EQ (server.count ("sessions"), 1);
    server.removeExpired();
    EXPECT_EQ (server.count ("sessions"), 0);
    EXPECT_EQ (logIn (c, "sleeper", "secret").body, "succes");
    EXPECT_EQ (upload (c, "sleeper").body.substr (0, 6), "succes");
}

TEST (Abuse, OnlyWhatAnEditorWritesIsStored)
{
    TestServer server (withoutQuotas());
    const auto c = server.client();
    createAccount (c, "shaper");

    // Builds 201 triangles that are each well formed, so that only their number can be the reason
    // for refusal; tooLarge is a single triangle with one fraction of 70000 digits.
    std::string tooMany = "[1";
    for (int i = 0; i < 201; ++i)
        tooMany += ", [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]";
    tooMany += "]";
    std::string tooLarge = "[1, [0.5, 0.5, 0.25, 0.25, 0.75, 0." + std::string (70000, '5') + ", 1, 2, 3]]";
    const char* const notATri = "Creation refused: not the data of a Tri";
    // The accepted form is the version 1 followed by at least one triangle of nine numbers: six
    // from 0 to 1, then three whole numbers from 0 to 255. The rows break this one way at a time,
    // for example with text after the end, version 2 or 1.0, eight or ten numbers, 1.5 or -0.1 as
    // a fraction, 256 or 1.5 as a whole number, or a value that is no number.
    const std::vector<std::pair<std::string, std::string>> refused {
        { "[1, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]] and more", notATri },
        { "[1, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]]]", notATri },
        { "[2, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]]", notATri },
        { "[1.0, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]]", notATri },
        { "[1, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2]]", notATri },
        { "[1, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3, 4]]", notATri },
        { "[1, [1.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]]", notATri },
        { "[1, [0.5, -0.1, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]]", notATri },
        { "[1, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 256, 2, 3]]", notATri },
        { "[1, [0.5, 0.5, 0.25, 0.25, 0.75, 0.5, 1.5, 2, 3]]", notATri },
        { "[1, [0.5, 0.5, 0.25, 0.25, 0.75, null, 1, 2, 3]]", notATri },
        { "[1, [\"0.5\", 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]]", notATri },
        { "[1, {\"a\": 1}]", notATri },
        { "[1, [[0.5], 0.5, 0.25, 0.25, 0.75, 0.5, 1, 2, 3]]", notATri },
        { "{\"version\": 1}", notATri },
        { "", notATri },
        { "[1]", notATri },
        { "[1]  ", notATri },
        { tooMany, "Creation refused: too many triangles" },
        { tooLarge, "Creation too large" },
    };
    // Only the first 80 characters go into a failure's message, as the largest entry is over 70000
    // long.
    for (const auto& [data, sentence] : refused)
        EXPECT_EQ (upload (c, "shaper", data).body, sentence) << data.substr (0, 80);
    EXPECT_EQ (server.count ("creations"), 0);

    // What the editor writes: ", " between elements, up to 20 digits, an exponent for small fractions.
    for (const std::string& data : { sampleTri(), std::string ("[1, [1, 0, 0.5, 1.5625e-05, 0, 1, 0, 255, 17]]  ") })
        EXPECT_EQ (upload (c, "shaper", data).body.substr (0, 6), "succes") << data;
}

TEST (Abuse, WebPagesCannotPostForAPlayer)
{
    TestServer server;
    const auto c = server.client();
    createAccount (c, "browsing");
    // Browsers add these headers by themselves, and each is sent alone because any one of them
    // must suffice. The player is logged in, so the header is the only ground for refusal, as the
    // plain upload at the end confirms.
    for (const std::string header : { "Origin: https://evil.example", "Origin: null", "Sec-Fetch-Site: cross-site",
                                      "Sec-Fetch-Mode: no-cors" })
    {
        const auto a = upload (c.withHeaders ({ header }), "browsing");
        EXPECT_EQ (a.status, 403) << header;
        EXPECT_EQ (a.body, "Requests from web pages are not accepted") << header;
    }
    EXPECT_EQ (server.count ("creations"), 0);
    EXPECT_EQ (upload (c, "browsing").body.substr (0, 6), "succes");
}

TEST (Abuse, NamesThatLookLikeOthersOrHideCharactersAreRefused)
{
    TestServer server (withoutQuotas());
    const auto c = server.client();
    createAccount (c, "paypal");
    const auto create = [&] (const std::string& name) {
        return c.post ("CreateUser.php", { { "username", name }, { "password", "secret" } }).body;
    };
    // The first four spellings differ in bytes from "Anonymous" or "paypal" but look alike, so
    // they count as taken; the others hold characters or outer spaces that no name may have. In a
    // new case, the letter right after a hex escape must not be a hex digit, since C++ would read
    // it as part of the escape.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "\xD0\x90nonymous", "Username already taken" },              // Cyrillic A
        { "Anonymou\xD1\x95", "Username already taken" },              // Cyrillic s
        { "Anonyrnous", "Username already taken" },                    // rn for m
        { "paypa1", "Username already taken" },                        // 1 for l
        { "Anony\xE2\x80\x8Bmous", "Username contains characters that are not allowed" },   // zero-width space
        { "\xE2\x80\xAEgnat", "Username contains characters that are not allowed" },       // right-to-left override
        { "bob\xE2\x80\xA8", "Username contains characters that are not allowed" },        // line separator
        { "x\xCD\xB8y", "Username contains characters that are not allowed" },             // unassigned U+0378
        { "bob ", "Username contains characters that are not allowed" },
        { " bob", "Username contains characters that are not allowed" },
    };
    for (const auto& [name, sentence] : cases)
        EXPECT_EQ (create (name), sentence) << name;
    // Only the guest, who exists from the start, and "paypal" are there, so none of the refused
    // names was stored.
    EXPECT_EQ (server.count ("users"), 2);

    // Names are kept composed: the decomposed spelling of a name is the same name.
    EXPECT_EQ (create ("cafe\xCC\x81"), "succes");
    // The first spelling is "e" with the combining accent U+0301, this one the single character
    // U+00E9. Both become the same composed name, so it is taken, the log-in finds it and the
    // table holds it once.
    EXPECT_EQ (create ("caf\xC3\xA9"), "Username already taken");
    EXPECT_EQ (logIn (c, "caf\xC3\xA9", "secret").body, "succes");
    EXPECT_EQ (server.count ("users WHERE name = 'caf\xC3\xA9'"), 1);
}

TEST (Abuse, SecondsBeyondADayCountAsADay)
{
    TestServer server (withoutQuotas());
    const auto c = server.client();
    createAccount (c, "slow maker");
    const auto tri = createdNumber (upload (c, "slow maker"));
    createAccount (c, "slow guesser");
    // Two billion seconds still fit a 32-bit integer, so what is tested is the cap and not an
    // overflow. With one solved guess the average is the stored time itself, 86400, in the
    // guesser's statistics and the maker's alike.
    EXPECT_EQ (guess (c, "slow guesser", tri, "apple", 2000000000).body, "succes\n1");
    EXPECT_EQ (c.post ("GetGuessStats.php", { { "username", "slow guesser" } }).body, "succesGuesses\nSolved: 1\nAvg Time: 86400");
    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "slow maker" } }).body, "succesTri\nCreated: 1\nSolved: 1\nAvg Time: 86400");
}

} // namespace kalmora::server
