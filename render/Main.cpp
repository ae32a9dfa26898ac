/*
 * Passes the arguments, standard streams and terminal check to RenderCommand::run().
 */
#include "render/RenderCommand.h"

#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    return RenderCommand::run ({ argv + 1, argv + argc }, std::cin, std::cout, std::cerr, ::isatty (STDOUT_FILENO) != 0);
}
