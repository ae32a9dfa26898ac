/*
 * Writes a small shell script named xdg-open into a temporary folder and puts that folder at the
 * front of PATH, then reads back the script's log. The destructor restores PATH and deletes the
 * folder.
 */
#include "tests/support/StubOpener.h"
#include "tests/support/MessagePump.h"

#include <cstdlib>

StubOpener::StubOpener()
    : oldPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "")
{
    auto dir = folder.getFile();
    dir.createDirectory();
    log = dir.getChildFile ("opened.log");

    auto stub = dir.getChildFile ("xdg-open");
    // Appending keeps the arguments of earlier calls, so lines() covers the object's whole life.
    stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\n",
                          false, false, "\n");
    stub.setExecutePermission (true);
    setenv ("PATH", (dir.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
}

StubOpener::~StubOpener()
{
    setenv ("PATH", oldPath.c_str(), 1);
    folder.getFile().deleteRecursively();
}

juce::StringArray StubOpener::lines() const
{
    return juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
}

juce::StringArray StubOpener::opened (int expected)
{
    // The script runs in a process of its own, so its lines turn up later; the log does not exist
    // before the first one.
    MessagePump::runUntil ([&] { return log.existsAsFile() && lines().size() >= expected; });
    return lines();
}

juce::File StubOpener::canary() const
{
    return folder.getFile().getChildFile ("canary");
}
