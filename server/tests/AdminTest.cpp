#include "AdminCommand.h"
#include "ServerProcess.h"
#include "TestServer.h"
#include "server/admin/AdminTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace kalmora::server
{

namespace
{
    const std::string guestPassword = Settings().guestPassword;

    using Admin = AdminCommand;

    /** An environment variable set for the scope, then as it was. */
    class Environment
    {
    public:
        Environment (const char* variable, const std::string& value) : name (variable)
        {
            if (const char* was = std::getenv (variable))
                old = was;
            ::setenv (variable, value.c_str(), 1);
        }
        ~Environment()
        {
            if (old)
                ::setenv (name, old->c_str(), 1);
            else
                ::unsetenv (name);
        }

    private:
        const char* name;
        std::optional<std::string> old;
    };

    struct Ran
    {
        int status;
        std::string out, err;
    };

    /** kalmora-admin with an installed config at `installed` (which need not exist). */
    Ran runAdmin (const std::vector<std::string>& args, const std::string& installed)
    {
        std::ostringstream out, err;
        const auto status = AdminTool::run (args, out, err, "mod", installed);
        return { status, out.str(), err.str() };
    }
}

//==============================================================================
TEST (Admin, SuspendingEndsLogInsHidesCreationsAndIsUndone)
{
    TestServer server;
    Admin admin (server);
    const auto c = server.client();
    createAccount (c, "rogue", "rogue's own");
    const auto tri = upload (c, "rogue").body.substr (7);
    createAccount (c, "fair");

    EXPECT_EQ (admin ({ "suspend", "rogue" }), 0) << admin.errors;
    EXPECT_EQ (upload (c, "rogue").body, "Please log in first");
    EXPECT_EQ (logIn (c, "rogue", "rogue's own").body, "This account is suspended");
    EXPECT_EQ (logIn (c, "rogue", "wrong").body, "Wrong username or password");
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body, "Nothing to guess yet");
    EXPECT_EQ (guess (c, "fair", tri, "apple").body, "Unknown creation");

    EXPECT_EQ (admin ({ "restore", "rogue" }), 0);
    EXPECT_EQ (logIn (c, "rogue", "rogue's own").body, "succes");
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body.substr (0, 6), "succes");
    EXPECT_EQ (guess (c, "fair", tri, "apple").body, "succes\n1");

    // The guest account too.
    EXPECT_EQ (admin ({ "suspend", "Anonymous" }), 0);
    EXPECT_EQ (logIn (c, "Anonymous", guestPassword).body, "This account is suspended");
    EXPECT_EQ (admin ({ "suspend", "nobody at all" }), 1);
    EXPECT_NE (admin.errors.find ("no player"), std::string::npos);
}

TEST (Admin, AHiddenCreationIsNeitherServedNorCounted)
{
    TestServer server;
    Admin admin (server);
    const auto c = server.client();
    createAccount (c, "maker");
    const auto hidden = upload (c, "maker").body.substr (7);
    createAccount (c, "guesser");

    EXPECT_EQ (admin ({ "hide-creation", hidden }), 0) << admin.errors;
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body, "Nothing to guess yet");
    EXPECT_EQ (guess (c, "guesser", hidden, "apple").body, "Unknown creation");
    EXPECT_EQ (c.post ("GetGuessStats.php", { { "username", "guesser" } }).body, "succesGuesses\nSolved: 0\nAvg Time: n/a");
    EXPECT_EQ (server.count ("guesses"), 0);

    EXPECT_EQ (admin ({ "restore-creation", hidden }), 0);
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body.substr (0, 7 + hidden.size()), "succes\n" + hidden);
    EXPECT_EQ (admin ({ "hide-creation", "424242" }), 1);
}

TEST (Admin, AResetPasswordIsPrintedOnceAndEndsLogIns)
{
    TestServer server;
    Admin admin (server);
    const auto c = server.client();
    createAccount (c, "forgetful", "old password");
    EXPECT_EQ (admin ({ "reset-password", "forgetful" }), 0) << admin.errors;
    const auto prefix = std::string ("new password for forgetful: ");
    ASSERT_EQ (admin.output.rfind (prefix, 0), 0u) << admin.output;
    const auto password = admin.output.substr (prefix.size(), admin.output.size() - prefix.size() - 1);
    EXPECT_EQ (password.size(), 16u);

    EXPECT_EQ (upload (c, "forgetful").body, "Please log in first");
    EXPECT_EQ (logIn (c, "forgetful", "old password").body, "Wrong username or password");
    EXPECT_EQ (logIn (c, "forgetful", password).body, "succes");
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM moderation_log WHERE target = 'forgetful'"), "1");
    EXPECT_EQ (server.databaseBytes().find (password), std::string::npos);
}

