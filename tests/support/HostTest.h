#pragma once

#include "app/MainContentComponent.h"
#include "tests/support/RecordingServer.h"

#include <gtest/gtest.h>

//==============================================================================
/** A test with the real screen host talking to a recording server: SetUp points
    the client at the server, builds and shows the host, and waits until the
    start screen's version check has gone out. */
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Runs before the host is built, e.g. to choose the version answer. */
    virtual void beforeHost() {}

    RecordingServer server;
    std::unique_ptr<MainContentComponent> host;
};
