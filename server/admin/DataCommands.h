#pragma once

#include <iosfwd>
#include <string>

namespace kalmora::server
{

class Settings;

/** kalmora-admin's commands that keep and move the data: backup, export, import and migrate, each on the
    configured database. Results to `out`, problems to `err`; each returns the exit status (0 done,
    1 failed, 2 bad usage). Passwords are never taken from the command line. */
class DataCommands
{
public:
    static int backup (const Settings& settings, const std::string& file, std::ostream& out, std::ostream& err);
    static int exportTo (const Settings& settings, const std::string& file, std::ostream& out, std::ostream& err);
    static int importFrom (const Settings& settings, const std::string& file, std::ostream& out, std::ostream& err);

    /** Where migrate copies to: an address without a password (`url`, its password in `passwordFile` or left
        to libpq's ~/.pgpass), or the `database` of a config file (`configFile`), such as the new servers' own. */
    struct Target
    {
        std::string url, passwordFile, configFile;
    };
    static int migrate (const Settings& settings, const Target& target, std::ostream& out, std::ostream& err);
};

} // namespace kalmora::server
