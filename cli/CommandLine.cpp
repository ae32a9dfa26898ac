#include "cli/CommandLine.h"

#include <algorithm>

namespace kalmora
{

CommandLine::CommandLine (const std::string& program) : parser (program, program)
{
    parser.set_help_flag();
}

CommandLine::Outcome CommandLine::parse (const std::vector<std::string>& args)
{
    Outcome outcome;
    try
    {
        // CLI11 takes its arguments last first.
        std::vector<std::string> reversed (args.rbegin(), args.rend());
        parser.parse (reversed);
    }
    catch (const CLI::ArgumentMismatch& e)
    {
        outcome.problem = Outcome::Problem::missingValue;
        outcome.message = e.what();
        return outcome;
    }
    catch (const CLI::ParseError& e)
    {
        outcome.problem = Outcome::Problem::other;
        outcome.message = e.what();
        return outcome;
    }
    // The first "--" ends the options; whatever is left over, before or after it, is nothing the program declared.
    outcome.extras = parser.remaining();
    if (const auto mark = std::find (outcome.extras.begin(), outcome.extras.end(), "--"); mark != outcome.extras.end())
        outcome.extras.erase (mark);
    return outcome;
}

} // namespace kalmora
