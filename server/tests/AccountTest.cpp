/*
 * Drives the account endpoints over HTTP against a server started for each test: creating
 * accounts, logging in and out, throttling, and names that look alike. A test builds a TestServer,
 * takes clients from it, some bound to a chosen loopback address, and compares answer bodies with
 * exact texts, because ordinary refusals also come back with status 200. Tests that need other
 * limits change a copy of the default settings before the server starts. Where an answer alone
 * cannot prove an effect, the test counts database rows, reads the stored bytes or moves the
 * server's clock instead of waiting.
 */
#include "TestServer.h"
#include "WebBrowser.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kalmora::server
{

namespace
{
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. An empty body does not count as a failure, so a check that expects one also catches an
    // endpoint that answers nothing.
    bool isFailure (const HttpClient::Answer& a)
    {
        return a.body.rfind ("succes", 0) != 0 && ! a.body.empty();
    }

    // Read from the default settings rather than spelled out here, so the tests follow a change of
    // the default. The guest log-ins below work as long as TestServer starts with this same
    // password.
    const std::string guestPassword = Settings().guestPassword;
}

//==============================================================================
TEST (Accounts, FreshDatabaseHoldsTheGuestAccount)
{
    TestServer server;
    const auto c = server.client();
    EXPECT_EQ (logIn (c, "Anonymous", guestPassword).body, "succes");
    EXPECT_EQ (logIn (c, "Anonymous", guestPassword + "x").body, "Wrong username or password");
    // The one row is the guest, which the server made itself; neither log-in attempt above adds
    // another.
    EXPECT_EQ (server.count ("users"), 1);
}

TEST (Accounts, VersionCheckGivesVersionMessageAndAddress)
{
    auto settings = TestServer::defaults();
    settings.version = "1.2.0";
    settings.versionMessage = "Please update";
    settings.downloadUrl = "https://example.org/get";
    TestServer server (settings);
    const auto a = server.client().post ("VersionCheck.php");
    EXPECT_EQ (a.status, 200);
    // Four parts joined by single newlines with none at the end; their order is part of what is
    // checked.
    EXPECT_EQ (a.body, "succes\n1.2.0\nPlease update\nhttps://example.org/get");
}

TEST (Accounts, CreateUserLogsTheNewPlayerIn)
{
    TestServer server;
    const auto c = server.client();
    createAccount (c, "Bob Smith", "pass word");
    // No log-in comes between creation and upload, so success here shows that creating an account
    // also logs it in. Only the first six characters are compared because a successful upload puts
    // more after the word.
    EXPECT_EQ (upload (c, "Bob Smith").body.substr (0, 6), "succes");
    EXPECT_EQ (logIn (c, "Bob Smith", "pass word").body, "succes");
    EXPECT_EQ (c.post ("CreateUser.php", { { "username", "Bob Smith" }, { "password", "other" } }).body,
               "Username already taken");
    EXPECT_EQ (c.post ("CreateUser.php", { { "username", "Anonymous" }, { "password", "other" } }).body,
               "Username already taken");
    // The guest and Bob Smith; the two refused creations left no row.
    EXPECT_EQ (server.count ("users"), 2);
}

TEST (Accounts, CreateUserRefusesBadNamesAndPasswords)
{
    TestServer server;
    const auto c = server.client();
    // 250 characters is the greatest length accepted; the case below with 251 is one over it.
    const std::string longest (250, 'x');
    struct Case
    {
        std::string name, password;
        const char* expected;
    };
    // Rows for length or characters spoil one field and keep the other acceptable, so the expected
    // text belongs to that fault. The bytes C2 85 encode U+0085, a control character; the literal
    // is split after them because the c of "control" would otherwise be read as another hex digit.
    // The byte FF never occurs in UTF-8, so that request is refused as malformed before its name
    // is judged.
    const std::vector<Case> cases = {
        { "a", "secret", "Username Too Short" },
        { std::string (251, 'x'), "secret", "Username Too Long" },
        { "ok", "12", "Password Too Short" },
        { "ok", std::string (2000, 'p'), "Password Too Long" },
        { "two\nlines", "secret", "Username contains characters that are not allowed" },
        { "bell\x07", "secret", "Username contains characters that are not allowed" },
        { "c1\xC2\x85" "control", "secret", "Username contains characters that are not allowed" },
        { "bad\xFFutf", "secret", "Malformed request" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (c.post ("CreateUser.php", { { "username", k.name }, { "password", k.password } }).body, k.expected)
            << k.name.substr (0, 20);
    // Length counts characters, not bytes: 250 two-byte letters are allowed.
    std::string accented;
    // 250 letters of two bytes each make 500 bytes, so a limit counted in bytes would refuse this
    // name.
    for (int i = 0; i < 250; ++i)
        accented += "\xC3\xA9";
    EXPECT_EQ (c.post ("CreateUser.php", { { "username", accented }, { "password", "secret" } }).body, "succes");
    // Both fields sit on their limits: a name of 250 characters, and a password of three where
    // "12" was too short.
    EXPECT_EQ (c.post ("CreateUser.php", { { "username", longest }, { "password", "abc" } }).body, "succes");
    // The guest, the accented name and the longest name; none of the eight refused cases left a
    // row.
    EXPECT_EQ (server.count ("users"), 3);
}

TEST (Accounts, MissingFieldsAreFailureAnswersNotErrors)
{
    TestServer server;
    const auto c = server.client();
    // The LogIn row carries the right name and password, so its failure comes from what it leaves
    // out. The last row has its fields filled in, but with a word where tri takes a number.
    const std::vector<std::pair<std::string, HttpClient::Fields>> cases = {
        { "CreateUser.php", { { "username", "someone" } } },
        { "LogIn.php", { { "username", "Anonymous" }, { "password", guestPassword } } },
        { "LogOut.php", { { "username", "Anonymous" } } },
        { "GetTriStats.php", {} },
        { "GetGuessStats.php", {} },
        { "GetTriStats.php", { { "username", "nobody here" } } },
        { "UploadTri.php", { { "username", "Anonymous" }, { "answer", "1" } } },
        { "TakeAGuess.php", { { "username", "Anonymous" }, { "answer", "x" }, { "tri", "1" } } },
        { "TakeAGuess.php", { { "username", "Anonymous" }, { "answer", "x" }, { "tri", "one" }, { "timespent", "1" },
                              { "hints", "0" }, { "tries", "0" } } },
    };
    for (const auto& [endpoint, fields] : cases)
    {
        const auto a = c.post (endpoint, fields);
        // A refused request is still answered with 200; the outcome is read from the body.
        EXPECT_EQ (a.status, 200) << endpoint;
        EXPECT_TRUE (isFailure (a)) << endpoint << ": " << a.body;
    }
    // Sent as written, since "%zz" is not a valid percent escape and encoding the fields normally
    // would never produce it. The form cannot be decoded at all, hence an answer of its own.
    const auto broken = c.postRaw ("LogIn.php", "username=%zz&password=1");
    EXPECT_EQ (broken.status, 200);
    EXPECT_EQ (broken.body, "Malformed request");
}

TEST (Accounts, DatabaseHoldsNoPlaintextPassword)
{
    TestServer server;
    const auto c = server.client();
    // Long and distinctive, so that it cannot plausibly turn up in the database bytes by chance.
    const std::string password = "Plaintext-Marker-7d1f";
    createAccount (c, "carol", password);
    EXPECT_EQ (logIn (c, "carol", password).body, "succes");
    server.stop();   // the bytes on disk after a clean stop
    const auto bytes = server.databaseBytes();
    // Must hold before going on: in an empty read the password would be missing too, and the next
    // check would pass without having looked at anything.
    ASSERT_FALSE (bytes.empty());
    EXPECT_EQ (bytes.find (password), std::string::npos);
    // Encoded Argon2id hashes begin with this prefix. Finding it shows that the bytes searched do
    // include stored password hashes.
    EXPECT_NE (bytes.find ("$argon2id$"), std::string::npos);
}

TEST (Accounts, ThrottlesFailuresPerNameAndAddressWithoutLockingTheNameOut)
{
    auto settings = TestServer::defaults();
    settings.maxFailuresPerNameAndAddress = 3;
    // Kept far above the three failures made below, so that the limit for a name and address
    // together is the one reached.
    settings.maxFailuresPerAddress = 100;
    TestServer server (settings);
    const auto c = server.client ("127.0.0.1");
    createAccount (c, "dave", "rightpass");
    // Three failures use up the limit, yet each still gets the ordinary refusal; the attempt after
    // them is the first to be throttled.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (logIn (c, "dave", "wrong").body, "Wrong username or password");
    // From this address even the right password is refused now, before any hashing...
    EXPECT_EQ (logIn (c, "dave", "rightpass").body, "Too many attempts, try again in a minute");
    // ...but not from another address, and not for other names.
    EXPECT_EQ (logIn (server.client ("127.0.0.2"), "dave", "rightpass").body, "succes");
    EXPECT_EQ (logIn (c, "Anonymous", guestPassword).body, "succes");
}

TEST (Accounts, ThrottlesRepeatedFailuresPerAddress)
{
    auto settings = TestServer::defaults();
    // Raised out of the way, so that the limit for the address alone decides.
    settings.maxFailuresPerName = 100;
    settings.maxFailuresPerAddress = 4;
    TestServer server (settings);
    const auto c = server.client();
    // Four different names fail once each, so no name gathers more than one failure while the
    // address reaches its limit of four. No such accounts exist, and the answer is the same as for
    // a wrong password, so it does not tell which names are taken.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (logIn (c, "name" + std::to_string (i), "whatever").body, "Wrong username or password");
    EXPECT_EQ (logIn (c, "Anonymous", guestPassword).body, "Too many attempts, try again in a minute");
    // The limit for an address covers creating accounts as well as logging in.
    EXPECT_EQ (c.post ("CreateUser.php", { { "username", "newbie" }, { "password", "secret" } }).body,
               "Too many attempts, try again in a minute");
    EXPECT_EQ (logIn (server.client ("127.0.0.2"), "Anonymous", guestPassword).body, "succes");
}

TEST (Accounts, UploadsAndGuessesOnlyFromTheAddressLoggedInFrom)
{
    TestServer server;
    const auto here = server.client ("127.0.0.1");
    const auto there = server.client ("127.0.0.2");

    EXPECT_EQ (upload (here, "erin").body, "Please log in first");   // no such account
    // No password is given, so the helper's own is used; the later log-in spells it out as
    // "secret".
    createAccount (here, "erin");
    EXPECT_EQ (upload (there, "erin").body, "Please log in first");
    EXPECT_EQ (upload (here, "erin").body.substr (0, 6), "succes");
    // Creation 1 is the one erin has just uploaded, the first in a fresh database.
    const auto guess = HttpClient::Fields { { "username", "erin" }, { "answer", "x" }, { "tri", "1" },
                                            { "timespent", "3" }, { "hints", "0" }, { "tries", "0" } };
    EXPECT_EQ (there.post ("TakeAGuess.php", guess).body, "Please log in first");
    EXPECT_EQ (here.post ("TakeAGuess.php", guess).body.substr (0, 6), "succes");

    // A new log-in elsewhere ends the old one.
    EXPECT_EQ (logIn (there, "erin", "secret").body, "succes");
    // An ordinary account is logged in from one address at a time, unlike the guest, so the upload
    // that worked from here before is now refused.
    EXPECT_EQ (upload (here, "erin").body, "Please log in first");
    EXPECT_EQ (upload (there, "erin").body.substr (0, 6), "succes");

    // Logging out ends it.
    EXPECT_EQ (there.post ("LogOut.php", { { "username", "erin" }, { "deviceid", "0123456789abcdef0123456789abcdef" } }).body,
               "succes");
    EXPECT_EQ (upload (there, "erin").body, "Please log in first");
}

TEST (Accounts, AMissingLogInIsNamedBeforeOtherRefusals)
{
    TestServer server;
    const auto here = server.client ("127.0.0.1");
    const auto there = server.client ("127.0.0.2");
    createAccount (here, "frank");
    const auto made = here.post ("UploadTri.php", { { "username", "frank" }, { "answer", "1" }, { "data", sampleTri() } });
    // Must hold, because the creation's number is cut out of this answer next.
    ASSERT_EQ (made.body.substr (0, 6), "succes");
    // Skips the six characters of "succes" and the separator at index 6; what remains is the
    // number that is later sent as tri.
    const auto creation = made.body.substr (7);

    struct Case
    {
        const char* endpoint;
        HttpClient::Fields fields;
        const char* refusal;   // from the address frank is logged in from
    };
    // Each row would be refused even for a logged-in player, each for a different reason: the
    // subject, the data, the creation.
    const Case cases[] = {
        { "UploadTri.php", { { "username", "frank" }, { "answer", "99999" }, { "data", sampleTri() } }, "Unknown subject" },
        { "UploadTri.php", { { "username", "frank" }, { "answer", "1" }, { "data", "[1]\r" } },
          "Creation data must be one line of text" },
        { "TakeAGuess.php", { { "username", "frank" }, { "answer", "x" }, { "tri", "424242" }, { "timespent", "3" },
                              { "hints", "0" }, { "tries", "0" } }, "Unknown creation" },
    };
    for (const auto& k : cases)
    {
        // The same fields are sent from both addresses. The first answer proves that the request
        // has a fault to report, the second that the log-in is checked before it, so someone not
        // logged in does not learn which subjects or creations exist.
        EXPECT_EQ (here.post (k.endpoint, k.fields).body, k.refusal) << k.endpoint;
        EXPECT_EQ (there.post (k.endpoint, k.fields).body, "Please log in first") << k.endpoint;
    }
    // A known creation, guessed from elsewhere, records nothing.
    EXPECT_EQ (there.post ("TakeAGuess.php", { { "username", "frank" }, { "answer", "x" }, { "tri", creation },
                                               { "timespent", "3" }, { "hints", "0" }, { "tries", "0" } }).body,
               "Please log in first");
    // Only the upload made at the start is stored.
    EXPECT_EQ (server.count ("creations"), 1);
    EXPECT_EQ (server.count ("guesses"), 0);
}

TEST (Accounts, GuestMayBeLoggedInFromManyAddresses)
{
    TestServer server;
    const auto here = server.client ("127.0.0.1");
    const auto there = server.client ("127.0.0.2");
    EXPECT_EQ (upload (here, "Anonymous").body, "Please log in first");
    EXPECT_EQ (logIn (here, "Anonymous", guestPassword, "device-a").body, "succes");
    EXPECT_EQ (logIn (there, "Anonymous", guestPassword, "device-b").body, "succes");
    EXPECT_EQ (upload (here, "Anonymous").body.substr (0, 6), "succes");
    EXPECT_EQ (upload (there, "Anonymous").body.substr (0, 6), "succes");
    // Logging out ends the guest's log-in from this address and device; the one made from the
    // other address goes on working.
    EXPECT_EQ (here.post ("LogOut.php", { { "username", "Anonymous" }, { "deviceid", "device-a" } }).body, "succes");
    EXPECT_EQ (upload (here, "Anonymous").body, "Please log in first");
    EXPECT_EQ (upload (there, "Anonymous").body.substr (0, 6), "succes");
}

TEST (Accounts, GuestPasswordSettingTakesEffectOnRestart)
{
    TestServer server;
    const auto before = server.client();
    EXPECT_EQ (logIn (before, "Anonymous", guestPassword).body, "succes");
    server.stop();
    // Changed while the server is stopped, so the new value is there when it starts again.
    server.settings.guestPassword = "changed guest word";
    server.start();
    const auto after = server.client();
    EXPECT_EQ (logIn (after, "Anonymous", guestPassword).body, "Wrong username or password");
    EXPECT_EQ (logIn (after, "Anonymous", "changed guest word").body, "succes");
    // The changed password went to the existing guest account; no second one was made.
    EXPECT_EQ (server.count ("users"), 1);
}

TEST (Accounts, HashQueueLimitAnswersBusy)
{
    auto settings = TestServer::defaults();
    // With no room for a waiting hash, a log-in that needs one is turned away. The password sent
    // is the right one, so the refusal can only come from the limit.
    settings.maxQueuedHashes = 0;
    TestServer server (settings);
    const auto a = logIn (server.client(), "Anonymous", guestPassword);
    // Unlike the refusals above, this is an error status: the server could not deal with the
    // request, whatever it contained.
    EXPECT_EQ (a.status, 503);
    EXPECT_EQ (a.body, "The server is busy, please try again in a moment");
}

TEST (Accounts, ThrottleLiftsWhenTheWindowHasPassed)
{
    auto settings = TestServer::defaults();
    settings.maxFailuresPerNameAndAddress = 2;
    // The clock is moved to the next multiple of this length below. At second 1000, for example,
    // 1000 % 60 is 40, so it moves 20 to 1020; on an exact multiple it moves a full 60. Without
    // that, the two failures could fall in different windows and never reach the limit together.
    settings.throttleWindowSeconds = 60;
    TestServer server (settings);
    const auto c = server.client();
    createAccount (c, "gina", "rightpass");
    // Failures are counted in whole windows of a minute; start at the beginning of one.
    server.clock.advance (std::chrono::seconds (60 - server.clock.unixSeconds() % 60));
    EXPECT_EQ (logIn (c, "gina", "wrong").body, "Wrong username or password");
    EXPECT_EQ (logIn (c, "gina", "wrong").body, "Wrong username or password");
    EXPECT_EQ (logIn (c, "gina", "rightpass").body, "Too many attempts, try again in a minute");
    // Up to the last second of the window the refusal stands. The one second after it opens the
    // next window, whose count starts at zero, and the refused attempts in between have not
    // prolonged the wait.
    server.clock.advance (std::chrono::seconds (59));
    EXPECT_EQ (logIn (c, "gina", "rightpass").body, "Too many attempts, try again in a minute");
    server.clock.advance (std::chrono::seconds (1));
    EXPECT_EQ (logIn (c, "gina", "rightpass").body, "succes");
    // Old counts go with the periodic clean-up once no limit needs them.
    EXPECT_GT (server.count ("counters"), 0);
    // The count was above zero just before, so finding none afterwards shows that the clean-up
    // removed them. It is called directly rather than waited for.
    server.clock.advance (std::chrono::hours (3));
    server.removeExpired();
    EXPECT_EQ (server.count ("counters"), 0);
}

TEST (Accounts, NamesThatReadAsAnotherAreRefusedOnTheDesktopAndTheWeb)
{
    auto settings = TestServer::defaults();
    // Many creations are tried from one address here. Zero does not forbid them: the two accounts
    // below are still made.
    settings.maxAccountsPerAddressPerHour = 0;
    TestServer server (settings);
    const auto c = server.client();
    createAccount (c, "Mira");
    createAccount (c, "John Smith");
    const char* const taken = "Username already taken";
    const char* const notAllowed = "Username contains characters that are not allowed";
    struct Case
    {
        std::string name;
        const char* answer;
    };
    // Names that read as a reserved or existing one are taken; names whose spacing cannot be told
    // from a single space are not allowed. The literal with the superscript K is split because the
    // a after it would be read as a hex digit.
    const std::vector<Case> cases {
        { "kalmora", taken },                                              // the house account's, before it exists
        { "KALMORA", taken },
        { "Kalm0ra", taken },                                              // a zero
        { "\xEF\xBC\xAB\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x8D\xEF\xBD\x8F\xEF\xBD\x92\xEF\xBD\x81", taken },   // fullwidth
        { "\xE1\xB4\xB7" "almora", taken },                                // a superscript K
        { "(n\xD0\xB0me under review)", taken },                           // a Cyrillic a
        { "(NAME UNDER REVIEW)", taken },
        { "mira", taken },
        { "M\xC4\xB1ra", taken },                                          // a dotless i
        { "John  Smith", notAllowed },                                     // two spaces read as one
        { "John\xC2\xA0 Smith", notAllowed },                              // a no-break space beside a space
        { "john smith", taken },
    };
    for (const auto& k : cases)
    {
        EXPECT_EQ (c.post ("CreateUser.php", { { "username", k.name }, { "password", "secret" } }).body, k.answer) << k.name;
        // A new browser for each name, so nothing carries over from the sign-up before it.
        WebBrowser b (server);
        b.get ("/signup");
        const auto page = b.post ("/signup", { { "username", k.name }, { "password", "secret" } });
        EXPECT_EQ (page.status, 200) << k.name;
        // Matched together with the markup on both sides, so the alert must consist of exactly
        // this text and not merely contain it.
        EXPECT_NE (page.body.find (std::string ("role=\"alert\">") + k.answer + "</p>"), std::string::npos) << k.name;
    }
    // The guest, Mira and John Smith; none of the twelve names got in through either way of
    // signing up.
    EXPECT_EQ (server.count ("users"), 3);
    // A name that only resembles another in part is anyone's (asked from elsewhere: the taken names tried above count
    // as failures of this address).
    EXPECT_EQ (server.client ("127.0.0.2").post ("CreateUser.php", { { "username", "Miranda" }, { "password", "secret" } }).body,
               "succes");
}

TEST (Accounts, OldAccountsWhoseNamesNowReadAsOneKeepWorkingAndAreNamedAtStart)
{
    TestServer server;
    createAccount (server.client(), "Mira");
    // Accounts of an older version, whose look-alike keys told case apart: the new schema step makes every key again.
    const auto hash = server.database.query ("SELECT password_hash FROM users WHERE name = 'Mira'");
    // Stopped first, so that the rows are changed while no server is running on them.
    server.stop();
    server.execute ("UPDATE users SET skeleton = NULL");
    // Mira's own hash is reused, so both new accounts have her password. They get no key here; the
    // start below has to deal with them.
    for (const auto* name : { "mira", "MIRA" })
        server.execute (std::string ("INSERT INTO users (name, password_hash, created_at) VALUES ('") + name + "', '" + hash + "', 1)");
    // Capturing begins just before the start and ends just after it, so the text holds what the
    // start itself reported. The guest is account 1 and Mira account 2, which is the number
    // expected in the messages.
    testing::internal::CaptureStderr();
    server.start();
    const auto log = testing::internal::GetCapturedStderr();
    for (const auto* name : { "mira", "MIRA" })
        EXPECT_NE (log.find (std::string ("(\"") + name + "\") looks like account 2 (\"Mira\")"), std::string::npos) << log;
    // Only the first of them holds the key; the others keep working without one.
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM users WHERE skeleton IS NOT NULL AND lower(name) = 'mira'"), "1");
    // Mira is the oldest of the three, so the key stays with her.
    EXPECT_EQ (server.database.query ("SELECT name FROM users WHERE skeleton IS NOT NULL AND lower(name) = 'mira'"), "Mira");
    const auto restarted = server.client();
    for (const auto* name : { "Mira", "mira", "MIRA" })
        EXPECT_EQ (logIn (restarted, name, "secret").body, "succes") << name;
    // This spelling matches none of the three names exactly, so it is refused because of the key
    // Mira holds.
    EXPECT_EQ (restarted.post ("CreateUser.php", { { "username", "MiRa" }, { "password", "secret" } }).body, "Username already taken");
}

} // namespace kalmora::server
