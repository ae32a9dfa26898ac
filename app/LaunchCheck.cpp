/*
 * Settles the command line and the display before any GUI code runs. run() returns an exit code
 * when the process should end and an empty optional when it should start, and it takes its streams
 * and display probe as parameters, so a caller can replace them.
 */
#include "app/LaunchCheck.h"
#include "app/ProgramInfo.h"

#include <X11/Xlib.h>

#include <cstring>

//==============================================================================
std::optional<int> LaunchCheck::run (int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                     const std::function<bool()>& displayAvailable)
{
    // Starts at 1 to skip the program's own path. The first recognised option wins and others are
    // passed over, and both options answer before the display is probed, so they work without a
    // desktop.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--version") == 0)
        {
            out << ProgramInfo::name << " " << ProgramInfo::version << "\n";
            return 0;
        }

        if (std::strcmp (argv[i], "--help") == 0)
        {
            out << "Usage: " << ProgramInfo::name << " [--version | --help]\n"
                   "\n"
                   "A drawing-and-guessing game. Without options it opens its window, which\n"
                   "needs a graphical desktop (an X display). Settings are read from\n"
                   "~/.config/Kalmora/settings.conf.\n"
                   "\n"
                   "  --version  print the version and exit\n"
                   "  --help     print this text and exit\n";
            return 0;
        }
    }

    // JUCE would crash on its first use of the display; say why and stop first.
    if (! displayAvailable())
    {
        err << noDisplayText << "\n";
        return 1;
    }

    return std::nullopt;
}

bool LaunchCheck::canOpenDisplay()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    // The connection was opened just as a probe, so it is closed again.
    XCloseDisplay (display);
    return true;
}
