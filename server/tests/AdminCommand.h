#pragma once

#include "TestServer.h"

#include <string>
#include <vector>

namespace kalmora::server
{

/** kalmora-admin on a test server's database, as the moderator "mod". */
struct AdminCommand
{
    explicit AdminCommand (const TestServer& server);

    /** Runs one command line; its exit status, with what it printed in `output` and `errors`. */
    int operator() (std::vector<std::string> args);

    std::string config, output, errors;
};

} // namespace kalmora::server
