/*
 * Turns one command line into one operation on the game's database and an exit status: 0 when
 * done, 1 when refused or failed, 2 for a line or a named config it cannot use. execute() parses
 * the line, settles which database is meant, and calls the member function that the table in
 * commands() pairs with the command. Commands on players, creations and reports go through
 * openStorage() and work on the store it returns; backup, export, import and migrate pass the
 * settings to DataCommands instead. Results go to out and complaints to err.
 */
#include "server/admin/AdminTool.h"

#include "ProgramVersion.h"
#include "cli/CommandLine.h"
#include "server/admin/TextTable.h"
#include "server/game/CreationFile.h"
#include "server/game/PasswordHasher.h"
#include "server/game/PlayerName.h"
#include "server/game/SubjectList.h"
#include "server/base/DecimalNumber.h"
#include "server/storage/SqlDatabase.h"
#include "server/storage/Storage.h"

#include <sodium.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    using Cell = TextTable::Cell;

    /** Patience for a busy server's database. */
    constexpr std::chrono::seconds databaseTimeout { 10 };

    // The result is in UTC, whatever the machine's time zone: 0 gives "1970-01-01 00:00".
    std::string date (std::int64_t unixSeconds)
    {
        const auto t = (std::time_t) unixSeconds;
        std::tm parts {};
        gmtime_r (&t, &parts);
        // A four-digit year needs 16 characters and the closing zero, so 32 bytes leave room to
        // spare.
        char text[32];
        std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M", &parts);
        return text;
    }

    /** A password a moderator can read out: 16 letters and digits without look-alikes. */
    std::string randomPassword()
    {
        // i, l, o, B, I, O, 0 and 1 are left out, which leaves 23 + 23 + 8 = 54 characters, or
        // about 92 bits for a password of 16.
        const std::string alphabet = "abcdefghjkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
        std::string password;
        // randombytes_uniform picks each index with equal chance; a plain remainder of a random
        // number would favour the first letters.
        for (int i = 0; i < 16; ++i)
            password += alphabet[randombytes_uniform ((std::uint32_t) alphabet.size())];
        return password;
    }

    // A folder counts as existing too. The answer is also false when a folder on the way may not
    // be searched, not just when nothing is there.
    bool exists (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0;
    }

    // What the text means is left to the command, since the same field holds a creation's number
    // for some and a player's name for others.
    void takesTarget (CLI::App& command, std::string& target)
    {
        // Any text is a name or a number here, after "--" too: a player named "--help" can be suspended.
        command.add_option ("target", target)->required();
    }
}

//==============================================================================
std::string AdminTool::usage()
{
    // This text is written by hand, apart from the table in commands(), so a new command or option
    // has to be added in both.
    return "usage: kalmora-admin [--config FILE | --database sqlite:PATH] [--json] COMMAND\n"
           "commands:\n"
           "  players [--search TEXT]              players whose name holds TEXT\n"
           "  creations [--player NAME] [--limit N] the newest creations (default 50)\n"
           "  stats                                totals\n"
           "  hide-creation N | restore-creation N never served to guess or shown while hidden\n"
           "  suspend NAME | restore NAME          a suspended player's log-ins end, creations hide\n"
           "  reset-password NAME                  sets a new random password (printed once), ends log-ins\n"
           "  add-creation FILE --subject WORD [--by NAME]\n"
           "                                       adds a saved Tri (.qdl) by the player NAME (default: the house\n"
           "                                       account); the upload's checks; prints the creation's number\n"
           "  reports                              open reports by players, by what they report\n"
           "  review creation N --keep|--hide      closes its reports: shown again, or hidden\n"
           "  review player NAME --keep|--suspend  closes their reports: the name shown again, or the player suspended\n"
           "  backup FILE                          a consistent copy of a live SQLite database (PostgreSQL: pg_dump)\n"
           "  export FILE | import FILE            every table's rows as JSON lines; import only into an empty database\n"
           "  migrate --to ADDRESS [--password-file FILE] | migrate --to-config FILE\n"
           "                                       copy into an empty database, then compare rows and checksums\n"
           "A PostgreSQL address with a password belongs in the config file (--config), never on the command line.\n"
           "  --version, --help\n";
}