TEST (Admin, ListsAndRecordsWhoChangedWhat)
{
    TestServer server;
    Admin admin (server);
    const auto c = server.client();
    createAccount (c, "alpha one");
    createAccount (c, "beta two");
    upload (c, "alpha one");
    upload (c, "alpha one");
    upload (c, "beta two");

    EXPECT_EQ (admin ({ "players", "--search", "one" }), 0);
    EXPECT_NE (admin.output.find ("alpha one"), std::string::npos);
    EXPECT_EQ (admin.output.find ("beta two"), std::string::npos);

    EXPECT_EQ (admin ({ "--json", "creations", "--player", "alpha one", "--limit", "1" }), 0);
    EXPECT_EQ (admin.output.rfind ("[\n  {\"id\": 2, \"creator\": \"alpha one\", \"subject\": \"apple\", ", 0), 0u) << admin.output;
    EXPECT_EQ (admin.output.find ("\"id\": 1,"), std::string::npos);

    EXPECT_EQ (admin ({ "--json", "stats" }), 0);
    EXPECT_NE (admin.output.find ("\"players\": 3, \"suspended\": 0, \"creations\": 3, \"hidden\": 0"), std::string::npos)
        << admin.output;

    // Quotes and backslashes in a name come out escaped.
    createAccount (c, "say \"hi\" \\ bye");
    EXPECT_EQ (admin ({ "--json", "players", "--search", "say" }), 0);
    EXPECT_EQ (admin.output.rfind ("[\n  {\"id\": ", 0), 0u) << admin.output;
    EXPECT_NE (admin.output.find (", \"name\": \"say \\\"hi\\\" \\\\ bye\", \"created\": \""), std::string::npos) << admin.output;
    EXPECT_NE (admin.output.find ("\"creations\": 0, \"solved by others\": 0, \"solves\": 0, \"suspended\": \"no\"}\n]\n"),
               std::string::npos) << admin.output;
    admin ({ "--json", "players", "--search", "nobody" });
    EXPECT_EQ (admin.output, "[]\n");

    admin ({ "hide-creation", "3" });
    admin ({ "suspend", "beta two" });
    admin ({ "restore", "beta two" });
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM moderation_log WHERE operator = 'mod'"), "3");
    EXPECT_EQ (server.database.query ("SELECT action FROM moderation_log ORDER BY id LIMIT 1"), "hide-creation");

    EXPECT_EQ (admin ({ "frobnicate" }), 2);
    EXPECT_EQ (admin ({ "suspend" }), 2);
    EXPECT_EQ (AdminTool::run ({ "--database", "postgresql://u:secret@127.0.0.1/x", "stats" }, std::cout, std::cerr, "mod"), 2);
}

