#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kalmora
{

/** CLI11 as our programs use it: the program writes its own help and texts, so CLI11 adds no help flag and
    its messages are only passed on; the arguments are taken in the order given. */
class CommandLine
{
public:
    explicit CommandLine (const std::string& program);

    /** Where the options and subcommands are declared. */
    CLI::App& app() { return parser; }

    struct Outcome
    {
        enum class Problem { none, missingValue, other };

        Problem problem = Problem::none;
        /** CLI11's message for `other`. */
        std::string message;
        /** What no option took, the first "--" left out; kept only when the app allows extras. */
        std::vector<std::string> extras;

        bool parsed() const { return problem == Problem::none; }
    };

    /** Parses the arguments (without the program's name). An option at the end of the line that finds no
        value is `missingValue`; any other refusal of CLI11 is `other`. */
    Outcome parse (const std::vector<std::string>& args);

private:
    CLI::App parser;
};

} // namespace kalmora
