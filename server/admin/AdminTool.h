#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kalmora::server
{

/** kalmora-admin: moderation on a live database (the servers read it, so changes hold at once everywhere),
    and tables of players, creations and totals. Every change is recorded with the operator's name. */
class AdminTool
{
public:
    /** Runs one command line (without the program name); tables and results to `out`, problems to `err`.
        Returns the exit status: 0 done, 1 failed (no such player, database unreachable), 2 bad usage. */
    static int run (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const std::string& operatorName);

    /** The operating-system user running the tool (the one behind sudo, if any). */
    static std::string currentOperator();

    static std::string usage();
};

} // namespace kalmora::server
