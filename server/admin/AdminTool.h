#pragma once

#include "server/admin/DataCommands.h"
#include "server/settings/Settings.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI
{
class App;
}

namespace kalmora::server
{

class OperatorStore;
class Storage;

/** kalmora-admin: moderation on a live database (the servers read it, so changes hold at once everywhere),
    and tables of players, creations and totals. Every change is recorded with the operator's name. */
class AdminTool
{
public:
    /** Runs one command line (without the program name); tables and results to `out`, problems to `err`.
        Returns the exit status: 0 done, 1 failed (no such player, database unreachable or not named), 2 bad usage.
        Without --config or --database the database is the one `installedConfig` names, if that file exists. */
    static int run (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const std::string& operatorName,
                    const std::string& installedConfig = installedConfigFile());

    /** The operating-system user running the tool (the one behind sudo, if any). */
    static std::string currentOperator();

    static std::string usage();

    /** Where the kalmora-server package installs its config. */
    static std::string installedConfigFile();

    ~AdminTool();

private:
    //==============================================================================
    /** Everything a command line can give; each command reads its own. */
    struct Arguments
    {
        std::string search, player, limitText = "50", target, reviewKind, file, subjectWord, creatorName;
        bool keep = false, hide = false, suspend = false;
        DataCommands::Target migrateTo;
    };

    struct Command
    {
        const char* name;
        /** Declares the command's arguments and options on its subcommand. */
        void (*declare) (CLI::App&, Arguments&);
        int (AdminTool::*run)();
    };

    /** Every command: its name, its arguments, the function that runs it. */
    static const std::vector<Command>& commands();

    AdminTool (std::ostream& out, std::ostream& err, std::string operatorName);

    int execute (const std::vector<std::string>& args, const std::string& installedConfig);
    /** Takes the database from the installed config; false, said why, when there is none. */
    bool readInstalledConfig (const std::string& path);
    int badUsage();
    /** The storage on the named database, which must exist and hold the game's tables; nullptr, said why, if not. */
    OperatorStore* openStorage();

    int players();
    int creations();
    int stats();
    int hideCreation();
    int restoreCreation();
    int suspend();
    int restore();
    int resetPassword();
    int addCreation();
    int reports();
    int review();
    int backup();
    int exportData();
    int importData();
    int migrate();

    int setHidden (bool hidden);
    /** The end of a change: the result on `out` (status 0), or what was not found on `err` (status 1). */
    int said (bool done, const std::string& result, const std::string& notFound);
    int setSuspended (bool suspended);
    /** The storage, with the target as a player's name in `name`; nullptr, said why, when either cannot be had. */
    OperatorStore* openForPlayer (std::string& name);

    //==============================================================================
    std::ostream& out;
    std::ostream& err;
    const std::string operatorName;
    Arguments arguments;
    Settings settings;
    bool asJson = false;
    /** The command as typed, or what stood where it should have. */
    std::string verb;
    /** What named the database, for messages: "--database", "--config FILE" or the installed config. */
    std::string databaseSource;
    std::unique_ptr<Storage> storage;
};

} // namespace kalmora::server
