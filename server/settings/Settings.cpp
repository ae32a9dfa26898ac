#include "server/settings/Settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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
        if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos)
            return false;
        errno = 0;
        const auto v = std::strtoull (text.c_str(), nullptr, 10);
        if (errno != 0 || v > maxValue)
            return false;
        out = v;
        return true;
    }

    bool fileExists (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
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
std::string Settings::set (const std::string& key, const std::string& value)
{
    auto number = [&] (auto& field, unsigned long long maxValue) -> std::string
    {
        unsigned long long v = 0;
        if (! parseUnsigned (value, maxValue, v))
            return "setting " + key + " needs a whole number up to " + std::to_string (maxValue);
        field = static_cast<std::remove_reference_t<decltype (field)>> (v);
        return {};
    };

    if (key == "listen" || key == "metricsListen")
    {
        auto& host = key == "listen" ? listenHost : metricsHost;
        auto& port = key == "listen" ? listenPort : metricsPort;
        if (key == "metricsListen" && value.empty())
        {
            host.clear();
            return {};
        }
        const auto colon = value.rfind (':');
        if (colon == std::string::npos || colon == 0)
            return key + " needs HOST:PORT";
        unsigned long long v = 0;
        if (! parseUnsigned (value.substr (colon + 1), 65535, v))
            return key + " needs a port from 0 to 65535";
        host = value.substr (0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr (1, host.size() - 2);
        port = (std::uint16_t) v;
        return {};
    }
    if (key == "database")             { database = value; return {}; }
    if (key == "dataDir")              { dataDir = value; return {}; }
    if (key == "subjectsFile")         { subjectsFile = value; return {}; }
    if (key == "guestPassword")        { guestPassword = value; return {}; }
    if (key == "version")              { version = value; return {}; }
    if (key == "versionMessage")       { versionMessage = value; return {}; }
    if (key == "downloadUrl")          { downloadUrl = value; return {}; }
    if (key == "accessLog")            { accessLog = value; return {}; }
    if (key == "gallerySolvesToReveal") return number (gallerySolvesToReveal, 1u << 20);
    if (key == "galleryCacheMiB")      return number (galleryCacheMiB, 4096);
    if (key == "publicUrl")
    {
        if (! value.empty() && value.rfind ("http://", 0) != 0 && value.rfind ("https://", 0) != 0)
            return "publicUrl needs an http or https address";
        publicUrl = value;
        while (! publicUrl.empty() && publicUrl.back() == '/')
            publicUrl.pop_back();
        return {};
    }
    if (key == "argon2MemoryKiB")      return number (argon2MemoryKiB, 4u << 20);
    if (key == "argon2Passes")         return number (argon2Passes, 64);
    if (key == "maxConcurrentHashes")  return number (maxConcurrentHashes, 256);
    if (key == "maxQueuedHashes")      return number (maxQueuedHashes, 1u << 20);
    if (key == "maxPasswordBytes")     return number (maxPasswordBytes, 1u << 20);
    if (key == "throttleWindowSeconds")
    {
        const auto error = number (throttleWindowSeconds, 86400);
        return error.empty() && throttleWindowSeconds == 0 ? "throttleWindowSeconds needs at least 1" : error;
    }
    if (key == "maxFailuresPerName")   return number (maxFailuresPerName, 1u << 20);
    if (key == "maxFailuresPerAddress") return number (maxFailuresPerAddress, 1u << 20);
    if (key == "maxFailuresPerNameAndAddress") return number (maxFailuresPerNameAndAddress, 1u << 20);
    if (key == "maxLogInDelaySeconds") return number (maxLogInDelaySeconds, 600);
    if (key == "maxAccountsPerAddressPerHour") return number (maxAccountsPerAddressPerHour, 1u << 20);
    if (key == "maxLogInsPerAddressPerMinute") return number (maxLogInsPerAddressPerMinute, 1u << 20);
    if (key == "maxUploadsPerPlayerPerHour") return number (maxUploadsPerPlayerPerHour, 1u << 20);
    if (key == "maxGuessesPerPlayerPerMinute") return number (maxGuessesPerPlayerPerMinute, 1u << 20);
    if (key == "maxWrongGuessesPerCreationPerHour") return number (maxWrongGuessesPerCreationPerHour, 1u << 20);
    if (key == "logInExpiryDays")
    {
        const auto error = number (logInExpiryDays, 36500);
        return error.empty() && logInExpiryDays == 0 ? "logInExpiryDays needs at least 1" : error;
    }
    if (key == "maxTriangles")         return number (maxTriangles, 4096);
    if (key == "trustedProxies")
    {
        auto ranges = AddressRange::parseList (value);
        if (! ranges)
            return "trustedProxies needs addresses or CIDR ranges (10.0.0.0/8, ::1), separated by commas";
        trustedProxies = std::move (*ranges);
        return {};
    }
    if (key == "maxHeaderBytes")       return number (maxHeaderBytes, 1u << 20);
    if (key == "maxBodyBytes")         return number (maxBodyBytes, 1u << 30);
    if (key == "maxTriBytes")          return number (maxTriBytes, 1u << 30);
    if (key == "requestTimeoutSeconds") return number (requestTimeoutSeconds, 3600);
    if (key == "idleTimeoutSeconds")   return number (idleTimeoutSeconds, 3600);
    if (key == "minBytesPerSecond")    return number (minBytesPerSecond, 1u << 30);
    if (key == "maxConnections")       return number (maxConnections, 1u << 24);
    if (key == "maxConnectionsPerAddress") return number (maxConnectionsPerAddress, 1u << 24);
    if (key == "shutdownGraceSeconds") return number (shutdownGraceSeconds, 3600);
    if (key == "databaseTimeoutMilliseconds") return number (databaseTimeoutMilliseconds, 3600000);
    if (key == "threads")              return number (threads, 256);
    if (key == "databasePoolSize")     return number (databasePoolSize, 256);

    return "unknown setting " + key;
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
    // The config file first, so flags given beside it win.
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--config")
        {
            if (i + 1 >= args.size())
                return "--config needs a file";
            if (auto error = loadFile (args[i + 1]); ! error.empty())
                return error;
        }
    }

    const std::map<std::string, std::string> flags { { "--listen", "listen" },
                                                     { "--database", "database" },
                                                     { "--data-dir", "dataDir" },
                                                     { "--subjects", "subjectsFile" },
                                                     { "--access-log", "accessLog" },
                                                     { "--metrics-listen", "metricsListen" } };
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--config")
        {
            ++i;
            continue;
        }
        const auto flag = flags.find (args[i]);
        if (flag == flags.end())
            return "unknown argument " + args[i];
        if (i + 1 >= args.size())
            return args[i] + " needs a value";
        if (auto error = set (flag->second, args[++i]); ! error.empty())
            return error;
        if (flag->second == "database" && hasPassword (args[i]))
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

std::string Settings::effectiveSubjectsFile() const
{
    if (! subjectsFile.empty())
        return subjectsFile;
    const auto besideExecutable = executableDir() + "/subjects.txt";
    if (fileExists (besideExecutable))
        return besideExecutable;
    return executableDir() + "/../share/kalmora-server/subjects.txt";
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
    return "usage: kalmora-server [--listen HOST:PORT] [--database sqlite:PATH|postgresql://...]\n"
           "                      [--config FILE] [--data-dir DIR] [--subjects FILE] [--access-log -|off|FILE]\n"
           "                      [--metrics-listen HOST:PORT]\n";
}

} // namespace kalmora::server
