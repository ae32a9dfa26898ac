#include "server/settings/Settings.h"

#include "server/base/DecimalNumber.h"

#include "cli/CommandLine.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    std::string trim (const std::string& s)
    {
        const auto first = s.find_first_not_of (" \t\r\n");
        if (first == std::string::npos)
            return {};
        const auto last = s.find_last_not_of (" \t\r\n");
        return s.substr (first, last - first + 1);
    }

    bool parseUnsigned (const std::string& text, unsigned long long maxValue, unsigned long long& out)
    {
        const auto value = DecimalNumber::parse (text, 0, (std::int64_t) maxValue);
        if (value)
            out = (unsigned long long) *value;
        return value.has_value();
    }

    bool fileExists (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
    }

    bool isFolder (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
    }

    std::string executableDir()
    {
        char buffer[PATH_MAX];
        const auto n = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
        if (n <= 0)
            return ".";
        std::string path (buffer, (size_t) n);
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? "." : path.substr (0, slash);
    }
}

//==============================================================================
namespace
{
    using Declaration = Settings::Declaration;

    template <typename Field>
    Declaration number (std::string key, Field Settings::*field, unsigned long long maxValue, std::string help,
                        unsigned long long minValue = 0)
    {
        auto read = [key, field, maxValue, minValue] (Settings& s, const std::string& value) -> std::string
        {
            unsigned long long v = 0;
            if (! parseUnsigned (value, maxValue, v))
                return "setting " + key + " needs a whole number up to " + std::to_string (maxValue);
            if (v < minValue)
                return key + " needs at least " + std::to_string (minValue);
            s.*field = static_cast<Field> (v);
            return {};
        };
        return { key, {}, {}, std::move (help), read, [field] (const Settings& s) { return std::to_string (s.*field); } };
    }

    Declaration text (std::string key, std::string Settings::*field, std::string help, std::string flag = {},
                      std::string shownDefault = {})
    {
        return { std::move (key), std::move (flag), std::move (shownDefault), std::move (help),
                 [field] (Settings& s, const std::string& value) { s.*field = value; return std::string(); },
                 [field] (const Settings& s) { return s.*field; } };
    }

    Declaration address (std::string key, std::string Settings::*host, std::uint16_t Settings::*port, bool mayBeOff,
                         std::string help, std::string flag)
    {
        auto read = [key, host, port, mayBeOff] (Settings& s, const std::string& value) -> std::string
        {
            if (mayBeOff && value.empty())
            {
                (s.*host).clear();
                return {};
            }
            const auto colon = value.rfind (':');
            if (colon == std::string::npos || colon == 0)
                return key + " needs HOST:PORT";
            unsigned long long v = 0;
            if (! parseUnsigned (value.substr (colon + 1), 65535, v))
                return key + " needs a port from 0 to 65535";
            auto h = value.substr (0, colon);
            if (h.size() > 2 && h.front() == '[' && h.back() == ']')
                h = h.substr (1, h.size() - 2);
            s.*host = h;
            s.*port = (std::uint16_t) v;
            return {};
        };
        auto show = [host, port] (const Settings& s) -> std::string
        {
            if ((s.*host).empty())
                return {};
            const auto h = (s.*host).find (':') != std::string::npos ? "[" + s.*host + "]" : s.*host;
            return h + ":" + std::to_string (s.*port);
        };
        return { std::move (key), std::move (flag), {}, std::move (help), read, show };
    }