// Gives the name that the moderating commands pass to the store with a change. SUDO_USER counts
// only when the effective user is root, because anyone can set that variable in their own shell.
std::string AdminTool::currentOperator()
{
    // Behind sudo, the person who ran it.
    if (const char* sudoUser = std::getenv ("SUDO_USER"); sudoUser != nullptr && *sudoUser != 0 && ::geteuid() == 0)
        return sudoUser;
    // getpwuid returns a pointer to storage that a later call may overwrite; returning a
    // std::string copies the name out at once.
    if (const auto* entry = ::getpwuid (::geteuid()))
        return entry->pw_name;
    // A user id may have no account entry, as happens in containers; the result is then for
    // example "uid 1001".
    return "uid " + std::to_string (::geteuid());
}

std::string AdminTool::installedConfigFile()
{
    // A macro fixes this path when the program is compiled.
    return KALMORA_INSTALLED_CONFIG;
}

// Each row holds a command's name, a function that declares its options and ties them to fields of
// Arguments, and the member function that carries it out. A new command needs a row here and
// nothing more in execute().
const std::vector<AdminTool::Command>& AdminTool::commands()
{
    using A = Arguments;
    // Static and const, so the rows stay where they are and execute() can keep pointers to them.
    static const std::vector<Command> all {
        { "players", [] (CLI::App& c, A& a) { c.add_option ("--search", a.search); }, &AdminTool::players },
        { "creations",
          [] (CLI::App& c, A& a) {
              c.add_option ("--player", a.player);
              // Taken as text, so that creations() judges the number itself and a bad one gets
              // this tool's own message and status.
              c.add_option ("--limit", a.limitText);
          },
          &AdminTool::creations },
        { "stats", [] (CLI::App&, A&) {}, &AdminTool::stats },
        { "hide-creation", [] (CLI::App& c, A& a) { takesTarget (c, a.target); }, &AdminTool::hideCreation },
        { "restore-creation", [] (CLI::App& c, A& a) { takesTarget (c, a.target); }, &AdminTool::restoreCreation },
        { "suspend", [] (CLI::App& c, A& a) { takesTarget (c, a.target); }, &AdminTool::suspend },
        { "restore", [] (CLI::App& c, A& a) { takesTarget (c, a.target); }, &AdminTool::restore },
        { "reset-password", [] (CLI::App& c, A& a) { takesTarget (c, a.target); }, &AdminTool::resetPassword },
        { "add-creation",
          [] (CLI::App& c, A& a) {
              c.add_option ("file", a.file)->required();
              c.add_option ("--subject", a.subjectWord)->required();
              c.add_option ("--by", a.creatorName);
          },
          &AdminTool::addCreation },
        { "reports", [] (CLI::App&, A&) {}, &AdminTool::reports },
        { "review",
          [] (CLI::App& c, A& a) {
              // Any word and any mix of the three flags gets through the parser; review() decides
              // which combinations make sense.
              c.add_option ("kind", a.reviewKind)->required();
              takesTarget (c, a.target);
              c.add_flag ("--keep", a.keep);
              c.add_flag ("--hide", a.hide);
              c.add_flag ("--suspend", a.suspend);
          },
          &AdminTool::review },
        { "backup", [] (CLI::App& c, A& a) { c.add_option ("file", a.file)->required(); }, &AdminTool::backup },
        { "export", [] (CLI::App& c, A& a) { c.add_option ("file", a.file)->required(); }, &AdminTool::exportData },
        { "import", [] (CLI::App& c, A& a) { c.add_option ("file", a.file)->required(); }, &AdminTool::importData },
        { "migrate",
          [] (CLI::App& c, A& a) {
              // None of the three is required here, so the parser accepts "migrate" without a
              // target and leaves the judgement to DataCommands.
              c.add_option ("--to", a.migrateTo.url);
              c.add_option ("--password-file", a.migrateTo.passwordFile);
              c.add_option ("--to-config", a.migrateTo.configFile);
          },
          &AdminTool::migrate },
    };
    return all;
}

