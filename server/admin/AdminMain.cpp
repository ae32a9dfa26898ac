/*
 * Hands the arguments, without the program's name, to AdminTool and returns its exit status.
 */
#include "server/admin/AdminTool.h"

#include <iostream>

using kalmora::server::AdminTool;

int main (int argc, char** argv)
{
    return AdminTool::run (std::vector<std::string> (argv + 1, argv + argc), std::cout, std::cerr, AdminTool::currentOperator());
}
