#include "server/admin/AdminTool.h"

#include "ProgramVersion.h"
#include "server/game/CreationFile.h"
#include "server/game/PasswordHasher.h"
#include "server/game/PlayerName.h"
#include "server/game/SubjectList.h"
#include "server/base/DecimalNumber.h"
#include "server/settings/Settings.h"
#include "server/storage/Storage.h"
#include "server/admin/DataCommands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    using Json = nlohmann::ordered_json;

    /** An object on one line, spaced as scripts have read it: {"key": value, ...}. dump() puts no space after
        the separators, so nlohmann writes the keys and the values (escaping them), this the frame. */
    std::string oneLine (const Json& object)
    {
        const auto write = [] (const Json& value) { return value.dump (-1, ' ', false, Json::error_handler_t::replace); };
        std::string line = "{";
        for (const auto& item : object.items())
            line += (line.size() == 1 ? "" : ", ") + write (item.key()) + ": " + write (item.value());
        return line + "}";
    }

    std::string date (std::int64_t unixSeconds)
    {
        const auto t = (std::time_t) unixSeconds;
        std::tm parts {};
        gmtime_r (&t, &parts);
        char text[32];
        std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M", &parts);
        return text;
    }

    /** Rows of cells shown as an aligned table, or as a JSON array of objects (numbers kept as numbers). */
    class Table
    {
    public:
        explicit Table (std::vector<std::string> headings) : columns (std::move (headings)) {}

        struct Cell
        {
            std::string text;
            /** Set for a number, which JSON keeps as a number. */
            std::optional<std::int64_t> number;
        };

        void add (std::vector<Cell> row) { rows.push_back (std::move (row)); }

        void print (std::ostream& out, bool asJson) const
        {
            if (asJson)
            {
                // One row a line.
                out << "[";
                for (size_t r = 0; r < rows.size(); ++r)
                {
                    Json object;
                    for (size_t c = 0; c < columns.size(); ++c)
                        object[columns[c]] = rows[r][c].number ? Json (*rows[r][c].number) : Json (rows[r][c].text);
                    out << (r == 0 ? "\n  " : ",\n  ") << oneLine (object);
                }
                out << (rows.empty() ? "]\n" : "\n]\n");
                return;
            }
            std::vector<size_t> widths;
            for (const auto& heading : columns)
                widths.push_back (heading.size());
            for (const auto& row : rows)
                for (size_t c = 0; c < columns.size(); ++c)
                    widths[c] = std::max (widths[c], row[c].text.size());
            auto line = [&] (const std::vector<std::string>& cells) {
                for (size_t c = 0; c < cells.size(); ++c)
                    out << (c == 0 ? "" : "  ") << std::left << std::setw (c + 1 < cells.size() ? (int) widths[c] : 0) << cells[c];
                out << "\n";
            };
            line (columns);
            for (const auto& row : rows)
            {
                std::vector<std::string> cells;
                for (const auto& cell : row)
                    cells.push_back (cell.text);
                line (cells);
            }
        }

    private:
        std::vector<std::string> columns;
        std::vector<std::vector<Cell>> rows;
    };

    Table::Cell number (std::int64_t v) { return { std::to_string (v), v }; }
    Table::Cell text (const std::string& s) { return { s, std::nullopt }; }
    Table::Cell yesNo (bool v) { return { v ? "yes" : "no", std::nullopt }; }

    /** A password a moderator can read out: 16 letters and digits without look-alikes. */
    std::string randomPassword()
    {
        const std::string alphabet = "abcdefghjkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
        std::string password;
        for (int i = 0; i < 16; ++i)
            password += alphabet[randombytes_uniform ((std::uint32_t) alphabet.size())];
        return password;
    }
}