//==============================================================================
AdminTool::AdminTool (std::ostream& o, std::ostream& e, std::string name) : out (o), err (e), operatorName (std::move (name))
{
    // Set before parsing: without --by the field keeps the house name, and with it the parsed
    // value takes its place.
    arguments.creatorName = OperatorStore::houseName;
}

AdminTool::~AdminTool() = default;

int AdminTool::run (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const std::string& operatorName,
                    const std::string& installedConfig)
{
    // Each call gets a tool of its own, so no arguments, settings or open storage carry over from
    // an earlier one.
    AdminTool tool (out, err, operatorName);
    return tool.execute (args, installedConfig);
}

// The order of the checks decides which message a wrong line gets: help and version, then parse
// errors, then --config and --database, then a missing command, and last the installed config. A
// line with an unreadable --config and no command therefore reports the config.
int AdminTool::execute (const std::vector<std::string>& args, const std::string& installedConfig)
{
    // CLI11 parses; the texts, the exit statuses and the order of checks stay this tool's own.
    CommandLine line ("kalmora-admin");
    auto& app = line.app();
    // Has to come before the add_subcommand calls below, because a subcommand takes this setting
    // over from its parent when it is created.
    app.fallthrough();   // --json and the others may also follow the command
    // The parser keeps references to these variables and fills them during parse(), so they must
    // live as long as it is in use.
    std::string configFile, databaseUrl;
    bool help = false, version = false;
    app.add_flag ("-h,--help", help);
    app.add_flag ("--version", version);
    app.add_flag ("--json", asJson);
    auto* configOption = app.add_option ("--config", configFile);
    auto* databaseOption = app.add_option ("--database", databaseUrl);
    // Leads from the parser's object for the chosen command back to its table row, without a
    // second search by name.
    std::map<const CLI::App*, const Command*> byApp;
    for (const auto& command : commands())
    {
        auto* sub = app.add_subcommand (command.name);
        command.declare (*sub, arguments);
        byApp[sub] = &command;
    }

    // --help and --version answer whatever else the line holds.
    auto helpOrVersion = [&] {
        // Help wins when both flags are given.
        if (help)
            out << usage();
        else if (version)
            out << "kalmora-admin " << kalmora::programVersion << "\n";
        return help || version;
    };
    if (! line.parse (args).parsed())
    {
        // "suspend --help" lacks the required target and counts as a failed parse, so the two
        // flags are looked at before anything is called an error.
        if (helpOrVersion())
            return 0;
        // Checked on the last argument alone, where nothing follows that could be the value. It
        // gets a clearer message than "cannot understand".
        if (! args.empty() && (args.back() == "--config" || args.back() == "--database"))
        {
            err << "kalmora-admin: " << args.back() << " needs a value\n" << usage();
            return 2;
        }
        // The command, or what stood where it should have.
        const auto chosen = app.get_subcommands();
        if (! chosen.empty())
            verb = chosen.front()->get_name();
        // With no command recognised, the first argument that is neither a global option nor its
        // value gets the blame. For "--json --config a.conf frob" the loop passes over --json,
        // steps over --config together with a.conf, and stops at "frob".
        for (size_t i = 0; i < args.size() && verb.empty(); ++i)
            if (args[i] == "--config" || args[i] == "--database")
                ++i;
            else if (args[i] != "--json")
                verb = args[i];
        return badUsage();
    }
    if (helpOrVersion())
        return 0;

    // The config is read first, whatever the order on the line, so a --database given as well is
    // applied on top of it and becomes the source that messages name.
    for (auto* option : { configOption, databaseOption })
    {
        if (option->count() == 0)
            continue;
        const bool isConfig = option == configOption;
        if (! isConfig && Settings::hasPassword (databaseUrl))
        {
            // Other users can see a command line in the process list, and the shell may keep it in
            // its history. The refusal comes before the address reaches the settings, and the
            // message does not repeat it.
            err << "kalmora-admin: a database password belongs in a config file readable by you only; use --config\n";
            return 2;
        }
        // Both calls return the empty string on success and otherwise the text of the error.
        const auto error = isConfig ? settings.loadFile (configFile) : settings.set ("database", databaseUrl);
        if (! error.empty())
        {
            err << "kalmora-admin: " << error << "\n";
            return 2;
        }
        // openStorage() names this source when the database cannot be used. A value here also
        // tells the step below that the installed config is not needed.
        databaseSource = isConfig ? "--config " + configFile : "--database";
    }
    const auto chosen = app.get_subcommands();
    if (chosen.empty())
    {
        err << usage();
        return 2;
    }
    // Kept for badUsage(), which quotes it when a command later rejects its own arguments.
    verb = chosen.front()->get_name();

    // Status 1 rather than 2: the line itself was understood, but the machine has no usable
    // installed config.
    if (databaseSource.empty() && ! readInstalledConfig (installedConfig))
        return 1;
    // Commands need not catch what the storage or the file readers throw: it becomes one line on
    // err and status 1. An address that Storage::open refuses ends up here as well.
    try
    {
        return (this->*byApp.at (chosen.front())->run)();
    }
    catch (const std::exception& e)
    {
        err << "kalmora-admin: " << e.what() << "\n";
        return 1;
    }
}