    std::vector<Declaration> declare()
    {
        constexpr unsigned long long many = 1u << 20;
        return {
            address ("listen", &Settings::listenHost, &Settings::listenPort, false,
                     "address to listen on; port 0 picks a free one (printed on standard error)", "--listen HOST:PORT"),
            text ("database", &Settings::database, "`sqlite:PATH` or `postgresql://USER:PASSWORD@HOST:PORT/DB`; empty: "
                  "`kalmora.db` in `dataDir`", "--database URL"),
            text ("dataDir", &Settings::dataDir, "folder of the default SQLite file; empty: `$XDG_DATA_HOME/kalmora-server` "
                  "(see Running)", "--data-dir DIR"),
            text ("secretFile", &Settings::secretFile, "the server's secret key (reporters' hashes, the signed fields of "
                  "guess forms), kept outside the database; made with mode 0600 at first start where missing; every "
                  "process of one game must read the same file; empty: `server.key` in `dataDir`"),
            text ("subjectsFile", &Settings::subjectsFile, "the subject list; empty: `subjects.txt` next to the executable, "
                  "then `../share/kalmora-server/`", "--subjects FILE"),
            text ("starterPack", &Settings::starterPack, "folder of the Tris (`manifest.tsv` and its `.qdl` files) a "
                  "database without creations starts with, as the house account's creations; a relative folder is looked "
                  "for as `subjectsFile` is (the installed pack: next to the executable, then `../share/kalmora-server/`); "
                  "empty: none", "--starter-pack DIR"),
            text ("accessLog", &Settings::accessLog, "one line per request on standard error (`-`), nowhere (`off`), or "
                  "appended to a file", "--access-log -|off|FILE"),
            address ("metricsListen", &Settings::metricsHost, &Settings::metricsPort, true,
                     "serve `GET /metrics` (Prometheus) there; empty: off", "--metrics-listen HOST:PORT"),
            text ("guestPassword", &Settings::guestPassword, "password of the shared guest account \"Anonymous\"; applied "
                  "on every start", {}, "the client's default guest password"),
            text ("version", &Settings::version, "the version VersionCheck.php answers", {}, "the program's version"),
            text ("versionMessage", &Settings::versionMessage, "the notice VersionCheck.php answers"),
            text ("downloadUrl", &Settings::downloadUrl, "the download address VersionCheck.php answers"),
            number ("argon2MemoryKiB", &Settings::argon2MemoryKiB, Settings::maxArgon2MemoryKiB, "hashing memory; lower values are for tests "
                    "and print a warning; stored hashes are upgraded at the next log-in"),
            number ("argon2Passes", &Settings::argon2Passes, Settings::maxArgon2Passes, "hashing passes (as argon2MemoryKiB)"),
            number ("maxConcurrentHashes", &Settings::maxConcurrentHashes, 256, "hashing threads"),
            number ("maxQueuedHashes", &Settings::maxQueuedHashes, many, "log-ins beyond the queue get \"The server is "
                    "busy, please try again in a moment\""),
            number ("maxPasswordBytes", &Settings::maxPasswordBytes, many, "longer passwords are refused before hashing"),
            number ("throttleWindowSeconds", &Settings::throttleWindowSeconds, 86400, "the window in which failed "
                    "log-ins (attempts under way included) are counted", 1),
            number ("maxFailuresPerNameAndAddress", &Settings::maxFailuresPerNameAndAddress, many, "failed log-ins for "
                    "one name from one address; beyond: \"Too many attempts, try again in a minute\"; 0 turns it off"),
            number ("maxFailuresPerAddress", &Settings::maxFailuresPerAddress, many, "failed log-ins from one address "
                    "(as above)"),
            number ("maxFailuresPerName", &Settings::maxFailuresPerName, many, "beyond that many failures for one name "
                    "from anywhere, its log-ins wait before hashing (never refused, never for the guest); the wait holds "
                    "no place in the hashing queue"),
            number ("maxLogInDelaySeconds", &Settings::maxLogInDelaySeconds, 600, "that wait: 0.25 s, doubling up to this"),
            number ("maxAccountsPerAddressPerHour", &Settings::maxAccountsPerAddressPerHour, many, "quota (see Security); "
                    "0 turns it off"),
            number ("maxLogInsPerAddressPerMinute", &Settings::maxLogInsPerAddressPerMinute, many, "quota; 0 turns it off"),
            number ("maxUploadsPerPlayerPerHour", &Settings::maxUploadsPerPlayerPerHour, many, "quota; 0 turns it off"),
            number ("maxGuessesPerPlayerPerMinute", &Settings::maxGuessesPerPlayerPerMinute, many, "quota; 0 turns it off"),
            number ("maxWrongGuessesPerCreationPerHour", &Settings::maxWrongGuessesPerCreationPerHour, many,
                    "quota; 0 turns it off"),
            number ("maxNameLookUpsPerAddressPerMinute", &Settings::maxNameLookUpsPerAddressPerMinute, many,
                    "requests that look a player up by name (GetTriStats, GetGuessStats, LogOut, `/player/NAME`) per "
                    "address and minute (see Security); 0 turns it off"),
            number ("maxReportsPerAddressPerHour", &Settings::maxReportsPerAddressPerHour, many, "reports of creations and "
                    "names from one address (see Moderation); 0 turns it off"),
            number ("reportsToHide", &Settings::reportsToHide, many, "different reporters that take a creation out of the "
                    "game and the gallery, or replace a name by \"(name under review)\", until an operator reviews it; 0: "
                    "reports only wait for the review"),
            number ("minReporterAgeHours", &Settings::minReporterAgeHours, 87600, "a logged-in reporter whose account is "
                    "younger than this counts as its network only, as a visitor does (see Moderation)"),
            number ("logInExpiryDays", &Settings::logInExpiryDays, 36500, "a log-in not used that long ends", 1),
            { "trustedProxies", {}, "empty", "load balancers and reverse proxies (addresses, CIDR ranges, separated by "
              "commas) whose `X-Forwarded-For` is believed",
              [] (Settings& s, const std::string& value) -> std::string
              {
                  auto ranges = AddressRange::parseList (value);
                  if (! ranges)
                      return "trustedProxies needs addresses or CIDR ranges (10.0.0.0/8, ::1), separated by commas";
                  s.trustedProxies = std::move (*ranges);
                  return {};
              },
              [] (const Settings& s) { return s.trustedProxies.empty() ? std::string() : std::string ("(set)"); } },
            number ("ipv6NetworkPrefix", &Settings::ipv6NetworkPrefix, 128, "the bits of an IPv6 address that name the "
                    "network it is counted under, for throttling, quotas and reports (see Security); an IPv4 address is a "
                    "network of its own", 16),
            number ("maxHeaderBytes", &Settings::maxHeaderBytes, many, "request header limit (431 beyond it)"),
            number ("maxBodyBytes", &Settings::maxBodyBytes, 1u << 30, "request body limit (413 beyond it)"),
            number ("maxTriBytes", &Settings::maxTriBytes, 1u << 30, "size of stored Tri data"),
            number ("maxTriangles", &Settings::maxTriangles, 4096, "triangles of stored Tri data (49 vertices give at "
                    "most 92)"),
            number ("requestTimeoutSeconds", &Settings::requestTimeoutSeconds, 3600, "time for a request's header from "
                    "its first byte; also the base time for its body and its answer, and the longest a body may stop "
                    "between bytes"),
            number ("minBytesPerSecond", &Settings::minBytesPerSecond, 1u << 30, "bodies and answers get one second "
                    "more for every this many bytes: a slow upload that keeps moving finishes, a trickle is cut; bytes sent early buy no pause"),
            number ("idleTimeoutSeconds", &Settings::idleTimeoutSeconds, 3600, "how long a kept-alive connection may "
                    "wait for its next request"),
            number ("maxConnections", &Settings::maxConnections, 1u << 24, "open connections; 0 is the file descriptor "
                    "limit less a reserve (32 + the database pool)"),
            number ("maxConnectionsPerAddress", &Settings::maxConnectionsPerAddress, 1u << 24, "open connections from "
                    "one address; 0 is an eighth of `maxConnections`, at least 8"),
            number ("shutdownGraceSeconds", &Settings::shutdownGraceSeconds, 3600, "on SIGTERM, how long answers under "
                    "way may take before the server stops anyway"),
            number ("threads", &Settings::threads, 256, "network threads; 0 is one per processor on SQLite, two per "
                    "processor on PostgreSQL"),
            number ("databasePoolSize", &Settings::databasePoolSize, 256, "database connections; 0 is one per network "
                    "and hashing thread"),
            number ("databaseTimeoutMilliseconds", &Settings::databaseTimeoutMilliseconds, 3600000, "how long a "
                    "statement, a connect or the wait for a free connection (or for SQLite's writer) may take before "
                    "the request fails"),
            number ("gallerySolvesToReveal", &Settings::gallerySolvesToReveal, 1u << 20, "players who must have solved "
                    "a creation before the gallery shows it"),
            number ("galleryCacheMiB", &Settings::galleryCacheMiB, 4096, "rendered pictures kept in memory"),
            { "publicUrl", {}, {}, "the address players reach the server at, for absolute links in shared pages",
              [] (Settings& s, const std::string& value) -> std::string
              {
                  if (! value.empty() && value.rfind ("http://", 0) != 0 && value.rfind ("https://", 0) != 0)
                      return "publicUrl needs an http or https address";
                  s.publicUrl = value;
                  while (! s.publicUrl.empty() && s.publicUrl.back() == '/')
                      s.publicUrl.pop_back();
                  return {};
              },
              [] (const Settings& s) { return s.publicUrl; } },
        };
    }

