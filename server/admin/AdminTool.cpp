#include "server/admin/AdminTool.h"

#include "ProgramVersion.h"
#include "server/game/PasswordHasher.h"
#include "server/game/PlayerName.h"
#include "server/settings/Settings.h"
#include "server/storage/Storage.h"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    /** Text as a JSON string. */
    std::string json (const std::string& text)
    {
        std::string out = "\"";
        for (const unsigned char c : text)
        {
            if (c == '"' || c == '\\')
                out += std::string ("\\") + (char) c;
            else if (c < 0x20)
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
                out += escaped;
            }
            else
                out += (char) c;
        }
        return out + "\"";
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
            bool number = false;
        };

        void add (std::vector<Cell> row) { rows.push_back (std::move (row)); }

        void print (std::ostream& out, bool asJson) const
        {
            if (asJson)
            {
                out << "[";
                for (size_t r = 0; r < rows.size(); ++r)
                {
                    out << (r == 0 ? "\n  {" : ",\n  {");
                    for (size_t c = 0; c < columns.size(); ++c)
                        out << (c == 0 ? "" : ", ") << json (columns[c]) << ": "
                            << (rows[r][c].number ? rows[r][c].text : json (rows[r][c].text));
                    out << "}";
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

    Table::Cell number (std::int64_t v) { return { std::to_string (v), true }; }
    Table::Cell text (const std::string& s) { return { s, false }; }
    Table::Cell yesNo (bool v) { return { v ? "yes" : "no", false }; }

    /** A password a moderator can read out: 16 letters and digits without look-alikes. */
    std::string randomPassword()
    {
        const std::string alphabet = "abcdefghjkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
        std::string password;
        for (int i = 0; i < 16; ++i)
            password += alphabet[randombytes_uniform ((std::uint32_t) alphabet.size())];
        return password;
    }

    bool parseCount (const std::string& text, int& out)
    {
        if (text.empty() || text.size() > 9 || text.find_first_not_of ("0123456789") != std::string::npos)
            return false;
        out = std::stoi (text);
        return true;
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
    Settings settings;
    bool asJson = false;
    std::vector<std::string> command;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--help" || a == "-h")
        {
            out << usage();
            return 0;
        }
        if (a == "--version")
        {
            out << "kalmora-admin " << kalmora::programVersion << "\n";
            return 0;
        }
        if (a == "--json")
        {
            asJson = true;
            continue;
        }
        if ((a == "--config" || a == "--database") && command.empty())
        {
            if (i + 1 >= args.size())
            {
                err << "kalmora-admin: " << a << " needs a value\n" << usage();
                return 2;
            }
            const auto& value = args[++i];
            if (a == "--database" && Settings::hasPassword (value))
            {
                err << "kalmora-admin: a database password belongs in a config file readable by you only; use --config\n";
                return 2;
            }
            const auto error = a == "--config" ? settings.loadFile (value) : settings.set ("database", value);
            if (! error.empty())
            {
                err << "kalmora-admin: " << error << "\n";
                return 2;
            }
            continue;
        }
        command.push_back (a);
    }
    if (command.empty())
    {
        err << usage();
        return 2;
    }

    const auto& verb = command[0];
    auto option = [&] (const std::string& name, std::string& value) {
        for (size_t i = 1; i + 1 < command.size(); ++i)
            if (command[i] == name)
                value = command[i + 1];
    };
    auto badUsage = [&] {
        err << "kalmora-admin: cannot understand: " << verb << "\n" << usage();
        return 2;
    };
    const bool listing = verb == "players" || verb == "creations" || verb == "stats";
    const bool oneTarget = verb == "hide-creation" || verb == "restore-creation" || verb == "suspend" || verb == "restore"
                        || verb == "reset-password";
    if (! listing && ! oneTarget)
        return badUsage();
    if (oneTarget && command.size() != 2)
        return badUsage();

    try
    {
        Storage::Options options;
        options.poolSize = 1;
        options.timeout = std::chrono::seconds (10);
        options.logInLifetimeSeconds = (std::int64_t) settings.logInExpiryDays * 86400;
        const auto opened = Storage::open (settings.databaseUrl(), options, Clock::system());
        OperatorStore* const storage = opened.get();

        if (verb == "players")
        {
            std::string search;
            option ("--search", search);
            Table table ({ "id", "name", "created", "creations", "solved by others", "solves", "suspended" });
            for (const auto& p : storage->players (search, 1000000))
                table.add ({ number (p.id), text (p.name), text (date (p.createdAt)), number (p.triCreated), number (p.triSolved),
                             number (p.guessesSolved), yesNo (p.suspended) });
            table.print (out, asJson);
            return 0;
        }
        if (verb == "creations")
        {
            std::string player, limitText = "50";
            option ("--player", player);
            option ("--limit", limitText);
            int limit = 0;
            if (! parseCount (limitText, limit))
                return badUsage();
            Table table ({ "id", "creator", "subject", "created", "solves", "hidden" });
            for (const auto& c : storage->creations (PlayerName::normalise (player), limit))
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

        const auto& target = command[1];
        if (verb == "hide-creation" || verb == "restore-creation")
        {
            int id = 0;
            if (! parseCount (target, id))
                return badUsage();
            if (! storage->setHidden (id, verb == "hide-creation", operatorName))
            {
                err << "kalmora-admin: no creation " << id << "\n";
                return 1;
            }
            out << (verb == "hide-creation" ? "hidden" : "restored") << ": creation " << id << "\n";
            return 0;
        }
        const auto name = PlayerName::normalise (target);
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
            err << "kalmora-admin: no player " << name << "\n";
            return 1;
        }
        // Shown once, here, and stored nowhere but as its hash.
        if (asJson)
            out << "{" << json ("player") << ": " << json (name) << ", " << json ("password") << ": " << json (password) << "}\n";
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
