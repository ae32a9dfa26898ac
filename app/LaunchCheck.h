#pragma once

#include <functional>
#include <optional>
#include <ostream>

//==============================================================================
/** What the program settles before JUCE starts: --version and --help, and a clear
    refusal instead of a crash when there is no X display to open a window on. */
class LaunchCheck
{
public:
    static constexpr const char* noDisplayText = "Kalmora needs a graphical desktop: no X display could be opened";

    /** The exit code when the program should end here, or nothing to go on and start. */
    static std::optional<int> run (int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                   const std::function<bool()>& displayAvailable = canOpenDisplay);

    /** True when an X display (DISPLAY) can be opened. */
    static bool canOpenDisplay();
};