//==============================================================================
std::string AdminTool::usage()
{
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

std::string AdminTool::currentOperator()
{
    // Behind sudo, the person who ran it.
    if (const char* sudoUser = std::getenv ("SUDO_USER"); sudoUser != nullptr && *sudoUser != 0 && ::geteuid() == 0)
        return sudoUser;
    if (const auto* entry = ::getpwuid (::geteuid()))
        return entry->pw_name;
    return "uid " + std::to_string (::geteuid());
}

int AdminTool::run (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const std::string& operatorName)
{
    // CLI11 parses; the texts, the exit statuses and the order of checks stay this tool's own.
    CLI::App app ("kalmora-admin", "kalmora-admin");
    app.set_help_flag();
    app.fallthrough();   // --json and the others may also follow the command
    std::string configFile, databaseUrl;
    bool asJson = false, help = false, version = false;
    app.add_flag ("-h,--help", help);
    app.add_flag ("--version", version);
    app.add_flag ("--json", asJson);
    auto* configOption = app.add_option ("--config", configFile);
    auto* databaseOption = app.add_option ("--database", databaseUrl);

    std::string search, player, limitText = "50", target;
    app.add_subcommand ("players")->add_option ("--search", search);
    auto* creations = app.add_subcommand ("creations");
    creations->add_option ("--player", player);
    creations->add_option ("--limit", limitText);
    app.add_subcommand ("stats");
    // Any text is a name or a number here, after "--" too: a player named "--help" can be suspended.
    for (const char* verb : { "hide-creation", "restore-creation", "suspend", "restore", "reset-password" })
        app.add_subcommand (verb)->add_option ("target", target)->required();
    app.add_subcommand ("reports");
    std::string reviewKind;
    bool keep = false, hide = false, suspend = false;
    auto* review = app.add_subcommand ("review");
    review->add_option ("kind", reviewKind)->required();
    review->add_option ("target", target)->required();
    review->add_flag ("--keep", keep);
    review->add_flag ("--hide", hide);
    review->add_flag ("--suspend", suspend);
    std::string file;
    for (const char* verb : { "backup", "export", "import" })
        app.add_subcommand (verb)->add_option ("file", file)->required();
    std::string subjectWord, creatorName = OperatorStore::houseName;
    auto* addCreation = app.add_subcommand ("add-creation");
    addCreation->add_option ("file", file)->required();
    addCreation->add_option ("--subject", subjectWord)->required();
    addCreation->add_option ("--by", creatorName);
    DataCommands::Target migrateTo;
    auto* migrate = app.add_subcommand ("migrate");
    migrate->add_option ("--to", migrateTo.url);
    migrate->add_option ("--password-file", migrateTo.passwordFile);
    migrate->add_option ("--to-config", migrateTo.configFile);

    // --help and --version answer whatever else the line holds.
    auto helpOrVersion = [&] {
        if (help)
            out << usage();
        else if (version)
            out << "kalmora-admin " << kalmora::programVersion << "\n";
        return help || version;
    };
    std::string verb;
    auto badUsage = [&] {
        err << "kalmora-admin: cannot understand: " << verb << "\n" << usage();
        return 2;
    };
    try
    {
        // CLI11 takes its arguments last first.
        std::vector<std::string> reversed (args.rbegin(), args.rend());
        app.parse (reversed);
    }
    catch (const CLI::ParseError&)
    {
        if (helpOrVersion())
            return 0;
        if (! args.empty() && (args.back() == "--config" || args.back() == "--database"))
        {
            err << "kalmora-admin: " << args.back() << " needs a value\n" << usage();
            return 2;
        }
        // The command, or what stood where it should have.
        const auto chosen = app.get_subcommands();
        if (! chosen.empty())
            verb = chosen.front()->get_name();
        for (size_t i = 0; i < args.size() && verb.empty(); ++i)
            if (args[i] == "--config" || args[i] == "--database")
                ++i;
            else if (args[i] != "--json")
                verb = args[i];
        return badUsage();
    }
    if (helpOrVersion())
        return 0;

    Settings settings;
    for (auto* option : { configOption, databaseOption })
    {
        if (option->count() == 0)
            continue;
        const bool isConfig = option == configOption;
        if (! isConfig && Settings::hasPassword (databaseUrl))
        {
            err << "kalmora-admin: a database password belongs in a config file readable by you only; use --config\n";
            return 2;
        }
        const auto error = isConfig ? settings.loadFile (configFile) : settings.set ("database", databaseUrl);
        if (! error.empty())
        {
            err << "kalmora-admin: " << error << "\n";
            return 2;
        }
    }
    const auto chosen = app.get_subcommands();
    if (chosen.empty())
    {
        err << usage();
        return 2;
    }
    verb = chosen.front()->get_name();

    // These work on whole tables through connections of their own; the source is never upgraded or created.
    if (verb == "backup")
        return DataCommands::backup (settings, file, out, err);
    if (verb == "export")
        return DataCommands::exportTo (settings, file, out, err);
    if (verb == "import")
        return DataCommands::importFrom (settings, file, out, err);
    if (verb == "migrate")
        return DataCommands::migrate (settings, migrateTo, out, err);

    try
    {
        // One connection, and patience for a busy server's database.
        auto options = settings.storageOptions();
        options.poolSize = 1;
        options.timeout = std::chrono::seconds (10);
        const auto opened = Storage::open (settings.databaseUrl(), options, Clock::system());
        OperatorStore* const storage = &opened->operators();

        if (verb == "players")
        {
            Table table ({ "id", "name", "created", "creations", "solved by others", "solves", "suspended" });
            for (const auto& p : storage->players (search, 1000000))
                table.add ({ number (p.id), text (p.name), text (date (p.createdAt)), number (p.triCreated), number (p.triSolved),
                             number (p.guessesSolved), yesNo (p.suspended) });
            table.print (out, asJson);
            return 0;
        }
        if (verb == "creations")
        {
            const auto limit = DecimalNumber::parseCapped (limitText, INT_MAX);
            if (! limit)
                return badUsage();
            const auto name = PlayerName::normalise (player);
            if (! name)
                return badUsage();
            Table table ({ "id", "creator", "subject", "created", "solves", "hidden" });
            for (const auto& c : storage->creations (*name, (int) *limit))
                table.add ({ number (c.id), text (c.creatorName), text (c.subjectWord), text (date (c.createdAt)),
                             number (c.solveCount), yesNo (c.hidden) });
            table.print (out, asJson);
            return 0;
        }
        if (verb == "stats")
        {
            const auto t = storage->totals();
            Table table ({ "players", "suspended", "creations", "hidden", "guesses", "solves", "log-ins" });
            table.add ({ number (t.players), number (t.suspendedPlayers), number (t.creations), number (t.hiddenCreations),
                         number (t.guesses), number (t.solves), number (t.logIns) });
            table.print (out, asJson);
            return 0;
        }

        if (verb == "add-creation")
        {
            // The upload's own checks: what a player's editor saved is what an upload would have carried.
            const auto read = CreationFile::read (file, settings.maxTriBytes, settings.maxTriangles);
            if (! read.problem.empty())
            {
                err << "kalmora-admin: " << file << ": " << read.problem << "\n";
                return 1;
            }
            const auto subjectsFile = settings.effectiveSubjectsFile();
            const auto subjects = SubjectList::load (subjectsFile, opened->game());
            const auto* subject = subjects.findWord (subjectWord);
            if (subject == nullptr)
            {
                err << "kalmora-admin: no subject " << subjectWord << " in the subject list " << subjectsFile << "\n";
                return 1;
            }
            const auto by = PlayerName::normalise (creatorName);
            if (! by)
            {
                err << "kalmora-admin: no player with a name that long\n";
                return 1;
            }
            using Outcome = OperatorStore::AddedCreation::Outcome;
            const auto added = storage->addCreationBy (*by, PlayerName::skeleton (OperatorStore::houseName),
                                                       { subject->id, read.data }, operatorName);
            switch (added.outcome)
            {
                case Outcome::noPlayer:       err << "kalmora-admin: no player " << *by << "\n"; return 1;
                case Outcome::suspended:      err << "kalmora-admin: " << *by << " is suspended\n"; return 1;
                case Outcome::houseNameTaken: err << "kalmora-admin: the house account's name " << *by
                                                  << " belongs to a player; name the creator with --by\n"; return 1;
                case Outcome::added:          break;
            }
            if (asJson)
                out << oneLine ({ { "creation", added.id }, { "creator", *by }, { "subject", subject->word } }) << "\n";
            else
                out << "added: creation " << added.id << " by " << *by << " (" << subject->word << ")\n";
            return 0;
        }
        if (verb == "reports")
        {
            Table table ({ "kind", "target", "what", "reports", "reasons", "first", "last", "hidden" });
            for (const auto& g : storage->openReports())
            {
                std::string reasons;
                for (const auto& [reason, count] : g.reasons)
                    reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string (count);
                const bool creation = g.target == OperatorStore::Report::Target::creation;
                table.add ({ text (creation ? "creation" : "player"), creation ? number (g.targetId) : text (g.name),
                             text (creation ? g.name : std::string()), number (g.reports), text (reasons), text (date (g.first)),
                             text (date (g.last)), yesNo (g.hidden) });
            }
            table.print (out, asJson);
            return 0;
        }
        if (verb == "review")
        {
            // Exactly one decision, and one that fits the kind of target.
            const bool onCreation = reviewKind == "creation", onPlayer = reviewKind == "player";
            if ((! onCreation && ! onPlayer) || (int) keep + (int) hide + (int) suspend != 1 || (onCreation && suspend) || (onPlayer && hide))
                return badUsage();
            if (onCreation)
            {
                const auto parsed = DecimalNumber::parseCapped (target, INT64_MAX);
                if (! parsed)
                    return badUsage();
                const auto id = *parsed;
                if (! storage->reviewCreation (id, keep, operatorName))
                {
                    err << "kalmora-admin: no creation " << id << "\n";
                    return 1;
                }
                out << (keep ? "kept" : "hidden") << ": creation " << id << "\n";
                return 0;
            }
            const auto name = PlayerName::normalise (target);
            if (! name || ! storage->reviewPlayer (*name, keep, operatorName))
            {
                err << "kalmora-admin: no player " << (name ? *name : target) << "\n";
                return 1;
            }
            out << (keep ? "kept" : "suspended") << ": " << *name << "\n";
            return 0;
        }
        if (verb == "hide-creation" || verb == "restore-creation")
        {
            // A number too large for any creation is none of them.
            const auto id = DecimalNumber::parseCapped (target, INT64_MAX);
            if (! id)
                return badUsage();
            if (! storage->setHidden (*id, verb == "hide-creation", operatorName))
            {
                err << "kalmora-admin: no creation " << *id << "\n";
                return 1;
            }
            out << (verb == "hide-creation" ? "hidden" : "restored") << ": creation " << *id << "\n";
            return 0;
        }
        const auto normalised = PlayerName::normalise (target);
        if (! normalised)
        {
            err << "kalmora-admin: no player with a name that long\n";
            return 1;
        }
        const auto& name = *normalised;
        if (verb == "suspend" || verb == "restore")
        {
            if (! storage->setSuspended (name, verb == "suspend", operatorName))
            {
                err << "kalmora-admin: no player " << name << "\n";
                return 1;
            }
            out << (verb == "suspend" ? "suspended" : "restored") << ": " << name << "\n";
            return 0;
        }
        const auto password = randomPassword();
        const PasswordHasher hasher (settings.argon2MemoryKiB, settings.argon2Passes);
        if (! storage->resetPassword (name, hasher.hash (password), operatorName))
        {
            if (name == OperatorStore::houseName)
                err << "kalmora-admin: " << name << " is the house account, which nobody logs in to\n";
            else
                err << "kalmora-admin: no player " << name << "\n";
            return 1;
        }
        // Shown once, here, and stored nowhere but as its hash.
        if (asJson)
            out << oneLine ({ { "player", name }, { "password", password } }) << "\n";
        else
            out << "new password for " << name << ": " << password << "\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        err << "kalmora-admin: " << e.what() << "\n";
        return 1;
    }
}

} // namespace kalmora::server