TEST (Admin, TakesAnyNameOrNumberAsItsArgument)
{
    TestServer server;
    Admin admin (server);
    const auto c = server.client();
    // Names that look like the tool's own options; "--" ends the options, as everywhere.
    for (const std::string name : { "-h", "--help", "--version", "--json", "--", "stats" })
    {
        createAccount (c, name, "secret");
        EXPECT_EQ (admin ({ "suspend", "--", name }), 0) << name << ": " << admin.output << admin.errors;
        EXPECT_EQ (admin.output, "suspended: " + name + "\n");
        EXPECT_EQ (logIn (c, name, "secret").body, "This account is suspended") << name;
        EXPECT_EQ (admin ({ "restore", "--", name }), 0) << name;
        EXPECT_EQ (admin ({ "reset-password", "--", name }), 0) << name;
        EXPECT_EQ (admin.output.rfind ("new password for " + name + ": ", 0), 0u) << admin.output;
    }
    EXPECT_EQ (admin ({ "suspend", "stats" }), 0) << admin.errors;
    EXPECT_EQ (admin ({ "--json", "reset-password", "--", "-h" }), 0);
    EXPECT_EQ (admin.output.rfind ("{\"player\": \"-h\", \"password\": \"", 0), 0u) << admin.output;

    // The options themselves still work, before the command or after it.
    EXPECT_EQ (admin ({ "--help" }), 0);
    EXPECT_EQ (admin.output, AdminTool::usage());
    EXPECT_EQ (admin ({ "suspend", "--version" }), 0);
    EXPECT_EQ (admin.output.rfind ("kalmora-admin ", 0), 0u);
    EXPECT_EQ (admin ({ "stats", "--json" }), 0);
    EXPECT_EQ (admin.output.rfind ("[\n  {\"players\": ", 0), 0u) << admin.output;

    // Numbers of any length: no creation has them, but they are numbers.
    for (const std::string number : { "1234567890", "99999999999999999999999" })
    {
        EXPECT_EQ (admin ({ "hide-creation", number }), 1) << number << admin.errors;
        EXPECT_NE (admin.errors.find ("no creation"), std::string::npos) << admin.errors;
    }
    EXPECT_EQ (admin ({ "creations", "--limit", "12345678901" }), 0) << admin.errors;
    EXPECT_EQ (admin ({ "hide-creation", "12x" }), 2);
    EXPECT_EQ (admin ({ "suspend", "a", "b" }), 2);
    EXPECT_EQ (admin ({ "--config" }), 2);
    EXPECT_EQ (admin.errors.rfind ("kalmora-admin: --config needs a value\n", 0), 0u) << admin.errors;
}

TEST (Admin, AddsASavedTriAsACreationWithTheUploadsChecks)
{
    TestServer server;
    Admin admin (server);
    const auto c = server.client();
    createAccount (c, "painter");
    createAccount (c, "rogue");
    createAccount (c, "guesser");
    ASSERT_EQ (admin ({ "suspend", "rogue" }), 0);
    const auto folder = server.database.folder();
    const auto file = [&] (const std::string& name, const std::string& text) {
        std::ofstream (folder + "/" + name, std::ios::binary) << text;
        return folder + "/" + name;
    };
    // As the editor's S key saves it (the text an upload carries), and as a text editor leaves it, with a line end.
    const auto saved = file ("saved.qdl", sampleTri());
    const auto edited = file ("edited.qdl", sampleTri() + "\n");

    EXPECT_EQ (admin ({ "add-creation", saved, "--subject", "banana" }), 0) << admin.errors;
    EXPECT_EQ (admin.output, "added: creation 1 by Kalmora (banana)\n");
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body, "succes\n1\nKalmora\n" + sampleTri());
    EXPECT_EQ (guess (c, "guesser", "1", "Bananas").body, "succes\n1");
    EXPECT_EQ (admin ({ "--json", "add-creation", edited, "--subject", "apple", "--by", "painter" }), 0) << admin.errors;
    EXPECT_EQ (admin.output, "{\"creation\": 2, \"creator\": \"painter\", \"subject\": \"apple\"}\n");
    EXPECT_EQ (server.database.query ("SELECT data FROM creations WHERE id = 2"), sampleTri());
    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "painter" } }).body, "succesTri\nCreated: 1\nSolved: 0\nAvg Time: n/a");
    EXPECT_EQ (guess (c, "guesser", "2", "pear").body, "succes\n0");
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM moderation_log WHERE operator = 'mod' AND action = 'add-creation' "
                                      "AND target IN ('1', '2')"),
               "2");

    struct Refused
    {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Refused> refused {
        { { "add-creation", saved, "--subject", "xylograph" }, "no subject xylograph in the subject list" },
        { { "add-creation", file ("bad.qdl", "[1, [2, 0, 1, 0, 0, 1, 1, 2, 3]]"), "--subject", "apple" },
          "bad.qdl: Creation refused: not the data of a Tri" },
        { { "add-creation", file ("two.qdl", sampleTri() + "\n" + sampleTri()), "--subject", "apple" },
          "two.qdl: Creation data must be one line of text" },
        { { "add-creation", folder + "/missing.qdl", "--subject", "apple" }, "missing.qdl: cannot read the file" },
        { { "add-creation", saved, "--subject", "apple", "--by", "nobody" }, "no player nobody" },
        { { "add-creation", saved, "--subject", "apple", "--by", "rogue" }, "rogue is suspended" },
        // The house account has no password to reset.
        { { "reset-password", "Kalmora" }, "Kalmora is the house account" },
    };
    for (const auto& r : refused)
    {
        EXPECT_EQ (admin (r.args), 1) << r.error;
        EXPECT_NE (admin.errors.find (r.error), std::string::npos) << admin.errors;
    }
    EXPECT_EQ (admin ({ "add-creation", saved }), 2);
    EXPECT_EQ (server.count ("creations"), 2);
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM moderation_log"), "3");
    EXPECT_EQ (logIn (c, "Kalmora", "anything").body, "Wrong username or password");
}