    const Declaration* find (const std::string& key)
    {
        for (const auto& d : Settings::declarations())
            if (d.key == key)
                return &d;
        return nullptr;
    }

    /** The flag's name without the form of its value. */
    std::string flagName (const Declaration& d)
    {
        return d.flag.substr (0, d.flag.find (' '));
    }
}

const std::vector<Settings::Declaration>& Settings::declarations()
{
    static const auto all = declare();
    return all;
}

std::string Settings::markdownTable()
{
    const Settings defaults;
    std::string table = "| Key | Flag | Default | |\n|---|---|---|---|\n";
    for (const auto& d : declarations())
    {
        const auto value = d.show (defaults);
        const auto shownValue = ! d.shownDefault.empty() ? d.shownDefault : value.empty() ? "empty" : "`" + value + "`";
        std::string flag = d.flag;
        for (size_t at = 0; (at = flag.find ('|', at)) != std::string::npos; at += 2)
            flag.replace (at, 1, "\\|");
        table += "| `" + d.key + "` | " + (flag.empty() ? "" : "`" + flag + "`") + " | " + shownValue + " | " + d.help + " |\n";
    }
    return table;
}

std::string Settings::set (const std::string& key, const std::string& value)
{
    const auto* d = find (key);
    return d == nullptr ? "unknown setting " + key : d->read (*this, value);
}