// Called only when neither flag was given. A missing config and one that fails to load get
// separate messages, since the first calls for a flag and the second perhaps for another user.
bool AdminTool::readInstalledConfig (const std::string& path)
{
    // Only a database someone named: the installed config when neither flag names one, never a default path.
    if (! exists (path))
    {
        err << "kalmora-admin: no database named: there is no " << path << "; give the server's config with --config FILE "
            << "or its database with --database sqlite:PATH\n";
        return false;
    }
    if (const auto error = settings.loadFile (path); ! error.empty())
    {
        err << "kalmora-admin: " << error << " (the installed config; run as its owner, or give --config FILE or --database sqlite:PATH)\n";
        return false;
    }
    databaseSource = path;
    return true;
}

// Returns the status, so that callers can write "return badUsage()". verb must be set by then,
// which execute() sees to before it runs a command.
int AdminTool::badUsage()
{
    err << "kalmora-admin: cannot understand: " << verb << "\n" << usage();
    return 2;
}

// Returns a pointer that the caller does not own: it belongs to the member storage and is valid
// only while that lives. A second call would replace the storage, so a command calls this once. On
// nullptr the message is already printed and the caller just returns 1.
OperatorStore* AdminTool::openStorage()
{
    const auto url = settings.databaseUrl();
    try
    {
        // A read must not leave a new, empty database behind where the operator mistyped a path. (An address of
        // neither kind is refused by the opening below.)
        if (! SqlDatabase::sqlitePath (url).empty() || SqlDatabase::isPostgres (url))
            SqlDatabase::requireTables (url, databaseTimeout);
    }
    catch (const std::exception& e)
    {
        // The source is part of the message because the address may come from a config the
        // operator never typed; that is the place to correct.
        err << "kalmora-admin: " << e.what() << " (" << SqlDatabase::printable (url) << ", named by " << databaseSource
            << "); name the server's own with --config FILE or --database URL\n";
        return nullptr;
    }
    // One connection.
    auto options = settings.storageOptions();
    // These two replace what the settings say: the tool asks one thing at a time, so a pool would
    // stand idle, and it waits by its own limit of 10 seconds.
    options.poolSize = 1;
    options.timeout = databaseTimeout;
    storage = Storage::open (url, options, Clock::system());
    return &storage->operators();
}