TEST (Admin, OpensOnlyADatabaseThatExistsAndThatSomethingNamed)
{
    TestServer server;
    createAccount (server.client(), "player");
    const auto folder = server.database.folder();
    const auto dump = folder + "/all.jsonl";
    ASSERT_EQ (runAdmin ({ "--config", AdminCommand (server).config, "export", dump }, folder + "/none.conf").status, 0);

    // A newcomer's first try: a fresh home, no installed config, no flag.
    const auto home = folder + "/home";
    ::mkdir (home.c_str(), 0700);
    const Environment homeIs ("HOME", home), dataIs ("XDG_DATA_HOME", home + "/data");
    const auto installed = folder + "/etc/kalmora-server.conf";
    const std::vector<std::vector<std::string>> commands {
        { "stats" }, { "players" }, { "creations" }, { "reports" }, { "hide-creation", "1" }, { "restore-creation", "1" }, { "suspend", "player" },
        { "restore", "player" }, { "reset-password", "player" }, { "review", "player", "player", "--keep" },
        { "add-creation", dump, "--subject", "apple" }, { "backup", folder + "/copy.db" }, { "export", folder + "/again.jsonl" },
        { "import", dump }, { "migrate", "--to", "sqlite:" + folder + "/moved.db" },
    };
    for (const auto& command : commands)
    {
        const auto ran = runAdmin (command, installed);
        EXPECT_EQ (ran.status, 1) << command[0];
        EXPECT_EQ (ran.err, "kalmora-admin: no database named: there is no " + installed
                                + "; give the server's config with --config FILE or its database with --database sqlite:PATH\n")
            << command[0];
        EXPECT_EQ (ran.out, "") << command[0];
    }
    EXPECT_TRUE (std::filesystem::is_empty (home)) << "something was created in the home folder";
    for (const auto* name : { "copy.db", "again.jsonl", "moved.db" })
        EXPECT_FALSE (std::filesystem::exists (folder + "/" + name)) << name;

    // Named, but no database there (SQLite: no file; PostgreSQL: a database without the game's tables): reads and
    // changes are refused, and leave nothing behind.
    TestDatabase missing;
    const auto config = writePrivateConfig (missing.folder(), "database = " + missing.url() + "\n");
    const auto nothingThere = [&] {
        if (missing.kind() == TestDatabase::Kind::sqlite)
            return ! std::filesystem::exists (missing.url().substr (7));
        return missing.query ("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()") == "0";
    };
    ASSERT_TRUE (nothingThere());
    for (size_t i = 0; i < 10; ++i)
    {
        auto command = commands[i];
        command.insert (command.begin(), { "--config", config });
        const auto ran = runAdmin (command, installed);
        EXPECT_EQ (ran.status, 1) << command[2];
        EXPECT_NE (ran.err.find (missing.kind() == TestDatabase::Kind::sqlite ? "there is no SQLite database at " + missing.url().substr (7)
                                                                              : std::string ("the database holds no Kalmora tables")),
                   std::string::npos)
            << ran.err;
        EXPECT_NE (ran.err.find ("named by --config " + config), std::string::npos) << ran.err;
        EXPECT_TRUE (nothingThere()) << command[2];
    }

    // The installed config names the database when no flag does; an import's target may be created, when named.
    std::filesystem::create_directories (folder + "/etc");
    writePrivateConfig (folder + "/etc", "database = " + server.database.url() + "\n");
    std::filesystem::rename (folder + "/etc/server.conf", installed);
    auto ran = runAdmin ({ "--json", "stats" }, installed);
    EXPECT_EQ (ran.status, 0) << ran.err;
    EXPECT_EQ (ran.out.rfind ("[\n  {\"players\": 2, ", 0), 0u) << ran.out;
    EXPECT_EQ (runAdmin ({ "suspend", "player" }, installed).out, "suspended: player\n");
    ran = runAdmin ({ "--config", config, "import", dump }, installed);
    EXPECT_EQ (ran.status, 0) << ran.err;
    EXPECT_EQ (missing.count ("users"), 2);
}

