#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

/** The kalmora-render command line: a saved Tri (file or standard input) to a PNG or SVG file. */
class RenderCommand
{
public:
    //==============================================================================
    /** Exit codes: 0 written, 1 bad data or a file that cannot be read or written, 2 bad arguments. */
    enum ExitCode { done = 0, failed = 1, badArguments = 2 };

    /** Saved Tri files are a few kilobytes; more than this is not one. */
    static constexpr std::size_t maxInputBytes = 64u << 20;

    /** Runs with the arguments after the program name. outputIsTerminal says whether `out`
        is a terminal, where no PNG is written.
    */
    static int run (const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                    bool outputIsTerminal = false);

    static std::string usage();
    static std::string version();

private:
    //==============================================================================
    struct Options;
    static std::string parse (const std::vector<std::string>& args, Options& options);
};