//==============================================================================
int AdminTool::players()
{
    auto* store = openStorage();
    if (store == nullptr)
        return 1;
    // Headings and cells pair up by position, so a column must be added or moved in both lists.
    // The search text goes to the store as typed, unlike --player, which creations() normalises
    // first.
    TextTable table ({ "id", "name", "created", "creations", "solved by others", "solves", "suspended" });
    for (const auto& p : store->players (arguments.search, 1000000))
        table.add ({ TextTable::number (p.id), TextTable::text (p.name), TextTable::text (date (p.createdAt)), TextTable::number (p.triCreated),
                     TextTable::number (p.triSolved), TextTable::number (p.guessesSolved), TextTable::yesNo (p.suspended) });
    table.print (out, asJson);
    return 0;
}

int AdminTool::creations()
{
    // The cap at INT_MAX keeps the cast to int below from changing the value.
    const auto limit = DecimalNumber::parseCapped (arguments.limitText, INT_MAX);
    const auto name = PlayerName::normalise (arguments.player);
    // Both arguments are judged before the storage is opened, so a mistyped limit is reported even
    // when the database cannot be reached.
    if (! limit || ! name)
        return badUsage();
    auto* store = openStorage();
    if (store == nullptr)
        return 1;
    TextTable table ({ "id", "creator", "subject", "created", "solves", "hidden" });
    for (const auto& c : store->creations (*name, (int) *limit))
        table.add ({ TextTable::number (c.id), TextTable::text (c.creatorName), TextTable::text (c.subjectWord),
                     TextTable::text (date (c.createdAt)), TextTable::number (c.solveCount), TextTable::yesNo (c.hidden) });
    table.print (out, asJson);
    return 0;
}

int AdminTool::stats()
{
    auto* store = openStorage();
    if (store == nullptr)
        return 1;
    const auto t = store->totals();
    // A table with a single row, so the totals get their text and JSON forms from the same code as
    // the lists.
    TextTable table ({ "players", "suspended", "creations", "hidden", "guesses", "solves", "log-ins" });
    table.add ({ TextTable::number (t.players), TextTable::number (t.suspendedPlayers), TextTable::number (t.creations),
                 TextTable::number (t.hiddenCreations), TextTable::number (t.guesses), TextTable::number (t.solves),
                 TextTable::number (t.logIns) });
    table.print (out, asJson);
    return 0;
}

int AdminTool::hideCreation()
{
    return setHidden (true);
}

int AdminTool::restoreCreation()
{
    return setHidden (false);
}

int AdminTool::setHidden (bool hidden)
{
    // A number too large for any creation is none of them.
    const auto id = DecimalNumber::parseCapped (arguments.target, INT64_MAX);
    // "abc" is a badly written line and gives status 2; a number that no creation has is reported
    // by said() with status 1.
    if (! id)
        return badUsage();
    auto* store = openStorage();
    if (store == nullptr)
        return 1;
    // The change is made while the first argument is evaluated. Both texts are built in any case,
    // and said() prints the one that fits the store's answer.
    return said (store->setHidden (*id, hidden, operatorName), (hidden ? "hidden: creation " : "restored: creation ") + std::to_string (*id),
                 "no creation " + std::to_string (*id));
}

// The common ending of the commands that change one thing: done is the store's answer, and false
// means that the target was not found. The line is plain text with or without --json.
int AdminTool::said (bool done, const std::string& result, const std::string& notFound)
{
    if (! done)
    {
        err << "kalmora-admin: " << notFound << "\n";
        return 1;
    }
    out << result << "\n";
    return 0;
}

// name is filled only when the result is not nullptr, and then holds the normalised form, which
// the caller must use for the store instead of the typed text. Both ways to fail have printed
// their message, so the caller adds none.
OperatorStore* AdminTool::openForPlayer (std::string& name)
{
    auto* store = openStorage();
    if (store == nullptr)
        return nullptr;
    const auto normalised = PlayerName::normalise (arguments.target);
    // No value means the text is too long for a name, so no player can have it and the store need
    // not be asked.
    if (! normalised)
    {
        err << "kalmora-admin: no player with a name that long\n";
        return nullptr;
    }
    name = *normalised;
    return store;
}

int AdminTool::suspend()
{
    return setSuspended (true);
}

int AdminTool::restore()
{
    return setSuspended (false);
}

