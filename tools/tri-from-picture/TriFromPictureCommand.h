#pragma once

#include <ostream>
#include <string>
#include <vector>

/** The kalmora-tri-from-picture command line: a picture file to the Tri the editor would make
    of it with its nodes placed automatically, written as the editor's S key writes it.
    Runs on the JUCE message thread.
*/
class TriFromPictureCommand
{
public:
    //==============================================================================
    /** Exit codes: 0 written, 1 a picture that cannot be read or an output that cannot be written,
        2 bad arguments.
    */
    enum ExitCode { done = 0, failed = 1, badArguments = 2 };

    /** Runs with the arguments after the program name. */
    static int run (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    static std::string usage();
    static std::string version();

    /** The line printed for a written Tri: its resemblance figure and a plain grid's. */
    static std::string describe (double meanDifference, double gridDifference);

private:
    //==============================================================================
    struct Options;
    static std::string parse (const std::vector<std::string>& args, Options& options);
};
