/*
 * Runs the launch check first and hands control to JUCE only if that returned no exit code, even 0
 * ending the process.
 */
#include "app/LaunchCheck.h"
#include "app/quendleApplication.h"

#include <iostream>

JUCE_CREATE_APPLICATION_DEFINE (quendleApplication)

int main (int argc, char* argv[])
{
    if (const auto exitCode = LaunchCheck::run (argc, argv, std::cout, std::cerr))
        return *exitCode;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
