#include "AdminCommand.h"

#include "ServerProcess.h"
#include "server/admin/AdminTool.h"

#include <sstream>

namespace kalmora::server
{

AdminCommand::AdminCommand (const TestServer& server)
    : config (writePrivateConfig (server.database.folder(), "database = " + server.database.url() + "\n"
                                                            "argon2MemoryKiB = 64\nargon2Passes = 1\n"
                                                            "subjectsFile = " KALMORA_SUBJECTS_FILE "\n"))
{
}

int AdminCommand::operator() (std::vector<std::string> args)
{
    args.insert (args.begin(), { "--config", config });
    std::ostringstream out, err;
    const auto status = AdminTool::run (args, out, err, "mod");
    output = out.str();
    errors = err.str();
    return status;
}

} // namespace kalmora::server