std::string Settings::loadFile (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        return "cannot read config file " + path;
    struct stat st {};
    const bool othersMayRead = ::stat (path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0;

    std::string line;
    int lineNumber = 0;
    while (std::getline (in, line))
    {
        ++lineNumber;
        const auto text = trim (line);
        if (text.empty() || text[0] == '#')
            continue;
        const auto eq = text.find ('=');
        if (eq == std::string::npos)
            return path + ":" + std::to_string (lineNumber) + ": expected key = value";
        const auto key = trim (text.substr (0, eq));
        const auto value = trim (text.substr (eq + 1));
        // As ssh does with keys: a secret in a file anyone may read is refused, not silently used.
        if (key == "database" && othersMayRead && hasPassword (value))
            return "config file " + path + " holds a database password and other users may read it; "
                   "make it private (chmod 600, or 640 with the server's group)";
        const auto error = set (key, value);
        if (! error.empty())
            return path + ":" + std::to_string (lineNumber) + ": " + error;
    }
    return {};
}

std::string Settings::parseCommandLine (const std::vector<std::string>& args)
{
    // CLI11 parses, with an option per declared flag; the texts stay ours. A flag takes the next argument as its
    // value even when it starts with '-' ("--access-log -"), as "--flag=value" does.
    CommandLine commandLine ("kalmora-server");
    auto& app = commandLine.app();
    app.allow_extras();
    auto* configOption = app.add_option ("--config")->type_name ("FILE")->expected (1)->take_all();
    std::map<const CLI::Option*, const Declaration*> flags;
    for (const auto& d : declarations())
        if (! d.flag.empty())
            flags[app.add_option (flagName (d))->type_name (d.flag.substr (flagName (d).size() + 1))->expected (1)
                      ->take_all()] = &d;

    // "--flag=" gives the flag an empty value, where CLI11 would take the next argument instead.
    std::vector<std::string> line;
    bool optionsEnded = false;
    for (const auto& arg : args)
    {
        optionsEnded = optionsEnded || arg == "--";
        if (! optionsEnded && arg.size() > 3 && arg.rfind ("--", 0) == 0 && arg.back() == '=')
        {
            line.push_back (arg.substr (0, arg.size() - 1));
            line.emplace_back();
        }
        else
            line.push_back (arg);
    }
    const auto parsed = commandLine.parse (line);
    // Only a flag at the end of the line finds no value.
    if (parsed.problem == CommandLine::Outcome::Problem::missingValue)
        return line.back() + (line.back() == "--config" ? " needs a file" : " needs a value");
    if (! parsed.parsed())
        return parsed.message;
    if (! parsed.extras.empty())
        return "unknown argument " + parsed.extras.front();

    // The config file first, so flags given beside it win.
    for (const auto& file : configOption->results())
        if (auto error = loadFile (file); ! error.empty())
            return error;
    // Then the flags, in the order given.
    std::map<const CLI::Option*, std::size_t> used;
    for (const auto* option : app.parse_order())
    {
        const auto flag = flags.find (option);
        if (flag == flags.end())
            continue;
        const auto& value = option->results()[used[option]++];
        if (auto error = flag->second->read (*this, value); ! error.empty())
            return error;
        if (flag->second->key == "database" && hasPassword (value))
            warnings.push_back ("a database password on the command line can be read by other local users; "
                                "put the address in a config file readable by the server only");
    }
    return {};
}

bool Settings::hasPassword (const std::string& url)
{
    // libpq's key=value form, or the URI's query parameter.
    if (url.find ("password=") != std::string::npos)
        return true;
    const auto scheme = url.find ("://");
    if (scheme == std::string::npos)
        return false;
    const auto authorityEnd = url.find_first_of ("/?", scheme + 3);
    const auto authority = url.substr (scheme + 3, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - scheme - 3);
    const auto at = authority.rfind ('@');
    return at != std::string::npos && authority.substr (0, at).find (':') != std::string::npos;
}

std::string Settings::effectiveDataDir() const
{
    if (! dataDir.empty())
        return dataDir;
    if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        return std::string (xdg) + "/kalmora-server";
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        return std::string (home) + "/.local/share/kalmora-server";
    return "./kalmora-data";
}

std::string Settings::databaseUrl() const
{
    if (! database.empty())
        return database;
    return "sqlite:" + effectiveDataDir() + "/kalmora.db";
}

namespace
{
    /** A file or folder that comes with the server: beside the executable in a build, else in the installed
        share folder. */
    template <typename Exists>
    std::string installedPath (const std::string& name, Exists exists)
    {
        const auto besideExecutable = executableDir() + "/" + name;
        if (exists (besideExecutable))
            return besideExecutable;
        return executableDir() + "/../share/kalmora-server/" + name;
    }
}

std::string Settings::effectiveSecretFile() const
{
    return ! secretFile.empty() ? secretFile : effectiveDataDir() + "/server.key";
}

std::string Settings::effectiveSubjectsFile() const
{
    if (! subjectsFile.empty())
        return subjectsFile;
    return installedPath ("subjects.txt", fileExists);
}

std::string Settings::effectiveStarterPack() const
{
    if (starterPack.empty() || starterPack[0] == '/')
        return starterPack;
    return installedPath (starterPack, isFolder);
}

unsigned Settings::effectiveThreads() const
{
    if (threads != 0)
        return threads;
    const auto processors = std::max (1u, std::thread::hardware_concurrency());
    return databaseUrl().rfind ("sqlite:", 0) == 0 ? processors : 2 * processors;
}

unsigned Settings::effectivePoolSize() const
{
    // Hashing threads touch the database too, between hashes.
    return databasePoolSize != 0 ? databasePoolSize : effectiveThreads() + maxConcurrentHashes;
}

StorageOptions Settings::storageOptions() const
{
    StorageOptions o;
    o.poolSize = effectivePoolSize();
    o.timeout = std::chrono::milliseconds (databaseTimeoutMilliseconds);
    o.logInLifetimeSeconds = (std::int64_t) logInExpiryDays * 86400;
    return o;
}

unsigned Settings::effectiveMaxConnections (unsigned long fileLimit) const
{
    if (maxConnections != 0)
        return maxConnections;
    // Descriptors kept back for the database, the log, the subject list and the listening socket.
    const unsigned long reserve = 32 + effectivePoolSize();
    return (unsigned) std::max<unsigned long> (16, std::min<unsigned long> (1u << 20, fileLimit > reserve ? fileLimit - reserve : 0));
}

unsigned Settings::effectiveMaxConnectionsPerAddress (unsigned long fileLimit) const
{
    if (maxConnectionsPerAddress != 0)
        return maxConnectionsPerAddress;
    return std::max (8u, effectiveMaxConnections (fileLimit) / 8);
}

std::string Settings::usage()
{
    std::string line = "usage: kalmora-server [--config FILE]";
    std::string text;
    for (const auto& d : declarations())
    {
        if (d.flag.empty())
            continue;
        const auto option = " [" + d.flag + "]";
        if (line.size() + option.size() > 100)
        {
            text += line + "\n";
            line = std::string (21, ' ');
        }
        line += option;
    }
    return text + line + "\n";
}

std::string Settings::settingsHelp()
{
    std::string text = "Settings (config file keys; flags where shown above):\n";
    const Settings defaults;
    for (const auto& d : declarations())
    {
        const auto value = d.show (defaults);
        text += "  " + d.key + " (default: " + (d.shownDefault.empty() ? (value.empty() ? "empty" : value) : d.shownDefault)
                + ")\n      " + d.help + "\n";
    }
    return text;
}

} // namespace kalmora::server