TEST (Admin, AddsACreationOfASubjectWrittenInAnyCaseAndWarnsOfTheSameTri)
{
    TestServer server;
    Admin admin (server);
    const auto folder = server.database.folder();
    const auto saved = folder + "/saved.qdl";
    std::ofstream (saved) << sampleTri();
    const auto other = folder + "/other.qdl";
    std::ofstream (other) << "[1, [0.1, 0.1, 0.9, 0.1, 0.5, 0.9, 255, 0, 0]]";

    // Folded as guesses are judged: case and accents.
    EXPECT_EQ (admin ({ "add-creation", saved, "--subject", "Apple" }), 0) << admin.errors;
    EXPECT_EQ (admin.output, "added: creation 1 by Kalmora (apple)\n");
    EXPECT_EQ (admin.errors, "");
    EXPECT_EQ (admin ({ "add-creation", other, "--subject", "BÁNANA" }), 0) << admin.errors;
    EXPECT_EQ (admin.output, "added: creation 2 by Kalmora (banana)\n");
    EXPECT_EQ (admin.errors, "");

    // The same Tri again is added all the same, with a word about the first.
    EXPECT_EQ (admin ({ "add-creation", saved, "--subject", "banana" }), 0) << admin.errors;
    EXPECT_EQ (admin.output, "added: creation 3 by Kalmora (banana)\n");
    EXPECT_EQ (admin.errors, "kalmora-admin: warning: creation 1 holds the same Tri data\n");
    EXPECT_EQ (server.count ("creations"), 3);

    EXPECT_EQ (admin ({ "add-creation", saved, "--subject", "apples" }), 1);
    EXPECT_NE (admin.errors.find ("no subject apples in the subject list"), std::string::npos) << admin.errors;
}

TEST (Admin, AnEmptyReviewQueueSaysSo)
{
    TestServer server;
    Admin admin (server);
    EXPECT_EQ (admin ({ "reports" }), 0) << admin.errors;
    EXPECT_EQ (admin.output, "No open reports.\n");
    EXPECT_EQ (admin ({ "--json", "reports" }), 0);
    EXPECT_EQ (admin.output, "[]\n");

    createAccount (server.client(), "maker");
    upload (server.client(), "maker");
    server.execute ("INSERT INTO reports (target_kind, target_id, reporter, reason, at) VALUES ('creation', 1, 'someone', 'spam', 0)");
    EXPECT_EQ (admin ({ "reports" }), 0);
    EXPECT_EQ (admin.output.rfind ("kind      target  what", 0), 0u) << admin.output;
}

TEST (Admin, RunsTheDataCommands)
{
    TestServer server;
    Admin admin (server);
    createAccount (server.client(), "kept");
    const auto file = server.database.folder() + "/all.jsonl";

    EXPECT_EQ (admin ({ "export", file }), 0) << admin.errors;
    EXPECT_NE (admin.output.find ("exported to " + file), std::string::npos) << admin.output;
    EXPECT_EQ (admin ({ "import", file }), 1);
    EXPECT_NE (admin.errors.find ("the database is not empty"), std::string::npos) << admin.errors;
    EXPECT_EQ (admin ({ "backup", server.database.folder() + "/copy.db" }), server.database.kind() == TestDatabase::Kind::sqlite ? 0 : 1)
        << admin.errors;
    EXPECT_EQ (admin ({ "migrate", "--to", "postgresql://kalmora:secret@127.0.0.1/elsewhere" }), 2);
    EXPECT_EQ (admin.errors.find ("secret"), std::string::npos);
    EXPECT_EQ (admin ({ "migrate" }), 2);
    EXPECT_EQ (admin ({ "export" }), 2);
}

} // namespace kalmora::server