int AdminTool::setSuspended (bool suspended)
{
    std::string name;
    auto* store = openForPlayer (name);
    if (store == nullptr)
        return 1;
    // The messages show the normalised name, the one that was looked up, which may differ from
    // what was typed.
    return said (store->setSuspended (name, suspended, operatorName), (suspended ? "suspended: " : "restored: ") + name, "no player " + name);
}

int AdminTool::resetPassword()
{
    std::string name;
    auto* store = openForPlayer (name);
    if (store == nullptr)
        return 1;
    const auto password = randomPassword();
    // The cost of the hash comes from the settings. With --database alone no config has been read,
    // so the defaults built into Settings apply.
    const PasswordHasher hasher (settings.argon2MemoryKiB, settings.argon2Passes);
    // The store receives the hash, not the password. The password is printed only after the store
    // has accepted the hash, so nobody is handed one that was not set.
    if (! store->resetPassword (name, hasher.hash (password), operatorName))
    {
        // The store answers false for the house account as well as for an unknown name; comparing
        // the name tells which message is right.
        if (name == OperatorStore::houseName)
            err << "kalmora-admin: " << name << " is the house account, which nobody logs in to\n";
        else
            err << "kalmora-admin: no player " << name << "\n";
        return 1;
    }
    // Shown once, here, and stored nowhere but as its hash.
    if (asJson)
        out << TextTable::oneLine ({ { "player", name }, { "password", password } }) << "\n";
    else
        out << "new password for " << name << ": " << password << "\n";
    return 0;
}

int AdminTool::addCreation()
{
    auto* store = openStorage();
    if (store == nullptr)
        return 1;
    // The upload's own checks: what a player's editor saved is what an upload would have carried.
    const auto& file = arguments.file;
    // An empty problem means that the data may go on to the store. The limits come from the
    // settings, so a config with other limits changes which files are accepted.
    const auto read = CreationFile::read (file, settings.maxTriBytes, settings.maxTriangles);
    if (! read.problem.empty())
    {
        err << "kalmora-admin: " << file << ": " << read.problem << "\n";
        return 1;
    }
    const auto subjectsFile = settings.effectiveSubjectsFile();
    // Loading the list needs the game side of the storage, so openStorage() must have succeeded
    // before this line.
    const auto subjects = SubjectList::load (subjectsFile, storage->game());
    // The pointer is used up to the final message, so the list is kept in a local variable and not
    // in a temporary.
    const auto* subject = subjects.findWord (arguments.subjectWord);
    if (subject == nullptr)
    {
        err << "kalmora-admin: no subject " << arguments.subjectWord << " in the subject list " << subjectsFile << "\n";
        return 1;
    }
    const auto by = PlayerName::normalise (arguments.creatorName);
    if (! by)
    {
        err << "kalmora-admin: no player with a name that long\n";
        return 1;
    }
    using Outcome = OperatorStore::AddedCreation::Outcome;
    // By now the file, the subject and the length of the name have passed, so a refusal above adds
    // no creation. The skeleton is that of the house name even when --by names another player.
    const auto added = store->addCreationBy (*by, PlayerName::skeleton (OperatorStore::houseName), { subject->id, read.data }, operatorName);
    // Each refusal prints its reason and returns; only added leaves the switch, so the code below
    // can rely on added.id.
    switch (added.outcome)
    {
        case Outcome::noPlayer:       err << "kalmora-admin: no player " << *by << "\n"; return 1;
        case Outcome::suspended:      err << "kalmora-admin: " << *by << " is suspended\n"; return 1;
        case Outcome::houseNameTaken: err << "kalmora-admin: the house account's name " << *by
                                          << " belongs to a player; name the creator with --by\n"; return 1;
        case Outcome::added:          break;
    }
    // Added all the same: the same picture may stand for another word, or be meant twice.
    if (added.sameDataAs != 0)
        err << "kalmora-admin: warning: creation " << added.sameDataAs << " holds the same Tri data\n";
    // The warning about equal data went to err, so out carries just this one result and a script
    // can still parse it.
    if (asJson)
        out << TextTable::oneLine ({ { "creation", added.id }, { "creator", *by }, { "subject", subject->word } }) << "\n";
    else
        out << "added: creation " << added.id << " by " << *by << " (" << subject->word << ")\n";
    return 0;
}

int AdminTool::reports()
{
    auto* store = openStorage();
    if (store == nullptr)
        return 1;
    TextTable table ({ "kind", "target", "what", "reports", "reasons", "first", "last", "hidden" });
    for (const auto& g : store->openReports())
    {
        std::string reasons;
        // The separator goes before each entry but the first: counts of 2 for "a" and 1 for "b"
        // give "a 2, b 1".
        for (const auto& [reason, count] : g.reasons)
            reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string (count);
        // The kind decides how a row is read. For a creation the target is its number and "what"
        // holds the name; for a player the target is the name and "what" stays empty.
        const bool creation = g.target == OperatorStore::Report::Target::creation;
        table.add ({ TextTable::text (creation ? "creation" : "player"), creation ? TextTable::number (g.targetId) : TextTable::text (g.name),
                     TextTable::text (creation ? g.name : std::string()), TextTable::number (g.reports), TextTable::text (reasons),
                     TextTable::text (date (g.first)), TextTable::text (date (g.last)), TextTable::yesNo (g.hidden) });
    }
    // With --json an empty table is still printed as a table, so a script never meets this
    // sentence in place of data.
    if (table.empty() && ! asJson)
        out << "No open reports.\n";
    else
        table.print (out, asJson);
    return 0;
}

int AdminTool::review()
{
    // Exactly one decision, and one that fits the kind of target.
    const auto& a = arguments;
    const bool onCreation = a.reviewKind == "creation", onPlayer = a.reviewKind == "player";
    // The flags are added as numbers: none gives 0 and --keep with --hide gives 2, and both are
    // refused. After this check, no --keep means --hide for a creation and --suspend for a player,
    // which is why only a.keep is passed on below.
    if ((! onCreation && ! onPlayer) || (int) a.keep + (int) a.hide + (int) a.suspend != 1 || (onCreation && a.suspend)
        || (onPlayer && a.hide))
        return badUsage();
    // A player has no number to parse; the 0 merely lets the check below serve both kinds and is
    // not used afterwards.
    const auto id = onCreation ? DecimalNumber::parseCapped (a.target, INT64_MAX) : std::optional<std::int64_t> (0);
    if (! id)
        return badUsage();
    auto* store = openStorage();
    if (store == nullptr)
        return 1;
    if (onCreation)
        return said (store->reviewCreation (*id, a.keep, operatorName), (a.keep ? "kept: creation " : "hidden: creation ") + std::to_string (*id),
                     "no creation " + std::to_string (*id));
    const auto name = PlayerName::normalise (a.target);
    const auto shown = name ? *name : a.target;
    // A name too long to normalise is shown as typed and reported as no player. The && keeps the
    // store from being called and *name from being read in that case.
    return said (name && store->reviewPlayer (*name, a.keep, operatorName), (a.keep ? "kept: " : "suspended: ") + shown, "no player " + shown);
}

//==============================================================================
// These work on whole tables through connections of their own; the source is never upgraded or created.
int AdminTool::backup()
{
    // Neither this nor the three commands below call openStorage(), so the member storage stays
    // unopened. What DataCommands returns is the exit status.
    return DataCommands::backup (settings, arguments.file, out, err);
}

int AdminTool::exportData()
{
    return DataCommands::exportTo (settings, arguments.file, out, err);
}

int AdminTool::importData()
{
    // The file is the source here and the database in the settings is the one written to, the
    // reverse of exportData().
    return DataCommands::importFrom (settings, arguments.file, out, err);
}

int AdminTool::migrate()
{
    // The settings name the database to copy from, and migrateTo carries the target options just
    // as they were parsed.
    return DataCommands::migrate (settings, arguments.migrateTo, out, err);
}

} // namespace kalmora::server
